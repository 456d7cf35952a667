#include "presentation/audio/linux/pulse_other_programs.h"

#include "presentation/audio/program_sum.h"
#include "presentation/audio/source_buffer.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace telvo::presentation::audio::pulse {
namespace {

using Clock = std::chrono::steady_clock;
// A program whose monitor could not be made is tried again at the source's
// own retry pace.
constexpr auto retry_pace = std::chrono::seconds(1);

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
  OtherProgramsStream(Connection& connection, MonitorOpener open_monitor)
      : connection_(connection), open_monitor_(std::move(open_monitor)) {}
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
    return refresh();
  }

  common::Result<bool> pump(SourceBuffer& buffer) override {
    pa_mainloop_iterate(connection_.loop(), 0, nullptr);
    if (!connection_.good()) return common::fail("Audio stream lost", common::Error(connection_.error_text()));
    const auto now = Clock::now();
    for (const auto& [index, at] : retry_at_) dirty_ = dirty_ || at <= now;
    if (dirty_) {
      dirty_ = false;
      if (auto listed = refresh(); !listed) return std::unexpected(listed.error());
    }
    for (auto& [index, input] : inputs_) {
      auto read = input.stream->read([&, index = index](const std::uint8_t* data, std::size_t bytes) {
        const std::size_t count = bytes / sizeof(float);
        if (data == nullptr) {
          sum_.add_silence(index, count);
          return;
        }
        scratch_.resize(count);
        std::memcpy(scratch_.data(), data, count * sizeof(float));
        sum_.add(index, scratch_);
      });
      // A monitor that failed is made again at the next refresh.
      if (!read) {
        input.failed = true;
        dirty_ = true;
      }
    }
    // The programs' outputs set the pace: what they have played is summed.
    mixed_.clear();
    if (sum_.take(mixed_) > 0) buffer.append(mixed_);
    return false;  // fragments come at the outputs' pace, so the loop may wait between sums
  }

  void wait(std::chrono::milliseconds limit) override { connection_.iterate(limit); }

private:
  struct Input {
    std::uint32_t sink = 0;
    std::unique_ptr<RecordStream> stream;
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
    std::map<std::uint32_t, Clock::time_point> retry;
    const pid_t self = getpid();
    const auto now = Clock::now();
    for (const auto& input : listed) {
      if (input.pid > 0 && in_process_tree(input.pid, self)) continue;
      auto kept = inputs_.find(input.index);
      if (kept != inputs_.end() && kept->second.sink == input.sink && !kept->second.failed) {
        next.emplace(input.index, std::move(kept->second));
        continue;
      }
      // Its monitor failed lately: tried again when its retry is due.
      if (auto waiting = retry_at_.find(input.index); waiting != retry_at_.end() && waiting->second > now) {
        retry.insert(*waiting);
        continue;
      }
      // New, moved to another sink, or its monitor failed: made (again),
      // its sound from then on.
      sum_.remove(input.index);
      auto sink = connection_.sink(input.sink);
      auto stream = sink ? open_monitor_(connection_, sink->monitor_source, input.index)
                         : common::Result<std::unique_ptr<RecordStream>>(std::unexpected(sink.error()));
      if (!stream) {
        // Refused or not ready in time (a busy server), or gone meanwhile:
        // never given up while the program is listed.
        retry.emplace(input.index, now + retry_pace);
        continue;
      }
      Input made;
      made.sink = input.sink;
      made.stream = std::move(*stream);
      next.emplace(input.index, std::move(made));
    }
    for (const auto& [index, input] : inputs_) {
      if (!next.contains(index)) sum_.remove(index);
    }
    inputs_ = std::move(next);
    retry_at_ = std::move(retry);
    return {};
  }

  Connection& connection_;
  MonitorOpener open_monitor_;
  std::map<std::uint32_t, Input> inputs_;
  // Programs whose monitor could not be made, and when to try again.
  std::map<std::uint32_t, Clock::time_point> retry_at_;
  bool dirty_ = false;
  ProgramSum sum_;
  std::vector<float> mixed_;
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

common::Result<std::unique_ptr<RecordStream>> open_monitor(Connection& connection, const std::string& monitor,
                                                           std::uint32_t sink_input) {
  return RecordStream::open(connection, monitor, StreamFormat{}, sink_input);
}

common::Result<std::unique_ptr<CaptureStream>> open_other_programs(Connection& connection,
                                                                   MonitorOpener open_monitor_stream) {
  auto stream = std::make_unique<OtherProgramsStream>(connection, std::move(open_monitor_stream));
  if (auto started = stream->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<CaptureStream>(std::move(stream));
}

}  // namespace telvo::presentation::audio::pulse
