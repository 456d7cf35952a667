// The launcher's calls into the desktop: open a web address in the browser,
// open a file with its application, show a file in the file manager and
// lock the workstation. Each blocks its caller until the helper program has
// ended; failures are values for the calling action.
#pragma once

#include "common/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::launcher {

// The addresses the launcher hands to the browser: https:// with a host,
// and http:// only to a loopback host ("localhost", 127.0.0.0/8, ::1).
// Anything else (files, scripts, other schemes) is refused with a sentence.
common::Result<void> check_web_address(std::string_view url);

// Opens a checked web address in the default browser; "Could not open the
// browser" when the helper reports a failure.
common::Result<void> open_url(std::string_view url);

// Opens an existing file with its default application. The path is made
// absolute and canonical first; a missing file fails with the system's
// error before anything is started.
common::Result<void> shell_open(const std::filesystem::path& path);

// Shows a file selected in the file manager, or opens its folder when no
// file manager offers that.
common::Result<void> reveal_file(const std::filesystem::path& path);

// Locks the current login session.
common::Result<void> lock_workstation();

// Runs a program found on PATH with `args` (args[0] is its name) and waits
// for it: its exit status, or the error of starting it. A program killed by
// a signal counts as status 128 + the signal number.
common::Result<int> run_program(const std::vector<std::string>& args);

}  // namespace telvo::launcher
