// The first input line of the file-window process: where the session's file
// API listens and the token that unlocks it; and the blocking client that
// every thread of the process calls the API with.
#pragma once

#include "common/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <istream>
#include <string>
#include <string_view>

namespace telvo::native_manager {

struct SessionUrl {
  std::string address;  // "127.0.0.1:<port>" exactly as received
  std::string token;    // 64 hexadecimal digits, case kept
};

// "http://127.0.0.1:<port>/#<token>", white space around it ignored.
common::Result<SessionUrl> parse_session_url(std::string_view line);

// The first line is at most this long, its "\n" included.
inline constexpr std::size_t kMaxUrlLineBytes = 4096;

// Reads the first line, up to and including its "\n" (end of input gives
// what was read, possibly nothing). Fails on a read error and on a line of
// more than kMaxUrlLineBytes.
common::Result<std::string> read_url_line(std::istream& in);

inline constexpr std::size_t kMaxReplyBytes = 4194304;

// The API's reply, or the failure's text.
using ApiResult = std::expected<nlohmann::json, std::string>;

// One new connection per call; "Connection: close". Any status but 200 is
// "File session unavailable"; a 200 object with an "error" string fails
// with that string.
class FileApiClient {
public:
  explicit FileApiClient(SessionUrl url) : url_(std::move(url)) {}

  ApiResult post_api(const nlohmann::json& request) const;

  // The request {"action": "operation", ...} with the folder in both "path"
  // and "directory", so that one request serves either side.
  ApiResult build_api_request(bool remote, std::string_view operation, std::string_view folder,
                              std::string_view name, std::string_view target, std::uint32_t offset) const;

  const SessionUrl& url() const { return url_; }

private:
  SessionUrl url_;
};

// How post_api reads a raw reply (exposed for tests).
ApiResult parse_reply(std::string_view raw);

}  // namespace telvo::native_manager
