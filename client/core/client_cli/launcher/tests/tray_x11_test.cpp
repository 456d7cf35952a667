// The tray icon module in this process against the notification-area
// double: the StatusNotifier item's exported menu follows the hosting flag
// (the first item reads "Show (available after host session)" and is
// greyed), a menu click becomes its TrayEvent, and a notification area that
// refuses the item after a restart reports IconLost.
#include "client_cli/launcher/linux/tray.h"
#include "service/status_notifier/status_notifier_double.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace telvo::launcher_tray {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Runs `query` on another thread while this one serves the item (the item
// answers on this process's main context).
template <typename F>
auto served(F query) -> decltype(query()) {
  auto result = std::async(std::launch::async, std::move(query));
  while (result.wait_for(0ms) != std::future_status::ready)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  return result.get();
}

bool serve_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && !done())
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  return done();
}

std::vector<std::string> labels(const std::optional<std::vector<testing::MenuEntry>>& menu) {
  std::vector<std::string> out;
  if (!menu) return out;
  for (const auto& e : *menu) out.push_back(e.separator ? "---" : e.label + (e.enabled ? "" : " (greyed)"));
  return out;
}

TEST(TrayIconX11, TheMenuFollowsHostingClicksBecomeEventsAndARefusingAreaLosesTheIcon) {
  ASSERT_FALSE(testing::use_xvfb_display().empty());
  testing::StatusNotifierDouble area;
  ASSERT_FALSE(area.bus_address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", area.bus_address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::TempDir dir;

  std::vector<TrayEvent> events;
  TrayIcon* tray = create_icon(dir.path(), [&](TrayEvent e) { events.push_back(e); });
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(kind(tray), TrayKind::StatusNotifier);
  ASSERT_EQ(area.items().size(), 1u);
  const std::string item = area.items()[0];

  auto menu = [&] { return served([&] { return area.menu(item); }); };
  EXPECT_THAT(labels(menu()), ElementsAre("Show OVRA Telvo", "Hide to tray", "---", "Exit OVRA Telvo"));
  set_hosting(tray, true);
  EXPECT_TRUE(serve_until([&] { return labels(menu()).front() == "Show (available after host session) (greyed)"; }))
      << ::testing::PrintToString(labels(menu()));
  set_hosting(tray, false);
  EXPECT_TRUE(serve_until([&] { return labels(menu()).front() == "Show OVRA Telvo"; }));

  auto entries = menu();
  ASSERT_TRUE(entries);
  ASSERT_TRUE(served([&] { return area.click(item, (*entries)[1].id); }));
  ASSERT_TRUE(served([&] { return area.click(item, (*entries)[0].id); }));
  EXPECT_TRUE(serve_until([&] { return events.size() >= 2; }));
  EXPECT_THAT(events, ElementsAre(TrayEvent::HideToTray, TrayEvent::Show));

  events.clear();
  ASSERT_TRUE(area.restart(/*refuse=*/true));
  EXPECT_TRUE(serve_until([&] { return !events.empty(); }));
  EXPECT_THAT(events, ElementsAre(TrayEvent::IconLost));
  remove_icon(tray);
}

}  // namespace
}  // namespace telvo::launcher_tray
