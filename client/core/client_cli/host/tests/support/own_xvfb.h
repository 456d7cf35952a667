// An Xvfb server of one Host test, which the test may stop and start again
// on the same display number (the Host then has to find its display again).
// The server picks a free number itself at the first start.
#pragma once

#include <sys/types.h>

#include <string>

namespace telvo::lib::testing {

class OwnXvfb {
public:
  OwnXvfb();
  ~OwnXvfb();
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  void stop();
  // Starts the stopped server again on its number; false when it did not
  // come up.
  bool restart();

private:
  std::string start(const std::string& number);

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace telvo::lib::testing
