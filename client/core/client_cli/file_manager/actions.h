// What one call of the file manager's local API does: the shared state of
// every call, the token check and the eleven actions.
#pragma once

#include "client_cli/file_manager/request.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::files {
class FileSession;
}

namespace telvo::file_browser {

inline constexpr const char* kWrongSessionText = "This file manager belongs to another session. Reopen it from Files.";
inline constexpr const char* kRequestFailedText = "File manager request failed";

// Fixed once the server starts; every call shares it.
struct FileApiState {
  std::string token;   // 64 lower-case hexadecimal digits
  std::string origin;  // "http://127.0.0.1:<port>"
  std::filesystem::path local_home;
  std::shared_ptr<files::FileSession> files;
};

// The first Authorization, Origin and Host header of a call (absent:
// nullopt). Serves the call only for "Bearer <token>" exactly, a Host that
// names the address and port the server listens on ("127.0.0.1:<port>",
// so a page of another site reaching the port through a name of its own is
// refused) and, when an Origin is given, exactly the server's origin; all
// compared in constant time.
bool check_request(std::optional<std::string_view> authorization, std::optional<std::string_view> origin,
                   std::optional<std::string_view> host, const FileApiState& state);

// The reply of one action, or the text of its failure. Blocks: remote
// operations wait for the Host up to 65 seconds.
std::expected<nlohmann::json, std::string> run_action(const FileApiState& state, const Request& request);

// Sorted in path order (component by component, a path directly before the
// paths below it) and without duplicates.
std::vector<std::filesystem::path> sort_locations(std::vector<std::filesystem::path> paths);

// `text` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace telvo::file_browser
