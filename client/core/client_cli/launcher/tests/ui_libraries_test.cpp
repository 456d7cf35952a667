#include "client_cli/launcher/linux/ui_libraries.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace telvo::ui_libraries {
namespace {

bool mapped(const char* library) {
  return testing::read_file("/proc/self/maps").find(library) != std::string::npos;
}

TEST(UiLibraries, WebKitLoadsWithEveryFunctionTheWindowCalls) {
  auto calls = webkit();
  ASSERT_TRUE(calls) << calls.error().chain_text();
#define TELVO_EXPECT_ENTRY(name) EXPECT_NE((*calls)->name, nullptr) << #name;
  TELVO_WEBKIT_CALLS(TELVO_EXPECT_ENTRY)
#undef TELVO_EXPECT_ENTRY
  EXPECT_TRUE(mapped("libwebkit2gtk-4.1.so"));
  // The entries are the library's own functions: the web view's type is a
  // widget, and the JavaScript engine came along with WebKit.
  EXPECT_TRUE(g_type_is_a((*calls)->webkit_web_view_get_type(), GTK_TYPE_WIDGET));
  EXPECT_STREQ(g_type_name((*calls)->webkit_web_view_get_type()), "WebKitWebView");
  EXPECT_TRUE(mapped("libjavascriptcoregtk-4.1.so"));

  auto again = webkit();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *calls);
}

TEST(UiLibraries, TheIndicatorLibraryLoadsWithEveryFunctionTheTrayCalls) {
  auto calls = indicator();
  ASSERT_TRUE(calls) << calls.error().chain_text();
#define TELVO_EXPECT_ENTRY(name) EXPECT_NE((*calls)->name, nullptr) << #name;
  TELVO_INDICATOR_CALLS(TELVO_EXPECT_ENTRY)
#undef TELVO_EXPECT_ENTRY
  EXPECT_TRUE(mapped("libayatana-appindicator3.so"));
  EXPECT_STREQ(g_type_name((*calls)->app_indicator_get_type()), "AppIndicator");
  EXPECT_EQ(*indicator(), *calls);
}

}  // namespace
}  // namespace telvo::ui_libraries
