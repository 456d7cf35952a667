// The rules every web view of the launcher follows, kept free of the web
// view itself so they can be checked on their own:
//
//   if (!launcher_web::allow_navigation(uri)) cancel();
//   auto quoted = launcher_web::quote_json(serialize_state(state));
//   if (quoted) run_script(launcher_web::push_script("window.__telvoUpdate", *quoted));
//   if (launcher_web::is_page_action(action.action)) send_action(...);
#pragma once

#include "common/error.h"

#include <string>
#include <string_view>

namespace telvo::launcher_web {

// True for exactly "about:blank" and for addresses beginning with
// "data:text/html" (byte for byte, case-sensitive); every other address is
// refused.
bool allow_navigation(std::string_view address);

// The answer to every request of a page to open a new window.
enum class NewWindow { Deny };
NewWindow refuse_new_window(std::string_view address);

// The text as one JSON string literal: quotation mark and reverse solidus
// escaped, \b \t \n \f \r for their control characters, \u00xx (lower-case
// hex) for the other control characters below U+0020, every other byte
// unchanged.
common::Result<std::string> quote_json(std::string_view text);

// `function` + "(JSON.parse(" + quoted + "));": the state travels as a string
// the page parses itself, so no character of it can end the script.
std::string push_script(std::string_view function, std::string_view quoted);

// The launcher page's push function.
inline constexpr std::string_view kUpdateFunction = "window.__telvoUpdate";

// Whether the launcher page may send the action of this name (42 names);
// names the launcher's own threads and children post are refused.
bool is_page_action(std::string_view name);

}  // namespace telvo::launcher_web
