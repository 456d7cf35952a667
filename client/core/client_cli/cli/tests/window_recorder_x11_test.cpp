// The windows' recorder with this build's drawing overlay on a private X
// server: the hand-over step brings the windows' tool to the overlay.
#include "client_cli/cli/window_recorder.h"

#include "presentation/annotate/overlay.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::main {
namespace {

namespace p = presentation;
using telvo::testing::wait_until;

struct InnerRecorder : presentation_ui::RecorderControl {
  p::recorder::RecorderStatus status() override { return {}; }
  void control(int, bool) override {}
  bool is_stopping() override { return false; }
  p::recorder::RecorderStatus stop() override { return {}; }
  common::Result<void> start_file(const std::filesystem::path&) override { return {}; }
  void carry() override {}
};

TEST(WindowRecorderX11, TheHandOverBringsTheToolToTheOverlay) {
  telvo::testing::PrivateXvfb xvfb(24, 640, 480);
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::ScopedEnv display("DISPLAY", xvfb.display());
  auto overlay = std::make_shared<p::annotate::DrawingOverlay>(p::annotate::start_overlay({0, 0, 640, 480}, false));
  ASSERT_TRUE(wait_until([&] { return overlay->applied_tool() == int(p::annotate::DrawingTool::None); }));
  InnerRecorder inner;
  WindowRecorder recorder(inner, overlay);
  for (const auto tool : {p::annotate::DrawingTool::Pen, p::annotate::DrawingTool::Laser}) {
    recorder.tool = static_cast<std::uint8_t>(tool);
    recorder.carry();
    EXPECT_TRUE(wait_until([&] { return overlay->applied_tool() == int(tool); })) << int(tool);
  }
  recorder.clear = true;
  recorder.carry();
  EXPECT_FALSE(recorder.clear.load());
}

}  // namespace
}  // namespace telvo::main
