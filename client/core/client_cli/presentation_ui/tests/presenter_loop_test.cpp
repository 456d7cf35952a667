/*
 * Drives PresenterLoop through page messages, ticks and close requests, with fakes in place of the
 * windows and the recorder. The loop reads the shared flags and the fakes' state, and its calls
 * pile up in the fakes' vectors, where the tests compare them. Time comes from the fixture's own
 * clock, so intervals are exact and nothing sleeps. A test that needs a loop without a broadcast
 * clears the shared flag before building it, and sets it again once that loop's checks are done.
 */
#include "client_cli/presentation_ui/presenter_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvo::presentation_ui {
namespace {

using namespace std::chrono_literals;

// Logs what the loop asks for and answers with whatever status the test has put in now.
struct FakeRecorder : RecorderControl {
  std::vector<std::pair<int, bool>> controls;
  std::vector<std::filesystem::path> files;
  bool stopping = false;
  int stops = 0;
  std::optional<std::string> refuse;  // start_file fails with this text
  presentation::recorder::RecorderStatus now;
  std::vector<std::string> reads;  // "carry" and "status", in order
  void carry() override { reads.emplace_back("carry"); }
  presentation::recorder::RecorderStatus status() override {
    reads.emplace_back("status");
    return now;
  }
  void control(int code, bool value) override {
    controls.emplace_back(code, value);
    // Code 2 is the stop request. It only raises the flag that is_stopping reports; the final
    // status comes from the separate stop call.
    if (code == 2) stopping = true;
  }
  bool is_stopping() override { return stopping; }
  presentation::recorder::RecorderStatus stop() override {
    ++stops;
    // Works on a copy, so now keeps its state and only the returned status says stopped.
    auto s = now;
    s.state = "stopped";
    return s;
  }
  common::Result<void> start_file(const std::filesystem::path& p) override {
    // Logged before the refusal, so a failed attempt counts as an entry too.
    files.push_back(p);
    if (refuse) return common::fail(*refuse);
    return {};
  }
};

struct FakeSurface : PresenterSurface {
  // Already where a collapsed bar belongs on the 1920-pixel monitor: (1920 - 320) / 2 = 800.
  StageRect bar{800, 0, 320, 34};
  // Far below the toolbar, so a tick does not expand it until a test moves the pointer.
  std::pair<std::int32_t, std::int32_t> pointer{10, 900};
  std::vector<std::pair<StageRect, StageRect>> frames;
  std::vector<std::pair<Role, std::string>> scripts;
  std::vector<Role> topmost;
  bool panel = false, hidden = false;
  int chat_focus = 0;
  // Neither the toolbar (1) nor the panel (2), so it stands for another program's window.
  WindowHandle front = 77;
  std::vector<WindowHandle> fronted;

  StageRect toolbar_rect() override { return bar; }
  // At scale 1 the widths a page sends equal the physical pixels in the expected frames.
  double toolbar_scale() override { return 1; }
  void set_toolbar(const StageRect& window, const StageRect& view) override {
    frames.emplace_back(window, view);
    // Later toolbar_rect calls answer with the new frame, as a real window would after being
    // moved.
    bar = window;
  }
  bool panel_visible() override { return panel; }
  void show_panel(bool focus) override {
    panel = true;
    // Adds 1 only when the chat is to get the focus.
    chat_focus += focus;
  }
  void hide_panel() override { panel = false; }
  void hide_all() override { hidden = true; }
  void make_topmost(Role r) override { topmost.push_back(r); }
  void run_script(Role r, const std::string& s) override { scripts.emplace_back(r, s); }
  std::pair<std::int32_t, std::int32_t> cursor() override { return pointer; }
  WindowHandle foreground() override { return front; }
  void bring_to_front(WindowHandle w) override { fronted.push_back(w); }
  WindowHandle window(Role r) override { return r == Role::Toolbar ? 1 : 2; }
};

class PresenterLoopTest : public ::testing::Test {
protected:
  PresenterLoopTest() {
    shared.screen = {0, 0, 1920, 1080};
    shared.broadcast = true;
    shared.recorder = &recorder;
    shared.tool = &tool;
    shared.clear = &clear;
    shared.ended = &ended;
    shared.camera_visible = &camera;
    shared.pending = &pending;
  }
  PresenterLoop::Options options() {
    PresenterLoop::Options o;
    // Read through this at each call, so adding to now moves the loop's time at once.
    o.now = [this] { return now; };
    o.write = [this](std::string_view line) {
      lines.emplace_back(line);
      // A test clears writable to act as a launcher that no longer takes lines.
      return writable;
    };
    return o;
  }
  void page(PresenterLoop& loop, const std::string& text, Role role = Role::Toolbar) {
    loop.event(PageEvent{role, text});
  }

  LoopClock::time_point now{std::chrono::seconds(500)};
  FakeRecorder recorder;
  FakeSurface surface;
  std::atomic<std::uint8_t> tool{0};
  std::atomic<bool> clear{false}, ended{false}, camera{true};
  // The folder and the fixed name part together give /rec/presentation_1.mp4, the path the
  // recording tests expect.
  presentation::PendingRecording pending{"/rec", [] { return std::string("1"); }};
  PresenterShared shared;
  std::vector<std::string> lines;
  bool writable = true;
};

TEST_F(PresenterLoopTest, SizesTheCollapsedToolbarAndTakesThePagesWidthWithinLimits) {
  PresenterLoop loop(surface, shared, options());
  loop.tick();
  // The first tick sends a frame even though the fake bar already has this rectangle. The view is
  // relative to the window, so it starts at 0, 0.
  ASSERT_EQ(surface.frames.size(), 1u);
  EXPECT_EQ(surface.frames[0].first, (StageRect{800, 0, 320, 34}));
  EXPECT_EQ(surface.frames[0].second, (StageRect{0, 0, 320, 34}));
  // Widths of 40 and 4000 are refused rather than clamped, and a size from the panel page does not
  // touch the toolbar, so no frame follows.
  page(loop, R"({"local":"size","width":40})");
  page(loop, R"({"local":"size","width":4000})");
  page(loop, R"({"local":"size","width":300})", Role::Panel);
  EXPECT_EQ(surface.frames.size(), 1u);
  page(loop, R"({"local":"size","width":41})");
  // 41 is the first width accepted. Centred, (1920 - 41) / 2 = 939.5, which is cut to 939.
  EXPECT_EQ(surface.frames.back().first, (StageRect{939, 0, 41, 34}));
  // A monitor narrower than the setting: as wide as the monitor, from its left edge.
  shared.screen = {-300, 0, 300, 600};
  page(loop, R"({"local":"size","width":812.5})");
  EXPECT_EQ(surface.frames.back().first, (StageRect{-300, 0, 300, 34}));
}

TEST_F(PresenterLoopTest, ExpandsUnderThePointerAndCollapsesALittleAfter600ms) {
  PresenterLoop loop(surface, shared, options());
  loop.tick();
  surface.pointer = {850, 35};  // within the 2-pixel margin of the pill
  loop.tick();
  EXPECT_TRUE(loop.expanded());
  // Expanded, the bar is centred again at (1920 - 900) / 2 = 510 and grows from 34 to 64 pixels
  // high.
  EXPECT_EQ(surface.frames.back().first, (StageRect{510, 0, 900, 64}));
  EXPECT_EQ(surface.topmost, (std::vector<Role>{Role::Toolbar}));
  surface.pointer = {850, 200};
  surface.front = 1;  // the toolbar took the focus meanwhile
  loop.tick();
  // The tick before saw the pointer outside and began the wait. Exactly 600 ms is not enough to
  // collapse; the 601 ms further down are.
  now += 600ms;
  loop.tick();
  EXPECT_TRUE(loop.expanded());
  surface.pointer = {850, 70};  // back within 600 ms
  loop.tick();
  surface.pointer = {850, 200};
  loop.tick();
  now += 601ms;
  loop.tick();
  EXPECT_FALSE(loop.expanded());
  // The window that was in front at the expansion gets the focus back, as the toolbar itself held
  // it at the collapse.
  EXPECT_EQ(surface.fronted, (std::vector<WindowHandle>{77}));
  EXPECT_EQ(surface.frames.back().first, (StageRect{800, 0, 320, 34}));
  // A pinned toolbar stays expanded wherever the pointer is.
  page(loop, R"({"local":"pin","pinned":true})");
  EXPECT_TRUE(loop.expanded());
}

TEST_F(PresenterLoopTest, LocalSwitchesReachTheRecorderAndTheOverlay) {
  PresenterLoop loop(surface, shared, options());
  // These messages carry no value, so the loop keeps the switch itself: the first pause sends code
  // 0 and the second sends code 1, resume.
  page(loop, R"({"local":"pause"})");
  page(loop, R"({"local":"pause"})");
  page(loop, R"({"local":"mic"})");
  page(loop, R"({"local":"sound"})");
  EXPECT_EQ(recorder.controls, (std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {4, true}, {3, true}}));
  page(loop, R"({"local":"tool","tool":7})");
  // A tool above the range is clamped to 3, and a message without a tool selects 0.
  EXPECT_EQ(tool.load(), 3);
  page(loop, R"({"local":"tool"})");
  EXPECT_EQ(tool.load(), 0);
  page(loop, R"({"local":"clear"})");
  EXPECT_TRUE(clear.load());
  page(loop, R"({"local":"camera"})");
  EXPECT_FALSE(camera.load());
  // The pushed state is JSON inside a string literal, hence the backslashes before the quotes in
  // the search text.
  EXPECT_NE(surface.scripts.back().second.find(R"(\"camera\":false)"), std::string::npos);
  EXPECT_NE(surface.scripts.back().second.find(R"(\"paused\":false)"), std::string::npos);
}

TEST_F(PresenterLoopTest, ThePanelOpensForABroadcastOnlyAndItsCloseHidesIt) {
  {
    shared.broadcast = false;
    PresenterLoop loop(surface, shared, options());
    // Without a broadcast the message is ignored and the panel stays closed.
    page(loop, R"({"local":"panel","panel":"people"})");
    EXPECT_FALSE(surface.panel);
    shared.broadcast = true;
  }
  PresenterLoop loop(surface, shared, options());
  page(loop, R"({"local":"panel","panel":"chat"})");
  EXPECT_TRUE(surface.panel);
  EXPECT_EQ(surface.chat_focus, 1);
  EXPECT_EQ(loop.panel(), "chat");
  // Panel names are case-sensitive. An unknown one counts as no panel, so the open panel is hidden
  // and its name cleared.
  page(loop, R"({"local":"panel","panel":"People"})");
  EXPECT_FALSE(surface.panel);
  EXPECT_EQ(loop.panel(), "");
  page(loop, R"({"local":"panel","panel":"people"})");
  // A close request for the toolbar leaves the panel open and does not end the loop either.
  loop.close_requested(Role::Toolbar);
  EXPECT_TRUE(surface.panel);
  loop.close_requested(Role::Panel);
  EXPECT_FALSE(surface.panel);
  EXPECT_FALSE(loop.exit_requested());
}

TEST_F(PresenterLoopTest, ASecondRecordRequestStartsNoSecondFile) {
  PresenterLoop loop(surface, shared, options());
  // No tick runs in this test: a record message from the page starts the file by itself.
  page(loop, R"({"local":"record"})");
  page(loop, R"({"local":"record"})");
  EXPECT_EQ(recorder.files, (std::vector<std::filesystem::path>{"/rec/presentation_1.mp4"}));
  const auto outcome = pending.take();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<presentation::PendingRecording::Started>(*outcome).path, "/rec/presentation_1.mp4");
}

// The launcher's "record" line raises the child's request; the loop starts
// the file at its next status refresh and the reporter can take the outcome
// at once.
TEST_F(PresenterLoopTest, ARecordRequestStartsTheFileAtTheNextRefreshAndHandsTheOutcomeOver) {
  PresenterLoop loop(surface, shared, options());
  // Uses up the forced first refresh, so the next one is due only a full kStatusEvery later.
  loop.tick();
  pending.start_requested.store(true);  // what the command reader does
  loop.tick();                          // no refresh is due yet
  EXPECT_TRUE(recorder.files.empty());
  EXPECT_FALSE(pending.take());
  now += kStatusEvery;
  loop.tick();
  EXPECT_EQ(recorder.files, (std::vector<std::filesystem::path>{"/rec/presentation_1.mp4"}));
  EXPECT_FALSE(pending.start_requested.load());
  const auto outcome = pending.take();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<presentation::PendingRecording::Started>(*outcome));
  EXPECT_EQ(std::get<presentation::PendingRecording::Started>(*outcome).path, "/rec/presentation_1.mp4");
}

TEST_F(PresenterLoopTest, ARecordingThatCannotStartHandsItsFailureOverAndMayBeAskedAgain) {
  recorder.refuse = "Disk full";
  PresenterLoop loop(surface, shared, options());
  pending.start_requested.store(true);
  // The first tick refreshes without waiting, so the clock need not move here.
  loop.tick();
  const auto outcome = pending.take();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<presentation::PendingRecording::Failed>(*outcome));
  EXPECT_EQ(std::get<presentation::PendingRecording::Failed>(*outcome).text, "Disk full");
  recorder.refuse.reset();
  pending.start_requested.store(true);
  now += kStatusEvery;
  loop.tick();
  // Two entries, because the fake also logs the refused attempt. The failure did not leave the
  // loop believing that a file is being written.
  EXPECT_EQ(recorder.files.size(), 2u);
  ASSERT_TRUE(pending.take().has_value());
}

TEST_F(PresenterLoopTest, ForwardsPerModeAndStopsWhenTheLauncherIsGone) {
  const char* invite = R"({"action":"presentation_invite","notes":"123456789"})";
  {
    shared.broadcast = false;
    PresenterLoop loop(surface, shared, options());
    page(loop, invite);
    page(loop, R"({"action":"export_attendance","notes":""})");
    EXPECT_TRUE(lines.empty());
    shared.broadcast = true;
  }
  PresenterLoop loop(surface, shared, options());
  page(loop, invite);
  // An attendee's action, which presenter mode does not print.
  page(loop, R"({"action":"watch_command","notes":"{}"})");
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"action":"presentation_invite","event":"ui","notes":"123456789"})"}));
  int stopped = 0;
  // Set after the loop was built; the loop holds shared by reference and finds it when it stops.
  shared.on_stop = [&] { ++stopped; };
  writable = false;
  // The action is allowed, but its line cannot be written. The loop takes that as the end: it ends
  // the broadcast once, hides the windows and keeps the recorder's final status.
  page(loop, R"({"action":"export_attendance","notes":""})");
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(loop.exit_requested());
  EXPECT_TRUE(surface.hidden);
  EXPECT_EQ(loop.final_status()->state, "stopped");
}

TEST_F(PresenterLoopTest, TheEndedFlagStopsTheRecorderOnce) {
  PresenterLoop loop(surface, shared, options());
  loop.tick();
  ended = true;
  // A full refresh interval, so the status refresh is due in the same tick.
  now += 250ms;
  loop.tick();
  EXPECT_EQ(recorder.controls, (std::vector<std::pair<int, bool>>{{2, true}}));
  EXPECT_TRUE(loop.exit_requested());
  // A tick after the end must not stop the recorder a second time.
  loop.tick();
  EXPECT_EQ(recorder.stops, 1);
}

TEST_F(PresenterLoopTest, RefreshesEvery250msAndPushesOnlyChanges) {
  PresenterLoop loop(surface, shared, options());
  loop.tick();
  const auto pushed = surface.scripts.size();
  EXPECT_EQ(pushed, 2u);  // the toolbar, and the panel on the first push
  recorder.now.elapsed_ms = 1000;
  // One millisecond short of the interval, so the changed elapsed time goes unnoticed.
  now += 249ms;
  loop.tick();
  EXPECT_EQ(surface.scripts.size(), pushed);
  now += 1ms;
  loop.tick();
  EXPECT_EQ(surface.scripts.size(), pushed + 1);  // the hidden panel is left alone
  EXPECT_NE(surface.scripts.back().second.find(R"(\"elapsedMs\":1000)"), std::string::npos);
  now += 250ms;
  // A refresh is due again, but the status is the same, so nothing is pushed.
  loop.tick();
  EXPECT_EQ(surface.scripts.size(), pushed + 1);
}

TEST_F(PresenterLoopTest, HandsOverRightBeforeEachStatusRefreshAndOnlyThen) {
  PresenterLoop loop(surface, shared, options());
  // Building the loop already reads the status once, before any tick.
  EXPECT_EQ(recorder.reads, (std::vector<std::string>{"carry", "status"}));
  loop.tick();  // the first push is forced
  EXPECT_EQ(recorder.reads.size(), 4u);
  now += 249ms;
  loop.tick();
  EXPECT_EQ(recorder.reads.size(), 4u);
  now += 1ms;
  loop.tick();
  page(loop, R"({"local":"ready"})");  // a forced push refreshes at once
  std::vector<std::string> expected;
  // Four refreshes in all: the constructor, the first tick, the tick at 250 ms and the ready
  // message.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {"carry", "status"});
  EXPECT_EQ(recorder.reads, expected);
}

}  // namespace
}  // namespace telvo::presentation_ui
