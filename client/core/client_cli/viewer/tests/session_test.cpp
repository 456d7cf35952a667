// The viewer session loop with a scripted window against the in-process
// Host: keys and menus reach the Host in order, Disconnect and a Host that
// hangs up end the session as they should.
#include "client_cli/controller/controller.h"

#include "client_cli/controller/tests/support/test_host.h"
#include "client_cli/viewer/tests/support/fake_window.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace telvo::lib {
namespace {

using namespace controller_testing;
using keyboard_capture::KeyRecord;

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Seen {
  std::mutex mutex;
  std::vector<SessionMessage> messages;
  std::string keys() {
    std::lock_guard l(mutex);
    std::string out;
    for (const auto& m : messages) {
      if (!m.has_input_event() || !m.input_event().has_key_event()) continue;
      const auto& k = m.input_event().key_event();
      out += (out.empty() ? "" : " ") + std::string(k.state() ? "d" : "u") + std::to_string(k.key_code());
    }
    return out;
  }
};

class ViewerSessionTest : public ::testing::Test {
protected:
  ControllerOptions options() {
    ControllerOptions o;
    o.address = run_.address();
    o.window_factory = FakeViewerWindow::factory(window_);
    o.transfer_config.receive_dir = dir_;
    return o;
  }
  Script host(bool hang_up_after_frames) {
    return [this, hang_up_after_frames](HostConn& c) -> boost::asio::awaitable<void> {
      co_await c.send(auth_result(true));
      co_await c.send(proto::new_session_message(key_frame(64, 32, 10)));
      // A DisconnectSession from the Host is ignored by the viewer.
      co_await c.send(control_message(7));
      co_await c.send(proto::new_session_message(empty_delta(64, 32)));
      if (hang_up_after_frames) {
        c.close();
        co_return;
      }
      while (auto m = co_await c.recv()) {
        std::lock_guard l(seen_.mutex);
        seen_.messages.push_back(std::move(*m));
      }
    };
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path();
  std::shared_ptr<FakeWindowState> window_ = std::make_shared<FakeWindowState>();
  SessionRun run_;
  Seen seen_;
};

TEST_F(ViewerSessionTest, DisconnectReleasesHeldKeysAndSucceeds) {
  const std::string address = run_.address();
  common::Result<void> result = common::fail("not finished");
  std::thread session([&] { result = run_.run(options(), host(false)); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(window_->mutex);
    return window_->presents > 0;
  }));
  {
    std::lock_guard l(window_->mutex);
    window_->keys = {{KeyRecord::Kind::Key, true, false, 225}, {KeyRecord::Kind::Key, true, false, 4}};
  }
  ASSERT_TRUE(eventually([&] { return seen_.keys() == "d225 d4"; })) << seen_.keys();
  {
    std::lock_guard l(window_->mutex);
    window_->choices.push_back(menu_id::kDisconnect);
  }
  session.join();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  EXPECT_EQ(seen_.keys(), "d225 d4 u4 u225");
  std::lock_guard l(window_->mutex);
  EXPECT_EQ(window_->title, address);
}

TEST_F(ViewerSessionTest, ChordAndStatusRepliesFollowTheMenus) {
  common::Result<void> result = common::fail("not finished");
  std::thread session([&] { result = run_.run(options(), host(false)); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(window_->mutex);
    return window_->presents > 0;
  }));
  {
    std::lock_guard l(window_->mutex);
    window_->choices.push_back(menu_id::kAltTab);
    window_->choices.push_back(menu_id::kCtrlAltDel);  // unsupported: a box, nothing sent
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(window_->mutex);
    return !window_->boxes.empty();
  }));
  EXPECT_EQ(seen_.keys(), "d226 d43 u43 u226");
  {
    std::lock_guard l(window_->mutex);
    EXPECT_EQ(window_->boxes[0].first, "Host Ctrl+Alt+Del unavailable");
    window_->open = false;  // the user closes the window
  }
  session.join();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  std::lock_guard l(seen_.mutex);
  for (const auto& m : seen_.messages) {
    if (m.has_control_message()) {
      EXPECT_NE(m.control_message().command(), 12) << "sent Ctrl+Alt+Del";
    }
  }
}

TEST_F(ViewerSessionTest, F11TogglesFullScreenAndEscReachesTheHostOnlyOutsideIt) {
  common::Result<void> result = common::fail("not finished");
  std::thread session([&] { result = run_.run(options(), host(false)); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(window_->mutex);
    return window_->presents > 0;
  }));
  auto press = [&](std::uint32_t usage, bool repeat = false) {
    std::lock_guard l(window_->mutex);
    window_->keys.push_back({KeyRecord::Kind::Key, true, repeat, usage});
    window_->keys.push_back({KeyRecord::Kind::Key, false, false, usage});
  };
  press(41);  // Esc outside full screen goes to the Host
  ASSERT_TRUE(eventually([&] { return seen_.keys() == "d41 u41"; })) << seen_.keys();
  auto fullscreen_is = [&](bool on) {
    return eventually([&] {
      std::lock_guard l(window_->mutex);
      return window_->fullscreen == on;
    });
  };
  // A toggle drops the other keys of its step, so each press waits for the
  // one before it.
  press(68);  // F11: full screen, never sent
  ASSERT_TRUE(fullscreen_is(true));
  press(41);  // Esc in full screen: back, never sent
  ASSERT_TRUE(fullscreen_is(false));
  press(4);
  ASSERT_TRUE(eventually([&] { return seen_.keys() == "d41 u41 d4 u4"; })) << seen_.keys();
  {
    std::lock_guard l(window_->mutex);
    window_->open = false;
  }
  session.join();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
}

TEST_F(ViewerSessionTest, CtrlAltDelStatusReplyIsShownOnlyWhenItFailed) {
  common::Result<void> result = common::fail("not finished");
  std::thread session([&] {
    result = run_.run(options(), [this](HostConn& c) -> boost::asio::awaitable<void> {
      SessionMessage accepted = auth_result(true);
      accepted.mutable_auth_result()->set_supports_secure_attention(true);
      co_await c.send(accepted);
      co_await c.send(proto::new_session_message(key_frame(64, 32, 10)));
      // A console-move answer nobody asked for shows nothing.
      SessionMessage stray = control_message(17);
      stray.mutable_control_message()->set_message("stray");
      co_await c.send(stray);
      while (auto m = co_await c.recv()) {
        if (m->has_control_message() && m->control_message().command() == 12) {
          SessionMessage reply = control_message(13);
          reply.mutable_control_message()->set_message("SAS is blocked by policy");
          co_await c.send(reply);
        }
      }
    });
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(window_->mutex);
    return window_->presents > 0;
  }));
  {
    std::lock_guard l(window_->mutex);
    window_->choices.push_back(menu_id::kCtrlAltDel);
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(window_->mutex);
    return !window_->boxes.empty();
  }));
  {
    std::lock_guard l(window_->mutex);
    ASSERT_EQ(window_->boxes.size(), 1u);
    EXPECT_EQ(window_->boxes[0], (std::pair<std::string, std::string>{"Host Ctrl+Alt+Del", "SAS is blocked by policy"}));
    window_->open = false;
  }
  session.join();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
}

TEST_F(ViewerSessionTest, FilesDialogsOpenOnlyAfterTheReleasesReachedTheHost) {
  for (std::uint32_t item : {menu_id::kSendFile, menu_id::kReceiveFolder}) {
    SCOPED_TRACE(item);
    auto window = std::make_shared<FakeWindowState>();
    window_ = window;
    SessionRun run;
    Seen seen;
    std::vector<std::string> keys_at_dialog;
    window->on_dialog = [&](const std::string&) {
      // The session waits here as a real dialog would; the Host goes on
      // reading.
      eventually([&] { return seen.keys() == "d4 u4"; });
      std::lock_guard l(window->mutex);
      keys_at_dialog.push_back(seen.keys());
    };
    ControllerOptions o = options();
    o.address = run.address();
    common::Result<void> result = common::fail("not finished");
    std::thread session([&] {
      result = run.run(std::move(o), [&](HostConn& c) -> boost::asio::awaitable<void> {
        SessionMessage accepted = auth_result(true);
        accepted.mutable_auth_result()->mutable_granted_permissions()->set_allow_file_transfer(true);
        accepted.mutable_auth_result()->set_supports_file_transfer(true);
        co_await c.send(accepted);
        co_await c.send(proto::new_session_message(key_frame(64, 32, 10)));
        while (auto m = co_await c.recv()) {
          std::lock_guard l(seen.mutex);
          seen.messages.push_back(std::move(*m));
        }
      });
    });
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(window->mutex);
      return window->presents > 0;
    }));
    {
      std::lock_guard l(window->mutex);
      window->keys = {{KeyRecord::Kind::Key, true, false, 4}};
    }
    ASSERT_TRUE(eventually([&] { return seen.keys() == "d4"; })) << seen.keys();
    {
      std::lock_guard l(window->mutex);
      window->choices.push_back(item);
    }
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(window->mutex);
      return !keys_at_dialog.empty();
    }));
    {
      std::lock_guard l(window->mutex);
      window->open = false;
    }
    session.join();
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
    std::lock_guard l(window->mutex);
    EXPECT_EQ(keys_at_dialog, std::vector<std::string>{"d4 u4"});
  }
}

// A key frame of width x height in one shade, with a block in another.
VideoPacket key_frame_with_block(std::uint32_t width, std::uint32_t height, viewer_window::Rect block) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 10);
  for (std::uint32_t y = block.y; y < block.y + block.height; ++y) {
    for (std::uint32_t x = block.x; x < block.x + block.width; ++x) pixels[(y * width + x) * 4] = 200;
  }
  VideoPacket p = key_frame(width, height, 10);
  std::string data(ZSTD_compressBound(pixels.size()), '\0');
  data.resize(ZSTD_compress(data.data(), data.size(), pixels.data(), pixels.size(), 1));
  p.set_data(std::move(data));
  return p;
}

TEST_F(ViewerSessionTest, AKeyFrameOfTheSameSizeRedrawsOnlyWhatChanged) {
  common::Result<void> result = common::fail("not finished");
  std::thread session([&] {
    result = run_.run(options(), [this](HostConn& c) -> boost::asio::awaitable<void> {
      co_await c.send(auth_result(true));
      co_await c.send(proto::new_session_message(key_frame(64, 32, 10)));
      // The next frames come after the first picture was drawn, so that
      // each is drawn on its own.
      boost::asio::steady_timer nap(co_await boost::asio::this_coro::executor);
      for (int i = 0; i < 500; ++i) {
        {
          std::lock_guard l(window_->mutex);
          if (window_->presents > 0) break;
        }
        nap.expires_after(std::chrono::milliseconds(10));
        co_await nap.async_wait(boost::asio::use_awaitable);
      }
      co_await c.send(proto::new_session_message(key_frame(64, 32, 10)));  // the same picture
      co_await c.send(proto::new_session_message(key_frame_with_block(64, 32, {5, 7, 3, 2})));
      while (auto m = co_await c.recv()) {
      }
    });
  });
  const bool drawn = eventually([&] {
    std::lock_guard l(window_->mutex);
    return window_->presents >= 2;
  });
  {
    std::lock_guard l(window_->mutex);
    window_->open = false;
  }
  session.join();
  ASSERT_TRUE(drawn);
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  std::lock_guard l(window_->mutex);
  // The first picture is drawn whole (no rectangles), the unchanged key
  // frame not at all, the changed one only where it changed.
  using Rects = std::vector<viewer_window::Rect>;
  EXPECT_EQ(window_->damage, (std::vector<Rects>{Rects{}, Rects{{5, 7, 3, 2}}}));
}

TEST_F(ViewerSessionTest, HostThatHangsUpEndsWithTheInterruptedText) {
  auto result = run_.run(options(), host(true));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Remote connection closed or was interrupted");
}

}  // namespace
}  // namespace telvo::lib
