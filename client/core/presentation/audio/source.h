// Audio capture sources: one thread per source turns everything the default
// output plays, the same without this program's own sound, or a microphone
// into 48 kHz stereo float samples in a shared SourceBuffer, and keeps a
// small status for the user interface. The thread never gives up while it
// runs (a failed open is retried every second, a broken stream reopened
// after 250 ms, a followed default device reopened when it changes); it ends
// only when its owner stops it.
//
//   auto source = audio::AudioSource::start(audio::AudioSourceKind::SystemAudio, std::nullopt);
//   audio::mix(limits, {{source->buffer(), 1.0f, source->muted()}}, 960, out);
//   source->stop();
#pragma once

#include "common/error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace telvo::presentation::audio {

class SourceBuffer;

enum class AudioSourceKind : std::uint8_t {
  SystemAudio = 0,               // the default output's sound; follows default changes
  SystemAudioExceptThisApp = 1,  // every other program's sound; else the full SystemAudio
  Microphone = 2,                // the default microphone (followed) or one named by its id
};

// "SystemAudio", "SystemAudioExceptThisApp", "Microphone".
std::string_view kind_name(AudioSourceKind kind);

// The snapshot of one source for the user interface.
struct AudioSourceStatus {
  std::string device;
  bool connected = false;
  bool muted = false;
  float level = 0.0f;
  std::optional<std::string> problem;
  friend bool operator==(const AudioSourceStatus&, const AudioSourceStatus&) = default;
};

// What the capture thread reports, shared with the owner.
class CaptureStatus {
public:
  std::string device() const;
  void set_device(std::string device);
  std::optional<std::string> problem() const;
  void set_problem(std::optional<std::string> problem);
  std::atomic<bool> connected{false};

private:
  mutable std::mutex device_mutex_;
  std::string device_;
  mutable std::mutex problem_mutex_;
  std::optional<std::string> problem_;
};

// Test seams of a source; programs use the defaults.
struct CaptureOptions {
  // The capture side's hard cap on the buffer (samples).
  std::size_t buffer_cap_samples = 10 * 48000 * 2;
  // Off: the sound server is treated as refusing per-stream monitoring, so
  // SystemAudioExceptThisApp takes its full-loopback fallback.
  bool allow_stream_monitor = true;
  // How long a failed open waits before the next (leaving early on stop).
  std::chrono::milliseconds open_retry_wait = std::chrono::seconds(1);
};

class AudioSource {
public:
  // Starts the thread "audio-" + kind name. `endpoint_id` is used only by a
  // Microphone. Fails with "spawn audio thread" when no thread can be made.
  static common::Result<std::unique_ptr<AudioSource>> start(AudioSourceKind kind,
                                                            std::optional<std::string> endpoint_id,
                                                            CaptureOptions options = {});
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Sets the stop flag and joins the thread (once; later calls do nothing).
  void stop();

  // Device, connected, muted, the peak since the last call (at most 1.0,
  // then reset) and the problem.
  AudioSourceStatus status() const;

  const std::shared_ptr<SourceBuffer>& buffer() const { return buffer_; }
  // Applied by the consumer; the capture thread keeps capturing.
  void set_muted(bool muted) { muted_->store(muted); }
  bool muted() const { return muted_->load(); }
  bool running() const { return thread_.joinable(); }

private:
  AudioSource() = default;

  AudioSourceKind kind_ = AudioSourceKind::SystemAudio;
  std::shared_ptr<SourceBuffer> buffer_;
  std::shared_ptr<CaptureStatus> status_;
  std::shared_ptr<std::atomic<bool>> muted_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace telvo::presentation::audio
