#include "connections/records/records.h"

#include "connections/records/json_writer.h"

#include <algorithm>

namespace telvo::library {
namespace {

using common::Result;
using connections::ObjectWriter;
using connections::RecordFields;

constexpr std::string_view kSavedDeviceKeys[] = {
    "deviceId",        "displayName",        "notes",
    "createdAt",       "updatedAt",          "lastConnectedAt",
    "lastDisconnectedAt", "lastSessionDurationSeconds", "latestComment",
    "totalConnectionCount"};

constexpr std::string_view kHistoryKeys[] = {
    "commentPending", "historyId", "deviceId",   "accountName", "accountEmail",   "connectedAt",
    "disconnectedAt", "durationSeconds", "comment", "direction", "status", "disconnectReason"};

constexpr std::string_view kDirectionTexts[] = {"OUTGOING", "INCOMING"};
constexpr std::string_view kStatusTexts[] = {"active", "completed", "interrupted", "failed"};

}  // namespace

std::string_view direction_json_text(SessionDirection d) { return kDirectionTexts[static_cast<int>(d)]; }

std::string_view direction_store_text(SessionDirection d) {
  return d == SessionDirection::Outgoing ? "outgoing" : "incoming";
}

std::optional<SessionDirection> direction_from_store_text(std::string_view text) {
  if (text == "outgoing") return SessionDirection::Outgoing;
  if (text == "incoming") return SessionDirection::Incoming;
  return std::nullopt;
}

std::string_view status_text(HistoryStatus s) { return kStatusTexts[static_cast<int>(s)]; }

std::optional<HistoryStatus> status_from_text(std::string_view text) {
  for (int i = 0; i < 4; ++i) {
    if (kStatusTexts[i] == text) return static_cast<HistoryStatus>(i);
  }
  return std::nullopt;
}

void sort_saved_devices(std::vector<SavedDevice>& devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const SavedDevice& a, const SavedDevice& b) {
    if (a.last_connected_at.has_value() != b.last_connected_at.has_value()) return a.last_connected_at.has_value();
    if (a.last_connected_at && *a.last_connected_at != *b.last_connected_at) {
      return *a.last_connected_at > *b.last_connected_at;
    }
    return a.device_id < b.device_id;
  });
}

void serialize_timestamp(std::string& out, const std::optional<Timestamp>& t) {
  if (t) connections::write_json_string(out, format_utc_timestamp(*t));
  else out += "null";
}

void write_saved_device(std::string& out, const SavedDevice& d) {
  ObjectWriter w(out);
  w.text("deviceId", d.device_id.text());
  w.text("displayName", d.display_name);
  w.text("notes", d.notes);
  w.time("createdAt", d.created_at);
  w.time("updatedAt", d.updated_at);
  w.optional_time("lastConnectedAt", d.last_connected_at);
  w.optional_time("lastDisconnectedAt", d.last_disconnected_at);
  w.optional_count("lastSessionDurationSeconds", d.last_session_duration_seconds);
  w.text("latestComment", d.latest_comment);
  w.count("totalConnectionCount", d.total_connection_count);
  w.close();
}

void write_history(std::string& out, const History& h) {
  ObjectWriter w(out);
  w.flag("commentPending", h.comment_pending);
  w.text("historyId", h.history_id);
  w.text("deviceId", h.device_id.text());
  w.text("accountName", h.account_name);
  w.text("accountEmail", h.account_email);
  w.time("connectedAt", h.connected_at);
  w.optional_time("disconnectedAt", h.disconnected_at);
  w.optional_count("durationSeconds", h.duration_seconds);
  w.text("comment", h.comment);
  w.text("direction", direction_json_text(h.direction));
  w.text("status", status_text(h.status));
  w.text("disconnectReason", h.disconnect_reason);
  w.close();
}

void write_history_list(std::string& out, std::span<const History> list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_history(out, list[i]);
  }
  out.push_back(']');
}

Result<HistoryStatus> deserialize_status(const JsonValue& value) {
  auto i = connections::read_variant(value, "HistoryStatus", kStatusTexts);
  if (!i) return std::unexpected(i.error());
  return static_cast<HistoryStatus>(*i);
}

Result<SessionDirection> deserialize_direction(const JsonValue& value) {
  auto i = connections::read_variant(value, "SessionDirection", kDirectionTexts);
  if (!i) return std::unexpected(i.error());
  return static_cast<SessionDirection>(*i);
}

Result<SavedDevice> read_saved_device(const JsonValue& value) {
  auto f = RecordFields::gather(value, "SavedDevice", kSavedDeviceKeys);
  if (!f) return std::unexpected(f.error());
  SavedDevice d;
  TELVO_TAKE(d.device_id, f->device_id(0));
  TELVO_TAKE(d.display_name, f->text(1));
  TELVO_TAKE(d.notes, f->text(2));
  TELVO_TAKE(d.created_at, f->time(3));
  TELVO_TAKE(d.updated_at, f->time(4));
  TELVO_TAKE(d.last_connected_at, f->optional_time(5));
  TELVO_TAKE(d.last_disconnected_at, f->optional_time(6));
  TELVO_TAKE(d.last_session_duration_seconds, f->optional_count(7));
  TELVO_TAKE(d.latest_comment, f->text(8));
  TELVO_TAKE(d.total_connection_count, f->count(9));
  return d;
}

Result<History> read_history(const JsonValue& value) {
  auto f = RecordFields::gather(value, "History", kHistoryKeys);
  if (!f) return std::unexpected(f.error());
  History h;
  TELVO_TAKE(h.comment_pending, f->flag_or(0, false));
  TELVO_TAKE(h.history_id, f->text(1));
  TELVO_TAKE(h.device_id, f->device_id(2));
  TELVO_TAKE(h.account_name, f->text_or(3, ""));
  TELVO_TAKE(h.account_email, f->text_or(4, ""));
  TELVO_TAKE(h.connected_at, f->time(5));
  TELVO_TAKE(h.disconnected_at, f->optional_time(6));
  TELVO_TAKE(h.duration_seconds, f->optional_count(7));
  TELVO_TAKE(h.comment, f->text(8));
  std::size_t direction = 0, status = 0;
  TELVO_TAKE(direction, f->variant(9, "SessionDirection", kDirectionTexts));
  TELVO_TAKE(status, f->variant(10, "HistoryStatus", kStatusTexts));
  h.direction = static_cast<SessionDirection>(direction);
  h.status = static_cast<HistoryStatus>(status);
  TELVO_TAKE(h.disconnect_reason, f->text(11));
  return h;
}

Result<std::vector<History>> read_history_list(const JsonValue& value) {
  return connections::read_list<History>(value, read_history);
}

Result<std::optional<History>> read_optional_history(const JsonValue& value) {
  return connections::read_optional<History>(value, read_history);
}

Result<SavedDevice> parse_saved_device(std::string_view json) {
  return connections::parse_record<SavedDevice>(json, read_saved_device);
}

Result<History> parse_history(std::string_view json) {
  return connections::parse_record<History>(json, read_history);
}

}  // namespace telvo::library
