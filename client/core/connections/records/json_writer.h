// Compact JSON writing for the connection library's records: every key in
// declared order, no white space, none written as null.
//
//   std::string out;
//   ObjectWriter w(out);
//   w.key("deviceId"); write_json_string(out, id.text());
//   w.key("count");    out += std::to_string(n);
//   w.close();
#pragma once

#include "connections/records/timestamp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::connections {

// A JSON string: quote, backslash and control characters escaped, every
// other byte written as it is (UTF-8 is not escaped).
void write_json_string(std::string& out, std::string_view text);

// A JSON array of `items`, each written by `write(out, item)`.
template <typename T, typename Write>
void write_array(std::string& out, const std::vector<T>& items, Write write) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    write(out, items[i]);
  }
  out.push_back(']');
}

// Writes "{" on construction; key() adds the separator and the key; close()
// writes "}".
class ObjectWriter {
public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  void key(std::string_view name);
  void close() { out_.push_back('}'); }

  // Shorthands for key + value.
  void text(std::string_view name, std::string_view value);
  void count(std::string_view name, std::uint64_t value);
  void optional_count(std::string_view name, const std::optional<std::uint64_t>& value);
  void flag(std::string_view name, bool value);
  void time(std::string_view name, const library::Timestamp& value);
  void optional_time(std::string_view name, const std::optional<library::Timestamp>& value);
  void optional_text(std::string_view name, const std::optional<std::string>& value);
  void null(std::string_view name);

private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace telvo::connections
