// The fixed labels of the key derivations. Every copy of the program must
// use these exact bytes, or no wrap key and no chat key would match.
#pragma once

#include <string_view>

namespace telvo::presentation::crypto {

inline constexpr std::string_view kWrapInfo = "telvo presentation attendee key wrap v1";
inline constexpr std::string_view kChatSalt = "telvo chat salt v1.";
inline constexpr std::string_view kChatInfo = "chat v1";

static_assert(kWrapInfo.size() == 39);
static_assert(kChatSalt.size() == 19);
static_assert(kChatInfo.size() == 7);

}  // namespace telvo::presentation::crypto
