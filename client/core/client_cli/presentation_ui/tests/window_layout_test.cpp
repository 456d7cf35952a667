/*
 * Checks the layout arithmetic and the texts of the presentation windows without opening a window.
 * The geometry tests run tables of screens, scales and settings through one layout function each
 * and compare the whole result, so a changed rounding rule shows up as a wrong pixel. The other
 * tests fix the titles, the overlay text, the JSON describing local state and the moment at which
 * a recording is revealed.
 */
#include "client_cli/presentation_ui/window_layout.h"
#include "client_cli/presentation_ui/window_texts.h"

#include <gtest/gtest.h>

namespace telvo::presentation_ui {
namespace {

TEST(PresenterPlacement, FollowsTheScreenTheWorkAreaAndTheScale) {
  struct Case {
    StageRect screen;
    StageRect work;
    double scale;
    PresenterPlacement expected;
  };
  // In the row with scale 1.5 the panel is 380 x 1.5 = 570 wide with a margin of 18: x is 1920 -
  // 570 - 18 = 1332, y is 96 + 18 = 114 and the height is 1040 - 18 - 114 = 908. The toolbar's x
  // stays 800 because its offset from the screen's centre is not scaled.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, {800, 0, 4000, 64, {1528, 76, 380, 952}}},
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5, {800, 0, 4000, 96, {1332, 114, 570, 908}}},
      // A work area only 300 pixels high: the panel keeps 240 and reaches below it.
      {{0, 0, 1920, 300}, {0, 0, 1920, 300}, 1.0, {800, 0, 4000, 64, {1528, 76, 380, 240}}},
      // A second screen to the right, its work area starting below a top panel.
      {{1920, 0, 1280, 720}, {1920, 30, 1280, 690}, 1.0, {2400, 0, 4000, 64, {2808, 106, 380, 602}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presenter_placement(c.screen, c.work, c.scale, c.scale), c.expected) << c.scale;
  }
}

TEST(ToolbarFrame, IsCentredAtTheTopAndNoWiderThanTheMonitor) {
  struct Case {
    double setting;
    bool expanded;
    double scale;
    StageRect monitor;
    ToolbarFrame expected;
  };
  // 900.2 x 1.5 = 1350.3 is rounded up to 1351, and half of the 569 pixels left over is cut to
  // 284. In the last row the frame keeps its full width of 900 while the window gets the monitor's
  // 600.
  const Case cases[] = {
      {320, false, 1.0, {0, 0, 1920, 1080}, {320, 34, {800, 0, 320, 34}}},
      {900, true, 1.0, {0, 0, 1920, 1080}, {900, 64, {510, 0, 900, 64}}},
      {900.2, true, 1.5, {0, 0, 1920, 1080}, {1351, 96, {284, 0, 1351, 96}}},
      {320, false, 1.5, {100, 50, 1920, 1080}, {480, 51, {820, 50, 480, 51}}},
      // Narrower than the setting: as wide as the monitor, from its left edge.
      {900, false, 1.0, {-600, 0, 600, 800}, {900, 34, {-600, 0, 600, 34}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolbar_frame(c.setting, c.expanded, c.scale, c.monitor), c.expected) << c.setting;
  }
}

TEST(AttendeeWindowSize, IsNoLargerThanTheWorkArea) {
  struct Case {
    StageRect work;
    double scale;
    WindowSize expected;
  };
  // Sizes are the work area divided by the scale and rounded down: 901 / 1.5 = 600.67 gives 600.
  // The 1 x 1 area at scale 2 would come to 0 and is raised to 1.
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 1.0, {1280, 760}},
      // A screen smaller than the window: the picture stays on it.
      {{0, 0, 800, 600}, 1.0, {800, 600}},
      {{0, 0, 800, 600}, 2.0, {400, 300}},
      {{0, 0, 2560, 1400}, 2.0, {1280, 700}},
      {{0, 0, 1500, 901}, 1.5, {1000, 600}},
      {{1920, 30, 1280, 690}, 1.0, {1280, 690}},
      {{0, 0, 1, 1}, 2.0, {1, 1}},
      // No work area known.
      {{0, 0, 0, 0}, 1.0, {1280, 760}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attendee_window_size(c.work, c.scale), c.expected) << c.work.width << " x " << c.scale;
  }
}

TEST(AttendeeLayout, PlacesTheToolbarAndThePanel) {
  struct Case {
    std::uint32_t w, h;
    double scale, setting;
    AttendeeLayout expected;
  };
  // At scale 1.5 the toolbar would be 1350 wide and is cut to 1280. The windows 600 wide halve to
  // a panel of 300; at a height of 70 nothing is left below the strip and margins, so the panel
  // keeps 1 pixel.
  const Case cases[] = {
      {1280, 760, 1.0, 900, {60, 360, 900, {190, 0, 900, 60}, {910, 70, 360, 680}}},
      {1280, 760, 1.5, 900, {90, 540, 1280, {0, 0, 1280, 90}, {725, 105, 540, 640}}},
      {600, 70, 1.0, 900, {60, 300, 600, {0, 0, 600, 60}, {290, 70, 300, 1}}},
      {600, 100, 1.0, 900, {60, 300, 600, {0, 0, 600, 60}, {290, 70, 300, 20}}},
      {0, 0, 1.0, 900, {60, 0, 0, {0, 0, 1, 60}, {-10, 70, 1, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(attendee_layout(c.w, c.h, c.scale, c.setting), c.expected) << c.w;
}

TEST(WatchWindow, TitleForms) {
  presentation::watch::WatchStatus s;
  EXPECT_EQ(watch_window_title(s), "OVRA Telvo presentation");
  // A presenter's name without a title leaves the generic window title.
  s.presenter_name = "Ann";
  EXPECT_EQ(watch_window_title(s), "OVRA Telvo presentation");
  s.title = "Q3 review";
  EXPECT_EQ(watch_window_title(s), "Q3 review \u2014 Ann \u00b7 OVRA Telvo");
  s.presenter_name.clear();
  EXPECT_EQ(watch_window_title(s), "Q3 review \u00b7 OVRA Telvo");
}

// The waiting text shows only while watching and before a first picture; a status text shows even
// over a picture.
TEST(WatchWindow, OverlayTextAndRecordingReveal) {
  presentation::watch::WatchStatus s;
  s.state = "watching";
  EXPECT_EQ(overlay_text(s, false), "Waiting for the presenter's screen\u2026");
  EXPECT_EQ(overlay_text(s, true), "");
  s.state = "waiting";
  EXPECT_EQ(overlay_text(s, false), "");
  s.status_text = "The presenter paused";
  EXPECT_EQ(overlay_text(s, true), "The presenter paused");

  using R = presentation::watch::LocalRecordingStatus;
  // The members are path, error, active and starting. Only a step from active to inactive without
  // an error reveals the file; a start that never became active does not.
  const R active{"/r/a.mp4", "", true, false};
  EXPECT_TRUE(reveals_recording(active, R{"/r/a.mp4", "", false, false}));
  EXPECT_FALSE(reveals_recording(active, R{"/r/a.mp4", "Disk full", false, false}));
  EXPECT_FALSE(reveals_recording(R{"", "", false, true}, R{"/r/a.mp4", "", false, false}));
  EXPECT_FALSE(reveals_recording(active, active));
}

TEST(LocalState, PresenterMembers) {
  PresenterLocal l;
  l.expanded = true;
  l.status.elapsed_ms = 3723000;
  l.status.microphone = presentation::recorder::AudioSourceStatus{"mic", true, false, 0.5f, std::nullopt};
  l.mic_muted = true;
  l.camera = false;
  l.tool = 3;
  l.panel = "people";
  // The whole text can be compared because nlohmann::json sorts object keys by default. The level
  // 0.5 is exact in binary, so the float prints without stray digits.
  EXPECT_EQ(presenter_local_state(l).dump(),
            R"({"camera":false,"canRecord":false,"elapsedMs":3723000,"expanded":true,)"
            R"("mic":{"level":0.5,"muted":true,"present":true},"panel":"people","paused":false,)"
            R"("recording":false,"sound":{"present":false},"tool":3})");
  // An unset camera must come out as null, distinct from the false above.
  l.camera.reset();
  EXPECT_TRUE(presenter_local_state(l)["camera"].is_null());
}

TEST(LocalState, AttendeeMembers) {
  AttendeeLocal l;
  l.status.state = "watching";
  l.status.title = "T";
  l.status.presenter_name = "P";
  l.volume = 35;
  l.panel_open = true;
  l.can_record = true;
  EXPECT_EQ(attendee_local_state(l).dump(),
            R"({"canRecord":true,"fullscreen":false,"muted":false,"panel":"chat",)"
            R"("recording":{"active":false,"error":"","path":"","starting":false},)"
            R"("status":{"message":"","paused":false,"presenter":"P","presenterOnline":true,"state":"watching",)"
            R"("title":"T"},"volume":35})");
}

}  // namespace
}  // namespace telvo::presentation_ui
