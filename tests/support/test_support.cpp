/*
 * Helpers shared by the tests: fixture displays, temporary folders, environment changes, files,
 * polling and shell commands. A display is looked up by its index in the fixture's state file,
 * then held open and cleared of pressed keys and buttons before its name is returned. TempDir and
 * ScopedEnv undo their work in their destructors, so their lifetime sets how long a folder or
 * variable lasts.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace telvo::testing {

bool skips_refused() {
  const char* value = std::getenv("TELVO_NO_SKIPS");
  return value != nullptr && std::string(value) == "1";
}

namespace {

// The fixture's displays outlive every test. Their servers reset whenever
// their last client leaves, and a connection made during a reset is dropped;
// so each test program keeps one connection of its own open to every
// display it takes (no reset can come in the middle of a test), made again
// if the first attempt met a reset, and lets go of keys and buttons an
// earlier test may have left down.
void hold_display(const std::string& name) {
  static std::mutex mutex;
  static std::set<std::string> held;
  // Held during the attempts too, so a second thread asking for the same display waits until it
  // has been cleared.
  std::lock_guard lock(mutex);
  if (held.count(name) != 0) return;
  Display* display = nullptr;
  // Up to 100 attempts with 20 ms pauses, about two seconds of waiting.
  for (int attempt = 0; attempt < 100 && display == nullptr; ++attempt) {
    display = XOpenDisplay(name.c_str());
    if (display == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The name is not recorded, so the next request for this display tries again.
  if (display == nullptr) return;
  held.insert(name);  // the connection stays open until the program ends
  int event = 0, error = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display, &event, &error, &major, &minor)) {
    char keys[32];
    XQueryKeymap(display, keys);
    // Keycodes start at 8, and the keymap holds one bit for each: code 38 is bit 6 of byte 4.
    for (int code = 8; code < 256; ++code) {
      if ((keys[code / 8] >> (code % 8)) & 1) XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, 0);
    }
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    for (unsigned button = 1; button <= 5; ++button) {
      // The button masks are consecutive bits, so button 3 is Button1Mask shifted by two.
      if (mask & (Button1Mask << (button - 1))) XTestFakeButtonEvent(display, button, False, 0);
    }
  }
  // Waits until the server has handled the releases, so that the test does not start with them
  // pending.
  XSync(display, False);
}

}  // namespace

std::string xvfb_display(int index) {
  const char* state = std::getenv("TELVO_XVFB_STATE");
  if (state == nullptr) {
    ADD_FAILURE() << "TELVO_XVFB_STATE is not set: run this test through ctest";
    return {};
  }
  std::ifstream in(state);
  std::vector<std::string> displays;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string display;
    // The first word of a line is the display; blank lines are skipped and do not count towards
    // the index.
    fields >> display;
    if (!display.empty()) displays.push_back(display);
  }
  if (index < 0 || static_cast<size_t>(index) >= displays.size()) {
    ADD_FAILURE() << "Xvfb fixture has no display " << index << " in " << state;
    return {};
  }
  hold_display(displays[static_cast<size_t>(index)]);
  return displays[static_cast<size_t>(index)];
}

std::string use_xvfb_display(int index) {
  std::string display = xvfb_display(index);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  return display;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "telvo-test-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // An unset variable leaves saved_ empty, which differs from a variable set to an empty string,
  // so the destructor can restore either. Nested scopes for one name must end in reverse order.
  if (const char* old = std::getenv(name); old != nullptr) saved_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  // One last check after the deadline: a condition met during the final sleep still counts, and a
  // zero limit still tests once.
  return done();
}

std::size_t thread_count() {
  std::size_t n = 0;
  // The kernel lists one entry per thread, the calling one included.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Returns standard output alone, and an empty string when the pipe cannot be made; the exit status
// is dropped.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace telvo::testing
