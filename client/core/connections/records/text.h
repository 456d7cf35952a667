// Text helpers of the store: byte limits are counted on UTF-8 as passed in;
// trimming and case mapping follow Unicode.
#pragma once

#include <string>
#include <string_view>

namespace telvo::connections {

// Removes Unicode White_Space characters at both ends (invalid UTF-8 bytes
// are not white space and stay).
std::string_view trim_unicode(std::string_view text);

// Removes ASCII white space (space, tab, LF, VT, FF, CR) at both ends; every
// other byte, a no-break space too, stays.
std::string_view trim_ascii(std::string_view text);

// Full Unicode lower-case mapping; text that is not valid UTF-8 has only its
// ASCII letters mapped.
std::string unicode_lower(std::string_view text);

// ASCII letters mapped to lower or upper case; other bytes unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace telvo::connections
