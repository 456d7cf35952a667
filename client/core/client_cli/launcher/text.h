// Small text helpers of the launcher: Unicode white space on UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telvo::launcher {

// A code point with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Decodes the UTF-8 sequence at `text[pos]`: its code point and length. A
// byte that does not start a valid sequence gives U+FFFD and length 1.
char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& length);

// True when the text holds a Unicode white-space character.
bool contains_unicode_space(std::string_view text);

// The text without Unicode white space at both ends
// (connections::trim_unicode).
std::string_view trim_space(std::string_view text);

// The text without ASCII white space (space, tab, CR, LF, FF, VT) at both
// ends, as a string of its own (connections::trim_ascii).
std::string trim_ascii_space(std::string_view text);

// The pieces of `text` between separators (Unicode white space and each
// character of `also`), empty pieces dropped.
std::vector<std::string_view> split_list(std::string_view text, std::string_view also);

}  // namespace telvo::launcher
