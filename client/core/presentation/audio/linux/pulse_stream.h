// Record and playback streams on a Connection. Record streams take 48 kHz
// (or the given rate) float or 16-bit sound in fragments of about 10 ms, so
// a null sink's monitor delivers steadily instead of in bursts; the server
// converts from the device's own format.
#pragma once

#include "common/error.h"
#include "presentation/audio/linux/pulse_connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct pa_stream;

namespace telvo::presentation::audio::pulse {

enum class SampleType { Float32, Int16 };

struct StreamFormat {
  SampleType type = SampleType::Float32;
  std::uint32_t rate = 48000;
  std::uint8_t channels = 2;
  std::size_t frame_bytes() const { return (type == SampleType::Float32 ? 4u : 2u) * channels; }
};

class RecordStream {
public:
  // Records `source`; with `sink_input`, only that sink input's sound
  // (`source` is then its sink's monitor). Errors: "Initialize audio
  // stream" (the stream cannot be made), "Start audio stream" (the server
  // refused it).
  static common::Result<std::unique_ptr<RecordStream>> open(Connection& connection, const std::string& source,
                                                            StreamFormat format,
                                                            std::optional<std::uint32_t> sink_input = std::nullopt);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Hands every fragment that has arrived to `take` (bytes, or nullptr and
  // a length for a hole); the number of bytes taken, or an error when the
  // stream or its connection failed.
  common::Result<std::size_t> read(const std::function<void(const std::uint8_t*, std::size_t)>& take);
  // The recording's latency in microseconds (0 when unknown).
  std::uint64_t latency_us() const;
  // The same with its sign: how long ago the newest sample read was heard
  // at its source. A monitor's is negative when what it delivers is still
  // queued in its output before being played. 0 when unknown.
  std::int64_t signed_latency_us() const;

private:
  RecordStream(Connection& connection) : connection_(connection) {}
  Connection& connection_;
  pa_stream* stream_ = nullptr;
};

class PlaybackStream {
public:
  // Plays on `sink` (the default when empty) with a server buffer of about
  // `target_ms`. Playing starts once `start_ms` are queued (the server's
  // choice when none: it grows with the output's latency); a caller that
  // keeps less than the buffer queued names a threshold at or below what
  // it keeps. Errors as for RecordStream.
  static common::Result<std::unique_ptr<PlaybackStream>> open(Connection& connection, StreamFormat format,
                                                              const std::string& sink, unsigned target_ms,
                                                              const std::string& name = "playback",
                                                              std::optional<unsigned> start_ms = std::nullopt);
  ~PlaybackStream();
  PlaybackStream(const PlaybackStream&) = delete;
  PlaybackStream& operator=(const PlaybackStream&) = delete;

  // Bytes the server takes now; an error when the stream failed.
  common::Result<std::size_t> writable();
  common::Result<void> write(std::span<const std::uint8_t> bytes);
  // The playback latency in microseconds (0 when unknown).
  std::uint64_t latency_us() const;
  // How long until a frame written now is heard, as the server reports it
  // (the stream's queue and the output's own latency); none before the
  // server has given its first timing.
  std::optional<std::uint64_t> delay_us() const;
  // The server's buffer for this stream (its target length), in bytes.
  std::size_t buffer_bytes() const;

private:
  PlaybackStream(Connection& connection) : connection_(connection) {}
  Connection& connection_;
  pa_stream* stream_ = nullptr;
};

}  // namespace telvo::presentation::audio::pulse
