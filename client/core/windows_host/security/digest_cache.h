// SHA-256 digests of executable images, remembered by the file they were
// read from: its device, inode, size and modification time. A file changed
// in place gets a new modification time (and usually size), a replaced one
// a new inode, so a remembered digest is only reused for the same contents.
#pragma once

#include "windows_host/pipe/protocol.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace telvo::windows_host::security {

class DigestCache {
public:
  // The digest of the file open at `fd` (read from its start), from memory
  // when the same file was read before. Threads may share one cache; a file
  // is read by one thread at a time, so clients that arrive together cost
  // one reading.
  PipeResult<std::string> digest_of(int fd);

  // How many times a file was actually read.
  std::uint64_t reads() const;

private:
  using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
  static constexpr std::size_t kMaxEntries = 16;

  mutable std::mutex mutex_;
  std::mutex reading_;
  std::map<Key, std::string> digests_;
  std::uint64_t reads_ = 0;
};

}  // namespace telvo::windows_host::security
