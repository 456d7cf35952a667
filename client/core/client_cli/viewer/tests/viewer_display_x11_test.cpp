// The viewer window on an X server that goes away: the process goes on and
// the window counts as closed.
#include "support/private_xvfb.h"
#include "client_cli/viewer/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace telvo::viewer_window {
namespace {

// In a process of its own: the toolkit is set up once per process, on the
// display it finds first.
void lose_the_display_under_an_open_window() {
  telvo::testing::PrivateXvfb server(24, 1280, 720);
  if (server.display().empty()) std::exit(2);
  setenv("DISPLAY", server.display().c_str(), 1);
  auto window = create_window("lost display", Size{320, 240});
  if (!window) std::exit(3);
  (*window)->pump();
  if (!(*window)->is_open()) std::exit(4);
  server.stop();
  // Pumping meets the dead connection; the window reports itself closed.
  for (int i = 0; i < 100 && (*window)->is_open(); ++i) (*window)->pump();
  std::exit((*window)->is_open() ? 5 : 0);
}

TEST(ViewerDisplay, LostXServerClosesTheWindowAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lose_the_display_under_an_open_window(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace telvo::viewer_window
