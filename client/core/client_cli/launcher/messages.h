// The sentences the launcher page shows for failed actions, the texts and
// fields derived from saved devices and settings, the file name of a
// recorded incoming session and the check of a sign-in name and e-mail.
// Plain functions of their arguments (and the clock for time stamps).
#pragma once

#include "client_cli/host/recording.h"
#include "common/error.h"
#include "connections/identity/device_id.h"
#include "connections/records/records.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::launcher {

struct AccessConfig;
struct LauncherState;

// The sentence for `status` when the action `action` failed with `error_text`.
std::string action_error_message(std::string_view action, std::string_view error_text);

// The sentence for `reportingStatus` when a reporting action failed.
std::string report_error_message(std::string_view action, std::string_view error_text);

// "HH:MM:SS" (hours unbounded, at least two digits each), or "—" when none.
std::string duration_text(std::optional<std::uint64_t> seconds);

// "Last connection: None yet", or the first device with a last connection:
// its name, display ID and duration, and its latest Work Done comment.
std::string last_connection_text(const std::vector<library::SavedDevice>& devices);

// What the reporting and activity fields are filled from.
struct ReportingInputs {
  std::string email;           // the coordinator address, empty when none
  bool include_notes = true;
  std::optional<std::string> activity_enabled;  // the stored "activity.enabled"
  std::optional<std::string> activity_mode;     // the stored "activity.mode"
  std::optional<std::string> service_address;
};

// Sets reportingEmail, reportingIncludeNotes, activityEnabled, activityLocal
// and reportsUrl. The caller holds the lock and raises `revision`.
void apply_reporting_settings(LauncherState& state, const ReportingInputs& inputs);

// The address of the online reports page: an https:// service address
// without its trailing '/' and "/reports/"; empty for any other address.
std::string reports_url(std::string_view service_address);

// The Remote ID of the device that asks to connect, or the sentence that
// refuses the request: the service must name a nine-digit Remote ID.
common::Result<connections::DeviceId> requesting_remote_id(std::string_view source_id);

// The recording of an accepted incoming session: none unless it was
// accepted automatically and such sessions are recorded; else the file
// "<Remote ID>_<time stamp>.avi" in the effective recording folder at the
// settings' frame rate. A source that is not a Remote ID is refused.
common::Result<std::optional<recording::RecordingConfig>> recording_for_session(
    const std::filesystem::path& data_dir, const AccessConfig& access, bool automatic, std::string_view source_id);

// "YYYYMMDD-HHMMSSZ" of the given (or the current) UTC time; "unknown-time"
// when it cannot be written so.
std::string recording_timestamp(std::chrono::sys_seconds now);
std::string recording_timestamp();

// A sign-in name of 1 to 100 bytes and a plausible e-mail address of 1 to
// 254 bytes, both without white space at their ends.
bool check_name_email(std::string_view name, std::string_view email);

}  // namespace telvo::launcher
