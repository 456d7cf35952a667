/*
 * Creates PulseAudio record and playback streams and passes sample bytes through them. Both kinds
 * open alike: make the stream, size its buffer in bytes, connect, then run the main loop until the
 * server answers. After that RecordStream::read and PlaybackStream::writable each turn the loop
 * once without blocking, so a caller must keep calling them for data, timing and state changes to
 * arrive. The Connection is held by reference and must outlive its streams.
 */
#include "presentation/audio/linux/pulse_stream.h"

#include <pulse/pulseaudio.h>

namespace telvo::presentation::audio::pulse {
namespace {

pa_sample_spec spec_of(StreamFormat format) {
  pa_sample_spec spec{};
  spec.format = format.type == SampleType::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  spec.rate = format.rate;
  spec.channels = format.channels;
  return spec;
}

// Waits until the stream is ready; the server's error text otherwise.
common::Result<void> wait_ready(Connection& connection, pa_stream* stream) {
  // Needs a stream that is already connecting, since an unconnected one does not count as good and
  // would end the wait at once. A failed stream ends it too, hence the second look at the state
  // below.
  const bool settled = connection.iterate_until([&] {
    const auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (settled && pa_stream_get_state(stream) == PA_STREAM_READY) return {};
  return common::fail("Start audio stream", common::Error(connection.error_text()));
}

std::uint64_t latency_of(pa_stream* stream) {
  pa_usec_t usec = 0;
  int negative = 0;
  // A negative latency becomes 0 here, the same as unknown; signed_latency_us keeps the sign.
  if (stream == nullptr || pa_stream_get_latency(stream, &usec, &negative) < 0 || negative != 0) return 0;
  return usec;
}

// Runs from both destructors, also when open returns early, so the stream may be null, unconnected
// or failed. Only one still connecting or ready is disconnected, but each non-null one gives back
// the reference pa_stream_new returned.
void release(pa_stream* stream) {
  if (stream == nullptr) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace

common::Result<std::unique_ptr<RecordStream>> RecordStream::open(Connection& connection, const std::string& source,
                                                                 StreamFormat format,
                                                                 std::optional<std::uint32_t> sink_input) {
  std::unique_ptr<RecordStream> r(new RecordStream(connection));
  const pa_sample_spec spec = spec_of(format);
  r->stream_ = pa_stream_new(connection.context(), "capture", &spec, nullptr);
  if (r->stream_ == nullptr) return common::fail("Initialize audio stream", common::Error(connection.error_text()));
  // Must precede the connect, which sends the choice of sink input to the server.
  if (sink_input && pa_stream_set_monitor_stream(r->stream_, *sink_input) < 0) {
    return common::fail("Initialize audio stream", common::Error(connection.error_text()));
  }
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // Stereo float at 48 kHz gives 8 * 48000 / 100 = 3840 bytes.
  attr.fragsize = static_cast<std::uint32_t>(format.frame_bytes() * format.rate / 100);  // 10 ms
  // The two timing flags let the latency getters answer without a round trip to the server.
  // DONT_MOVE ties the recording to the named source, so the server cannot shift it to another
  // one.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(r->stream_, source.c_str(), &attr, flags) < 0) {
    return common::fail("Start audio stream", common::Error(connection.error_text()));
  }
  if (auto ready = wait_ready(connection, r->stream_); !ready) return std::unexpected(ready.error());
  return r;
}

RecordStream::~RecordStream() { release(stream_); }

// The pointer given to `take` holds only until the fragment is dropped, so `take` must copy what
// it keeps. An error can follow fragments already handed over.
common::Result<std::size_t> RecordStream::read(const std::function<void(const std::uint8_t*, std::size_t)>& take) {
  pa_mainloop_iterate(connection_.loop(), 0, nullptr);
  if (!connection_.good() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    return common::fail("Audio stream lost", common::Error(connection_.error_text()));
  }
  std::size_t total = 0;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      return common::fail("Audio stream lost", common::Error(connection_.error_text()));
    }
    if (bytes == 0) break;  // nothing more (a null data pointer with no length)
    // A hole (null data, length above 0) is passed on and counted like sound. It needs the drop as
    // well, or the next peek would return it again.
    take(static_cast<const std::uint8_t*>(data), bytes);
    total += bytes;
    pa_stream_drop(stream_);
  }
  return total;
}

std::uint64_t RecordStream::latency_us() const { return latency_of(stream_); }

std::int64_t RecordStream::signed_latency_us() const {
  pa_usec_t usec = 0;
  int negative = 0;
  if (stream_ == nullptr || pa_stream_get_latency(stream_, &usec, &negative) < 0) return 0;
  // The cast comes before the minus because pa_usec_t is unsigned: 5000 with the negative flag set
  // gives -5000.
  return negative != 0 ? -static_cast<std::int64_t>(usec) : static_cast<std::int64_t>(usec);
}

common::Result<std::unique_ptr<PlaybackStream>> PlaybackStream::open(Connection& connection, StreamFormat format,
                                                                     const std::string& sink, unsigned target_ms,
                                                                     const std::string& name,
                                                                     std::optional<unsigned> start_ms) {
  std::unique_ptr<PlaybackStream> p(new PlaybackStream(connection));
  const pa_sample_spec spec = spec_of(format);
  p->stream_ = pa_stream_new(connection.context(), name.c_str(), &spec, nullptr);
  if (p->stream_ == nullptr) return common::fail("Initialize audio stream", common::Error(connection.error_text()));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(format.frame_bytes() * format.rate * target_ms / 1000);
  // Left to the server, the start threshold follows the output's latency:
  // on an output with a fixed latency it can exceed what a caller keeps
  // queued, and the stream would wait for ever. The server lowers an asked
  // threshold to what the stream may hold, never raises it.
  attr.prebuf = start_ms ? static_cast<std::uint32_t>(format.frame_bytes() * format.rate * *start_ms / 1000)
                         : static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  // Without DONT_MOVE, unlike a recording, so the server may move the playback to another sink.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_playback(p->stream_, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr, nullptr) <
      0) {
    return common::fail("Start audio stream", common::Error(connection.error_text()));
  }
  if (auto ready = wait_ready(connection, p->stream_); !ready) return std::unexpected(ready.error());
  return p;
}

PlaybackStream::~PlaybackStream() { release(stream_); }

common::Result<std::size_t> PlaybackStream::writable() {
  pa_mainloop_iterate(connection_.loop(), 0, nullptr);
  if (!connection_.good() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    return common::fail("Audio stream lost", common::Error(connection_.error_text()));
  }
  const std::size_t bytes = pa_stream_writable_size(stream_);
  // The size is unsigned, so failure arrives as its largest value and must not pass for free
  // space.
  if (bytes == static_cast<std::size_t>(-1)) {
    return common::fail("Audio stream lost", common::Error(connection_.error_text()));
  }
  return bytes;
}

common::Result<void> PlaybackStream::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // With no free callback the library copies the bytes, so the caller may reuse the span on
  // return.
  if (pa_stream_write(stream_, bytes.data(), bytes.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    return common::fail("Audio stream lost", common::Error(connection_.error_text()));
  }
  return {};
}

std::uint64_t PlaybackStream::latency_us() const { return latency_of(stream_); }

std::optional<std::uint64_t> PlaybackStream::delay_us() const {
  pa_usec_t usec = 0;
  int negative = 0;
  // A failed query gives no value rather than 0, so a caller can tell missing timing from no
  // delay.
  if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
  return negative != 0 ? 0 : usec;
}

std::size_t PlaybackStream::buffer_bytes() const {
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
  // Read back from the stream because the server may settle on another length than open asked for.
  return attr != nullptr ? attr->tlength : 0;
}

}  // namespace telvo::presentation::audio::pulse
