// The "mixer" thread: every 20 ms it pulls as much sound as the wall clock
// says is due from the sources, sends the mix to the broadcast (never
// waiting) and to the file (waiting at most one block): track 0 the mix
// with the attendees' voices, tracks 1 and 2 each source alone.
#include "presentation/recorder/state.h"

#include "presentation/codec/packet.h"
#include "presentation/audio/mixer.h"
#include "presentation/audio/soft_limit.h"

#include <algorithm>
#include <thread>

namespace telvo::presentation::recorder {

using namespace std::chrono_literals;

namespace {

// A pass never mixes more than a second; a clock that jumped is caught up
// over the following passes.
constexpr std::uint64_t kMaxBlockFrames = codec::kSampleRate;

std::uint64_t frames_in(Clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0) return 0;
  auto secs = static_cast<std::uint64_t>(ns / 1000000000);
  auto rest = static_cast<std::uint64_t>(ns % 1000000000);
  return secs * codec::kSampleRate + rest * codec::kSampleRate / 1000000000;
}

}  // namespace

void run_mixer(RecorderState& st) {
  RecorderShared& sh = *st.shared;
  const audio::MixerLimits limits{12000, 2880};
  const auto clock_start = sh.clock.now() + 60ms;
  const bool three = st.audio_tracks == 3;
  std::uint64_t mixed = 0;
  std::uint64_t written = 0;

  std::vector<float> mix;
  std::vector<float> voices;
  std::vector<float> full;
  std::vector<std::vector<float>> tracks(three ? 2 : 0);
  std::vector<std::uint8_t> pcm;
  auto tick = Clock::now();
  while (!sh.stop.load()) {
    tick += 20ms;
    auto real_now = Clock::now();
    if (tick < real_now) tick = real_now;
    std::this_thread::sleep_until(tick);
    if (sh.stop.load()) break;

    auto now = sh.clock.now();
    if (now < clock_start) continue;
    const std::uint64_t due = frames_in(now - clock_start);
    if (mixed >= due) continue;
    const std::size_t n = static_cast<std::size_t>(std::min(due - mixed, kMaxBlockFrames));

    std::vector<audio::MixInput> inputs;
    for (auto* source : {st.system_audio.get(), st.microphone.get()}) {
      if (source) inputs.push_back({source->buffer(), 1.0f, source->muted()});
    }
    audio::mix(limits, inputs, n, mix, three ? &tracks : nullptr);
    mixed += n;
    // The voices are drained in every pass, paused or not, so that their
    // buffer cannot grow while attendees speak during a pause.
    if (st.voices) audio::mix(limits, {{st.voices, 1.0f, false}}, n, voices);
    if (sh.clock.paused()) continue;

    to_pcm16(mix, pcm);
    const auto time = static_cast<std::int64_t>(written * codec::kTicksPerSecond / codec::kSampleRate);
    written += n;
    if (st.broadcast) (void)st.broadcast->audio.try_send(BroadcastAudio{pcm, time});

    std::shared_ptr<WriterChannel> writer = sh.writer();
    if (!writer) continue;
    std::vector<std::uint8_t> track0;
    if (st.voices) {
      full.resize(mix.size());
      for (std::size_t i = 0; i < mix.size(); ++i) {
        float v = i < voices.size() ? voices[i] : 0.0f;
        full[i] = audio::soft_limit(mix[i] + v);
      }
      to_pcm16(full, track0);
    } else {
      track0 = pcm;
    }
    // All of this block's sends together wait at most the block's length.
    const auto deadline =
        Clock::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(n) * 1000000000 / codec::kSampleRate);
    auto left = [&] { return std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero()); };
    if (writer->send_for(AudioBlock{0, std::move(track0), time}, left()) != SendResult::Ok || !three) continue;
    for (std::uint32_t k = 1; k <= 2 && k <= tracks.size(); ++k) {
      std::vector<std::uint8_t> own;
      to_pcm16(tracks[k - 1], own);
      if (writer->send_for(AudioBlock{k, std::move(own), time}, left()) != SendResult::Ok) break;
    }
  }
}

}  // namespace telvo::presentation::recorder
