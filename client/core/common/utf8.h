// UTF-8 validation: the strict form (no overlong forms, no surrogates, nothing
// past U+10FFFF), which is what every text field of the wire format and every
// text exchanged with peers must satisfy.
#pragma once

#include <string_view>

namespace telvo::common {

bool is_valid_utf8(std::string_view text);

}  // namespace telvo::common
