// Texts that sd-login allocates for its caller.
//
//   auto session = sd_text([&](char** out) { return sd_pid_get_session(pid, out); });
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace telvo::windows_host::security {

// Runs `query` with the address of the pointer sd-login fills, and reads
// that pointer only once the call has returned: the text on success, nullopt
// on failure. The string is freed on every path.
template <typename Query>
std::optional<std::string> sd_text(Query&& query) {
  char* text = nullptr;
  const int rc = query(&text);
  const std::unique_ptr<char, void (*)(void*)> owned(text, &std::free);
  if (rc < 0 || text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace telvo::windows_host::security
