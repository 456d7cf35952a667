/*
 * Runs the voice capture on one thread, which tries the echo-cancelled path first and turns to the
 * plain microphone if that ends with an error. spawn_voice moves the sender and the options into
 * the thread and shares the stop and echo flags with the returned object. run_voice keeps a silent
 * player going beside the echo path and joins it before it returns or falls back.
 */
#include "presentation/voice/voice.h"

#include "common/log.h"
#include "common/thread_name.h"
#include "presentation/voice/paths.h"

#include <spdlog/logger.h>

#include <system_error>

namespace telvo::presentation::voice {

VoiceOptions::VoiceOptions()
    : make_processor(create_echo_processor),
      open_input(open_echo_input),
      silent_playback(run_silent_playback),
      clock(steady_voice_clock()) {}

VoiceCapture::~VoiceCapture() { stop(); }

void VoiceCapture::stop() {
  // Not joinable means never started or already joined, so a second call, such as the destructor's
  // after an explicit stop, does nothing.
  if (!thread_.joinable()) return;
  stop_->store(true);
  thread_.join();
}

std::unique_ptr<VoiceCapture> spawn_voice(BlockSender blocks, VoiceOptions options) {
  std::unique_ptr<VoiceCapture> capture(new VoiceCapture());
  try {
    // The thread holds its own shared pointers to the two flags, so they live as long as it runs.
    capture->thread_ = std::thread([blocks = std::move(blocks), options = std::move(options), stop = capture->stop_,
                                    echo = capture->echo_] {
      common::set_current_thread_name("voice");
      run_voice(blocks, *stop, *echo, options);
    });
  } catch (const std::system_error& e) {
    common::log::logger("telvo_presentation::voice")->warn("Voice capture not started: {}", e.what());
  }
  return capture;
}

void run_voice(const BlockSender& blocks, const std::atomic<bool>& stop, std::atomic<bool>& echo_cancelling,
               const VoiceOptions& options) {
  auto log = common::log::logger("telvo_presentation::voice");
  // The silent player keeps the output's monitor (the far end) running.
  std::atomic<bool> silent_stop{false};
  std::thread silent;
  try {
    // Capturing by reference works because the thread is joined below, before these locals go
    // away.
    silent = std::thread([&] {
      if (auto played = options.silent_playback(silent_stop); !played) {
        log->warn("Silent playback for echo cancellation failed: {}", played.error().chain_text());
      }
    });
  } catch (const std::system_error&) {
    log->warn("failed to spawn thread");
    return;
  }
  // Wrapped in a lambda so that each early return still reaches the join below; destroying a
  // joinable std::thread would end the program. The processor and the input are destroyed on
  // leaving it, before the silent player stops.
  common::Result<void> ended = [&]() -> common::Result<void> {
    auto processor = options.make_processor();
    if (!processor) return std::unexpected(processor.error());
    auto input = options.open_input();
    if (!input) return std::unexpected(input.error());
    return run_echo_path(**input, **processor, *options.clock, blocks, stop, echo_cancelling);
  }();
  silent_stop.store(true);
  silent.join();
  // An end without an error needs no fallback; only a failed set-up or a failed run goes on.
  if (ended) return;
  log->warn("Echo cancellation unavailable, using the plain microphone: {}", ended.error().chain_text());
  // The echo path may have set the flag before it failed, so it is cleared before the plain
  // microphone delivers.
  echo_cancelling.store(false);
  run_fallback(*options.clock, blocks, stop, options.microphone);
}

}  // namespace telvo::presentation::voice
