// The windows' recorder: its status only reads, and the hand-over step
// carries the on-demand recording's request to the windows' slot and the
// outcome back to the child's.
#include "client_cli/cli/window_recorder.h"

#include <gtest/gtest.h>

#include <variant>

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

TEST(WindowRecorder, TheStatusOnlyReadsAndTheHandOverCarriesRequestAndOutcome) {
  InnerRecorder inner;
  p::PendingRecording child("/rec");
  WindowRecorder recorder(inner, &child, nullptr);
  auto* windows = recorder.pending();
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(windows->next_path().parent_path(), "/rec");

  child.start_requested = true;
  (void)recorder.status();
  EXPECT_EQ(inner.statuses, 1);
  EXPECT_TRUE(child.start_requested.load());
  EXPECT_FALSE(windows->start_requested.load());

  recorder.carry();
  EXPECT_FALSE(child.start_requested.load());
  EXPECT_TRUE(windows->start_requested.load());
  EXPECT_EQ(inner.statuses, 1);

  struct Case {
    const char* name;
    std::expected<std::filesystem::path, std::string> result;
    p::PendingRecording::Outcome outcome;
  } cases[] = {
      {"started", std::filesystem::path("/rec/a.mp4"), p::PendingRecording::Started{"/rec/a.mp4"}},
      {"failed", std::unexpected(std::string("Already recording")), p::PendingRecording::Failed{"Already recording"}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(windows->mutex);
      windows->result = c.result;
    }
    (void)recorder.status();
    EXPECT_FALSE(child.take()) << c.name;
    recorder.carry();
    const auto taken = child.take();
    ASSERT_TRUE(taken) << c.name;
    ASSERT_EQ(taken->index(), c.outcome.index()) << c.name;
    if (const auto* s = std::get_if<p::PendingRecording::Started>(&*taken)) {
      EXPECT_EQ(s->path, std::get<p::PendingRecording::Started>(c.outcome).path) << c.name;
    } else {
      EXPECT_EQ(std::get<p::PendingRecording::Failed>(*taken).text,
                std::get<p::PendingRecording::Failed>(c.outcome).text)
          << c.name;
    }
    std::lock_guard lock(windows->mutex);
    EXPECT_FALSE(windows->result) << c.name;
  }
}

TEST(WindowRecorder, WithoutTheChildsSlotTheWindowsHaveNoneAndTheStepReachesTheInnerRecorder) {
  InnerRecorder inner;
  WindowRecorder recorder(inner, nullptr, nullptr);
  EXPECT_EQ(recorder.pending(), nullptr);
  (void)recorder.status();
  EXPECT_EQ(inner.carries, 0);
  recorder.carry();
  EXPECT_EQ(inner.carries, 1);
  EXPECT_EQ(inner.statuses, 1);
}

}  // namespace
}  // namespace telvo::main
