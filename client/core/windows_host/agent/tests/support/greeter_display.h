// A private Xvfb standing for the display manager's greeter: its own display
// number (-displayfd), access only with the cookie in its authority file,
// and it can be restarted on the same number as a greeter restarts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace telvo::windows_host::testing {

class GreeterDisplay {
public:
  struct Options {
    std::string screen = "640x480x24";
    // Also listen on the abstract socket name (Xvfb's default).
    bool abstract_socket = true;
    // Run the server as this user (then without the authority file, which
    // lives in the test's private folder).
    uid_t uid = 0;
    // The display (":N"); empty: the first free number.
    std::string display;
    // A cgroup.procs file the server joins before it starts (a login
    // session's scope); empty: the test's own cgroup.
    std::filesystem::path cgroup_procs;
  };
  // Writes the authority file into `folder` and starts the server.
  explicit GreeterDisplay(const std::filesystem::path& folder) : GreeterDisplay(folder, Options{}) {}
  GreeterDisplay(const std::filesystem::path& folder, Options options);
  ~GreeterDisplay();
  GreeterDisplay(const GreeterDisplay&) = delete;
  GreeterDisplay& operator=(const GreeterDisplay&) = delete;

  const std::string& display() const { return display_; }
  const std::filesystem::path& authority() const { return authority_; }

  // Stops the server; its display number stays taken (no other X server
  // gets it) until restart() or the end of this object.
  void stop();
  // Stops the server and starts a new one on the same display number.
  bool restart();

  // Paints the root window one colour (through the authority file).
  bool fill(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // The pointer position on the root window; false when unreadable.
  bool pointer(int& x, int& y);
  // Whether the key that types `keysym` is down now.
  bool key_down(unsigned long keysym);

private:
  bool start(const std::string& number);
  void hold_number();
  void release_number();
  Options options_;
  pid_t pid_ = -1;
  std::string display_;
  std::filesystem::path authority_;
  std::string cookie_;
  std::string held_lock_;
};

}  // namespace telvo::windows_host::testing
