// The program itself loads neither the web view nor the StatusNotifier
// library when it starts; only the launcher's window opens them.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace telvo {
namespace {

TEST(UiLibrariesAtStart, TheProgramStartsWithoutWebKitOrTheIndicatorLibrary) {
  // The dynamic loader's list of what the program loads when it starts.
  const std::string loaded = testing::run_command("LD_TRACE_LOADED_OBJECTS=1 '" TELVO_CLI_PATH "' 2>&1");
  ASSERT_NE(loaded.find("libgtk-3.so"), std::string::npos) << loaded;
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libayatana-appindicator"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " is loaded at start:\n" << loaded;
}

}  // namespace
}  // namespace telvo
