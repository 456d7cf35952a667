// The echo-cancelled path of the voice thread.
#include "presentation/voice/paths.h"

#include <algorithm>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;

// The far end is kept at most this far behind the near end.
constexpr std::size_t kMaxFarBacklog = kEchoRate / 10;

}  // namespace

common::Result<void> run_echo_path(EchoInput& input, EchoProcessor& processor, VoiceClock& clock,
                                   const BlockSender& blocks, const std::atomic<bool>& stop,
                                   std::atomic<bool>& echo_cancelling) {
  std::vector<std::int16_t> near_end, far_end, far_frame(kEchoFrameSamples), out(kEchoFrameSamples);
  Upsampler upsampler;
  bool delivered = false;
  auto silent_since = clock.now();
  while (!stop.load()) {
    clock.sleep_for(10ms);
    if (auto read = input.read(near_end, far_end); !read) return common::fail("Echo cancellation stopped", read.error());
    std::size_t used = 0;
    const int delay = input.delay_ms();
    for (; near_end.size() - used >= kEchoFrameSamples; used += kEchoFrameSamples) {
      // A far end that has not started yet counts as silence.
      const std::size_t far_have = std::min(far_end.size(), kEchoFrameSamples);
      std::fill(std::copy_n(far_end.begin(), far_have, far_frame.begin()), far_frame.end(), 0);
      far_end.erase(far_end.begin(), far_end.begin() + static_cast<std::ptrdiff_t>(far_have));
      std::span<const std::int16_t> near_frame(near_end.data() + used, kEchoFrameSamples);
      if (auto done = processor.process(near_frame, far_frame, delay, out); !done) return done;
      echo_cancelling.store(true);
      delivered = true;
      upsampler.push(out);
    }
    near_end.erase(near_end.begin(), near_end.begin() + static_cast<std::ptrdiff_t>(used));
    if (far_end.size() > kMaxFarBacklog) {
      far_end.erase(far_end.begin(), far_end.end() - static_cast<std::ptrdiff_t>(kMaxFarBacklog));
    }
    while (auto block = upsampler.next_block()) blocks.try_send(std::move(*block));
    // Once any sound came, later silence never ends this path.
    if (delivered) {
      silent_since = clock.now();
    } else if (clock.now() - silent_since > 3s) {
      return common::fail("Echo cancellation produced no sound");
    }
  }
  return {};
}

}  // namespace telvo::presentation::voice
