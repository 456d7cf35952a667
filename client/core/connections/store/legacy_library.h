// The older JSON connection library in <data>/data, read once by the store's
// import and never written in normal operation.
//
//   library.json         {"schemaVersion":1,"content":{"devices":{ID: SavedDevice}}}
//   history/NAME.json    {"schemaVersion":1,"content":[History...]}  (NAME: the ID, '*' as '_')
//   transaction.json     {"schemaVersion":1,"content":{"index":...,"history":[ID,[History...]]|null}}
//   library.lock         serializes every access between processes
//
// A transaction.json is a commit that an older writer left half done; every
// read operation first replays it. A file that does not decode or has another
// schema fails the read and is left as it is.
#pragma once

#include "common/atomic_file.h"
#include "common/error.h"
#include "connections/records/records.h"

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace telvo::library {

inline constexpr std::size_t kMaxLegacyFileBytes = 64ull * 1024 * 1024;

struct Index {
  std::map<DeviceId, SavedDevice> devices;
};

struct Transaction {
  Index index;
  std::optional<std::pair<DeviceId, std::vector<History>>> history;
};

// L/history/NAME.json of a device.
std::filesystem::path history_path(const std::filesystem::path& legacy_dir, const DeviceId& id);

// Every Device ID that the library names (index keys and history file
// names), sorted, without duplicates.
common::Result<std::vector<DeviceId>> legacy_device_ids(const std::filesystem::path& legacy_dir);
// The index's devices, latest lastConnectedAt first, devices without one
// last, ties by deviceId ascending.
common::Result<std::vector<SavedDevice>> legacy_devices(const std::filesystem::path& legacy_dir);
// One device's validated history, newest connectedAt first, ties by
// historyId descending.
common::Result<std::vector<History>> legacy_device_history(const std::filesystem::path& legacy_dir,
                                                           const DeviceId& id);

// Creates L/history, takes L/library.lock and replays a pending transaction;
// the returned lock is held until it is dropped.
common::Result<common::FileLock> open_legacy(const std::filesystem::path& legacy_dir);

// The compact written forms (without the final line feed).
void write_index(std::string& out, const Index& index);
void write_versioned(std::string& out, const std::string& content);

}  // namespace telvo::library
