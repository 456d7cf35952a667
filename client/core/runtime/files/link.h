// What a FileSession shares with its engine thread: the status record behind
// its mutex, the atomic words (cancel generation, closed flag, local pause
// flag) and the command inbox. Internal to the engine and its handle.
#pragma once

#include "runtime/files/files.h"
#include "runtime/files/inbox.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace telvo::files {

struct FileSession::Link {
  std::mutex mutex;
  FileState state;  // guarded by mutex

  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> paused{false};

  CommandInbox inbox;

  // How long a transfer may go without progress (60 s). Tests shorten it.
  std::atomic<std::int64_t> transfer_timeout_ms{60000};
};

}  // namespace telvo::files
