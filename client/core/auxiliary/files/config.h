// The settings of one session's file engine, fixed when the engine starts.
#pragma once

#include <filesystem>
#include <optional>

namespace telvo::files {

struct FileTransferConfig {
  // Where incoming files land unless a command names another folder.
  std::filesystem::path receive_dir;
  // The folder whose regular files the host lists and serves (the "Shared"
  // root); absent: no share folder.
  std::optional<std::filesystem::path> share_dir;
  // false: the engine refuses all transfer work with "File transfer is disabled".
  bool transfers_enabled = true;
  // true: the host answers only below its "Shared" and "Received" roots,
  // refuses absolute and network paths and reports no locations.
  bool restrict_file_navigation = false;
};

// receive_dir = home folder (HOME, else ".") / "Downloads" / "Telvo"; no share
// folder; transfers enabled; navigation not restricted.
FileTransferConfig default_transfer_config();

// The user's home folder: HOME; without it the current folder; when that
// cannot be read, ".".
std::filesystem::path home_folder();

}  // namespace telvo::files
