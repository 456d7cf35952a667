#include "client_cli/launcher/messages.h"

#include "client_cli/launcher/access.h"
#include "client_cli/launcher/state.h"
#include "client_cli/launcher/text.h"
#include "connections/records/text.h"

#include <cstdio>
#include <initializer_list>

namespace telvo::launcher {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

struct Rule {
  std::initializer_list<std::string_view> parts;
  const char* sentence;
};

std::string first_match(std::string_view text, std::initializer_list<Rule> rules, const char* otherwise) {
  for (const Rule& rule : rules) {
    if (contains_any(text, rule.parts)) return rule.sentence;
  }
  return otherwise;
}

constexpr const char* kGeneric = "The requested operation could not be completed.";
constexpr const char* kUnavailable = "The remote device is currently unavailable.";

// The first `count` characters (code points; an invalid byte counts as one).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::size_t len = 1;
    (void)decode_utf8_at(text, pos, len);
    pos += len;
  }
  return text.substr(0, pos);
}

}  // namespace

std::string action_error_message(std::string_view action, std::string_view e) {
  if (action == "connect") {
    return first_match(
        e,
        {
            {{"already open or pending"},
             "This Remote ID already has an open or pending session. Switch to its viewer window."},
            {{"four-session limit"},
             "Four sessions are already open or pending. Disconnect one before opening another."},
            {{"own Remote ID"}, "Enter another computer's Remote ID."},
            {{"valid 9-digit"}, "Please enter a valid 9-digit Remote ID."},
            {{"not found"}, "Remote device not found. Please check the ID and try again."},
            {{"offline", "unavailable"}, kUnavailable},
            {{"rejected"}, kUnavailable},
        },
        "Connection failed. Please check the Remote ID and try again.");
  }
  if (contains(e, "valid 9-digit")) return "Please enter a valid 9-digit Remote ID.";
  // A refused save of the access settings says why in its own words.
  if ((action == "access_config" || action == "recording_folder") && e == kAccessUnreadable) return std::string(e);
  if (action == "save") {
    return first_match(e,
                       {
                           {{"already exists"}, "This Remote ID is already in the Connection List."},
                           {{"Name is required"}, "Enter a connection name."},
                       },
                       "The connection could not be saved. Check the details and try again.");
  }
  if (action == "accept") return "The incoming connection could not be prepared.";
  if (action == "social") return "Social sign-in is unavailable or is not configured on the signaling server.";
  if (action == "logout") return "Sign out could not be completed.";
  if (action == "analytics") return "Connection analysis could not be opened. Check your default browser.";
  if (action == "verify_otp") return "The verification code is invalid or expired.";
  if (action == "request_otp") {
    return first_match(
        e,
        {
            {{"not invited"}, "This email address is not invited to the pilot. Contact the administrator."},
            {{"Too many", "Wait before"}, "Please wait one minute before trying again."},
            {{"valid email"}, "Enter a valid email address and a name for registration."},
        },
        "The server did not confirm delivery. If the code arrived, enter it below; otherwise cancel and try "
        "again.");
  }
  if (action == "play_recording") {
    return first_match(
        e, {{{"not finished"}, "This recording is not finished. Disconnect the session before playing it."}},
        "Could not play the recording. Select a completed AVI in the recording folder and check that a video "
        "player is installed.");
  }
  return kGeneric;
}

std::string report_error_message(std::string_view action, std::string_view error_text) {
  const std::string lower = connections::ascii_lower(error_text);
  std::string sentence = first_match(
      lower,
      {
      {{"sign in"}, "Sign in first, then set up online reports."},
      {{"valid email", "valid reporting email"}, "Enter a valid coordinator email address."},
      {{"require https", "must be https"}, "Online reports need the HTTPS server address. Check the API address."},
      {{"not registered"},
       "This PC is not registered with the server yet. Wait until it shows online, then try again."},
      {{"wait a minute"},
       "A code was sent less than a minute ago. Check the inbox, or wait a minute and try again."},
      {{"email service unavailable"},
       "The reports server could not send the email. Try again later or contact the administrator."},
      {{"404", "not found"}, "The online reports service is not available on the server. Contact the administrator."},
      {{"invalid or expired code"}, "The code is wrong or has expired. Cancel and ask for a new code."},
      {{"cannot reach", "timed out", "timeout"},
       "Could not reach the reports server. Check the internet connection and try again."},
      },
      "");
  if (!sentence.empty()) return sentence;
  std::string prefix = action == "report_verify"         ? "Could not confirm the code: "
                       : action == "report_request_code" ? "Could not send the confirmation code: "
                                                         : "Online reports: ";
  prefix += first_characters(error_text, 160);
  return prefix;
}

std::string duration_text(std::optional<std::uint64_t> seconds) {
  if (!seconds) return "\u2014";
  const auto two = [](std::uint64_t n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); };
  return two(*seconds / 3600) + ":" + two(*seconds / 60 % 60) + ":" + two(*seconds % 60);
}

std::string last_connection_text(const std::vector<library::SavedDevice>& devices) {
  for (const library::SavedDevice& device : devices) {
    if (!device.last_connected_at) continue;
    std::string text = "Last connection: " + device.display_name + "   " +
                       connections::format_device_id(device.device_id) + "   Duration " +
                       duration_text(device.last_session_duration_seconds);
    if (!device.latest_comment.empty()) text += "   Last work: " + device.latest_comment;
    return text;
  }
  return "Last connection: None yet";
}

std::string reports_url(std::string_view address) {
  if (!address.starts_with("https://")) return {};
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address) + "/reports/";
}

void apply_reporting_settings(LauncherState& state, const ReportingInputs& inputs) {
  state.reporting_email = inputs.email;
  state.reporting_include_notes = inputs.include_notes;
  state.activity_enabled = !inputs.email.empty() && inputs.activity_enabled == "true";
  state.activity_local = inputs.activity_mode == "local";
  state.reports_url = inputs.service_address ? reports_url(*inputs.service_address) : std::string();
}

common::Result<connections::DeviceId> requesting_remote_id(std::string_view source_id) {
  auto id = connections::parse_device_id(source_id);
  if (!id || !id->is_remote_id() || id->text() != source_id) {
    return common::fail("The connection request does not name a valid Remote ID");
  }
  return *id;
}

common::Result<std::optional<recording::RecordingConfig>> recording_for_session(
    const std::filesystem::path& data_dir, const AccessConfig& access, bool automatic, std::string_view source_id) {
  auto id = requesting_remote_id(source_id);
  if (!id) return std::unexpected(id.error());
  if (!automatic || !access.record_auto_sessions) return std::optional<recording::RecordingConfig>{};
  recording::RecordingConfig config;
  config.path = effective_recording_folder(access, data_dir) / (id->text() + "_" + recording_timestamp() + ".avi");
  config.fps = access.recording_fps;
  return std::optional<recording::RecordingConfig>(std::move(config));
}

std::string recording_timestamp(std::chrono::sys_seconds now) {
  using namespace std::chrono;
  const sys_days day = floor<days>(now);
  const year_month_day ymd(day);
  const hh_mm_ss time(now - day);
  const int y = static_cast<int>(ymd.year());
  if (!ymd.ok() || y < 0 || y > 9999) return "unknown-time";
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d%02u%02u-%02lld%02lld%02lldZ", y,
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              static_cast<long long>(time.hours().count()),
                              static_cast<long long>(time.minutes().count()),
                              static_cast<long long>(time.seconds().count()));
  if (n != 16) return "unknown-time";
  return buffer;
}

std::string recording_timestamp() {
  return recording_timestamp(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

bool check_name_email(std::string_view name_text, std::string_view email_text) {
  const std::string_view name = trim_space(name_text);
  const std::string_view email = trim_space(email_text);
  if (name.empty() || name.size() > 100) return false;
  if (email.empty() || email.size() > 254) return false;
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0 || at == email.size() - 1) return false;
  const std::string_view domain = email.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.find('@') != std::string_view::npos || email.back() == '.') {
    return false;
  }
  return !contains_unicode_space(email);
}

}  // namespace telvo::launcher
