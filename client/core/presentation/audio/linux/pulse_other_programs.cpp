#include "presentation/audio/linux/pulse_other_programs.h"

#include "presentation/audio/linux/pulse_stream.h"
#include "presentation/audio/source_buffer.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace telvo::presentation::audio::pulse {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t rate = 48000;
// An input joins the sum once it holds this much (and again after it ran
// dry), so the fragments that arrive late are still in time when their
// turn comes.
constexpr std::size_t start_samples = 2 * rate * 50 / 1000;
// An input never holds more than this (a stalled clock, a burst).
constexpr std::size_t max_input_samples = 2 * rate * 2 / 5;

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name may hold spaces and parentheses: the fields after it
  // start after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

struct SinkInput {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  pid_t pid = 0;
};

class OtherProgramsStream final : public CaptureStream {
public:
  explicit OtherProgramsStream(Connection& connection) : connection_(connection) {}
  ~OtherProgramsStream() override {
    pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
  }

  common::Result<void> start() {
    pa_context_set_subscribe_callback(connection_.context(), &OtherProgramsStream::on_event, this);
    bool done = false;
    auto* op = pa_context_subscribe(
        connection_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
        [](pa_context*, int, void* userdata) { *static_cast<bool*>(userdata) = true; }, &done);
    if (op == nullptr) return common::fail("Process loopback", common::Error(connection_.error_text()));
    const bool ok = connection_.iterate_until([&] { return done; });
    pa_operation_unref(op);
    if (!ok) return common::fail("Process loopback", common::Error(connection_.error_text()));
    if (auto listed = refresh(); !listed) return listed;
    started_ = Clock::now();
    return {};
  }

  common::Result<bool> pump(SourceBuffer& buffer) override {
    pa_mainloop_iterate(connection_.loop(), 0, nullptr);
    if (!connection_.good()) return common::fail("Audio stream lost", common::Error(connection_.error_text()));
    if (dirty_) {
      dirty_ = false;
      if (auto listed = refresh(); !listed) return std::unexpected(listed.error());
    }
    for (auto& [index, input] : inputs_) {
      auto read = input.stream->read([&](const std::uint8_t* data, std::size_t bytes) {
        const std::size_t count = bytes / sizeof(float);
        if (data == nullptr) {
          input.samples.insert(input.samples.end(), count, 0.0f);
          return;
        }
        scratch_.resize(count);
        std::memcpy(scratch_.data(), data, count * sizeof(float));
        input.samples.insert(input.samples.end(), scratch_.begin(), scratch_.end());
      });
      // A monitor that failed is made again at the next refresh.
      if (!read) {
        input.failed = true;
        dirty_ = true;
      }
      if (input.samples.size() > max_input_samples) {
        const std::size_t drop = (input.samples.size() - max_input_samples) & ~std::size_t{1};
        input.samples.erase(input.samples.begin(), input.samples.begin() + static_cast<std::ptrdiff_t>(drop));
      }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
    const std::size_t clock_frames = static_cast<std::size_t>(elapsed) * rate / 1000000;
    if (clock_frames <= produced_frames_) return false;
    const std::size_t due = clock_frames - produced_frames_;
    sum_.assign(2 * due, 0.0f);
    for (auto& [index, input] : inputs_) {
      // A corked or new input is not waited for: it joins once it has
      // enough buffered.
      if (!input.started && input.samples.size() < start_samples) continue;
      input.started = true;
      const std::size_t n = std::min(sum_.size(), input.samples.size());
      for (std::size_t i = 0; i < n; ++i) sum_[i] += input.samples[i];
      input.samples.erase(input.samples.begin(), input.samples.begin() + static_cast<std::ptrdiff_t>(n));
      if (n < sum_.size()) input.started = false;  // ran dry: buffers again
    }
    buffer.append(sum_);
    produced_frames_ += due;
    return false;  // the clock decides, so the loop may wait between sums
  }

  void wait(std::chrono::milliseconds limit) override { connection_.iterate(limit); }

private:
  struct Input {
    std::uint32_t sink = 0;
    std::unique_ptr<RecordStream> stream;
    std::deque<float> samples;
    bool started = false;
    bool failed = false;
  };

  static void on_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
    static_cast<OtherProgramsStream*>(userdata)->dirty_ = true;
  }

  // Lists the sink inputs and makes, keeps or drops a monitor for each.
  common::Result<void> refresh() {
    std::vector<SinkInput> listed;
    bool done = false;
    struct Ctx {
      std::vector<SinkInput>* listed;
      bool* done;
    } ctx{&listed, &done};
    auto* op = pa_context_get_sink_input_info_list(
        connection_.context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
          auto* c = static_cast<Ctx*>(userdata);
          if (eol != 0) {
            *c->done = true;
            return;
          }
          SinkInput input{info->index, info->sink, 0};
          if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
            input.pid = static_cast<pid_t>(std::atol(pid));
          }
          c->listed->push_back(input);
        },
        &ctx);
    if (op == nullptr) return common::fail("Process loopback", common::Error(connection_.error_text()));
    const bool ok = connection_.iterate_until([&] { return done; });
    pa_operation_unref(op);
    if (!ok) return common::fail("Process loopback", common::Error(connection_.error_text()));

    std::map<std::uint32_t, Input> next;
    const pid_t self = getpid();
    for (const auto& input : listed) {
      if (input.pid > 0 && in_process_tree(input.pid, self)) continue;
      auto kept = inputs_.find(input.index);
      if (kept != inputs_.end() && kept->second.sink == input.sink && !kept->second.failed) {
        next.emplace(input.index, std::move(kept->second));
        continue;
      }
      // New, moved to another sink, or its monitor failed: made (again).
      auto sink = connection_.sink(input.sink);
      if (!sink) continue;  // gone meanwhile
      auto stream = RecordStream::open(connection_, sink->monitor_source, StreamFormat{}, input.index);
      if (!stream) continue;  // the input went away while we asked
      Input made;
      made.sink = input.sink;
      made.stream = std::move(*stream);
      next.emplace(input.index, std::move(made));
    }
    inputs_ = std::move(next);
    return {};
  }

  Connection& connection_;
  std::map<std::uint32_t, Input> inputs_;
  bool dirty_ = false;
  Clock::time_point started_;
  std::size_t produced_frames_ = 0;
  std::vector<float> sum_;
  std::vector<float> scratch_;
};

}  // namespace

bool in_process_tree(pid_t pid, pid_t root) {
  // A chain of parents is short; the bound stops a loop on a racing /proc.
  for (int depth = 0; pid > 1 && depth < 128; ++depth) {
    if (pid == root) return true;
    pid = parent_of(pid);
  }
  return pid == root;
}

common::Result<std::unique_ptr<CaptureStream>> open_other_programs(Connection& connection) {
  auto stream = std::make_unique<OtherProgramsStream>(connection);
  if (auto started = stream->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<CaptureStream>(std::move(stream));
}

}  // namespace telvo::presentation::audio::pulse
