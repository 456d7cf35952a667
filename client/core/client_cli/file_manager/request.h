// The records of the file manager's local API: the request body of every
// call (Request) and one entry of a folder listing (Entry), with their
// readers. Both read by one rule set: keys matched exactly in any order,
// unknown keys skipped, a repeated key refused, absent members take their
// defaults; the array form lists the members' values in declared order.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::file_browser {

inline constexpr std::size_t kMaxRequestBytes = 524288;

struct Request {
  std::string action;
  std::string path;
  std::string directory;
  std::string name;
  bool replace = false;
  std::vector<std::string> reveal;
  std::string operation;
  std::string target;
  bool remote = false;
  std::uint32_t offset = 0;
};

// Why a body was refused: not JSON at all, or JSON that is not a Request.
enum class RequestFault { Malformed, NotARequest };

struct RequestError {
  RequestFault fault;
  std::string text;
};

std::expected<Request, RequestError> parse_request(std::string_view body);

struct Entry {
  std::string name;
  std::uint64_t size = 0;
  bool directory = false;
  std::uint64_t modified = 0;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// One listing: a JSON array of entries, each an object or an array of three
// or four values. An element of another shape fails the whole read.
common::Result<std::vector<Entry>> parse_entries(std::string_view json);

}  // namespace telvo::file_browser
