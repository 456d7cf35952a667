/*
 * Keeps the first error and the current writer channel, each behind its own mutex. Readers get
 * copies made under the lock, so a channel in use stays alive when another thread replaces or
 * takes it.
 */
#include "presentation/recorder/shared.h"

namespace telvo::presentation::recorder {

void RecorderShared::record_error(std::string text) {
  std::lock_guard lock(error_mutex_);
  if (!error_) error_ = std::move(text);
}

void RecorderShared::fail(std::string text) {
  // The error is stored before the flag is raised, so a thread that sees the stop raised here also
  // finds its reason.
  record_error(std::move(text));
  stop.store(true);
}

std::optional<std::string> RecorderShared::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

std::shared_ptr<WriterChannel> RecorderShared::writer() const {
  std::lock_guard lock(writer_mutex_);
  return writer_;
}

void RecorderShared::set_writer(std::shared_ptr<WriterChannel> channel) {
  std::lock_guard lock(writer_mutex_);
  writer_ = std::move(channel);
}

std::shared_ptr<WriterChannel> RecorderShared::take_writer() {
  std::lock_guard lock(writer_mutex_);
  // A moved-from shared_ptr is null, so a second take gets null.
  return std::move(writer_);
}

}  // namespace telvo::presentation::recorder
