// The viewer's Files menu item "Open file manager…": the first choice starts
// the API and the window, the second raises it, the end of the session
// kills it. The window is this test program run again (window_child_test).
#include "client_cli/controller/controller.h"
#include "client_cli/controller/tests/support/test_host.h"
#include "client_cli/viewer/menus.h"
#include "client_cli/viewer/tests/support/fake_window.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

namespace telvo::lib {
namespace {

using namespace controller_testing;

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

SessionMessage files_granted() {
  SessionMessage m = auth_result(true);
  AuthResult* r = m.mutable_auth_result();
  r->mutable_granted_permissions()->set_allow_file_transfer(true);
  r->set_supports_file_transfer(true);
  r->set_supports_file_browser(true);
  return m;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(ViewerFileManagerItem, OpensRaisesAndEndsTheWindow) {
  telvo::testing::TempDir dir;
  const auto log = dir / "window.log";
  ::setenv("TELVO_TEST_WINDOW_LOG", log.c_str(), 1);
  ::unsetenv("TELVO_TEST_WINDOW_DEAF");
  auto window = std::make_shared<FakeWindowState>();
  SessionRun run;
  ControllerOptions options;
  options.address = run.address();
  options.window_factory = FakeViewerWindow::factory(window);
  options.transfer_config.receive_dir = dir.path();
  Script host = [](HostConn& c) -> boost::asio::awaitable<void> {
    co_await c.send(files_granted());
    co_await c.send(proto::new_session_message(key_frame(64, 32, 10)));
    while (auto m = co_await c.recv()) {
    }
  };
  common::Result<void> result = common::fail("not finished");
  std::thread session([&] { result = run.run(std::move(options), host); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(window->mutex);
    return window->presents > 0;
  }));
  {
    std::lock_guard l(window->mutex);
    window->choices.push_back(menu_id::kFileManager);
  }
  ASSERT_TRUE(eventually([&] { return count(telvo::testing::read_file(log), "line http://127.0.0.1:") == 1; }))
      << telvo::testing::read_file(log);
  {
    std::lock_guard l(window->mutex);
    window->choices.push_back(menu_id::kFileManager);
  }
  ASSERT_TRUE(eventually([&] { return count(telvo::testing::read_file(log), "line focus") == 1; }));
  const std::string text = telvo::testing::read_file(log);
  EXPECT_EQ(count(text, "pid "), 1u) << text;
  const pid_t pid = std::stoi(text.substr(text.find("pid ") + 4));
  {
    std::lock_guard l(window->mutex);
    EXPECT_TRUE(window->boxes.empty());
    window->open = false;
  }
  session.join();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  EXPECT_EQ(::kill(pid, 0), -1);
  ::unsetenv("TELVO_TEST_WINDOW_LOG");
}

}  // namespace
}  // namespace telvo::lib
