// The line an attendee program of the latency benchmark reads first: the
// present-watch secrets line on standard input.
#pragma once

#include "client_cli/presentation/lines.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace telvo::bench {

// The secrets of the line on standard input; when there is none or it cannot
// be read, says why on standard error and gives nothing.
inline std::optional<telvo::presentation::ChildSecrets> read_secrets_line() {
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::fprintf(stderr, "No secrets line on stdin\n");
    return std::nullopt;
  }
  auto secrets = telvo::presentation::decode_child_secrets(line);
  if (!secrets) {
    std::fprintf(stderr, "%s\n", secrets.error().chain_text().c_str());
    return std::nullopt;
  }
  return std::move(*secrets);
}

}  // namespace telvo::bench
