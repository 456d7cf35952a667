#include "connections/store/saved_devices.h"

#include "connections/records/text.h"

#include <algorithm>

namespace telvo::sqlite {
namespace {

using common::Result;
using library::SavedDevice;

constexpr const char* kDeviceSelect =
    "SELECT d.device_id,d.display_name,d.notes,d.created_at,d.updated_at,\n"
    "h.connected_at,h.disconnected_at,h.duration_seconds,h.comment,\n"
    "(SELECT COUNT(*) FROM history c WHERE c.device_id=d.device_id)\n"
    "FROM devices d\n"
    "LEFT JOIN history h ON h.history_id=(\n"
    "SELECT history_id FROM history x WHERE x.device_id=d.device_id\n"
    "ORDER BY connected_at DESC,history_id DESC LIMIT 1\n"
    ")";

Result<SavedDevice> device_from_row(const Statement& row) {
  SavedDevice d;
  std::string id;
  TELVO_TAKE(id, row.text(0));
  TELVO_TAKE(d.device_id, connections::parse_device_id(id));
  TELVO_TAKE(d.display_name, row.text(1));
  TELVO_TAKE(d.notes, row.text(2));
  TELVO_TAKE(d.created_at, time_from_column(row, 3));
  TELVO_TAKE(d.updated_at, time_from_column(row, 4));
  if (!row.is_null(5)) TELVO_TAKE(d.last_connected_at, time_from_column(row, 5));
  if (!row.is_null(6)) TELVO_TAKE(d.last_disconnected_at, time_from_column(row, 6));
  TELVO_TAKE(d.last_session_duration_seconds, optional_count_from_column(row, 7));
  std::optional<std::string> comment;
  TELVO_TAKE(comment, row.optional_text(8));
  d.latest_comment = comment.value_or("");
  std::int64_t count = 0;
  TELVO_TAKE(count, row.integer(9));
  d.total_connection_count = static_cast<std::uint64_t>(count);
  return d;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string default_device_name(const connections::DeviceId& id) {
  return "Device " + connections::format_device_id(id);
}

Result<std::vector<SavedDevice>> list_devices(const LocalStore& store, std::string_view search) {
  const std::string text_form = connections::unicode_lower(connections::trim_unicode(search));
  std::string compact;
  for (char c : text_form) {
    if (c != ' ' && c != '-') compact.push_back(c);
  }
  compact = connections::ascii_upper(compact);

  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  auto stmt = db->prepare(kDeviceSelect);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<SavedDevice> devices;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto device = device_from_row(*stmt);
    if (!device) return std::unexpected(device.error());
    if (!text_form.empty() && !contains(connections::unicode_lower(device->display_name), text_form) &&
        (compact.empty() || !contains(device->device_id.text(), compact))) {
      continue;
    }
    devices.push_back(std::move(*device));
  }
  library::sort_saved_devices(devices);
  return devices;
}

Result<void> save_device(const LocalStore& store, const connections::DeviceId& id, std::string_view name,
                         std::string_view notes, SaveMode mode) {
  if (name.size() > kMaxDeviceNameBytes || connections::trim_unicode(name).empty()) {
    return common::fail("Name is required and must be at most 256 bytes");
  }
  if (notes.size() > kMaxDeviceNotesBytes) return common::fail("Notes are too long");
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  return write_transaction(*db, [&]() -> Result<void> {
    auto exists = db->prepare("SELECT EXISTS(SELECT 1 FROM devices WHERE device_id=?1)");
    if (!exists) return std::unexpected(exists.error());
    exists->bind(1, id.text());
    auto row = exists->step();
    if (!row) return std::unexpected(row.error());
    auto found = exists->integer(0);
    if (!found) return std::unexpected(found.error());
    if (mode == SaveMode::Add && *found != 0) return common::fail("Device ID already exists; edit the saved entry");
    if (mode == SaveMode::Edit && *found == 0) return common::fail("Saved device no longer exists");
    auto write = db->prepare(mode == SaveMode::Add
                                 ? "INSERT INTO devices(device_id,display_name,notes,created_at,updated_at)\n"
                                   "VALUES(?1,?2,?3,?4,?4)"
                                 : "UPDATE devices SET display_name=?2,notes=?3,updated_at=?4 WHERE device_id=?1");
    if (!write) return std::unexpected(write.error());
    write->bind(1, id.text())
        .bind(2, connections::trim_unicode(name))
        .bind(3, connections::trim_unicode(notes))
        .bind(4, now_seconds());
    return write->run();
  });
}

Result<void> delete_device(const LocalStore& store, const connections::DeviceId& id) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  auto stmt = db->prepare("DELETE FROM devices WHERE device_id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id.text());
  return stmt->run();
}

Result<void> ensure_saved_device(const LocalStore& store, const connections::DeviceId& id, std::string_view name) {
  auto devices = list_devices(store, "");
  if (!devices) return std::unexpected(devices.error());
  for (const auto& d : *devices) {
    if (d.device_id == id) return {};
  }
  auto added = save_device(store, id, name, "", SaveMode::Add);
  // A session that raced this one saved the device first: the device is
  // saved, which is all this step needs.
  if (!added && added.error().message() == "Device ID already exists; edit the saved entry") return {};
  return added;
}

}  // namespace telvo::sqlite
