// The process's route label: how this process's outgoing session reaches
// its Host ("Direct TLS" or "AWS relay"). Set once by the route choice;
// the Controller session shows it in its Control menu as "Connection: "
// followed by the label. A process that connects straight to an endpoint
// never sets it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::direct {

inline constexpr std::string_view kDirectLabel = "Direct TLS";
inline constexpr std::string_view kRelayLabel = "AWS relay";

// The label, or nothing before a route was chosen. Any thread.
std::optional<std::string> route_label();

// Sets the label when none is set yet; returns whether this call set it.
// Later calls leave the first label in place. Any thread.
bool set_route_label(std::string_view label);

namespace testing {
// Test seam: forgets the label, so that one test process can choose
// several routes.
void reset_route_label();
}  // namespace testing

}  // namespace telvo::direct
