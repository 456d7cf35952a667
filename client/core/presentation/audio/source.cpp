/*
 * Runs one capture thread per AudioSource and gives its owner a view of it. The thread fills the
 * shared SourceBuffer and reports through CaptureStatus, while the owner reads both and signals
 * the end through the stop flag. Muting stays on the owner's side and is not passed to the thread.
 */
#include "presentation/audio/source.h"

#include "common/thread_name.h"
#include "presentation/audio/capture.h"
#include "presentation/audio/source_buffer.h"

#include <system_error>

namespace telvo::presentation::audio {

std::string_view kind_name(AudioSourceKind kind) {
  switch (kind) {
    case AudioSourceKind::SystemAudio:
      return "SystemAudio";
    case AudioSourceKind::SystemAudioExceptThisApp:
      return "SystemAudioExceptThisApp";
    case AudioSourceKind::Microphone:
      return "Microphone";
  }
  return "Unknown";
}

std::string CaptureStatus::device() const {
  // Returns a copy made under the lock, since the capture thread may replace the string at any
  // time.
  std::lock_guard lock(device_mutex_);
  return device_;
}

void CaptureStatus::set_device(std::string device) {
  std::lock_guard lock(device_mutex_);
  device_ = std::move(device);
}

std::optional<std::string> CaptureStatus::problem() const {
  std::lock_guard lock(problem_mutex_);
  return problem_;
}

void CaptureStatus::set_problem(std::optional<std::string> problem) {
  std::lock_guard lock(problem_mutex_);
  problem_ = std::move(problem);
}

common::Result<std::unique_ptr<AudioSource>> AudioSource::start(AudioSourceKind kind,
                                                                std::optional<std::string> endpoint_id,
                                                                CaptureOptions options) {
  std::unique_ptr<AudioSource> source(new AudioSource());
  source->kind_ = kind;
  source->buffer_ = std::make_shared<SourceBuffer>(options.buffer_cap_samples);
  source->status_ = std::make_shared<CaptureStatus>();
  source->muted_ = std::make_shared<std::atomic<bool>>(false);
  source->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread holds its own shared pointers and copies, so it does not touch the AudioSource
    // object.
    source->thread_ = std::thread([kind, endpoint_id = std::move(endpoint_id), buffer = source->buffer_,
                                   status = source->status_, stop = source->stop_, options] {
      common::set_current_thread_name("audio-" + std::string(kind_name(kind)));
      capture_thread_main(kind, endpoint_id, *buffer, *stop, *status, options);
    });
  } catch (const std::system_error& e) {
    return common::fail("spawn audio thread", common::Error(e.what()));
  }
  return source;
}

AudioSource::~AudioSource() { stop(); }

void AudioSource::stop() {
  // Also covers a source whose thread could not be made, which start destroys on its error path.
  if (!thread_.joinable()) return;
  // Must come before the join, which would otherwise wait for a thread that was not told to end.
  stop_->store(true);
  thread_.join();
}

AudioSourceStatus AudioSource::status() const {
  AudioSourceStatus snapshot;
  snapshot.device = status_->device();
  snapshot.connected = status_->connected.load();
  snapshot.muted = muted_->load();
  // Reading the peak resets it, so two pollers of one source would each see only part of the
  // level.
  snapshot.level = buffer_->take_peak();
  snapshot.problem = status_->problem();
  return snapshot;
}

}  // namespace telvo::presentation::audio
