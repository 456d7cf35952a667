// Reading a whole file under a size limit with the caller's own message for
// a file that is too large.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::connections {

// nullopt when the file does not exist; `too_large` as the error when the
// file is larger than `max_bytes` (checked before anything is read); the
// system error for any other failure.
common::Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path,
                                                            std::size_t max_bytes,
                                                            std::string_view too_large);

}  // namespace telvo::connections
