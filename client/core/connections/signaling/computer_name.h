// This computer's name as the online service and the reports see it: the
// COMPUTERNAME variable when it is set (an empty value counts), else the
// system's host name. Registration falls back to "Remote computer" and the
// reports to the empty text when neither gives a usable name.
//
//   std::string name = signaling::computer_name(128).value_or("Remote computer");
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::signaling {

// The name cut to its first `max_characters` characters (Unicode scalar
// values); nullopt when COMPUTERNAME is unset or not valid UTF-8 and the host
// name cannot be read, is empty or is not valid UTF-8.
std::optional<std::string> computer_name(std::size_t max_characters);

// The same rule over given sources, for callers that already hold them:
// `variable` is COMPUTERNAME's value (nullptr when unset), `host_name` the
// system's host name when it could be read.
std::optional<std::string> computer_name(const char* variable, std::optional<std::string_view> host_name,
                                         std::size_t max_characters);

}  // namespace telvo::signaling
