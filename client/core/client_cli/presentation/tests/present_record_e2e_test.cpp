// The built present-record child under a private X server with its
// presenter windows: a broadcast to the hub double that the launcher ends
// finishes its file and prints its final status, and a broadcast without
// its details fails with its box and the failure line.
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/tests/support/peers.h"
#include "client_cli/presentation/tests/support/piped_child.h"
#include "service/hub_double/hub_double.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace telvo::presentation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::final_status;

std::string probe(const fs::path& file) {
  return telvo::testing::run_command("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                     "-of csv=p=0 '" + file.string() + "' 2>&1");
}

TEST(PresentRecordChild, ABroadcastEndedByTheLauncherFinishesItsFileAndPrintsItsStatus) {
  telvo::testing::PrivateXvfb xvfb{24, 640, 480};
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::PrivatePulse pulse({.sinks = {"speakers"}, .sources = {}});
  ASSERT_TRUE(pulse.running());
  telvo::testing::HubDouble hub;
  testing::add_user(hub, testing::Peer::Ann);
  const auto presentation = testing::create_weekly_review(hub);
  telvo::testing::TempDir dir;
  const fs::path file = dir.path() / "talk.mp4";

  const auto env = testing::child_env(xvfb.display(), dir.path(), pulse.server(), hub.ca_file());
  // Two monitors' worth of screen numbers past the one there is: the first.
  Child child({TELVO_CLI_PATH, "present-record", "--broadcast", "--output", file.string(), "--mic", "off",
               "--no-system-audio", "--screen", "7"},
              env);
  child.write(testing::secrets_line(hub, testing::Peer::Ann, presentation));
  ASSERT_TRUE(child.wait_for_output(R"({"event":"connected"})", 60s)) << child.output();

  // The launcher's end: the service hears it, the windows stop the
  // recorder and the child ends by itself.
  child.write("{\"command\":\"end\"}\n");
  ASSERT_EQ(child.wait(60s), 0) << child.output();
  EXPECT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) {
    for (const auto& m : r.received) {
      if (m.role == "presenter" && m.text && m.data == R"({"type":"end"})") return true;
    }
    return false;
  }));
  const auto status = final_status(child.output());
  ASSERT_TRUE(status) << child.output();
  EXPECT_EQ((*status)["path"], file.string());
  EXPECT_EQ((*status)["width"], 640);
  EXPECT_EQ((*status)["height"], 480);
  EXPECT_TRUE((*status)["error"].is_null()) << child.output();
  EXPECT_EQ(probe(file), "h264,640,480\n");
}

TEST(PresentRecordChild, ABroadcastWithoutItsDetailsFailsWithTheBoxAndTheFailureLine) {
  telvo::testing::TempDir dir;
  for (const char* input : {"", "not json\n"}) {
    const fs::path file = dir.path() / "never.mp4";
    // Without a display the box is a line on standard error.
    const auto env = testing::child_env("", dir.path(), "", {});
    Child child({TELVO_CLI_PATH, "present-record", "--broadcast", "--output", file.string(), "--mic", "off",
                 "--no-system-audio"},
                env);
    child.write(input);
    child.close_input();
    ASSERT_EQ(child.wait(60s), 1) << child.output();
    EXPECT_NE(child.output().find("Cannot start the presentation: Missing presentation details"), std::string::npos)
        << child.output();
    EXPECT_NE(child.output().find(R"({"state":"failed","error":"Missing presentation details"})"), std::string::npos)
        << child.output();
    EXPECT_FALSE(fs::exists(file)) << input;
  }
}

}  // namespace
}  // namespace telvo::presentation
