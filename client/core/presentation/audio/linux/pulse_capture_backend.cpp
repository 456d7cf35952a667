// The capture backend on the sound server: the default sink's monitor for
// system sound, a non-monitor source for a microphone, and the monitors of
// other programs' sink inputs. A lost or refused connection is an open
// failure ("No audio device available"), retried by the capture loop, so a
// restarted server is picked up.
#include "presentation/audio/capture_backend.h"

#include "presentation/audio/linux/pulse_connection.h"
#include "presentation/audio/linux/pulse_other_programs.h"
#include "presentation/audio/linux/pulse_stream.h"
#include "presentation/audio/source_buffer.h"

#include <cstring>
#include <vector>

namespace telvo::presentation::audio {
namespace {

// The outer message for a failed connection or device lookup in open_endpoint; the detail is
// chained beneath it.
constexpr const char* no_device = "No audio device available";

// Feeds one record stream into the source buffer. It borrows the backend's connection, so it must
// be destroyed before connect() replaces that connection.
class EndpointStream final : public CaptureStream {
public:
  EndpointStream(pulse::Connection& connection, std::unique_ptr<pulse::RecordStream> stream)
      : connection_(connection), stream_(std::move(stream)) {}

  common::Result<bool> pump(SourceBuffer& buffer) override {
    auto read = stream_->read([&](const std::uint8_t* data, std::size_t bytes) {
      // Counts single floats, not stereo frames: 3840 bytes are 960 floats, or 480 frames, which
      // is 10 ms at 48 kHz.
      const std::size_t count = bytes / sizeof(float);
      // Null data with a length is a gap in the recording. Silence of the same length keeps later
      // sound at its right time.
      if (data == nullptr) {
        buffer.append_silence(count);
        return;
      }
      scratch_.resize(count);
      // Copied because the byte pointer carries no promise of float alignment; the scratch vector
      // keeps its capacity between fragments.
      std::memcpy(scratch_.data(), data, count * sizeof(float));
      buffer.append(scratch_);
    });
    if (!read) return std::unexpected(read.error());
    // True makes the capture loop pump again at once instead of waiting.
    return *read > 0;
  }

  // Waiting runs the connection's loop once, so server events are handled here and one that
  // arrives ends the wait early.
  void wait(std::chrono::milliseconds limit) override { connection_.iterate(limit); }

private:
  pulse::Connection& connection_;
  std::unique_ptr<pulse::RecordStream> stream_;
  std::vector<float> scratch_;
};

// Owns the single connection that its streams share. It is made by the first open and replaced by
// a later open once it is no longer good.
class PulseCaptureBackend final : public CaptureBackend {
public:
  explicit PulseCaptureBackend(CaptureOptions options) : options_(options) {}

  common::Result<OpenedStream> open_other_programs() override {
    // Any error from this method makes run_capture fall back to the whole output's sound.
    if (!options_.allow_stream_monitor) {
      return common::fail("Process loopback refused", common::Error("Per-stream monitoring is turned off"));
    }
    if (auto connected = connect(); !connected) return common::fail("Process loopback", connected.error());
    auto stream = pulse::open_other_programs(*connection_);
    if (!stream) return std::unexpected(stream.error());
    // No endpoint id is needed, as the capture loop does not follow the default device for this
    // kind.
    return OpenedStream{std::move(*stream), "System sound (except this app)", ""};
  }

  common::Result<OpenedStream> open_endpoint(AudioSourceKind kind,
                                             const std::optional<std::string>& endpoint_id) override {
    if (auto connected = connect(); !connected) return common::fail(no_device, connected.error());
    std::string source;
    OpenedStream opened;
    if (kind == AudioSourceKind::Microphone) {
      std::string name;
      if (endpoint_id) {
        name = *endpoint_id;
      } else {
        auto defaults = connection_->defaults();
        if (!defaults) return common::fail(no_device, defaults.error());
        name = defaults->source;
      }
      auto entry = connection_->source(name);
      if (!entry) return common::fail(no_device, entry.error());
      // The server lists output monitors as sources too, so a lookup by name, or the default
      // source itself, can yield one. Refusing it keeps the output's sound out of a microphone
      // source.
      if (entry->is_monitor) return common::fail(no_device, common::Error("Not a microphone: " + name));
      source = entry->name;
      opened.device = entry->description;
      opened.endpoint_id = entry->name;
    } else {
      auto defaults = connection_->defaults();
      if (!defaults) return common::fail(no_device, defaults.error());
      auto sink = connection_->sink(defaults->sink);
      if (!sink) return common::fail(no_device, sink.error());
      source = sink->monitor_source;
      opened.device = sink->description;
      // Recording uses the monitor, but the id is the sink's name because
      // default_endpoint_id(false) returns a sink name. With the monitor's name here, the check
      // would see a change every two seconds and reopen each time.
      opened.endpoint_id = sink->name;
    }
    auto stream = pulse::RecordStream::open(*connection_, source, pulse::StreamFormat{});
    if (!stream) return std::unexpected(stream.error());
    opened.stream = std::make_unique<EndpointStream>(*connection_, std::move(*stream));
    return opened;
  }

  std::optional<std::string> default_endpoint_id(bool capture) override {
    // Does not reconnect: this runs while a stream is open, and replacing the connection would
    // leave that stream with a dangling reference.
    if (!connection_ || !connection_->good()) return std::nullopt;
    auto defaults = connection_->defaults();
    if (!defaults) return std::nullopt;
    return capture ? defaults->source : defaults->sink;
  }

private:
  // Keeps the connection while it is good; otherwise connects again.
  common::Result<void> connect() {
    if (connection_ && connection_->good()) return {};
    // Dropped before the new attempt, so a failed one leaves null and the next open tries again.
    // No stream may still use the old connection here.
    connection_.reset();
    auto connection = pulse::Connection::open("telvo capture");
    if (!connection) return std::unexpected(connection.error());
    connection_ = std::move(*connection);
    return {};
  }

  CaptureOptions options_;
  std::unique_ptr<pulse::Connection> connection_;
};

}  // namespace

// Does not contact the server, so an absent server shows up as a failed open, which is retried,
// and not as a fatal set-up error.
common::Result<std::unique_ptr<CaptureBackend>> make_capture_backend(const CaptureOptions& options) {
  return std::make_unique<PulseCaptureBackend>(options);
}

}  // namespace telvo::presentation::audio
