#include "presentation/voice/echo_input.h"

#include "presentation/audio/linux/pulse_connection.h"
#include "presentation/audio/linux/pulse_stream.h"
#include "presentation/voice/echo_canceller.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace telvo::presentation::voice {
namespace {

using audio::pulse::Connection;
using audio::pulse::RecordStream;
using audio::pulse::SampleType;
using audio::pulse::StreamFormat;

constexpr StreamFormat kEchoFormat{SampleType::Int16, kEchoRate, 1};

class PulseEchoInput final : public EchoInput {
public:
  PulseEchoInput(std::unique_ptr<Connection> connection, std::unique_ptr<RecordStream> near_end,
                 std::unique_ptr<RecordStream> far_end)
      : connection_(std::move(connection)), near_(std::move(near_end)), far_(std::move(far_end)) {}

  common::Result<void> read(std::vector<std::int16_t>& near_end, std::vector<std::int16_t>& far_end) override {
    if (auto r = near_->read(appender(near_end)); !r) return std::unexpected(r.error());
    if (auto r = far_->read(appender(far_end)); !r) return std::unexpected(r.error());
    return {};
  }

  // The canceller wants the time from a far-end frame reaching it to the
  // near-end frame holding its echo reaching it: the far end's way from
  // here to the speaker plus the microphone's way to here. A monitor's
  // frame is read before its output plays it (its latency is negative by
  // that much), and a microphone's frame is read its latency after it was
  // heard, so the delay is the microphone's latency less the monitor's.
  int delay_ms() override {
    const std::int64_t total = (near_->signed_latency_us() - far_->signed_latency_us()) / 1000;
    return static_cast<int>(std::clamp<std::int64_t>(total, 0, 500));
  }

private:
  static std::function<void(const std::uint8_t*, std::size_t)> appender(std::vector<std::int16_t>& into) {
    return [&into](const std::uint8_t* data, std::size_t bytes) {
      const std::size_t count = bytes / 2;
      const std::size_t at = into.size();
      into.resize(at + count, 0);
      if (data != nullptr) std::memcpy(into.data() + at, data, count * 2);
    };
  }

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<RecordStream> near_;
  std::unique_ptr<RecordStream> far_;
};

}  // namespace

common::Result<std::unique_ptr<EchoInput>> open_echo_input() {
  constexpr const char* context = "Start echo cancellation";
  auto connection = Connection::open("telvo voice");
  if (!connection) return common::fail(context, connection.error());
  auto defaults = (*connection)->defaults();
  if (!defaults) return common::fail(context, defaults.error());
  auto microphone = (*connection)->source(defaults->source);
  if (!microphone) return common::fail(context, microphone.error());
  if (microphone->is_monitor) return common::fail(context, common::Error("No microphone is the default source"));
  auto output = (*connection)->sink(defaults->sink);
  if (!output) return common::fail(context, output.error());
  auto near_end = RecordStream::open(**connection, microphone->name, kEchoFormat);
  if (!near_end) return common::fail(context, near_end.error());
  auto far_end = RecordStream::open(**connection, output->monitor_source, kEchoFormat);
  if (!far_end) return common::fail(context, far_end.error());
  return std::unique_ptr<EchoInput>(
      std::make_unique<PulseEchoInput>(std::move(*connection), std::move(*near_end), std::move(*far_end)));
}

common::Result<void> run_silent_playback(const std::atomic<bool>& stop) {
  auto connection = Connection::open("telvo voice");
  if (!connection) return std::unexpected(connection.error());
  auto stream = audio::pulse::PlaybackStream::open(**connection, StreamFormat{SampleType::Int16, 48000, 2}, "", 100,
                                                   "silence for echo cancellation");
  if (!stream) return std::unexpected(stream.error());
  std::vector<std::uint8_t> silence;
  while (!stop.load()) {
    auto room = (*stream)->writable();
    if (!room) return std::unexpected(room.error());
    if (*room > 0) {
      silence.assign(*room, 0);
      if (auto written = (*stream)->write(silence); !written) return written;
    }
    (*connection)->iterate(std::chrono::milliseconds(20));
  }
  return {};
}

}  // namespace telvo::presentation::voice
