// The voice player on the sound server: a 48 kHz stereo float playback
// stream on the default output with a 100 ms buffer, topped up every 10 ms
// to 60 ms with the mix of Speakers. The output that was the default at the
// start is kept.
#include "presentation/audio/linux/pulse_connection.h"
#include "presentation/audio/linux/pulse_stream.h"
#include "presentation/speakers/speakers.h"
#include "presentation/voice/link.h"

#include <thread>

namespace telvo::presentation::voice {

common::Result<void> run_player(speakers::Speakers& speakers, const std::atomic<bool>& stop) {
  using audio::pulse::StreamFormat;
  constexpr std::size_t frame_bytes = 8;
  auto connection = audio::pulse::Connection::open("telvo voice player");
  if (!connection) return common::fail("No audio device available", connection.error());
  // The player keeps at most 60 ms queued: the stream starts below that,
  // one 10 ms top-up short of it, on every output.
  constexpr unsigned start_ms = 50;
  auto stream = audio::pulse::PlaybackStream::open(**connection, StreamFormat{}, "", 100, "voices", start_ms);
  if (!stream) return std::unexpected(stream.error());
  const std::size_t buffer_frames = (*stream)->buffer_bytes() / frame_bytes;
  std::vector<float> block;
  while (!stop.load()) {
    (*connection)->iterate(std::chrono::milliseconds(10));
    auto writable = (*stream)->writable();
    if (!writable) return std::unexpected(writable.error());
    const std::size_t free_frames = std::min(*writable / frame_bytes, buffer_frames);
    const std::size_t n = top_up_frames(buffer_frames, buffer_frames - free_frames);
    if (n == 0) continue;
    block.assign(2 * n, 0.0f);
    // Nobody buffered: the zeros are the silence the device plays.
    speakers.mix_into(block, n, 1.0f);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * sizeof(float));
    if (auto written = (*stream)->write(bytes); !written) return written;
  }
  return {};
}

}  // namespace telvo::presentation::voice
