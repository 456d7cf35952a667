// A private Xvfb server for tests that change what every other client of a
// display would see (its resolution, its root window) or that stop the
// server under a program: the shared fixture displays stay untouched. The
// server picks a free display number itself (-displayfd) and is stopped by
// the destructor; restart() brings it back on the same number.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace telvo::testing {

class PrivateXvfb {
public:
  // A `width` x `height` screen of `depth` bits with a black root window,
  // with the RANDR, MIT-SHM and XTEST extensions.
  explicit PrivateXvfb(int depth = 24, int width = 1920, int height = 1080);
  // The same with more arguments for the server (e.g. "-extension",
  // "DAMAGE" for a server without damage reports).
  PrivateXvfb(int depth, int width, int height, std::vector<std::string> extra_arguments);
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

  std::string screen_;
  std::vector<std::string> extra_;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace telvo::testing
