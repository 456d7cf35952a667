#include "client_cli/file_manager/request.h"

#include "connections/records/json_reader.h"

#include <array>
#include <limits>
#include <unordered_set>

namespace telvo::file_browser {
namespace {

using connections::JsonValue;
using connections::RecordFields;

constexpr std::array<std::string_view, 10> kRequestKeys = {
    "action", "path", "directory", "name", "replace", "reveal", "operation", "target", "remote", "offset"};
constexpr std::array<std::string_view, 4> kEntryKeys = {"name", "size", "directory", "modified"};

common::Result<std::vector<std::string>> read_names(const JsonValue& v) {
  return connections::read_list<std::string>(v, connections::read_text);
}

common::Result<Request> read_request(const JsonValue& doc) {
  if (doc.kind == JsonValue::Kind::Array && doc.items.empty()) return common::fail("Request needs an action");
  if (doc.kind == JsonValue::Kind::Object) {
    // Unknown keys are skipped, but not when they repeat.
    std::unordered_set<std::string_view> seen;
    for (const std::string& key : doc.keys) {
      if (!seen.insert(key).second) return common::fail("duplicate field `" + key + "`");
    }
  }
  auto fields = RecordFields::gather(doc, "Request", kRequestKeys);
  if (!fields) return std::unexpected(fields.error());
  Request r;
  TELVO_TAKE(r.action, fields->text(0));
  TELVO_TAKE(r.path, fields->text_or(1, ""));
  TELVO_TAKE(r.directory, fields->text_or(2, ""));
  TELVO_TAKE(r.name, fields->text_or(3, ""));
  TELVO_TAKE(r.replace, fields->flag_or(4, false));
  if (fields->get(5) != nullptr) TELVO_TAKE(r.reveal, fields->field<std::vector<std::string>>(5, read_names));
  TELVO_TAKE(r.operation, fields->text_or(6, ""));
  TELVO_TAKE(r.target, fields->text_or(7, ""));
  TELVO_TAKE(r.remote, fields->flag_or(8, false));
  if (fields->get(9) != nullptr) TELVO_TAKE(r.offset, fields->field<std::uint32_t>(9, connections::read_u32));
  return r;
}

common::Result<Entry> read_entry(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Array && (v.items.size() < 3 || v.items.size() > 4)) {
    return common::fail("An entry holds three or four values");
  }
  auto fields = RecordFields::gather(v, "Entry", kEntryKeys);
  if (!fields) return std::unexpected(fields.error());
  Entry e;
  TELVO_TAKE(e.name, fields->text(0));
  TELVO_TAKE(e.size, fields->count(1));
  TELVO_TAKE(e.directory, fields->field<bool>(2, connections::read_flag));
  if (fields->get(3) != nullptr) TELVO_TAKE(e.modified, fields->field<std::uint64_t>(3, connections::read_count));
  return e;
}

}  // namespace

std::expected<Request, RequestError> parse_request(std::string_view body) {
  auto doc = connections::parse_json(body);
  if (!doc) return std::unexpected(RequestError{RequestFault::Malformed, doc.error().chain_text()});
  auto request = read_request(*doc);
  if (!request) return std::unexpected(RequestError{RequestFault::NotARequest, request.error().chain_text()});
  return std::move(*request);
}

common::Result<std::vector<Entry>> parse_entries(std::string_view json) {
  auto doc = connections::parse_json(json);
  if (!doc) return std::unexpected(doc.error());
  return connections::read_list<Entry>(*doc, read_entry);
}

}  // namespace telvo::file_browser
