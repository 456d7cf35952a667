// The attendee's sound on the sound server: a 48 kHz stereo float playback
// stream on the default output with a 200 ms buffer, topped up every 10 ms.
// The server may grant the stream less than it asked for and hold the rest
// in the output, so the sound clock counts the delay the server reports.
#include "presentation/audio/linux/pulse_connection.h"
#include "presentation/audio/linux/pulse_stream.h"
#include "presentation/speakers/speakers.h"
#include "presentation/watch/sound.h"

#include <chrono>
#include <vector>

namespace telvo::presentation::watch {

common::Result<void> run_sound(WatchMedia& media) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t frame_bytes = 8;
  auto connection = audio::pulse::Connection::open("telvo presentation sound");
  if (!connection) return common::fail("No speakers or headphones", connection.error());
  auto defaults = (*connection)->defaults();
  if (!defaults) return common::fail("No speakers or headphones", defaults.error());
  if (defaults->sink.empty() || !(*connection)->sink(defaults->sink))
    return common::fail("No speakers or headphones", common::Error("The sound server has no default output"));
  auto stream =
      audio::pulse::PlaybackStream::open(**connection, audio::pulse::StreamFormat{}, "", kDeviceBufferMs, "presentation",
                                         kDeviceStartMs);
  if (!stream) return std::unexpected(stream.error());
  const std::size_t buffer_frames = (*stream)->buffer_bytes() / frame_bytes;
  SoundFiller filler;
  std::vector<float> block;
  auto last_write = Clock::now() - std::chrono::seconds(10);
  while (!media.stop.load()) {
    (*connection)->iterate(std::chrono::milliseconds(10));
    auto writable = (*stream)->writable();
    if (!writable) return std::unexpected(writable.error());
    const std::size_t free_frames = std::min(*writable / frame_bytes, buffer_frames);
    const std::size_t padding = buffer_frames - free_frames;
    if (free_frames == 0) continue;
    const float gain = playback_gain(media);
    block.assign(2 * free_frames, 0.0f);
    // What is queued before this pass's first frame, as the server counts
    // it, taken before the pass is written.
    const auto delay = (*stream)->delay_us();
    const auto first = filler.fill(media.sound, block, free_frames, gain);
    media.speakers->mix_into(block, free_frames, gain);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(block.data()),
                                        block.size() * sizeof(float));
    if (auto written = (*stream)->write(bytes); !written) return written;
    const auto now = Clock::now();
    if (first) {
      media.sound_clock.store(heard_time(*first, padding, delay));
      last_write = now;
    }
    media.sound_clock_valid.store(now - last_write < std::chrono::milliseconds(500));
  }
  return {};
}

}  // namespace telvo::presentation::watch
