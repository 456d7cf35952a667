// Saved devices: the user's connection list, each with the summary of its
// latest session derived from the history rows.
#pragma once

#include "common/error.h"
#include "connections/store/local_store.h"

#include <string_view>
#include <vector>

namespace telvo::sqlite {

inline constexpr std::size_t kMaxDeviceNameBytes = 256;
inline constexpr std::size_t kMaxDeviceNotesBytes = 16384;

enum class SaveMode { Add, Edit };

// Saved devices whose name contains the search text (Unicode lower case) or
// whose ID contains it without spaces and hyphens; all for an empty text.
// Devices with a session first, newest first, then by Device ID.
common::Result<std::vector<library::SavedDevice>> list_devices(const LocalStore& store, std::string_view search);

// Adds (the ID must not be saved yet) or edits (it must be) a saved device.
// Name and notes are trimmed; the limits apply to the text as passed.
common::Result<void> save_device(const LocalStore& store, const connections::DeviceId& id, std::string_view name,
                                 std::string_view notes, SaveMode mode);

// Deletes the saved entry; its history stays. Succeeds when none was saved.
common::Result<void> delete_device(const LocalStore& store, const connections::DeviceId& id);

// Before a tracked session: adds the device with `name` and empty notes when
// it is not saved. Another session that saved it first is no failure.
common::Result<void> ensure_saved_device(const LocalStore& store, const connections::DeviceId& id,
                                         std::string_view name);

// "Device " + the display form of the ID: the name a tracked session gives a
// device that it saves for the user.
std::string default_device_name(const connections::DeviceId& id);

}  // namespace telvo::sqlite
