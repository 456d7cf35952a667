#include "client_cli/launcher/access.h"

#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/text.h"
#include "connections/identity/device_id.h"
#include "connections/store/settings.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace telvo::launcher {

namespace {

using common::Error;
using common::Result;

bool flag_from_text(const std::optional<std::string>& text) { return text && *text == "true"; }

std::string flag_text(bool value) { return value ? "true" : "false"; }

// An unsigned decimal with an optional leading '+', no larger than `max`.
std::optional<std::uint64_t> unsigned_from_text(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string_view access_mode_text(AccessMode mode) { return mode == AccessMode::AcceptAll ? "accept_all" : "ask"; }

AccessMode access_mode_from_text(std::string_view text) {
  return text == "accept_all" ? AccessMode::AcceptAll : AccessMode::Ask;
}

AccessConfig restrictive_access_config() {
  AccessConfig config;
  config.host_policy = {.view_only = true,
                        .disable_keyboard = true,
                        .disable_mouse = true,
                        .disable_clipboard = true,
                        .disable_files = true};
  return config;
}

bool is_recording_fps(std::uint64_t fps) { return fps == 1 || fps == 2 || fps == 5 || fps == 10 || fps == 15; }

LibrarySettings::LibrarySettings(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Result<std::optional<std::string>> LibrarySettings::get(std::string_view key) {
  return sqlite::get_setting(sqlite::LocalStore::create(data_dir_), key);
}

Result<void> LibrarySettings::put(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return sqlite::put_settings(sqlite::LocalStore::create(data_dir_), pairs);
}

Result<AccessConfig> parse_controller_ids(std::string_view mode_text, std::string_view list_text) {
  AccessConfig config;
  config.mode = access_mode_from_text(mode_text);
  for (std::string_view piece : split_list(list_text, ",;")) {
    auto id = connections::parse_device_id(piece);
    if (!id) return common::fail("Invalid Controller ID", id.error());
    if (!id->is_remote_id()) return common::fail("Controller IDs must contain nine digits");
    config.controller_ids.push_back(id->text());
  }
  std::sort(config.controller_ids.begin(), config.controller_ids.end());
  config.controller_ids.erase(std::unique(config.controller_ids.begin(), config.controller_ids.end()),
                              config.controller_ids.end());
  return config;
}

namespace {

// Reading the stored record; the first failed read ends it.
Result<AccessConfig> read_stored(SettingsTable& table, const std::string& mode_text) {
  auto ids = table.get("access.controller_ids");
  if (!ids) return std::unexpected(ids.error());
  auto parsed = parse_controller_ids(mode_text, ids->value_or(""));
  AccessConfig config = parsed ? std::move(*parsed) : AccessConfig{};

  std::optional<std::string> values[9];
  for (std::size_t i = 0; i < 9; ++i) {
    auto value = table.get(kAccessKeys[i + 2]);
    if (!value) return std::unexpected(value.error());
    values[i] = std::move(*value);
  }
  config.record_auto_sessions = flag_from_text(values[0]);
  if (values[1]) {
    auto fps = unsigned_from_text(*values[1], 255);
    if (fps && is_recording_fps(*fps)) config.recording_fps = static_cast<std::uint8_t>(*fps);
  }
  config.recording_directory = values[2].value_or("");
  if (values[3]) {
    auto port = unsigned_from_text(*values[3], 65535);
    if (port && *port != 0) config.listen_port = static_cast<std::uint16_t>(*port);
  }
  config.host_policy.disable_keyboard = flag_from_text(values[4]);
  config.host_policy.disable_mouse = flag_from_text(values[5]);
  config.host_policy.disable_clipboard = flag_from_text(values[6]);
  config.host_policy.disable_files = flag_from_text(values[7]);
  config.lock_after_session = flag_from_text(values[8]);
  return config;
}

AccessLoad read_failed(const std::filesystem::path& data_dir, const Error& cause) {
  Error error("Cannot read access settings", cause);
  log_error(data_dir, "access_settings", error);
  return {restrictive_access_config(), std::move(error)};
}

}  // namespace

AccessLoad load_access_settings(SettingsTable& table, const std::filesystem::path& data_dir) {
  auto mode = table.get("access.mode");
  if (!mode) return read_failed(data_dir, mode.error());

  if (!*mode) {
    // No record yet: import the older file once. It stays in place; once a
    // save has succeeded the table's record is used instead.
    AccessConfig config =
        read_legacy_access_file(data_dir / "config" / "access-mode.json").value_or(AccessConfig{});
    (void)save_access_settings(table, config);
    return {std::move(config), std::nullopt};
  }

  auto config = read_stored(table, **mode);
  if (!config) return read_failed(data_dir, config.error());
  if (**mode == "accept_listed") {
    // Rewrites the mode as "ask"; a failure only postpones that.
    (void)save_access_settings(table, *config);
  }
  return {std::move(*config), std::nullopt};
}

AccessLoad load_access_settings(const std::filesystem::path& data_dir) {
  LibrarySettings table(data_dir);
  return load_access_settings(table, data_dir);
}

void AccessHolder::take(AccessLoad loaded, AccessConfig& current, Clock::time_point now) {
  current = std::move(loaded.config);
  if (loaded.read_error) failed_at_ = now;
  else failed_at_.reset();
}

bool AccessHolder::reload_if_due(AccessConfig& current, SettingsTable& table, const std::filesystem::path& data_dir,
                                 Clock::time_point now) {
  if (!failed_at_ || now - *failed_at_ < kAccessReloadPeriod) return false;
  AccessLoad loaded = load_access_settings(table, data_dir);
  const bool read = !loaded.read_error;
  take(std::move(loaded), current, now);
  return read;
}

std::vector<std::pair<std::string, std::string>> access_settings_pairs(const AccessConfig& config) {
  std::string ids;
  for (const std::string& id : config.controller_ids) {
    if (!ids.empty()) ids += '\n';
    ids += id;
  }
  const std::string values[] = {
      std::string(access_mode_text(config.mode)),
      ids,
      flag_text(config.record_auto_sessions),
      std::to_string(config.recording_fps),
      config.recording_directory,
      std::to_string(config.listen_port),
      flag_text(config.host_policy.disable_keyboard),
      flag_text(config.host_policy.disable_mouse),
      flag_text(config.host_policy.disable_clipboard),
      flag_text(config.host_policy.disable_files),
      flag_text(config.lock_after_session),
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < std::size(kAccessKeys); ++i) pairs.emplace_back(kAccessKeys[i], values[i]);
  return pairs;
}

Result<void> save_access_settings(SettingsTable& table, const AccessConfig& config) {
  auto stored = table.put(access_settings_pairs(config));
  if (!stored) return common::fail("Cannot save access mode", stored.error());
  return {};
}

Result<void> save_access_settings(const AccessConfig& config, const std::filesystem::path& data_dir) {
  LibrarySettings table(data_dir);
  return save_access_settings(table, config);
}

Result<void> commit_access_settings(SettingsTable& table, AccessConfig& current, AccessConfig next) {
  auto saved = save_access_settings(table, next);
  if (!saved) return saved;
  current = std::move(next);
  return {};
}

Result<void> commit_access_settings(AccessConfig& current, AccessConfig next, const std::filesystem::path& data_dir) {
  LibrarySettings table(data_dir);
  return commit_access_settings(table, current, std::move(next));
}

Result<AccessConfig> set_controller_ids(const AccessConfig& config, std::string_view mode_text,
                                        std::string_view list_text) {
  auto parsed = parse_controller_ids(mode_text, list_text);
  if (!parsed) return std::unexpected(parsed.error());
  AccessConfig next = config;
  next.mode = parsed->mode;
  next.controller_ids = std::move(parsed->controller_ids);
  return next;
}

Result<AccessConfig> set_recording(const AccessConfig& config, bool record, std::uint8_t fps) {
  if (!is_recording_fps(fps)) return common::fail("Choose a valid frame rate");
  AccessConfig next = config;
  next.record_auto_sessions = record;
  next.recording_fps = fps;
  return next;
}

Result<AccessConfig> set_network_permissions(const AccessConfig& config, std::uint16_t port, bool allow_input,
                                             bool allow_clipboard, bool allow_files, bool lock_after_session) {
  if (port == 0) return common::fail("Connection port must be between 1 and 65535");
  AccessConfig next = config;
  next.listen_port = port;
  next.host_policy.disable_keyboard = !allow_input;
  next.host_policy.disable_mouse = !allow_input;
  next.host_policy.disable_clipboard = !allow_clipboard;
  next.host_policy.disable_files = !allow_files;
  next.lock_after_session = lock_after_session;
  return next;
}

Result<void> set_recording_directory(AccessConfig& config, const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return common::fail("Choose an absolute recording folder");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return common::fail("The recording folder is unavailable");
  config.recording_directory = folder.string();
  return {};
}

std::filesystem::path effective_recording_folder(const AccessConfig& config, const std::filesystem::path& data_dir) {
  std::filesystem::path configured(config.recording_directory);
  if (configured.is_absolute()) return configured;
  return data_dir / "recordings";
}

common::Error cannot_write_error(const common::Error& error, const std::filesystem::path& path) {
  return error.context("Cannot write " + path.string());
}

}  // namespace telvo::launcher
