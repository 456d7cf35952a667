// The launcher's calls into the desktop: open a web address in the browser,
// open a file with its application, show a file in the file manager and
// lock the workstation. Opening a web address or a file only starts the
// opener and returns (the browser or player may run for as long as the user
// keeps it open); the other calls wait for their helper. Failures are values
// for the calling action.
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

// Starts the opener of a checked web address (the default browser) and
// returns at once; the error is why it could not be started.
common::Result<void> open_url(std::string_view url);

// Starts the opener of an existing file (its default application) and
// returns at once. The path is made absolute and canonical first; a missing
// file fails with the system's error before anything is started.
common::Result<void> shell_open(const std::filesystem::path& path);

// Starts a program found on PATH with `args` (args[0] is its name) without
// waiting for it; its exit is collected in the background.
common::Result<void> start_program(const std::vector<std::string>& args);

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
