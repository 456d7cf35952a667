// A presentation between the two built children against the hub double,
// each on its own private X server and sound server: the presenter goes
// live, admits the attendee, whose window shows the presenter's screen (a
// coloured block that the test moves) and plays its tone, a chat line crosses both ways, and
// the end finishes both children.
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/tests/support/peers.h"
#include "client_cli/presentation/tests/support/piped_child.h"
#include "service/hub_double/hub_double.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>

namespace telvo::presentation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Block;
using testing::Child;
using testing::Found;
using testing::child_env;
using testing::final_status;
using testing::find_block;
using testing::hears_tone;

TEST(Presentation, TheAttendeeWatchesTheStageChatsAndBothEndTogether) {
  telvo::testing::PrivateXvfb stage{24, 640, 480};
  telvo::testing::PrivateXvfb seat{24, 800, 600};
  ASSERT_FALSE(stage.display().empty());
  ASSERT_FALSE(seat.display().empty());
  telvo::testing::PrivatePulse ann_sound({.sinks = {"speakers"}, .sources = {}});
  telvo::testing::PrivatePulse bob_sound({.sinks = {"speakers"}, .sources = {}});
  ASSERT_TRUE(ann_sound.running());
  ASSERT_TRUE(bob_sound.running());
  telvo::testing::HubDouble hub;
  const auto presentation = testing::bobs_presentation(hub);
  telvo::testing::TempDir ann_home, bob_home;

  Block block(stage.display());
  ASSERT_TRUE(block.ok());

  // The presenter's computer sound: a 440 Hz tone on its output.
  ann_sound.pactl("load-module module-sine sink=speakers frequency=440");
  Child ann({TELVO_CLI_PATH, "present-record", "--broadcast", "--mic", "off", "--fps", "15"},
            child_env(stage.display(), ann_home.path(), ann_sound.server(), hub.ca_file()));
  ann.write(testing::secrets_line(hub, testing::Peer::Ann, presentation));
  ASSERT_TRUE(ann.wait_for_output(R"({"event":"connected"})", 60s)) << ann.output();

  Child bob({TELVO_CLI_PATH, "present-watch"},
            child_env(seat.display(), bob_home.path(), bob_sound.server(), hub.ca_file()));
  bob.write(testing::secrets_line(hub, testing::Peer::Bob, presentation));
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 2; }, 60s));

  // Nothing plays on the attendee's output before it watches.
  EXPECT_FALSE(hears_tone(bob_sound, bob_home.path() / "before.raw", 440));

  // The presenter admits the attendee, who then watches.
  ann.write(R"({"command":"admit","attendee":"bob1"})" "\n");
  ASSERT_TRUE(bob.wait_for_output(R"("state":"watching")", 60s)) << bob.output();

  // The block near the top of the stage shows near the top of the
  // attendee's picture, then near its bottom once moved, and whole in the
  // bottom right corner (the presenter's controls, painted out of the
  // pictures, lie at the top and the right while shown). The attendee's
  // screen has the stage's shape, so shares of it are shares of the stage.
  // Each position is waited for whole, at its known place and size: the
  // attendee's own toolbar, shown over the picture at first, has a button
  // of nearly the block's colour, and a count taken while it shows is not
  // the block's.
  const auto whole_block_at = [](const std::optional<Found>& f, int x, int y) {
    constexpr double kSide = 120, kStageWidth = 640, kStageHeight = 480;
    // The seat shows the stage 800 / 640 times as large, and find_block
    // looks at every second pixel of every second row.
    constexpr long kPixels = static_cast<long>((kSide * 800 / kStageWidth / 2) * (kSide * 800 / kStageWidth / 2));
    return f && std::abs(f->pixels - kPixels) <= kPixels / 10 &&
           std::abs(f->column - (x + kSide / 2) / kStageWidth) < 0.02 &&
           std::abs(f->row - (y + kSide / 2) / kStageHeight) < 0.02;
  };
  const auto seen = [](const std::optional<Found>& f) {
    const Found v = f.value_or(Found{});
    return "row " + std::to_string(v.row) + ", column " + std::to_string(v.column) + ", to " +
           std::to_string(v.bottom) + " and " + std::to_string(v.right) + ", " + std::to_string(v.pixels) +
           " pixels\n";
  };
  std::optional<Found> found;
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    found = find_block(seat.display());
    return whole_block_at(found, 40, 60);
  }, 60s)) << seen(found) << bob.output();
  block.move(40, 220);
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    found = find_block(seat.display());
    return whole_block_at(found, 40, 220);
  }, 60s)) << seen(found) << bob.output();
  // Stage columns 520 to 639 and rows 360 to 479 of 640 x 480: out to both
  // edges of the attendee's picture.
  block.move(520, 360);
  EXPECT_TRUE(telvo::testing::wait_until([&] {
    found = find_block(seat.display());
    return whole_block_at(found, 520, 360) && found->right > 0.99 && found->bottom > 0.99;
  }, 60s)) << seen(found) << bob.output();

  // The presenter's tone plays on the attendee's output.
  EXPECT_TRUE(telvo::testing::wait_until([&] { return hears_tone(bob_sound, bob_home.path() / "heard.raw", 440); }, 60s));

  // A chat line each way.
  ann.write(R"({"command":"chat","text":"Welcome, Bob","to":"all"})" "\n");
  EXPECT_TRUE(bob.wait_for_output("Welcome, Bob", 60s)) << bob.output();
  bob.write(R"({"command":"chat","text":"Thanks, Ann"})" "\n");
  EXPECT_TRUE(ann.wait_for_output("Thanks, Ann", 60s)) << ann.output();

  // The end: both hear "ended", the presenter prints its final status, and
  // the attendee's window closes by itself.
  ann.write(R"({"command":"end"})" "\n");
  EXPECT_EQ(ann.wait(60s), 0) << ann.output();
  EXPECT_EQ(bob.wait(60s), 0) << bob.output();
  EXPECT_NE(ann.output().find(R"("ended")"), std::string::npos) << ann.output();
  EXPECT_NE(bob.output().find(R"({"event":"state","state":"ended")"), std::string::npos) << bob.output();
  const auto status = final_status(ann.output());
  ASSERT_TRUE(status) << ann.output();
  EXPECT_EQ((*status)["width"], 640);
  EXPECT_EQ((*status)["height"], 480);
}

}  // namespace
}  // namespace telvo::presentation
