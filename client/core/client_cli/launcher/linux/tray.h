// The launcher's notification-area icon with its three-item menu ("Show
// OVRA Telvo", "Hide to tray", a separator, "Exit OVRA Telvo"). Where the
// session bus has a StatusNotifier watcher with a host registered, the icon
// is a StatusNotifier item with its menu exported over the bus; otherwise,
// where an XEmbed notification area owns the screen's tray selection, it is
// a status icon docked there; with neither there is no icon. The icon only
// reports: every choice becomes a TrayEvent for the launcher window, on the
// main thread.
//
//   auto* tray = launcher_tray::create_icon(data_dir, [&](TrayEvent e) { ... });
//   if (!tray) ... run without a tray icon ...
//   launcher_tray::set_hosting(tray, hosting);   // every tick
//   launcher_tray::remove_icon(tray);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace telvo::launcher_tray {

enum class TrayEvent : std::uint8_t { Show = 0, HideToTray = 1, Exit = 2, IconLost = 3 };

enum class TrayKind { StatusNotifier, XEmbed };

inline constexpr const char* kTooltip = "OVRA Telvo 0.2.5 \u2014 double-click to open";

struct TrayIcon;

// The icon, or nullptr when neither kind of notification area is there or
// the icon could not be shown. The StatusNotifier item's icon file is kept
// in the folder "tray" of `data_dir`. `events` is called on the main thread.
TrayIcon* create_icon(const std::filesystem::path& data_dir, std::function<void(TrayEvent)> events);

// Removes the icon and frees it; nullptr is allowed.
void remove_icon(TrayIcon* tray);

// The launcher's hosting flag: while hosting the first menu item reads
// "Show (available after host session)" and is greyed.
void set_hosting(TrayIcon* tray, bool hosting);

TrayKind kind(const TrayIcon* tray);

}  // namespace telvo::launcher_tray
