// The transfer constants and the rules for names and offers.
//
// validate_filename is the one rule for every single file or folder name that
// crosses the session or comes from the file manager: offered and requested
// names, names in listings and reveal lists, segments of relative folders and
// the names of file operations. It refuses anything that could name a path
// (separators, "..") as well as the names that Windows cannot store, so a
// file accepted here can travel to either kind of peer.
#pragma once

#include "auxiliary/files/error.h"

#include <cstdint>
#include <string_view>

namespace telvo {
class FileOffer;
}

namespace telvo::files {

inline constexpr std::uint32_t kChunkSize = 65536;
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 40;
inline constexpr std::size_t kMaxNameBytes = 200;
inline constexpr std::string_view kTempPrefix = ".telvo-";
inline constexpr std::string_view kTempSuffix = ".part";

// max(1, ceil(size / 65536)).
std::uint64_t chunk_count(std::uint64_t file_size);

FileResult<void> validate_filename(std::string_view name);
FileResult<void> validate_offer(const FileOffer& offer);

// True for the engine's temporary receive files, which no listing shows.
inline bool is_temp_name(std::string_view name) { return name.starts_with(kTempPrefix); }

// Exactly the form a receiver gives its temporary file: ".telvo-", six
// letters or digits, ".part".
inline bool is_temp_file_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 6 + kTempSuffix.size()) return false;
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  for (char c : name.substr(kTempPrefix.size(), 6)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace telvo::files
