// The start-up failure box: a real dialog on the display that blocks until
// the user presses OK.
#include "client_cli/cli/entry.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace telvo::main {
namespace {

// Runs the command through the shell, so pipes and redirections work, and returns its standard
// output without trailing newlines and spaces, ready to be put into another command. A failed
// start and a command that prints nothing both give an empty string; the exit status is not looked
// at.
std::string command_output(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(CliMessageBox, BlocksUntilOkIsPressed) {
  telvo::testing::use_xvfb_display(0);
  // Atomic because the box thread sets it while the test thread polls it.
  std::atomic<bool> returned{false};
  std::thread box([&] {
    show_message_box("Telvo Box Caption", "Something failed.\n\nDetails.");
    returned = true;
  });

  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The anchors demand the exact caption as window title, and head keeps a single window id. An
    // empty result means another round, up to 100 of them with 100 ms between.
    window = command_output("xdotool search --name '^Telvo Box Caption$' 2>/dev/null | head -n1");
  }
  ASSERT_FALSE(window.empty()) << "no dialog titled with the caption appeared";
  // Gives a box that does not block time to return and set the flag before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the box returned before OK was pressed";

  for (int i = 0; i < 50 && !returned; ++i) {
    // Presses Return in rounds 0, 10, 20, 30 and 40, about once a second, in case an earlier key
    // press was not taken.
    if (i % 10 == 0) {
      std::system(("xdotool windowfocus --sync " + window + " key Return >/dev/null 2>&1").c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(returned) << "OK did not close the box";
  if (!returned) {
    box.detach();  // the dialog still blocks its thread; end the test program with it
    // Ends the process without running destructors or leaving this frame, since the detached
    // thread still holds a reference to `returned`.
    std::_Exit(1);
  }
  box.join();
}

}  // namespace
}  // namespace telvo::main
