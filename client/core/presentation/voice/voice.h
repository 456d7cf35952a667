// The echo-cancelled microphone of a speaking attendee: the thread "voice"
// turns the default microphone, cleaned of what the speakers play, into
// 20 ms blocks of 48 kHz stereo 16-bit PCM for the voice encoder. When echo
// cancellation cannot be set up, fails, or gives no sound for more than 3 s
// after it started, the thread falls back (for good) to the plain default
// microphone mixed into the same blocks.
//
//   auto [tx, rx] = common::make_channel<voice::PcmBlock>(50);
//   auto capture = voice::spawn_voice(std::move(tx));
//   ... rx gives blocks; capture->echo_cancelling() tells the path ...
//   capture->stop();
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "presentation/audio/source.h"
#include "presentation/voice/block.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace telvo::presentation::voice {

class EchoInput;
class EchoProcessor;
class VoiceClock;

using BlockSender = common::Sender<PcmBlock>;

// Where the voice gets its parts; programs use the defaults, tests replace
// them (a refused processing module, scripted ends, a manual clock).
// A default-made one holds the real parts: WebRTC's processor, the default
// microphone with the output's monitor, a silent player and the steady
// clock.
struct VoiceOptions {
  VoiceOptions();
  std::function<common::Result<std::unique_ptr<EchoProcessor>>()> make_processor;
  std::function<common::Result<std::unique_ptr<EchoInput>>()> open_input;
  std::function<common::Result<void>(const std::atomic<bool>&)> silent_playback;
  std::shared_ptr<VoiceClock> clock;
  audio::CaptureOptions microphone;
};

class VoiceCapture {
public:
  ~VoiceCapture();
  VoiceCapture(const VoiceCapture&) = delete;
  VoiceCapture& operator=(const VoiceCapture&) = delete;

  // True while the echo-cancelled path delivers sound.
  bool echo_cancelling() const { return echo_->load(); }
  // Sets the stop flag and joins the thread (once).
  void stop();
  bool running() const { return thread_.joinable(); }

private:
  friend std::unique_ptr<VoiceCapture> spawn_voice(BlockSender blocks, VoiceOptions options);
  VoiceCapture() = default;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> echo_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

// Starts the thread "voice"; a capture without a thread (no sound at all)
// when the system refuses one.
std::unique_ptr<VoiceCapture> spawn_voice(BlockSender blocks, VoiceOptions options = {});

}  // namespace telvo::presentation::voice
