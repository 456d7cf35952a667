// The launcher page: one embedded HTML document with its styles and script,
// and its three images filled in at the placeholders.
//
//   std::string html = launcher_web::render_page();   // once, at start
#pragma once

#include <string>
#include <string_view>

namespace telvo::launcher_web {

inline constexpr std::string_view kAppVersion = "0.2.5";
inline constexpr std::string_view kWindowTitle = "OVRA Telvo 0.2.5";

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view bytes);

// Every occurrence of the application-bar image, logo, version and online
// marker placeholders replaced, in that order.
std::string render_page();

}  // namespace telvo::launcher_web
