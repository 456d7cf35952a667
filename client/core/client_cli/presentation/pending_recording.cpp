/*
 * Builds file names for recordings and passes the latest outcome between threads through one
 * locked slot, which take() empties.
 */
#include "client_cli/presentation/pending_recording.h"

#include "client_cli/presentation/timestamp.h"

namespace telvo::presentation {

PendingRecording::PendingRecording(std::filesystem::path folder, std::function<std::string()> stamp)
    : folder(std::move(folder)), stamp_(std::move(stamp)) {}

std::filesystem::path PendingRecording::next_path() const {
  return folder / ("presentation_" + (stamp_ ? stamp_() : timestamp_name()) + ".mp4");
}

void PendingRecording::store(Outcome outcome) {
  std::lock_guard lock(mutex_);
  slot_ = std::move(outcome);
}

std::optional<PendingRecording::Outcome> PendingRecording::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(slot_);
  // A moved-from optional still holds a value, so without the reset the next take() would return a
  // hollow outcome.
  slot_.reset();
  return out;
}

}  // namespace telvo::presentation
