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
  // A 1920x1080x24 screen with a black root window.
  PrivateXvfb();
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // Stops the server now (the destructor does nothing more).
  void stop();

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace telvo::capture::testing
