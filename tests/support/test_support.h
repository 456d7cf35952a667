// Helpers shared by the test programs of every component.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace telvo::testing {

// The display (":N") of the fixture's Xvfb number `index` (0 or 1). Fails the
// current test when the fixture is not running (tests labelled x11 and e2e
// require it).
std::string xvfb_display(int index = 0);

// Sets DISPLAY to the fixture's first display; returns it.
std::string use_xvfb_display(int index = 0);

// A fresh folder under the system temporary folder, removed by the
// destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Sets an environment variable (or unsets it, for nullopt) for the life of
// the object, restoring the earlier value or its absence afterwards; child
// processes started meanwhile inherit it.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Polls `done` every `every` (10 ms) until it holds or `limit` has passed;
// true when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

// The number of this process's threads. The kernel may go on listing a
// thread for a moment after it was joined, so a test that expects a count
// waits for it (wait_until); a thread that was left running keeps it off.
std::size_t thread_count();

// Whether skipping is refused: CI sets TELVO_NO_SKIPS=1, as it runs as root
// and can make network namespaces, so every test must run there.
bool skips_refused();

// Skips a test this machine cannot run (not root, no network namespaces),
// saying why; where skips are refused it fails instead, so that a skip never
// hides a failure there. Like GTEST_SKIP, it returns from the test.
#define TELVO_SKIP_OR_FAIL(why)                                                                   \
  do {                                                                                            \
    if (::telvo::testing::skips_refused()) GTEST_FAIL() << "cannot run here, and skips are refused: " << (why); \
    GTEST_SKIP() << (why);                                                                        \
  } while (0)

// Runs `command` through the shell; its standard output.
std::string run_command(const std::string& command);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace telvo::testing
