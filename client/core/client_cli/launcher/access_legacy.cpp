// The older access-settings file, read once when the settings table holds
// no record yet. Its values are taken as they are.
#include "client_cli/launcher/access.h"

#include "common/atomic_file.h"
#include "client_cli/workers/records.h"
#include "connections/records/json_reader.h"

#include <array>

namespace telvo::launcher {

namespace {

using connections::JsonValue;
using connections::RecordFields;

// Far above what the file ever held; a larger file is not read.
constexpr std::size_t kMaxLegacyFileBytes = 1 << 20;

constexpr std::array<std::string_view, 8> kFileKeys = {
    "mode",         "controllerIds", "recordAutoSessions", "recordingFps",
    "recordingDirectory", "listenPort", "hostPolicy",   "lockAfterSession"};

common::Result<AccessConfig> read_file_record(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Object) return std::unexpected(connections::invalid_type(v, "struct AccessConfig"));
  auto fields = RecordFields::gather(v, "AccessConfig", kFileKeys);
  if (!fields) return std::unexpected(fields.error());
  AccessConfig config;
  std::string mode;
  TELVO_TAKE(mode, fields->text(0));
  if (mode != "ask" && mode != "accept_listed" && mode != "accept_all") {
    return common::fail("unknown access mode");
  }
  config.mode = access_mode_from_text(mode);
  TELVO_TAKE(config.controller_ids, (fields->field<std::vector<std::string>>(1, [](const JsonValue& list) {
               return connections::read_list<std::string>(list, connections::read_text);
             })));
  TELVO_TAKE(config.record_auto_sessions, fields->flag_or(2, false));
  if (fields->get(3) != nullptr) {
    std::uint64_t fps = 0;
    TELVO_TAKE(fps, fields->count(3));
    if (fps > 255) return common::fail("recordingFps out of range");
    config.recording_fps = static_cast<std::uint8_t>(fps);
  }
  TELVO_TAKE(config.recording_directory, fields->text_or(4, ""));
  if (fields->get(5) != nullptr) {
    std::uint64_t port = 0;
    TELVO_TAKE(port, fields->count(5));
    if (port > 65535) return common::fail("listenPort out of range");
    config.listen_port = static_cast<std::uint16_t>(port);
  }
  if (fields->get(6) != nullptr) TELVO_TAKE(config.host_policy, fields->field<lib::HostPolicy>(6, read_host_policy_object));
  TELVO_TAKE(config.lock_after_session, fields->flag_or(7, false));
  return config;
}

}  // namespace

std::optional<AccessConfig> read_legacy_access_file(const std::filesystem::path& file) {
  auto text = common::read_file_limited(file, kMaxLegacyFileBytes);
  if (!text || !*text) return std::nullopt;
  auto record = connections::parse_record<AccessConfig>(**text, read_file_record);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace telvo::launcher
