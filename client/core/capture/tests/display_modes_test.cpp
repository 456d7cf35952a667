#include "capture/display_modes.h"

#include <gtest/gtest.h>

#include <ostream>

namespace telvo::capture {
namespace {

using Modes = std::vector<DisplayMode>;
using Kind = ResolutionOutcome::Kind;

const Modes kFour = {{1920, 1080}, {1600, 900}, {1280, 720}, {1024, 768}};

struct ClosestCase {
  const char* name;
  Modes modes;
  std::uint32_t w, h;
  std::optional<DisplayMode> expected;
};

void PrintTo(const ClosestCase& c, std::ostream* os) { *os << c.name; }

class ClosestMode : public ::testing::TestWithParam<ClosestCase> {};

TEST_P(ClosestMode, Chooses) {
  const ClosestCase& c = GetParam();
  EXPECT_EQ(closest_display_mode(c.modes, c.w, c.h), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosestMode,
    ::testing::Values(
        ClosestCase{"exact", kFour, 1600, 900, DisplayMode{1600, 900}},
        ClosestCase{"largest_fitting_same_ratio", kFour, 1366, 768, DisplayMode{1280, 720}},
        ClosestCase{"all_larger_takes_smallest", {{3840, 2160}, {1920, 1080}, {2560, 1440}}, 1280, 720,
                    DisplayMode{1920, 1080}},
        // 900 x 602 and 903 x 600 have the same area and nearly the same shape.
        ClosestCase{"equal_fitting_areas_later_wins", {{600, 400}, {900, 602}, {903, 600}, {1200, 800}}, 950, 633,
                    DisplayMode{903, 600}},
        ClosestCase{"equal_smallest_areas_earlier_wins", {{1200, 800}, {903, 600}, {900, 602}}, 600, 400,
                    DisplayMode{903, 600}},
        ClosestCase{"no_same_ratio_closest_ratio", {{1024, 768}, {1280, 1024}, {800, 600}}, 1920, 1080,
                    DisplayMode{1024, 768}},
        ClosestCase{"ratio_tie_closest_area", {{800, 600}, {1600, 1200}, {1024, 768}}, 1920, 1080,
                    DisplayMode{1600, 1200}},
        ClosestCase{"full_tie_earlier", {{1024, 768}, {1024, 768}}, 1920, 1080, DisplayMode{1024, 768}},
        ClosestCase{"zero_width", kFour, 0, 768, std::nullopt},
        ClosestCase{"zero_height", kFour, 1366, 0, std::nullopt},
        ClosestCase{"empty_list", {}, 1366, 768, std::nullopt},
        ClosestCase{"only_degenerate_modes", {{0, 768}, {1024, 0}}, 1366, 768, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescribeDisplayModes, CountsAllAndListsTheWidest24) {
  EXPECT_EQ(describe_display_modes({{{1280, 720}, {1920, 1080}, {1600, 900}}, std::nullopt}),
            "3 modes: 1920x1080 1600x900 1280x720");
  DisplayModeList many;
  for (std::uint32_t i = 1; i <= 30; ++i) many.modes.push_back({640 + 10 * i, i % 2 ? 480u : 400u});
  many.modes.push_back({1000, 500});
  std::string text = describe_display_modes(many);
  EXPECT_TRUE(text.starts_with("31 modes: 1000x500 940x400 930x480 ")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 24);
  EXPECT_TRUE(text.ends_with(" 720x400")) << text;
  EXPECT_EQ(describe_display_modes({}), "0 modes: ");
}

TEST(DescribeDisplayModes, SameWidthTallerFirst) {
  EXPECT_EQ(describe_display_modes({{{1280, 720}, {1280, 1024}, {1280, 800}}, std::nullopt}),
            "3 modes: 1280x1024 1280x800 1280x720");
}

class FakeControl final : public DisplayModeControl {
public:
  DisplayModeList list;
  bool accepts_test = false;
  std::int32_t apply_code = 0;
  std::vector<DisplayMode> tested, applied;

  DisplayModeList enumerate() override { return list; }
  bool test(DisplayMode m) override {
    tested.push_back(m);
    return accepts_test;
  }
  std::int32_t apply(DisplayMode m) override {
    applied.push_back(m);
    if (apply_code == 0) list.current = m;
    return apply_code;
  }
  bool restore() override { return true; }
};

TEST(SetDisplayResolution, ChangesToTheClosestModeWhenTheExactSizeIsRefused) {
  FakeControl control;
  control.list = {kFour, DisplayMode{1920, 1080}};
  EXPECT_EQ(set_display_resolution(control, 1366, 768), (ResolutionOutcome{Kind::Changed, 1280, 720}));
  EXPECT_EQ(control.tested, (Modes{{1366, 768}}));
  EXPECT_EQ(control.applied, (Modes{{1280, 720}}));
  // The same request again finds the mode already set and changes nothing.
  EXPECT_EQ(set_display_resolution(control, 1366, 768), (ResolutionOutcome{Kind::AlreadySet, 1280, 720}));
  EXPECT_EQ(control.applied.size(), 1u);
}

TEST(SetDisplayResolution, TakesAnUnlistedSizeTheDisplayAccepts) {
  FakeControl control;
  control.list = {kFour, DisplayMode{1920, 1080}};
  control.accepts_test = true;
  EXPECT_EQ(set_display_resolution(control, 1366, 768), (ResolutionOutcome{Kind::Changed, 1366, 768}));
}

TEST(SetDisplayResolution, ListedSizeIsNotTested) {
  FakeControl control;
  control.list = {kFour, std::nullopt};
  EXPECT_EQ(set_display_resolution(control, 1600, 900), (ResolutionOutcome{Kind::Changed, 1600, 900}));
  EXPECT_TRUE(control.tested.empty());
}

TEST(SetDisplayResolution, NoModeAndFailure) {
  FakeControl control;
  control.list = {kFour, DisplayMode{1920, 1080}};
  EXPECT_EQ(set_display_resolution(control, 0, 768), (ResolutionOutcome{Kind::NoMode}));
  EXPECT_EQ(set_display_resolution(control, 1366, 0), (ResolutionOutcome{Kind::NoMode}));
  EXPECT_TRUE(control.tested.empty());
  EXPECT_TRUE(control.applied.empty());
  control.apply_code = 3;
  EXPECT_EQ(set_display_resolution(control, 1024, 768), (ResolutionOutcome{Kind::Failed, 1024, 768, 3}));
  FakeControl empty;
  EXPECT_EQ(set_display_resolution(empty, 1366, 768), (ResolutionOutcome{Kind::NoMode}));
}

}  // namespace
}  // namespace telvo::capture
