// A private Xvfb server for the display tests that change what every other
// client of the display would see (its resolution, its root window): the
// shared fixture displays stay untouched. The server picks a free display
// number itself and is stopped by the destructor.
#pragma once

#include <string>
#include <sys/types.h>

namespace telvo::capture::testing {

class PrivateXvfb {
public:
  // A 1920x1080 screen of `depth` bits with a black root window.
  explicit PrivateXvfb(int depth = 24);
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // Stops the server now (the destructor does nothing more).
  void stop();
  // Starts a stopped server again on the same display number; false when
  // it did not come up.
  bool restart();

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

private:
  // Starts Xvfb (on `number` when not empty) and waits until it accepts
  // connections; the number it serves, or empty.
  std::string start(const std::string& number);

  int depth_ = 24;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace telvo::capture::testing
