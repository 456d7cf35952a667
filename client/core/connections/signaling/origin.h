// Where the online service is: the installed address, its normalised form
// and the rule for plain-HTTP addresses.
#pragma once

#include "common/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::signaling {

// "127.0.0.1:8080" stays as it is; "HTTPS://Ovra.Example:443/" becomes
// "https://ovra.example". Fails for another scheme, credentials, a path,
// query or fragment, a missing host, port 0 or an unspecified address.
common::Result<std::string> normalize_origin(std::string_view text);

// TELVO_SIGNALING_URL when set (unchecked), else the checked content of
// signaling-url.txt beside the running program, else nullopt.
common::Result<std::optional<std::string>> installed_origin();
// As installed_origin, with the folder of signaling-url.txt given.
common::Result<std::optional<std::string>> installed_origin_in(const std::filesystem::path& program_dir);

// The launcher's start check of a configured address.
common::Result<void> validate_configured_origin(const std::optional<std::string>& origin);
// installed_origin followed by validate_configured_origin.
common::Result<void> check_configured_origin();

// Whether the host of `url` (parsed, never compared as a prefix) is
// "localhost" or a loopback address. False for a URL that does not parse.
bool is_loopback_url(std::string_view url);
// Refuses an http:// URL whose host is not on this computer; any https://
// URL passes.
common::Result<void> check_plain_http(std::string_view url);

}  // namespace telvo::signaling
