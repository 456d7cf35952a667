#include "client_cli/host/capture_worker.h"

#include "capture/synthetic.h"
#include "client_cli/host/desktop_status.h"
#include "client_cli/host/tests/support/host_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <sstream>

#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;

// A screen that fails while `failing` is set and otherwise shows the
// synthetic pattern.
class ScriptedScreen final : public capture::ScreenCapturer {
public:
  explicit ScriptedScreen(std::shared_ptr<std::atomic<bool>> failing) : failing_(std::move(failing)) {}
  std::expected<void, capture::CaptureError> capture_into(capture::CapturedFrame& frame) override {
    if (*failing_) return std::unexpected(capture::CaptureError::desktop_unavailable());
    return pattern_.capture_into(frame);
  }
  capture::DisplayInfo display_info() const override { return pattern_.display_info(); }

private:
  std::shared_ptr<std::atomic<bool>> failing_;
  capture::SyntheticCapturer pattern_{64, 48};
};

// Scripted host service for the worker's failure path.
class WorkerService final : public HostServicePort {
public:
  bool is_enrolled = false;
  std::atomic<std::uint8_t> status{0};
  std::atomic<bool> agent{false};
  std::atomic<int> console_moves{0};
  std::atomic<int> signin_starts{0};
  bool start_fails = false;

  bool enrolled() const override { return is_enrolled; }
  bool sas_allowed() const override { return false; }
  bool is_agent_active() const override { return agent; }
  std::uint8_t query_status() override { return status; }
  common::Result<void> start_signin() override {
    ++signin_starts;
    if (start_fails) return common::fail("Sign-in agent is inactive");
    agent = true;
    return {};
  }
  common::Result<capture::CapturedFrame> capture_signin_frame() override {
    capture::CapturedFrame frame;
    frame.width = 32;
    frame.height = 32;
    frame.stride = 128;
    frame.pixels.assign(32 * 32 * 4, 200);
    return frame;
  }
  void release_signin() override { agent = false; }
  common::Result<void> send_signin_input(const InputEvent&) override { return {}; }
  common::Result<void> send_secure_attention() override { return {}; }
  common::Result<std::uint8_t> transfer_console(std::uint8_t) override {
    ++console_moves;
    return common::fail("Host service timed out");
  }
  void release_and_lock() override {}
};

struct WorkerRig {
  std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WorkerService> service = std::make_shared<WorkerService>();
  std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
  std::optional<common::Receiver<SessionMessage>> receiver;
  std::thread thread;
  std::optional<recording::RecordingConfig> recording;

  void start() {
    auto world = std::make_shared<FakeWorld>();
    auto env = fake_environment(world);
    auto [tx, rx] = common::make_channel<SessionMessage>(64);
    receiver.emplace(std::move(rx));
    {
      std::lock_guard lock(shared->console_mutex);
      shared->console = std::make_unique<ConsoleResolution>(env->console_display(), [](const std::string&) {});
    }
    CaptureWorkerInputs in;
    in.service = service;
    in.recording = recording;
    in.shared = shared;
    in.capturer = std::make_unique<ScriptedScreen>(failing);
    in.sender = std::move(tx);
    in.display_width = 64;
    in.display_height = 48;
    in.environment = env;
    in.pass_interval = 2ms;
    in.suspended_pause = 20ms;
    in.console_move_pause = 1ms;
    in.console_move_spacing = 1s;
    thread = std::thread([in = std::move(in)]() mutable { run_capture_worker(std::move(in)); });
  }
  VideoPacket next() {
    auto message = receiver->recv_for(2s);
    EXPECT_TRUE(message);
    if (!message) return {};
    shared->video_gate.leave();  // as the writer does once a frame is written
    EXPECT_EQ(message->type(), 8);
    EXPECT_EQ(message->sequence(), message->video_packet().frame_id());
    return message->video_packet();
  }
  ~WorkerRig() {
    shared->running = false;
    receiver.reset();
    if (thread.joinable()) thread.join();
  }
};

TEST(CaptureWorker, SuspendsWithStatusPicturesAndRecoversWithKeyFrame) {
  WorkerRig rig;
  rig.start();
  auto first = rig.next();
  EXPECT_TRUE(first.is_keyframe());
  EXPECT_EQ(first.screen_width(), 64u);
  EXPECT_FALSE(rig.next().is_keyframe());
  EXPECT_TRUE(rig.shared->desktop_available);

  *rig.failing = true;
  VideoPacket status;
  do {
    status = rig.next();
  } while (status.screen_width() == 64);
  // Each status picture is a key frame of the 960x540 picture.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(status.screen_width(), desktop_status::STATUS_WIDTH);
    EXPECT_EQ(status.screen_height(), desktop_status::STATUS_HEIGHT);
    EXPECT_TRUE(status.is_keyframe());
    status = rig.next();
  }
  EXPECT_FALSE(rig.shared->desktop_available);

  *rig.failing = false;
  VideoPacket back;
  do {
    back = rig.next();
  } while (back.screen_width() != 64);
  EXPECT_TRUE(back.is_keyframe());
  EXPECT_TRUE(rig.shared->desktop_available);
  EXPECT_FALSE(rig.next().is_keyframe());
}

TEST(CaptureWorker, WithoutEnrolledServiceNothingIsAskedOfIt) {
  WorkerRig rig;
  rig.service->status = 3;
  *rig.failing = true;
  rig.start();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.next().is_keyframe());
  EXPECT_EQ(rig.service->console_moves, 0);
  EXPECT_EQ(rig.service->signin_starts, 0);
}

TEST(CaptureWorker, DisconnectedSessionMovesAreSpacedOut) {
  WorkerRig rig;
  rig.service->is_enrolled = true;
  rig.service->status = 3;
  *rig.failing = true;
  rig.start();
  for (int i = 0; i < 5; ++i) rig.next();  // about 100 ms of status pictures
  EXPECT_EQ(rig.service->console_moves, 1);
}

TEST(CaptureWorker, LockedSessionStartsSignInOnceAndStreamsItsFrames) {
  WorkerRig rig;
  rig.service->is_enrolled = true;
  rig.service->status = 1;
  *rig.failing = true;
  rig.start();
  VideoPacket packet;
  do {
    packet = rig.next();
  } while (packet.screen_width() != 32);
  EXPECT_TRUE(packet.is_keyframe());
  EXPECT_EQ(rig.service->signin_starts, 1);
  EXPECT_TRUE(rig.shared->desktop_available);
  // Back on the desktop (agent gone): the first desktop frame is a key frame.
  *rig.failing = false;
  rig.service->agent = false;
  do {
    packet = rig.next();
  } while (packet.screen_width() != 64);
  EXPECT_TRUE(packet.is_keyframe());
}

TEST(CaptureWorker, FailedSignInStartIsNotRetriedDuringOneSuspension) {
  WorkerRig rig;
  rig.service->is_enrolled = true;
  rig.service->status = 1;
  rig.service->start_fails = true;
  *rig.failing = true;
  rig.start();
  for (int i = 0; i < 4; ++i) rig.next();
  EXPECT_EQ(rig.service->signin_starts, 1);
}

TEST(CaptureWorker, RecordsDesktopFramesOfAnAcceptedSession) {
  telvo::testing::TempDir dir;
  const auto path = dir / "session.avi";
  {
    WorkerRig rig;
    rig.recording = recording::RecordingConfig{path, 15};
    rig.start();
    for (int i = 0; i < 40; ++i) rig.next();  // about 100 ms of frames
  }
  // The worker finished the file when it ended: a playable recording.
  auto checked = recording::check_recording(dir.path(), path);
  ASSERT_TRUE(checked) << checked.error().message();
  // At least one Motion JPEG frame chunk was written.
  const auto bytes = telvo::testing::read_file(path);
  EXPECT_NE(bytes.find("00dc"), std::string::npos);
}

TEST(CaptureWorker, RecordingLogNamesTheFileActuallyCreated) {
  telvo::testing::TempDir dir;
  const auto path = dir / "session.avi";
  telvo::testing::write_file(path, "earlier recording");
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("capture-worker-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  {
    WorkerRig rig;
    rig.recording = recording::RecordingConfig{path, 15};
    rig.start();
    for (int i = 0; i < 4; ++i) rig.next();
  }
  spdlog::set_default_logger(previous);
  const auto created = dir / "session (1).avi";
  EXPECT_TRUE(std::filesystem::exists(created));
  EXPECT_NE(log.str().find("Recording automatically accepted session to " + created.string()), std::string::npos)
      << log.str();
  EXPECT_EQ(telvo::testing::read_file(path), "earlier recording");
}

TEST(CaptureWorker, EndsWhenTheWriterIsGone) {
  WorkerRig rig;
  *rig.failing = true;
  rig.start();
  rig.next();
  rig.receiver.reset();
  // The worker notices the closed channel at its next send (within one
  // suspended pause) and returns on its own; `running` stays true.
  auto joined = std::async(std::launch::async, [&] { rig.thread.join(); });
  EXPECT_EQ(joined.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(rig.shared->running);
}

}  // namespace
}  // namespace telvo::lib::testing
