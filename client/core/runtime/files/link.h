// What a FileSession shares with its engine thread: the status record behind
// its mutex, the atomic words (cancel generation, closed flag, local pause
// flag), the command inbox, and the engine itself behind the step lock.
// Internal to the engine and its handle.
#pragma once

#include "runtime/files/files.h"
#include "runtime/files/inbox.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace telvo::files {

class EngineWorker;

struct FileSession::Link {
  std::mutex mutex;
  FileState state;  // guarded by mutex

  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> paused{false};

  CommandInbox inbox;

  // Held by whoever works on the engine: its thread during each pass, or a
  // thread that posts a chunk or an acknowledgement of the running transfer
  // and handles it in place (step_in_place). Taken before `mutex`.
  std::mutex step_mutex;
  EngineWorker* worker = nullptr;  // guarded by step_mutex; null before start and after the end

  // How long a transfer may go without progress (60 s). Tests shorten it.
  std::atomic<std::int64_t> transfer_timeout_ms{60000};
};

}  // namespace telvo::files
