// Edges of the built present-record child broadcasting to the hub double
// under a private X server and sound server, one table: which monitor a
// screen number past the list records, a broadcast without any sound, a
// closed input that leaves the broadcast streaming until the service ends
// it, and the camera command whose "visible" is not a boolean.
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/tests/support/peers.h"
#include "client_cli/presentation/tests/support/piped_child.h"
#include "service/hub_double/hub_double.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telvo::presentation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using telvo::testing::HubDouble;
using telvo::testing::HubRecords;
using testing::Child;

// The presenter's frames of one kind (1 pictures, 2 sound) on the hub.
long presenter_frames(const HubRecords& r, int kind) {
  long n = 0;
  for (const auto& m : r.received) {
    if (m.role == "presenter" && !m.text && testing::media_frame_kind(m.data) == kind) ++n;
  }
  return n;
}

std::string probe(const fs::path& file, const char* streams, const char* entries) {
  return telvo::testing::run_command(std::string("ffprobe -v error -select_streams ") + streams + " -show_entries stream=" +
                                     entries + " -of csv=p=0 '" + file.string() + "' 2>&1");
}

struct Broadcast {
  Child& child;
  HubDouble& hub;
  fs::path file;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool two_monitors = false;
  // While the broadcast runs.
  std::function<void(Broadcast&)> during = [](Broadcast&) {};
  // Whether the case ends the broadcast itself.
  bool ends_itself = false;
  std::function<void(Broadcast&, const nlohmann::json& status)> after;
};

TEST(PresentRecordChild, EdgesOfABroadcast) {
  const Case cases[] = {
      {"a screen past the two monitors records the first",
       {"--screen", "7", "--mic", "off", "--no-system-audio"}, true, [](Broadcast&) {}, false,
       [](Broadcast& b, const nlohmann::json& status) {
         // The first monitor of the list is the primary one on the right.
         EXPECT_EQ(status["width"], 240);
         EXPECT_EQ(status["height"], 480);
         EXPECT_EQ(probe(b.file, "v:0", "width,height"), "240,480\n");
       }},
      {"a screen in the list records that monitor",
       {"--screen", "1", "--mic", "off", "--no-system-audio"}, true, [](Broadcast&) {}, false,
       [](Broadcast& b, const nlohmann::json& status) {
         EXPECT_EQ(status["width"], 400);
         EXPECT_EQ(probe(b.file, "v:0", "width,height"), "400,480\n");
       }},
      {"without microphone and computer sound the broadcast has no sound",
       {"--mic", "off", "--no-system-audio"}, false,
       [](Broadcast& b) {
         EXPECT_TRUE(b.hub.wait_for([](const HubRecords& r) { return presenter_frames(r, 1) >= 30; }, 60s));
       },
       false,
       [](Broadcast& b, const nlohmann::json&) {
         // Pictures only went out. (The file keeps one sound track all the
         // same, for the attendees' voices.)
         EXPECT_EQ(presenter_frames(b.hub.records(), 2), 0);
         EXPECT_EQ(probe(b.file, "v:0", "codec_name"), "h264\n");
       }},
      {"with computer sound the broadcast and the file have sound",
       {"--mic", "off"}, false,
       [](Broadcast& b) {
         EXPECT_TRUE(b.hub.wait_for([](const HubRecords& r) { return presenter_frames(r, 2) >= 30; }, 60s))
             << presenter_frames(b.hub.records(), 2) << " sound frames, " << presenter_frames(b.hub.records(), 1)
             << " pictures; the child: " << (b.child.wait_for_output("\n\n", 100ms), b.child.output());
       },
       false,
       [](Broadcast& b, const nlohmann::json&) { EXPECT_EQ(probe(b.file, "a", "codec_name"), "aac\n"); }},
      {"a closed input leaves the broadcast streaming until the service ends it",
       {"--mic", "off", "--no-system-audio"}, false,
       [](Broadcast& b) {
         b.child.close_input();
         const long before = presenter_frames(b.hub.records(), 1);
         EXPECT_TRUE(b.hub.wait_for([&](const HubRecords& r) { return presenter_frames(r, 1) >= before + 30; }, 60s));
         EXPECT_EQ(b.child.wait(0ms), -1) << b.child.output();
         b.hub.send_to("", true, R"({"type":"ended"})");
       },
       true,
       [](Broadcast& b, const nlohmann::json& status) {
         EXPECT_TRUE(status["error"].is_null());
         EXPECT_EQ(probe(b.file, "v:0", "codec_name"), "h264\n");
       }},
      {"a camera command whose visible is not a boolean hides the camera; a line that is not JSON is ignored",
       {"--mic", "off", "--no-system-audio", "--camera", "/dev/telvo-no-camera"}, false,
       [](Broadcast& b) {
         ASSERT_TRUE(b.child.wait_for_output(camera_line(true), 60s)) << b.child.output();
         b.child.write(R"({"command":"camera","visible":"true"})" "\n");
         ASSERT_TRUE(b.child.wait_for_output(camera_line(false), 60s)) << b.child.output();
         b.child.write("not json\n");
         b.child.write(R"({"command":"camera","visible":true})" "\n");
         // Shown again after it was hidden: the reader went on past the line.
         const auto hidden_at = b.child.output().find(camera_line(false));
         EXPECT_TRUE(telvo::testing::wait_until([&] {
           (void)b.child.wait_for_output("\n\n", 100ms);  // reads what came meanwhile
           return b.child.output().find(camera_line(true), hidden_at) != std::string::npos;
         }, 60s)) << b.child.output();
       },
       false, [](Broadcast&, const nlohmann::json&) {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telvo::testing::PrivateXvfb xvfb{24, 640, 480};
    ASSERT_FALSE(xvfb.display().empty());
    std::unique_ptr<testing::TwoMonitors> monitors;
    if (c.two_monitors) {
      monitors = std::make_unique<testing::TwoMonitors>(xvfb.display(), 400);
      ASSERT_TRUE(monitors->ok());
    }
    telvo::testing::PrivatePulse pulse({.sinks = {"speakers"}, .sources = {}});
    ASSERT_TRUE(pulse.running());
    // Sound that a child capturing the computer's sound would take.
    pulse.pactl("load-module module-sine sink=speakers frequency=440");
    HubDouble hub;
    testing::add_user(hub, testing::Peer::Ann);
    const auto presentation = testing::create_weekly_review(hub);
    telvo::testing::TempDir home;
    const fs::path file = home.path() / "talk.mp4";

    std::vector<std::string> args = {TELVO_CLI_PATH, "present-record", "--broadcast", "--output", file.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args, testing::child_env(xvfb.display(), home.path(), pulse.server(), hub.ca_file()));
    child.write(testing::secrets_line(hub, testing::Peer::Ann, presentation));
    ASSERT_TRUE(child.wait_for_output(R"({"event":"connected"})", 60s)) << child.output();
    Broadcast b{child, hub, file};
    c.during(b);
    if (!c.ends_itself) child.write(R"({"command":"end"})" "\n");
    ASSERT_EQ(child.wait(60s), 0) << child.output();
    const auto status = testing::final_status(child.output());
    ASSERT_TRUE(status) << child.output();
    EXPECT_EQ((*status)["path"], file.string());
    c.after(b, *status);
  }
}

}  // namespace
}  // namespace telvo::presentation
