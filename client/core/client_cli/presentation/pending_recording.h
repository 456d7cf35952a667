// The on-demand local recording of a broadcast that has no output file
// from the start. The launcher's "record" line and the toolbar's record
// button raise the start request; the presenter's window loop starts the
// file at its next status refresh and hands the outcome over; the child's
// reporter takes it and prints it.
//
//   PendingRecording pending(record_dir);
//   pending.start_requested.store(true);                 // command reader or page
//   if (pending.start_requested.exchange(false))         // window loop
//     pending.store(PendingRecording::Started{pending.next_path()});
//   if (auto outcome = pending.take()) print(*outcome);  // reporter
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace telvo::presentation {

class PendingRecording {
public:
  // `stamp` names each recording; the UTC time stamp unless a test fixes it.
  explicit PendingRecording(std::filesystem::path folder, std::function<std::string()> stamp = {});

  // The folder joined with "presentation_", the stamp and ".mp4".
  std::filesystem::path next_path() const;

  struct Started { std::filesystem::path path; };
  struct Failed { std::string text; };
  using Outcome = std::variant<Started, Failed>;

  // Hands an outcome over to the reporter; one not yet taken is replaced.
  void store(Outcome outcome);
  std::optional<Outcome> take();

  const std::filesystem::path folder;
  std::atomic<bool> start_requested{false};

private:
  std::function<std::string()> stamp_;
  std::mutex mutex_;
  std::optional<Outcome> slot_;
};

}  // namespace telvo::presentation
