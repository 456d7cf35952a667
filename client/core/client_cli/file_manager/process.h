// The start of the file-window process before its window: the session URL
// from the first input line, the worker and job threads, and the parent
// watcher on the rest of the input.
#pragma once

#include "client_cli/file_manager/window_state.h"

#include <istream>

namespace telvo::native_manager {

// Reads and checks the first line of `in`, starts the worker, then watches
// the rest of `in` on a thread of its own that is never joined (`in` must
// outlive the process's use of it, as standard input does).
common::Result<FileWindowWorker> start_file_window(std::istream& in);

}  // namespace telvo::native_manager
