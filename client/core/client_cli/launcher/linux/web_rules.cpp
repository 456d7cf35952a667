#include "client_cli/launcher/linux/web_rules.h"

#include <algorithm>
#include <array>

namespace telvo::launcher_web {
namespace {

constexpr std::array<std::string_view, 42> kPageActions = {
    "save", "edit", "skip", "logout", "accept", "reject", "delete", "history", "comment",
    "connect", "copy_id", "refresh", "reset_otp", "analytics", "verify_otp", "logout_all",
    "request_otp", "open_update", "report_notes", "open_reports", "access_config",
    "watch_command", "activity_mode", "report_verify", "report_disable", "history_comment",
    "activity_enable", "start_broadcast", "join_presentation", "export_attendance",
    "registered_devices", "disconnect_session", "start_presentation", "clear_join_preview",
    "leave_presentation", "report_cancel_code", "presentation_invite", "presentation_lookup",
    "report_request_code", "presentation_devices", "presentation_command",
    "decline_presentation",
};

}  // namespace

bool allow_navigation(std::string_view address) {
  return address == "about:blank" || address.starts_with("data:text/html");
}

NewWindow refuse_new_window(std::string_view) { return NewWindow::Deny; }

common::Result<std::string> quote_json(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::max<std::size_t>(128, text.size() + 2));
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string push_script(std::string_view function, std::string_view quoted) {
  std::string script;
  script.reserve(function.size() + quoted.size() + 16);
  script.append(function).append("(JSON.parse(").append(quoted).append("));");
  return script;
}

bool is_page_action(std::string_view name) {
  return std::find(kPageActions.begin(), kPageActions.end(), name) != kPageActions.end();
}

}  // namespace telvo::launcher_web
