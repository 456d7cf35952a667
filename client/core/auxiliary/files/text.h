// Small text helpers of the file engine: code points of valid UTF-8 and the
// Unicode lower-case form that listings sort by.
#pragma once

#include <string>
#include <string_view>

namespace telvo::files {

// The code points of `text`, which must be valid UTF-8 (check first with
// common::is_valid_utf8); malformed bytes come out as U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// `text` with every character mapped to its simple Unicode lower-case form,
// as UTF-8. The sort key of folder listings.
std::string unicode_lowercase(std::string_view text);

}  // namespace telvo::files
