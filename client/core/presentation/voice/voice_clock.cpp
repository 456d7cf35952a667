/*
 * Backs the voice clock with the monotonic system clock and real thread sleeps, so a change of the
 * wall clock does not move the ticks. Each call of steady_voice_clock makes a new instance, which
 * holds no state.
 */
#include "presentation/voice/voice_clock.h"

#include <thread>

namespace telvo::presentation::voice {
namespace {

class SteadyVoiceClock final : public VoiceClock {
public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<VoiceClock> steady_voice_clock() { return std::make_shared<SteadyVoiceClock>(); }

}  // namespace telvo::presentation::voice
