// The presentation windows of a child process: the attendee's window and
// the presenter's toolbar and panel, each with its page views, run by the
// child's event loop until they end.
//
//   auto loop = create_event_loop();
//   auto done = open_watch_window(**loop, playout, secrets.record_dir);
#pragma once

#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/presenter_loop.h"
#include "common/error.h"
#include "presentation/watch/watch.h"

#include <filesystem>
#include <optional>

namespace telvo::presentation_ui {

inline constexpr const char* kWatchWindowError = "Cannot open the presentation window";
inline constexpr const char* kToolbarWindowError = "Cannot open the presenter controls";
inline constexpr const char* kPanelWindowError = "Cannot open the presentation panel";
inline constexpr const char* kPageViewError = "Cannot show the presentation controls";

inline constexpr const char* kWatchWindowTitle = "OVRA Telvo presentation";
inline constexpr const char* kToolbarWindowTitle = "OVRA Telvo presenter controls";
inline constexpr const char* kPanelWindowTitle = "OVRA Telvo presentation";

// "presentation-webview" in the default data folder (never the one of
// --data-dir), created 0700 with its parents; none when the default data
// folder is unknown or the folder cannot be made, and the views then use
// the web-view runtime's own default.
std::optional<std::filesystem::path> profile_folder();

// The attendee window over the attendee session until the user closes it or
// leaves, or the presentation has finished.
common::Result<void> open_watch_window(EventLoop& loop, presentation::watch::WatchHandle& session,
                                       std::optional<std::filesystem::path> record_dir);

// The presenter's toolbar and panel over `shared.screen` until the recorder
// stops; the recorder's final status.
common::Result<presentation::recorder::RecorderStatus> open_presenter_windows(EventLoop& loop, PresenterShared& shared);

}  // namespace telvo::presentation_ui
