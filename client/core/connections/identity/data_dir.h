// The data folder that every role of the program works in.
//
// Layout used by the connection library:
//   <data>/config   identity.json, identity.lock, resolver.json
//   <data>/data     the SQLite store, its leases folder, the older JSON library
#pragma once

#include "common/error.h"

#include <filesystem>

namespace telvo::connections {

// The default data folder: "Telvo" inside $LOCALAPPDATA when that variable is
// set (kept on Linux so that tests and users can point it anywhere), else
// inside $XDG_DATA_HOME, else inside $HOME/.local/share. Fails with
// "LOCALAPPDATA is unavailable" when none of them is usable. Creates nothing;
// the command line's --data-dir replaces it.
common::Result<std::filesystem::path> default_data_dir();

// Creates the data folder 0700 when it is missing and narrows one that an
// earlier build left open to group or others. Every writer of the data
// folder calls it before it creates anything inside.
common::Result<void> open_data_dir(const std::filesystem::path& data_dir);

// <data>/config and <data>/data.
std::filesystem::path config_dir(const std::filesystem::path& data_dir);
std::filesystem::path store_dir(const std::filesystem::path& data_dir);

}  // namespace telvo::connections
