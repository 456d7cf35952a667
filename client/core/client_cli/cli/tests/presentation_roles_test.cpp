// The presentation roles' options and their recognition in the arguments.
#include "client_cli/cli/presentation_roles.h"

#include <gtest/gtest.h>

namespace telvo::main {
namespace {

TEST(PresentationRoles, RecordOptionsCarryEveryParsedValue) {
  CliCommand::PresentRecord parsed;
  parsed.output = "/rec/a.mp4";
  parsed.broadcast = true;
  parsed.screen = 7;
  parsed.fps = 30;
  parsed.mic = "off";
  parsed.separate_tracks = true;
  parsed.camera = "cam0";
  parsed.camera_corner = "top-left";
  parsed.record_dir = "/rec";
  for (bool audio : {true, false}) {
    const auto o = record_options(parsed, audio);
    EXPECT_EQ(o.output, std::filesystem::path("/rec/a.mp4"));
    EXPECT_TRUE(o.broadcast);
    EXPECT_EQ(o.screen, 7u);
    EXPECT_EQ(o.fps, 30u);
    EXPECT_EQ(o.system_audio, audio);
    EXPECT_EQ(o.mic, "off");
    EXPECT_TRUE(o.separate_tracks);
    EXPECT_EQ(o.camera, "cam0");
    EXPECT_EQ(o.camera_corner, "top-left");
    EXPECT_EQ(o.record_dir, std::filesystem::path("/rec"));
  }
}

TEST(PresentationRoles, RecognisedAfterTheGlobalOptionsOnly) {
  struct Case {
    std::vector<std::string> args;
    bool presentation;
  } cases[] = {
      {{"telvo_cli", "present-watch"}, true},
      {{"telvo_cli", "present-record", "--fps", "5"}, true},
      {{"telvo_cli", "--data-dir", "present-watch", "launcher"}, false},
      {{"telvo_cli", "--data-dir", "/d", "present-record"}, true},
      {{"telvo_cli", "--data-dir=/d", "present-watch"}, true},
      {{"telvo_cli", "host", "present-watch"}, false},
      {{"telvo_cli"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_presentation_role(c.args), c.presentation) << c.args.back();
}

}  // namespace
}  // namespace telvo::main
