/*
 * Builds the scripts that carry role, mode and state into the page, and turns the page's requests
 * into JSON lines for the launcher. State goes in as a JSON text quoted once more as a string,
 * which the page parses. Requests come back as a PageMessage, are held against the list for the
 * window's mode, and are written through a replaceable writer. Text that is not valid UTF-8 does
 * not throw out of either direction: the page gets an empty object, and the launcher gets no line.
 */
#include "client_cli/presentation_ui/page_bridge.h"

#include "client_cli/launcher/linux/web_rules.h"
#include "client_cli/presentation/line_reader.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace telvo::presentation_ui {
namespace {

// An action the page sends reaches the launcher only when it is listed here for the window's mode.
constexpr std::array<std::string_view, 1> kAttendeeActions = {"watch_command"};
constexpr std::array<std::string_view, 3> kPresenterActions = {"presentation_command", "presentation_invite",
                                                               "export_attendance"};

}  // namespace

std::string_view role_text(Role role) { return role == Role::Toolbar ? "toolbar" : "panel"; }

std::string_view mode_text(Mode mode) {
  switch (mode) {
    case Mode::Attendee: return "attendee";
    case Mode::Presenter: return "presenter";
    case Mode::Recorder: return "recorder";
  }
  return "attendee";
}

std::string init_script(Role role, Mode mode) {
  return "window.__role='" + std::string(role_text(role)) + "';window.__mode='" + std::string(mode_text(mode)) +
         "';";
}

// The document is written as JSON and then quoted as a string, so its contents reach the page as
// data for JSON.parse and not as script. Two empty objects become "{\"app\":{},\"local\":{}}". The
// check for window.__update makes the script do nothing while the page has not defined it.
std::string push_state(const nlohmann::json& app, const nlohmann::json& local) {
  // nlohmann::json keeps object keys sorted, so "app" precedes "local".
  nlohmann::json document = {{"app", app}, {"local", local}};
  std::string quoted = "\"{}\"";
  try {
    if (auto q = launcher_web::quote_json(document.dump())) quoted = std::move(*q);
  } catch (const nlohmann::json::exception&) {
    // A text that is not valid UTF-8: the page gets an empty object.
  }
  return "window.__update&&window.__update(JSON.parse(" + quoted + "));";
}

nlohmann::json audio_state(bool present, bool muted, float level) {
  if (!present) return {{"present", false}};
  nlohmann::json state = {{"muted", muted}, {"present", true}};
  if (!std::isfinite(level)) {
    // JSON has no form for NaN or infinity.
    state["level"] = nullptr;
    return state;
  }
  std::array<char, 32> digits{};
  // Writes the shortest digits that give the float back and reads them as a double. A plain cast
  // of 0.1f would show as 0.10000000149011612. to_chars adds no terminator, so the digits are
  // copied into a string for strtod.
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), level);
  state["level"] = ec == std::errc() ? std::strtod(std::string(digits.data(), end).c_str(), nullptr)
                                     : static_cast<double>(level);
  return state;
}

std::span<const std::string_view> allowed_actions(Mode mode) {
  switch (mode) {
    case Mode::Attendee: return kAttendeeActions;
    case Mode::Presenter: return kPresenterActions;
    case Mode::Recorder: return {};
  }
  return {};
}

bool write_stdout_line(std::string_view line) { return presentation::print_line(1, line).has_value(); }

Forwarded forward_action(const PageMessage& message, std::span<const std::string_view> allowed,
                         const LineWriter& write) {
  if (message.action.empty()) return Forwarded::No;
  bool listed = false;
  for (std::string_view name : allowed) listed = listed || name == message.action;
  if (!listed) return Forwarded::No;
  std::string line;
  try {
    // dump() escapes line feeds inside the notes, so the result stays one line.
    line = nlohmann::json{{"action", message.action}, {"event", "ui"}, {"notes", message.notes}}.dump();
  } catch (const nlohmann::json::exception&) {
    return Forwarded::No;  // not valid UTF-8: nothing the launcher could read
  }
  // A failed write is kept apart from No, because PresenterLoop ends the presentation on it.
  return write(line) ? Forwarded::Written : Forwarded::WriteFailed;
}

}  // namespace telvo::presentation_ui
