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
  testing::add_user(hub, testing::Peer::Ann);
  testing::add_user(hub, testing::Peer::Bob);
  const auto presentation = testing::create_weekly_review(hub);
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
  std::optional<Found> left, right, corner;  // before and after the moves
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    left = find_block(seat.display());
    return left && left->pixels > 200 && left->row < 0.4;
  }, 60s)) << bob.output();
  block.move(40, 220);
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    right = find_block(seat.display());
    return right && right->row > 0.5 && std::abs(right->pixels - left->pixels) <= left->pixels * 3 / 10;
  }, 60s)) << "row " << right.value_or(Found{}).row << ", " << right.value_or(Found{}).pixels << " of " << left->pixels
           << " pixels\n" << bob.output();
  // Stage columns 520 to 639 and rows 360 to 479 of 640 x 480: centred at
  // 0.906 of the width and 0.875 of the height, out to both edges.
  block.move(520, 360);
  EXPECT_TRUE(telvo::testing::wait_until([&] {
    corner = find_block(seat.display());
    return corner && std::abs(corner->column - 0.906) < 0.02 && std::abs(corner->row - 0.875) < 0.02 &&
           corner->right > 0.99 && corner->bottom > 0.99 &&
           std::abs(corner->pixels - left->pixels) <= left->pixels / 10;
  }, 60s)) << "row " << corner.value_or(Found{}).row << ", column " << corner.value_or(Found{}).column
           << ", to " << corner.value_or(Found{}).bottom << " and " << corner.value_or(Found{}).right << ", "
           << corner.value_or(Found{}).pixels << " of " << left->pixels << " pixels\n" << bob.output();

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
