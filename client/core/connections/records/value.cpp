#include "connections/records/value.h"

namespace telvo::library {
namespace {

nlohmann::json time_value(const std::optional<Timestamp>& t) {
  return t ? nlohmann::json(format_utc_timestamp(*t)) : nlohmann::json(nullptr);
}

nlohmann::json count_value(const std::optional<std::uint64_t>& n) {
  return n ? nlohmann::json(*n) : nlohmann::json(nullptr);
}

}  // namespace

// nlohmann::json objects keep their keys in a std::map, that is in byte order.
nlohmann::json to_value(const SavedDevice& d) {
  nlohmann::json v = nlohmann::json::object();
  v["deviceId"] = d.device_id.text();
  v["displayName"] = d.display_name;
  v["notes"] = d.notes;
  v["createdAt"] = format_utc_timestamp(d.created_at);
  v["updatedAt"] = format_utc_timestamp(d.updated_at);
  v["lastConnectedAt"] = time_value(d.last_connected_at);
  v["lastDisconnectedAt"] = time_value(d.last_disconnected_at);
  v["lastSessionDurationSeconds"] = count_value(d.last_session_duration_seconds);
  v["latestComment"] = d.latest_comment;
  v["totalConnectionCount"] = d.total_connection_count;
  return v;
}

nlohmann::json to_value(const History& h) {
  nlohmann::json v = nlohmann::json::object();
  v["commentPending"] = h.comment_pending;
  v["historyId"] = h.history_id;
  v["deviceId"] = h.device_id.text();
  v["accountName"] = h.account_name;
  v["accountEmail"] = h.account_email;
  v["connectedAt"] = format_utc_timestamp(h.connected_at);
  v["disconnectedAt"] = time_value(h.disconnected_at);
  v["durationSeconds"] = count_value(h.duration_seconds);
  v["comment"] = h.comment;
  v["direction"] = std::string(direction_json_text(h.direction));
  v["status"] = std::string(status_text(h.status));
  v["disconnectReason"] = h.disconnect_reason;
  return v;
}

nlohmann::json to_value(std::span<const SavedDevice> devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : devices) list.push_back(to_value(d));
  return list;
}

nlohmann::json to_value(std::span<const History> history) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& h : history) list.push_back(to_value(h));
  return list;
}

}  // namespace telvo::library
