#include "connections/records/json_writer.h"

#include <cstdio>

namespace telvo::connections {

void write_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void ObjectWriter::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  write_json_string(out_, name);
  out_.push_back(':');
}

void ObjectWriter::text(std::string_view name, std::string_view value) {
  key(name);
  write_json_string(out_, value);
}

void ObjectWriter::count(std::string_view name, std::uint64_t value) {
  key(name);
  out_ += std::to_string(value);
}

void ObjectWriter::optional_count(std::string_view name, const std::optional<std::uint64_t>& value) {
  if (value) count(name, *value);
  else null(name);
}

void ObjectWriter::flag(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
}

void ObjectWriter::time(std::string_view name, const library::Timestamp& value) {
  text(name, library::format_utc_timestamp(value));
}

void ObjectWriter::optional_time(std::string_view name, const std::optional<library::Timestamp>& value) {
  if (value) time(name, *value);
  else null(name);
}

void ObjectWriter::optional_text(std::string_view name, const std::optional<std::string>& value) {
  if (value) text(name, *value);
  else null(name);
}

void ObjectWriter::null(std::string_view name) {
  key(name);
  out_ += "null";
}

}  // namespace telvo::connections
