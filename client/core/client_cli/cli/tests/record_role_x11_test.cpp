// The present-record child with this build's recorder on a private X
// server: a recording that the controls stop is a finished file named in
// the final line, and a broadcast whose pipeline cannot start still leaves
// a finished file and the failure line.
#include "client_cli/cli/presentation_roles.h"

#include "service/hub_double/hub_double.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace telvo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecrets =
    R"({"credentials":{"base_url":"http://127.0.0.1:9","token":"t","session":"s"},"id":"p1","record_dir":null})";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The video stream's codec and size as ffprobe reads them.
std::string probe(const fs::path& file) {
  return telvo::testing::run_command("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                     "-of csv=p=0 '" + file.string() + "' 2>&1");
}

class RecordRoleX11 : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty());
    display_.emplace("DISPLAY", xvfb_.display());
    out_fd_ = ::open((dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    in_fd_ = ::open((dir_ / "in.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out_fd_, 0);
    ASSERT_GE(in_fd_, 0);
  }
  // The descriptors stay open: a thread of the child may still hold them.

  presentation::PresentRecord options() const {
    presentation::PresentRecord o;
    o.output = dir_ / "talk.mp4";
    o.mic = "off";
    o.system_audio = false;
    o.fps = 15;
    o.screen = 7;  // past the list: the first monitor
    return o;
  }
  presentation::RecordPorts ports() {
    auto p = media_record_ports();
    p.message_box = [this](presentation::BoxIcon, const std::string& title, const std::string& text) {
      boxes_.push_back(title + " / " + text);
    };
    p.reveal_file = [this](const fs::path& path) { revealed_.push_back(path); };
    return p;
  }

  telvo::testing::PrivateXvfb xvfb_{24, 640, 480};
  std::optional<telvo::testing::ScopedEnv> display_;
  telvo::testing::TempDir dir_;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::vector<std::string> boxes_;
  std::vector<fs::path> revealed_;
};

TEST_F(RecordRoleX11, TheControlsStopARecordingThatIsAFinishedFile) {
  auto p = ports();
  p.run_windows = [](presentation::WindowSetup& w) -> common::Result<presentation::recorder::RecorderStatus> {
    // A second of pictures, then the stop as the toolbar gives it.
    EXPECT_TRUE(telvo::testing::wait_until([&] { return w.recorder->status().elapsed_ms >= 1000; }));
    return w.recorder->stop();
  };
  ASSERT_TRUE(presentation::run_record(options(), p, {in_fd_, out_fd_}));
  const auto line = nlohmann::json::parse(read_file(dir_ / "out.txt"));
  EXPECT_EQ(line["path"], (dir_ / "talk.mp4").string());
  EXPECT_EQ(line["width"], 640);
  EXPECT_EQ(line["height"], 480);
  EXPECT_TRUE(line["error"].is_null());
  EXPECT_TRUE(line["system_audio"].is_null());
  EXPECT_TRUE(line["microphone"].is_null());
  EXPECT_EQ(probe(dir_ / "talk.mp4"), "h264,640,480\n");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(revealed_, std::vector<fs::path>{dir_ / "talk.mp4"});
}

TEST_F(RecordRoleX11, ABroadcastWhosePipelineCannotStartLeavesAFinishedFile) {
  // The attendees' voices play on a sound server of the test's own.
  telvo::testing::PrivatePulse pulse({.sinks = {"speakers"}, .sources = {}});
  ASSERT_TRUE(pulse.running());
  auto p = ports();
  p.start_pipeline = [](presentation::PipelineSetup) -> common::Result<std::shared_ptr<presentation::PresenterPipeline>> {
    return common::fail("Cannot reach the presentation service");
  };
  ASSERT_EQ(::pwrite(in_fd_, kSecrets, std::strlen(kSecrets), 0), static_cast<ssize_t>(std::strlen(kSecrets)));
  ASSERT_EQ(::pwrite(in_fd_, "\n", 1, static_cast<off_t>(std::strlen(kSecrets))), 1);
  auto o = options();
  o.broadcast = true;
  auto result = presentation::run_record(o, p, {in_fd_, out_fd_});
  ASSERT_FALSE(result);
  EXPECT_EQ(read_file(dir_ / "out.txt"),
            R"({"state":"failed","error":"Cannot reach the presentation service"})" + std::string("\n"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"Cannot start the presentation / Cannot reach the presentation service"});
  EXPECT_EQ(probe(dir_ / "talk.mp4"), "h264,640,480\n");
}

TEST_F(RecordRoleX11, ABroadcastConnectsSendsTheEndAndFinishesItsFile) {
  telvo::testing::PrivatePulse pulse({.sinks = {"speakers"}, .sources = {}});
  ASSERT_TRUE(pulse.running());
  telvo::testing::HubDouble hub;
  telvo::testing::ScopedEnv cert("SSL_CERT_FILE", hub.ca_file().string());
  telvo::testing::ScopedEnv cert_dir("SSL_CERT_DIR", std::nullopt);
  hub.add_user("tokenann00000001", "session-ann", {"ann1", "Ann", "ann@example.test", "111111111"});
  const auto created = hub.create_presentation("tokenann00000001", "Weekly review");
  const presentation::ChildSecrets secrets{{hub.base_url(), "tokenann00000001", "session-ann"}, created.id, {}};
  const std::string line = *presentation::child_secrets_line(secrets) + "\n";
  ASSERT_EQ(::pwrite(in_fd_, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));

  auto p = ports();
  p.run_windows = [&](presentation::WindowSetup& w) -> common::Result<presentation::recorder::RecorderStatus> {
    EXPECT_TRUE(telvo::testing::wait_until(
        [&] { return read_file(dir_ / "out.txt").find(R"({"event":"connected"})") != std::string::npos; }));
    // The toolbar's stop: the end to the session, then the recorder.
    w.stop_callback();
    return w.recorder->stop();
  };
  auto o = options();
  o.broadcast = true;
  ASSERT_TRUE(presentation::run_record(o, p, {in_fd_, out_fd_}));
  EXPECT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) {
    for (const auto& m : r.received) {
      if (m.role == "presenter" && m.text && m.data == R"({"type":"end"})") return true;
    }
    return false;
  }));
  // The final status among the event lines.
  std::istringstream lines(read_file(dir_ / "out.txt"));
  std::optional<nlohmann::json> final_line;
  for (std::string l; std::getline(lines, l);) {
    auto v = nlohmann::json::parse(l);
    if (v.contains("state") && !v.contains("event")) final_line = v;
  }
  ASSERT_TRUE(final_line);
  EXPECT_EQ((*final_line)["path"], (dir_ / "talk.mp4").string());
  EXPECT_EQ(probe(dir_ / "talk.mp4"), "h264,640,480\n");
}

TEST_F(RecordRoleX11, WithoutThePresenterControlsTheRoleFailsAndFinishesTheFile) {
  auto p = ports();
  p.run_windows = nullptr;
  ASSERT_FALSE(presentation::run_record(options(), p, {in_fd_, out_fd_}));
  EXPECT_EQ(read_file(dir_ / "out.txt"),
            R"({"state":"failed","error":"The presenter controls are not available in this build"})" + std::string("\n"));
  EXPECT_EQ(probe(dir_ / "talk.mp4"), "h264,640,480\n");
}

}  // namespace
}  // namespace telvo::main
