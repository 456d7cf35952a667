// The connection library's records: a saved device with the summary of its
// latest session, and one session's history entry.
//
// Record form (files, worker result lines, launcher state): compact JSON,
// every key present in declared order, none as null. Reading accepts the
// object form in any order and the array form in declared order, under the
// strict rules of json_reader.h.
#pragma once

#include "common/error.h"
#include "connections/identity/device_id.h"
#include "connections/records/json_reader.h"
#include "connections/records/timestamp.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::library {

using connections::DeviceId;
using connections::JsonValue;

enum class SessionDirection { Outgoing, Incoming };
enum class HistoryStatus { Active, Completed, Interrupted, Failed };

struct SavedDevice {
  DeviceId device_id;
  std::string display_name;
  std::string notes;
  Timestamp created_at;
  Timestamp updated_at;
  // Fields below summarise the device's latest session (none/empty/zero when
  // it has none); the store computes them from its history rows.
  std::optional<Timestamp> last_connected_at;
  std::optional<Timestamp> last_disconnected_at;
  std::optional<std::uint64_t> last_session_duration_seconds;
  std::string latest_comment;
  std::uint64_t total_connection_count = 0;

  friend bool operator==(const SavedDevice&, const SavedDevice&) = default;
};

struct History {
  bool comment_pending = false;
  std::string history_id;
  DeviceId device_id;
  std::string account_name;
  std::string account_email;
  Timestamp connected_at;
  std::optional<Timestamp> disconnected_at;
  std::optional<std::uint64_t> duration_seconds;  // none whenever disconnected_at is none
  std::string comment;
  SessionDirection direction = SessionDirection::Outgoing;
  HistoryStatus status = HistoryStatus::Active;
  std::string disconnect_reason;

  friend bool operator==(const History&, const History&) = default;
};

// The order of device lists: devices with a session first, the latest
// session first, then by Device ID. Stable.
void sort_saved_devices(std::vector<SavedDevice>& devices);

// JSON texts ("OUTGOING", "active") and the local store's texts
// ("outgoing", "active").
std::string_view direction_json_text(SessionDirection d);
std::string_view direction_store_text(SessionDirection d);
std::optional<SessionDirection> direction_from_store_text(std::string_view text);
std::string_view status_text(HistoryStatus s);
std::optional<HistoryStatus> status_from_text(std::string_view text);

// Record-form writers; they append to `out`.
void serialize_timestamp(std::string& out, const std::optional<Timestamp>& t);
void write_saved_device(std::string& out, const SavedDevice& device);
void write_history(std::string& out, const History& history);
void write_history_list(std::string& out, std::span<const History> list);

// Readers of one value (object or array form).
common::Result<HistoryStatus> deserialize_status(const JsonValue& value);
common::Result<SessionDirection> deserialize_direction(const JsonValue& value);
common::Result<SavedDevice> read_saved_device(const JsonValue& value);
common::Result<History> read_history(const JsonValue& value);
// A JSON array of History records; the first bad element fails the list.
common::Result<std::vector<History>> read_history_list(const JsonValue& value);
// null gives none.
common::Result<std::optional<History>> read_optional_history(const JsonValue& value);

// Whole documents.
common::Result<SavedDevice> parse_saved_device(std::string_view json);
common::Result<History> parse_history(std::string_view json);

}  // namespace telvo::library
