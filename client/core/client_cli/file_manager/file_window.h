// The two-pane file window of the file-window process, and the body of that
// role: read the session URL, start the worker, run the window until it
// closes or the parent goes away.
#pragma once

#include "client_cli/file_manager/window_state.h"
#include "common/error.h"

namespace telvo::native_windows {

// Builds the window, shows it and runs its loop on the calling thread.
common::Result<void> build_file_window(native_manager::FileWindowWorker worker);

// The whole file-window role; its error is shown to the user.
common::Result<void> run_file_window();

}  // namespace telvo::native_windows
