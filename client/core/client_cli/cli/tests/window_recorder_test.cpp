// The windows' recorder: its status only reads, and its hand-over step
// reaches the recorder it wraps. (The on-demand recording needs no
// hand-over: the window loop and the child share one PendingRecording.)
#include "client_cli/cli/window_recorder.h"

#include <gtest/gtest.h>

namespace telvo::main {
namespace {

namespace p = presentation;

struct InnerRecorder : presentation_ui::RecorderControl {
  int statuses = 0, carries = 0;
  p::recorder::RecorderStatus status() override {
    ++statuses;
    return {};
  }
  void control(int, bool) override {}
  bool is_stopping() override { return false; }
  p::recorder::RecorderStatus stop() override { return {}; }
  common::Result<void> start_file(const std::filesystem::path&) override { return {}; }
  void carry() override { ++carries; }
};

TEST(WindowRecorder, TheStatusOnlyReadsAndTheStepReachesTheInnerRecorder) {
  InnerRecorder inner;
  WindowRecorder recorder(inner, nullptr);
  (void)recorder.status();
  EXPECT_EQ(inner.carries, 0);
  recorder.carry();
  EXPECT_EQ(inner.carries, 1);
  EXPECT_EQ(inner.statuses, 1);
}

}  // namespace
}  // namespace telvo::main
