// The bridge between a presentation window and its page: the page's role
// and mode, the script that pushes the state document into the page, the
// audio source objects of that state, and the page actions a window prints
// for the launcher as UI action lines.
//
//   view.run(push_state(app, local));
//   if (message.local.empty()) forward_action(message, allowed_actions(Mode::Attendee));
#pragma once

#include "client_cli/presentation_ui/page_message.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace telvo::presentation_ui {

enum class Role { Toolbar, Panel };
enum class Mode { Attendee, Presenter, Recorder };

std::string_view role_text(Role role);
std::string_view mode_text(Mode mode);

// "window.__role='<role>';window.__mode='<mode>';", run before the page's
// own script.
std::string init_script(Role role, Mode mode);

// "window.__update&&window.__update(JSON.parse(<Q>));" where Q is the JSON
// string literal of the compact document {"app":app,"local":local}; "{}"
// when that text cannot be written.
std::string push_state(const nlohmann::json& app, const nlohmann::json& local);

// {"present":false}, or {"level":L,"muted":M,"present":true} with a level
// that is not finite written as null. The level keeps the float's shortest
// decimal form (0.1 stays 0.1).
nlohmann::json audio_state(bool present, bool muted, float level);

// The launcher actions each mode's windows forward; a recorder forwards none.
std::span<const std::string_view> allowed_actions(Mode mode);

enum class Forwarded { No, Written, WriteFailed };

// Writes one whole line (without its line feed); false when it could not.
using LineWriter = std::function<bool(std::string_view line)>;
// The process's standard output, under the lock of all its line writers.
bool write_stdout_line(std::string_view line);

// When the message's "action" equals one of `allowed` exactly (bytes and
// case), writes {"action":A,"event":"ui","notes":N} through `write`.
Forwarded forward_action(const PageMessage& message, std::span<const std::string_view> allowed,
                         const LineWriter& write = write_stdout_line);

}  // namespace telvo::presentation_ui
