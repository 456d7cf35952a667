// The launcher window: a GTK window whose whole content is a web view with
// the launcher page, the 200 ms push of the whole state into the page, the
// bridge that turns page messages into actions, the two native pickers, the
// exit confirmation and the tray icon. Everything here runs on the calling
// (main) thread; other threads reach the window only through the shared
// state.
//
//   auto [sender, receiver] = launcher::make_action_channel();
//   auto shared = std::make_shared<launcher::SharedState>();
//   ... start the controller with `receiver` and `shared` ...
//   auto done = launcher_web::create_window({sender, shared}, data_dir);
#pragma once

#include "client_cli/launcher/action.h"
#include "common/error.h"

#include <filesystem>
#include <memory>

namespace telvo::launcher_web {

struct LauncherHandle {
  launcher::ActionSender sender;
  std::shared_ptr<launcher::SharedState> shared;
};

inline constexpr const char* kProfileError = "Cannot create browser profile";
inline constexpr const char* kWindowError = "Cannot create the OVRA Telvo window";
inline constexpr const char* kPageError = "Cannot initialize the local landing page";

// Creates the window, its web view (profile folder "webview" in `data_dir`)
// and the tray icon, and runs the event loop until the user exits (tray
// Exit, confirmed while sessions are open, or the close button without a
// tray icon while not hosting). The end of the loop ends the process with
// exit code 0, so this returns only one of the three start errors with its
// cause.
common::Result<void> create_window(LauncherHandle handle, const std::filesystem::path& data_dir);

// The `launcher` role: the state and its controller thread, then the window
// over them until the user exits. A window that cannot be made is logged
// under "launcher startup" in the client log and returned; the controller
// thread keeps running, so the caller ends the process without exit
// handlers once it has reported the error.
common::Result<void> run_launcher(const std::filesystem::path& data_dir);

}  // namespace telvo::launcher_web
