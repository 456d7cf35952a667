// URL parsing for the client, on libcurl's URL API (kept out of the public
// headers).
#pragma once

#include "common/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvo::signaling::url {

struct Parts {
  std::string scheme;  // lower case
  std::string host;    // as parsed; IPv6 in brackets
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> port;  // only when given
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses an absolute URL of any scheme. The error is the parser's message;
// `no_host` is set when the URL failed for lack of a host.
common::Result<Parts> parse(std::string_view text, bool* no_host = nullptr);

// `text` with its query replaced by `query` (removed when empty).
common::Result<std::string> with_query(std::string_view text, std::string_view query);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// blank becomes "+", every other byte %XX.
std::string form_encode(std::string_view text);
// The reverse: "+" is a blank, %XX a byte (a bad escape stays as it is).
std::string form_decode(std::string_view text);

// The host without IPv6 brackets.
std::string bare_host(std::string_view host);

}  // namespace telvo::signaling::url
