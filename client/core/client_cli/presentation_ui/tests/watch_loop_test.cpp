/*
 * Drives WatchLoop by hand with ticks, keys, page messages and state events, against a fake
 * surface that records what the loop asks for and a clock that moves only when a test advances it.
 * The fixture shares its media and state objects with the session, so a test changes the session
 * by writing to them and then ticks the loop to let it notice. Results are read back from the
 * surface, the playout, the media and the lines given to the write callback.
 */
#include "client_cli/presentation_ui/watch_loop.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace telvo::presentation_ui {
namespace {

namespace watch = presentation::watch;
using namespace std::chrono_literals;

// Scripts, titles, paints and revealed files pile up in call order, so a needless repeat shows as
// a longer vector; bounds, visibility and full screen keep just the last value.
struct FakeSurface : WatchSurface {
  std::pair<std::uint32_t, std::uint32_t> size{1280, 760};
  // Well below the toolbar strip, so the pointer doesn't reveal the toolbar unless a test moves
  // it.
  std::pair<std::int32_t, std::int32_t> pointer{640, 400};
  std::vector<std::pair<Role, std::string>> scripts;
  std::vector<std::string> titles, paints;
  std::vector<std::filesystem::path> revealed;
  StageRect toolbar_bounds, panel_bounds;
  bool toolbar_visible = false, panel_visible = false, full = false;
  int focused = 0;

  // With scale 1 and the client area at the screen's origin, screen and client coordinates are the
  // same numbers.
  double scale() override { return 1; }
  std::pair<std::uint32_t, std::uint32_t> client_size() override { return size; }
  std::pair<std::int32_t, std::int32_t> client_origin() override { return {0, 0}; }
  std::pair<std::int32_t, std::int32_t> cursor() override { return pointer; }
  bool minimized() override { return false; }
  void place_view(Role role, const StageRect& b, bool visible) override {
    (role == Role::Toolbar ? toolbar_bounds : panel_bounds) = b;
    (role == Role::Toolbar ? toolbar_visible : panel_visible) = visible;
  }
  void run_script(Role role, const std::string& s) override { scripts.emplace_back(role, s); }
  void focus_chat() override { ++focused; }
  void set_title(const std::string& t) override { titles.push_back(t); }
  void set_fullscreen(bool on) override { full = on; }
  void paint(const std::string& text) override { paints.push_back(text); }
  void reveal_file(const std::filesystem::path& p) override { revealed.push_back(p); }
};

class WatchLoopTest : public ::testing::Test {
protected:
  WatchLoopTest() {
    media = std::make_shared<watch::WatchMedia>();
    state = std::make_shared<watch::WatchState>();
    state->data.state = "watching";
    state->data.title = "Review";
    state->data.presenter_name = "Ann";
    session = std::make_unique<watch::WatchHandle>(media, state, [this] { return now; });
    // Points into *session and is valid only as long as that lives.
    playout = &session->playout;
  }
  WatchLoop::Options options() {
    WatchLoop::Options o;
    o.now = [this] { return now; };
    o.wall = [] { return std::chrono::sys_seconds(std::chrono::seconds(1767225600)); };  // 2026-01-01
    o.write = [this](std::string_view line) {
      lines.emplace_back(line);
      return writable;
    };
    return o;
  }
  void page(WatchLoop& loop, const std::string& text) { loop.event(PageEvent{Role::Toolbar, text}); }

  // The session's clock and the loop's options both read this member through this, so advancing it
  // moves both together.
  LoopClock::time_point now{std::chrono::seconds(1000)};
  std::shared_ptr<watch::WatchMedia> media;
  std::shared_ptr<watch::WatchState> state;
  std::unique_ptr<watch::WatchHandle> session;
  watch::Playout* playout = nullptr;
  FakeSurface surface;
  std::vector<std::string> lines;
  bool writable = true;
};

TEST_F(WatchLoopTest, FirstTickLaysOutTitlesPushesAndPaintsTheWaitingText) {
  WatchLoop loop(surface, *session, options());
  loop.tick();
  EXPECT_EQ(surface.titles, (std::vector<std::string>{"Review \u2014 Ann \u00b7 OVRA Telvo"}));
  ASSERT_EQ(surface.scripts.size(), 2u);
  EXPECT_NE(surface.scripts[0].second.find(R"(\"canRecord\":false)"), std::string::npos);
  EXPECT_EQ(surface.paints, (std::vector<std::string>{"Waiting for the presenter's screen\u2026"}));
  // The panel keeps 10 pixels from the right and bottom edges of the 1280 x 760 client area: 1280
  // - 10 - 360 = 910 and 760 - 10 - 70 = 680.
  EXPECT_EQ(surface.panel_bounds, (StageRect{910, 70, 360, 680}));
  EXPECT_FALSE(surface.toolbar_visible);
  // Nothing changed: no push, no paint.
  loop.tick();
  EXPECT_EQ(surface.scripts.size(), 2u);
  EXPECT_EQ(surface.paints.size(), 1u);
}

TEST_F(WatchLoopTest, KeysAndVolume) {
  WatchLoop loop(surface, *session, options());
  playout->set_volume(5);
  loop.key(WatchKey::Down);
  // Down from 5 stops at 0 instead of wrapping the unsigned volume, and reaching 0 by key does not
  // count as muting.
  EXPECT_EQ(playout->volume(), 0u);
  EXPECT_FALSE(playout->is_sound_muted());
  playout->set_sound_muted(true);
  loop.key(WatchKey::Up);
  EXPECT_EQ(playout->volume(), 10u);
  EXPECT_FALSE(playout->is_sound_muted());
  loop.key(WatchKey::M);
  EXPECT_TRUE(playout->is_sound_muted());
  // The M key has already muted the sound, so this shows that a slider at 0 leaves it muted, while
  // the 70 below unmutes it.
  page(loop, R"({"local":"volume","volume":0})");
  EXPECT_TRUE(playout->is_sound_muted());
  page(loop, R"({"local":"volume","volume":70})");
  EXPECT_EQ(playout->volume(), 70u);
  EXPECT_FALSE(playout->is_sound_muted());
  // Escape only leaves full screen; it must not switch it on as F11 does.
  loop.key(WatchKey::Escape);
  EXPECT_FALSE(surface.full);
  loop.key(WatchKey::F11);
  EXPECT_TRUE(surface.full);
  loop.key(WatchKey::Escape);
  EXPECT_FALSE(surface.full);
  EXPECT_NE(surface.scripts.back().second.find(R"(\"volume\":70)"), std::string::npos);
}

TEST_F(WatchLoopTest, ANewChatLineRevealsTheToolbarOnlyWhileThePanelIsClosed) {
  WatchLoop loop(surface, *session, options());
  loop.tick();
  const nlohmann::json one = {{"watching", {{"chat", nlohmann::json::array({1})}}}};
  // Holds the first state's line and one more, so each event brings exactly one new chat line.
  const nlohmann::json two = {{"watching", {{"chat", nlohmann::json::array({1, 2})}}}};
  loop.event(AppStateEvent{one});
  EXPECT_TRUE(surface.toolbar_visible);
  // This lets the reveal run out, but the next tick only begins the collapse, so hiding takes a
  // second tick more than 600 ms later.
  now += 4001ms;
  loop.tick();  // the collapse timer starts
  now += 601ms;
  loop.tick();
  EXPECT_FALSE(surface.toolbar_visible);
  page(loop, R"({"local":"panel","panel":"chat"})");
  EXPECT_EQ(surface.focused, 1);
  EXPECT_TRUE(surface.panel_visible);
  loop.event(AppStateEvent{two});
  EXPECT_FALSE(surface.toolbar_visible);
}

TEST_F(WatchLoopTest, PointerOverTheStripRevealsAndLeavingCollapsesAfter600ms) {
  WatchLoop loop(surface, *session, options());
  surface.pointer = {640, 30};
  loop.tick();
  EXPECT_TRUE(surface.toolbar_visible);
  // The toolbar is 60 pixels high, so with the margin the strip covers y up to 71 and ends before
  // 72.
  surface.pointer = {640, 71};  // within the strip's 12-pixel margin while expanded
  loop.tick();
  now += 700ms;
  loop.tick();
  EXPECT_TRUE(surface.toolbar_visible);
  surface.pointer = {640, 72};  // outside it
  loop.tick();
  // The tick before this one started the timer. At exactly 600 ms the toolbar still shows; it
  // hides only once more than 600 ms have passed.
  now += 600ms;
  loop.tick();
  EXPECT_TRUE(surface.toolbar_visible);
  now += 1ms;
  loop.tick();
  EXPECT_FALSE(surface.toolbar_visible);
  // Not watching: always shown.
  state->data.state = "waiting";
  // The pointer is still outside the strip, so the changed state alone brings the toolbar back.
  loop.tick();
  EXPECT_TRUE(surface.toolbar_visible);
}

TEST_F(WatchLoopTest, RecordingNeedsAFolderAndStopsWhenRunning) {
  {
    // These options set no record_dir, so the record message must leave no pending path.
    WatchLoop loop(surface, *session, options());
    page(loop, R"({"local":"record"})");
    std::lock_guard lock(media->pending_mutex);
    EXPECT_FALSE(media->pending_path.has_value());
  }
  testing::TempDir dir;
  const auto folder = dir.path();
  auto o = options();
  o.record_dir = folder / "recordings" / "talks";
  WatchLoop loop(surface, *session, o);
  page(loop, R"({"local":"record"})");
  {
    // Each lock sits in its own block so that it is released before the loop is called again and
    // may need the same mutex.
    std::lock_guard lock(media->pending_mutex);
    ASSERT_TRUE(media->pending_path.has_value());
    // The time in the name comes from the fixed wall clock in options(), not from now, so the
    // whole path can be compared.
    EXPECT_EQ(*media->pending_path, folder / "recordings" / "talks" / "watched_presentation_20260101-000000Z.mp4");
  }
  // The missing folders are made this user's alone, as the launcher's are.
  for (const auto& made : {folder / "recordings", folder / "recordings" / "talks"}) {
    ASSERT_TRUE(std::filesystem::is_directory(made));
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all)
        << made;
  }
  {
    std::lock_guard lock(media->recording_mutex);
    // While the third value is true, the same record message asks for a stop instead of a new
    // path; once it is false, the next tick reveals the finished file.
    media->recording = {"/r/a.mp4", "", true, false};
  }
  loop.tick();
  page(loop, R"({"local":"record"})");
  EXPECT_TRUE(media->stop_recording.load());
  {
    std::lock_guard lock(media->recording_mutex);
    media->recording = {"/r/a.mp4", "", false, false};
  }
  loop.tick();
  EXPECT_EQ(surface.revealed, (std::vector<std::filesystem::path>{"/r/a.mp4"}));
}

TEST_F(WatchLoopTest, ForwardsWatchCommandsAndEndsWhenTheLineCannotBeWritten) {
  WatchLoop loop(surface, *session, options());
  page(loop, R"({"action":"watch_command","notes":"{\"command\":\"hand\",\"raised\":true}"})");
  // Another action, a local message and text that is not JSON write no line, and none of them ends
  // the loop.
  page(loop, R"({"action":"presentation_command","notes":"{}"})");
  page(loop, R"({"local":"size","width":40})");
  page(loop, "not json");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"action":"watch_command","event":"ui","notes":"{\"command\":\"hand\",\"raised\":true}"})"}));
  EXPECT_FALSE(loop.exit_requested());
  writable = false;
  page(loop, R"({"action":"watch_command","notes":"{}"})");
  EXPECT_TRUE(loop.exit_requested());
  // The failed line is counted too, because the callback stores it before it returns writable.
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(WatchLoopTest, ToolbarWidthFollowsThePageAndLeaveEnds) {
  WatchLoop loop(surface, *session, options());
  surface.pointer = {640, 30};
  page(loop, R"({"local":"size","width":41})");
  // Centred in the 1280-pixel client area with the half pixel dropped: (1280 - 41) / 2 = 619.5,
  // which gives 619.
  EXPECT_EQ(surface.toolbar_bounds, (StageRect{619, 0, 41, 60}));
  page(loop, R"({"local":"size","width":4000})");
  // A width beyond the client area is ignored rather than clamped, so the earlier bounds stay.
  EXPECT_EQ(surface.toolbar_bounds, (StageRect{619, 0, 41, 60}));
  page(loop, R"({"local":"leave"})");
  EXPECT_TRUE(loop.exit_requested());
}

// Each tick tells the decoder the client area, so the next pictures are
// decoded at the size the letterboxed paint gives them; an empty client
// area publishes none, and pictures keep the presentation's size.
TEST_F(WatchLoopTest, TheClientAreaIsPublishedForTheDecoderOnEveryTick) {
  WatchLoop loop(surface, *session, options());
  loop.tick();
  // Width is the limit here: 1280 * 1080 / 1920 = 720, which fits in the 760 available.
  EXPECT_EQ(watch::shown_size(*media, 1920, 1080), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  surface.size = {960, 540};
  // A resize publishes the new area by itself, without waiting for a tick.
  loop.resized();
  EXPECT_EQ(watch::shown_size(*media, 1920, 1080), (std::pair<std::uint32_t, std::uint32_t>{960, 540}));
  // Height limits an upright picture: 540 * 1080 / 1920 = 303.75, and the fraction is dropped.
  EXPECT_EQ(watch::shown_size(*media, 1080, 1920), (std::pair<std::uint32_t, std::uint32_t>{303, 540}));
  surface.size = {0, 0};
  loop.tick();
  EXPECT_EQ(watch::shown_size(*media, 1920, 1080), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
}

TEST_F(WatchLoopTest, AFinishedSessionEndsTheLoop) {
  WatchLoop loop(surface, *session, options());
  state->data.state = "ended";
  loop.tick();
  EXPECT_FALSE(loop.exit_requested());
  // The tick that first sees the ended state only starts a wait; the loop asks to exit on a tick
  // after that has passed.
  now += 4001ms;
  loop.tick();
  EXPECT_TRUE(loop.exit_requested());
}

}  // namespace
}  // namespace telvo::presentation_ui
