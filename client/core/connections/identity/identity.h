// The installation's persistent identity: config/identity.json under the
// data folder, guarded by config/identity.lock.
//
// The file is created once, on the first call that finds none, and never
// rewritten: a file that is too large, does not decode or has another schema
// stops the call with its message and keeps its bytes, so that the user can
// put the original back.
#pragma once

#include "common/error.h"
#include "connections/identity/device_id.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::connections {

struct Identity {
  std::uint32_t schema_version = 1;
  DeviceId device_id;
};

inline constexpr std::size_t kMaxIdentityFileBytes = 4096;

// The installation's Device ID; creates the identity file when there is none.
// Blocking; serialized between processes by the lock file, so processes that
// start together all get the same ID.
common::Result<DeviceId> load_or_create_identity(const std::filesystem::path& data_dir);

// Appends the pretty-printed identity JSON (two-space indent, schemaVersion
// first) without the final line feed.
void write_identity(std::string& out, const Identity& identity);

// Decodes the identity JSON: exactly the members schemaVersion and deviceId.
common::Result<Identity> decode_identity(std::string_view text);

}  // namespace telvo::connections
