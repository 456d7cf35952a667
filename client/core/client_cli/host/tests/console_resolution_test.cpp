#include "client_cli/host/console_resolution.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace telvo::lib {
namespace {

using Kind = capture::ResolutionOutcome::Kind;
using Outcome = capture::ResolutionOutcome;

class FakeDisplay : public ConsoleDisplay {
public:
  bool remote = false;
  bool usable = true;
  bool moved = false;
  bool restore_ok = true;
  std::deque<Outcome> outcomes;  // next results of set_display_resolution
  std::vector<Size> requests;
  int restores = 0;

  bool is_remote_session() override { return remote; }
  bool default_desktop_usable() override { return usable; }
  bool is_moved_console_session() override { return moved; }
  Outcome set_display_resolution(std::uint32_t w, std::uint32_t h) override {
    requests.emplace_back(w, h);
    if (outcomes.empty()) return {Kind::Changed, w, h, 0};
    auto o = outcomes.front();
    outcomes.pop_front();
    return o;
  }
  bool restore_display_mode() override {
    ++restores;
    return restore_ok;
  }
  std::string describe_display_modes() override { return "3 modes: 1920x1080 1600x900 1280x720"; }
};

struct Fixture {
  std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
  std::vector<std::string> log;
  std::unique_ptr<ConsoleResolution> make() {
    return std::make_unique<ConsoleResolution>(display, [this](const std::string& l) { log.push_back(l); });
  }
};

TEST(ConsoleResolutionTest, ControllerSizeBounds) {
  struct Case {
    std::uint32_t w, h;
    bool accepted;
  };
  for (Case c : {Case{319, 1000, false}, Case{1024, 16385, false}, Case{320, 240, true}, Case{16384, 16384, true},
                 Case{1920, 239, false}}) {
    Fixture f;
    auto cr = f.make();
    cr->note_controller_size(c.w, c.h);
    EXPECT_EQ(cr->controller_size().has_value(), c.accepted) << c.w << "x" << c.h;
    EXPECT_EQ(f.log.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_EQ(f.log[0], "Controller display size " + std::to_string(c.w) + "x" + std::to_string(c.h));
    }
    EXPECT_TRUE(f.display->requests.empty()) << "disarmed: sizes are only remembered";
  }
}

TEST(ConsoleResolutionTest, RemoteSizeIsTheFallbackAfterTheMove) {
  Fixture f;
  auto cr = f.make();
  f.display->remote = true;
  EXPECT_TRUE(cr->note_remote_size(1600, 900));
  f.display->remote = false;
  EXPECT_FALSE(cr->note_remote_size(1920, 1080)) << "outside Remote Desktop nothing is noted";
  EXPECT_TRUE(cr->enter_console_mode());
  ASSERT_EQ(f.display->requests.size(), 1u);
  EXPECT_EQ(f.display->requests[0], Size(1600, 900));
  EXPECT_EQ(f.log.back(), "Console resolution changed to 1600x900 (target 1600x900)");
  EXPECT_TRUE(cr->changed());

  // A Controller size that arrives while armed is applied at once.
  cr->note_controller_size(1280, 720);
  ASSERT_EQ(f.display->requests.size(), 2u);
  EXPECT_EQ(f.display->requests[1], Size(1280, 720));
}

TEST(ConsoleResolutionTest, ControllerSizeWinsOverRemoteSize) {
  Fixture f;
  auto cr = f.make();
  f.display->remote = true;
  cr->note_remote_size(1600, 900);
  f.display->remote = false;
  cr->note_controller_size(1366, 768);
  f.display->outcomes.push_back({Kind::Changed, 1280, 720, 0});
  EXPECT_TRUE(cr->enter_console_mode());
  EXPECT_EQ(f.display->requests.at(0), Size(1366, 768));
  EXPECT_EQ(f.log.back(), "Console resolution changed to 1280x720 (target 1366x768)");
}

TEST(ConsoleResolutionTest, UnknownSizeThenFirstControllerSize) {
  Fixture f;
  auto cr = f.make();
  EXPECT_FALSE(cr->enter_console_mode());
  EXPECT_EQ(f.log.back(), "Console resolution: controller display size not yet known");
  EXPECT_TRUE(cr->armed());
  cr->note_controller_size(1920, 1080);
  EXPECT_EQ(f.display->requests.size(), 1u);
  EXPECT_FALSE(cr->pending().has_value());
}

TEST(ConsoleResolutionTest, RefusedTenTimesThenGivenUp) {
  Fixture f;
  f.display->moved = true;
  auto cr = f.make();
  ASSERT_TRUE(cr->armed()) << "a process moved to the console earlier starts armed";
  for (int i = 0; i < 12; ++i) f.display->outcomes.push_back({Kind::Failed, 1920, 1080, -2});
  cr->note_controller_size(1920, 1080);
  for (int i = 0; i < 15; ++i) cr->apply_pending();
  ASSERT_EQ(f.display->requests.size(), 10u);
  std::vector<std::string> refusals;
  for (const auto& l : f.log) {
    if (l.find("refused") != std::string::npos) refusals.push_back(l);
  }
  ASSERT_EQ(refusals.size(), 10u);
  EXPECT_EQ(refusals.front(), "Console resolution change to 1920x1080 refused (code -2, attempt 1)");
  EXPECT_EQ(refusals.back(), "Console resolution change to 1920x1080 refused (code -2, attempt 10)");
  EXPECT_FALSE(cr->pending().has_value());
}

TEST(ConsoleResolutionTest, LockedDesktopKeepsPendingWithoutCounting) {
  Fixture f;
  auto cr = f.make();
  cr->note_controller_size(1920, 1080);
  f.display->usable = false;
  EXPECT_FALSE(cr->enter_console_mode());
  EXPECT_FALSE(cr->apply_pending());
  EXPECT_EQ(cr->attempts(), 0u);
  EXPECT_TRUE(cr->pending().has_value());
  f.display->usable = true;
  EXPECT_TRUE(cr->apply_pending());
  EXPECT_EQ(cr->attempts(), 1u);
}

TEST(ConsoleResolutionTest, AlreadySetAndNoModeAreNeverRestored) {
  for (Kind kind : {Kind::AlreadySet, Kind::NoMode}) {
    Fixture f;
    {
      auto cr = f.make();
      cr->note_controller_size(1280, 720);
      f.display->outcomes.push_back({kind, 1280, 720, 0});
      EXPECT_FALSE(cr->enter_console_mode());
      EXPECT_FALSE(cr->pending().has_value());
      cr->restore();
    }
    EXPECT_EQ(f.display->restores, 0);
    if (kind == Kind::AlreadySet) {
      EXPECT_EQ(f.log.back(),
                "Console resolution already 1280x720, the closest supported mode to 1280x720 "
                "(3 modes: 1920x1080 1600x900 1280x720)");
    } else {
      EXPECT_EQ(f.log.back(), "Console resolution: the display reports no selectable modes");
    }
  }
}

TEST(ConsoleResolutionTest, RestoreOnceAndOnEveryWayOut) {
  {
    Fixture f;
    auto cr = f.make();
    cr->note_controller_size(1280, 720);
    cr->enter_console_mode();
    cr->restore();
    cr->restore();
    EXPECT_EQ(f.display->restores, 1);
    EXPECT_EQ(f.log.back(), "Console resolution restored after the viewer disconnected");
  }
  {
    // A session dropped without its orderly end still restores the mode.
    Fixture f;
    f.display->restore_ok = false;
    {
      auto cr = f.make();
      cr->note_controller_size(1280, 720);
      cr->enter_console_mode();
    }
    EXPECT_EQ(f.display->restores, 1);
    EXPECT_EQ(f.log.back(), "Console resolution could not be restored; an RDP reconnect or restart restores it");
  }
}

}  // namespace
}  // namespace telvo::lib
