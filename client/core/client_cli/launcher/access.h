// Access, recording and network settings: how this PC answers incoming
// connection requests and what an accepted Controller may do.
//
// The record lives on the controller thread and is stored as eleven keys of
// the settings table. Loading never fails: bad stored values fall back to
// their defaults key by key; a missing record is imported once from the
// older "config/access-mode.json" (which is left in place); a failed read
// of the table leaves the table alone and puts the most restrictive
// settings in force until a later load succeeds.
//
//   AccessLoad loaded = load_access_settings(data_dir);
//   AccessConfig current = loaded.config;
//   auto next = set_recording(current, true, 5);
//   if (next) commit_access_settings(current, *next, data_dir);  // saved, then in force
#pragma once

#include "client_cli/host/messages.h"
#include "client_cli/host/recording.h"
#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvo::launcher {

enum class AccessMode { Ask, AcceptAll };

// "ask" or "accept_all".
std::string_view access_mode_text(AccessMode mode);
// "accept_all" reads as accept_all, every other text ("accept_listed"
// included) as ask.
AccessMode access_mode_from_text(std::string_view text);

inline constexpr std::uint16_t kDefaultListenPort = 9000;
inline constexpr std::uint8_t kDefaultRecordingFps = 2;

struct AccessConfig {
  AccessMode mode = AccessMode::Ask;
  std::vector<std::string> controller_ids;  // nine digits each, ascending, unique
  bool record_auto_sessions = false;
  std::uint8_t recording_fps = kDefaultRecordingFps;
  std::string recording_directory;
  std::uint16_t listen_port = kDefaultListenPort;
  lib::HostPolicy host_policy;
  bool lock_after_session = false;
  friend bool operator==(const AccessConfig&, const AccessConfig&) = default;
};

// The settings in force while the stored ones cannot be read: every request
// asks the user, nothing is accepted automatically, and an accepted
// Controller may only watch.
AccessConfig restrictive_access_config();

// 1, 2, 5, 10 or 15.
bool is_recording_fps(std::uint64_t fps);

// The keys of the settings table, in the order they are written.
inline constexpr const char* kAccessKeys[] = {
    "access.mode",
    "access.controller_ids",
    "access.record_auto_sessions",
    "access.recording_fps",
    "recording.directory",
    "network.listen_port",
    "permissions.disable_keyboard",
    "permissions.disable_mouse",
    "permissions.disable_clipboard",
    "permissions.disable_files",
    "session.lock_after_disconnect",
};

// The settings table as the access settings use it. The launcher's one is
// the connection library of the data folder; tests put a fake in its place.
class SettingsTable {
public:
  virtual ~SettingsTable() = default;
  // nullopt when the key was never written.
  virtual common::Result<std::optional<std::string>> get(std::string_view key) = 0;
  // All pairs in one transaction: all or none.
  virtual common::Result<void> put(const std::vector<std::pair<std::string, std::string>>& pairs) = 0;
};

// The settings table of the connection library of `data_dir`.
class LibrarySettings final : public SettingsTable {
public:
  explicit LibrarySettings(std::filesystem::path data_dir);
  common::Result<std::optional<std::string>> get(std::string_view key) override;
  common::Result<void> put(const std::vector<std::pair<std::string, std::string>>& pairs) override;

private:
  std::filesystem::path data_dir_;
};

// How often the controller thread loads again after a failed read.
inline constexpr std::chrono::seconds kAccessReloadPeriod{30};

struct AccessLoad {
  AccessConfig config;
  // Set when the table could not be read: `config` is then the restrictive
  // set, nothing was written, and the error is in the client log.
  std::optional<common::Error> read_error;
};

// Loads the record from `table`; `data_dir` locates the older JSON file
// and the client log.
AccessLoad load_access_settings(SettingsTable& table, const std::filesystem::path& data_dir);
// The same from the connection library of `data_dir`.
AccessLoad load_access_settings(const std::filesystem::path& data_dir);

// The sentence of a save refused while the stored settings could not be
// read; the page shows it as the status as long as that lasts.
inline constexpr const char* kAccessUnreadable =
    "The access settings could not be read. The most restrictive settings are in force, and changes cannot be "
    "saved until the settings can be read again.";

// Puts the controller's loads of the access settings in force, with the
// retry after a failed load. The record in force stays with its owner (the
// controller's action context); the holder keeps when the last load failed.
class AccessHolder {
public:
  using Clock = std::chrono::steady_clock;

  // Puts the result of a load made at `now` in force in `current`.
  void take(AccessLoad loaded, AccessConfig& current, Clock::time_point now);

  // True while the record in force is the restrictive stand-in: nothing may
  // be saved over the stored settings, which were never read.
  bool waiting_for_reload() const { return failed_at_.has_value(); }

  // While the last load failed, loads again once kAccessReloadPeriod has
  // passed since it. True when that load succeeded and replaced `current`
  // (the caller copies it into the page state).
  bool reload_if_due(AccessConfig& current, SettingsTable& table, const std::filesystem::path& data_dir,
                     Clock::time_point now);

private:
  std::optional<Clock::time_point> failed_at_;
};

// The eleven key/value texts of `config`, in kAccessKeys order.
std::vector<std::pair<std::string, std::string>> access_settings_pairs(const AccessConfig& config);

// Writes all eleven keys in one transaction, or fails with "Cannot save
// access mode" caused by the table's error.
common::Result<void> save_access_settings(SettingsTable& table, const AccessConfig& config);
common::Result<void> save_access_settings(const AccessConfig& config, const std::filesystem::path& data_dir);

// Saves `next` and only then makes it the record in force; when the save
// fails `current` stays as it was and the save error is returned.
common::Result<void> commit_access_settings(SettingsTable& table, AccessConfig& current, AccessConfig next);
common::Result<void> commit_access_settings(AccessConfig& current, AccessConfig next,
                                            const std::filesystem::path& data_dir);

// Mode and Controller ID list from their texts, defaults elsewhere. The
// list is split at commas, semicolons and white space; every piece must be
// a nine-digit Remote ID ("Invalid Controller ID", "Controller IDs must
// contain nine digits").
common::Result<AccessConfig> parse_controller_ids(std::string_view mode_text, std::string_view list_text);

// The update operations: a new record, or the sentence of the failed check
// (the given record is never changed).
common::Result<AccessConfig> set_controller_ids(const AccessConfig& config, std::string_view mode_text,
                                                std::string_view list_text);
common::Result<AccessConfig> set_recording(const AccessConfig& config, bool record, std::uint8_t fps);
common::Result<AccessConfig> set_network_permissions(const AccessConfig& config, std::uint16_t port,
                                                     bool allow_input, bool allow_clipboard, bool allow_files,
                                                     bool lock_after_session);
// Sets the recording folder after checking that it is an absolute path
// ("Choose an absolute recording folder") to an existing folder ("The
// recording folder is unavailable").
common::Result<void> set_recording_directory(AccessConfig& config, const std::filesystem::path& folder);

// The configured folder when it is absolute, else "recordings" in the data
// folder. Checks neither existence nor access.
std::filesystem::path effective_recording_folder(const AccessConfig& config, const std::filesystem::path& data_dir);

// `error` under the context "Cannot write " + the path.
common::Error cannot_write_error(const common::Error& error, const std::filesystem::path& path);

// Reads the older access-settings file; nullopt when it is missing,
// unreadable or unusable.
std::optional<AccessConfig> read_legacy_access_file(const std::filesystem::path& file);

}  // namespace telvo::launcher
