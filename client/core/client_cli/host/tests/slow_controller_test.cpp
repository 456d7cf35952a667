// A Controller that stops reading for a while: the Host must capture fewer
// frames instead of queueing them, and once the Controller reads again the
// present screen must reach it after at most a frame or two, as a delta
// against what was last sent.
#include "client_cli/host/tests/support/host_support.h"

#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kW = 1280, kH = 720;

// The picture of capture `index` in `scene`: noise that no compressor
// shrinks, over the whole screen (so a few frames fill the socket buffers)
// or over one small square (so frames are a few kilobytes and the kernel's
// unsent queue alone could hold dozens), with the index and the scene
// written into the first two pixels.
void paint(capture::CapturedFrame& frame, std::uint32_t index, std::uint8_t scene, bool small) {
  frame.width = kW;
  frame.height = kH;
  frame.stride = 4 * kW;
  frame.pixels.assign(4 * kW * kH, 0);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL * (index + 1);
  auto noise = [&state] {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  const std::size_t rows = small ? 32 : kH, row_bytes = small ? 4 * 32 : 4 * kW;
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < row_bytes; x += 8) {
      const std::uint64_t z = noise();
      std::memcpy(&frame.pixels[y * frame.stride + x], &z, 8);
    }
  }
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
  frame.pixels[0] = static_cast<std::uint8_t>(index);
  frame.pixels[1] = static_cast<std::uint8_t>(index >> 8);
  frame.pixels[2] = static_cast<std::uint8_t>(index >> 16);
  frame.pixels[4] = scene;
}

std::uint32_t index_of(const capture::CapturedFrame& frame) {
  return frame.pixels[0] | frame.pixels[1] << 8 | frame.pixels[2] << 16;
}

struct Screen {
  bool small = false;
  std::atomic<std::uint32_t> captures{0};
  std::atomic<std::uint8_t> scene{0};
};

class NoiseScreen final : public capture::ScreenCapturer {
public:
  explicit NoiseScreen(std::shared_ptr<Screen> screen) : screen_(std::move(screen)) {}
  std::expected<void, capture::CaptureError> capture_into(capture::CapturedFrame& frame) override {
    paint(frame, ++screen_->captures, screen_->scene, screen_->small);
    frame.timestamp = capture::unix_time_ms();
    return {};
  }
  capture::DisplayInfo display_info() const override { return {"Noise", kW, kH, 1.0, false}; }

private:
  std::shared_ptr<Screen> screen_;
};

struct Pause {
  const char* name;
  bool small_frames;
  // The Controller's fixed kernel receive buffer: what it holds for the
  // Controller is under a few frames, so what piles up during the pause is
  // the Host's doing.
  int receive_buffer;
};

class SlowController : public ::testing::TestWithParam<Pause> {};

TEST_P(SlowController, HostCapturesLessWhileItCannotSendAndThenSendsThePresent) {
  auto screen = std::make_shared<Screen>();
  screen->small = GetParam().small_frames;
  auto env = *fake_environment(std::make_shared<FakeWorld>());
  env.picture_source = [screen](bool, std::uint64_t, std::uint64_t)
      -> common::Result<std::unique_ptr<capture::ScreenCapturer>> { return std::make_unique<NoiseScreen>(screen); };
  HostRun host({}, std::make_shared<const HostEnvironment>(std::move(env)));
  TestController controller(host.port(), {}, GetParam().receive_buffer);
  auto verdict = controller.read();
  ASSERT_TRUE(verdict && verdict->has_auth_result());

  std::optional<capture::CapturedFrame> decoded;
  capture::CapturedFrame expected;
  // One frame read and checked: the capture it shows, decoded exactly.
  auto read_frame = [&]() -> std::uint8_t {
    auto message = controller.read_until(SessionMessage::kVideoPacket);
    EXPECT_TRUE(message) << message.error();
    if (!message) return 255;
    auto frame = codec::decode_packet(decoded, message->video_packet());
    EXPECT_TRUE(frame) << frame.error().text();
    if (!frame) return 255;
    const std::uint8_t scene = decoded->pixels[4];
    paint(expected, index_of(*decoded), scene, screen->small);
    EXPECT_TRUE(decoded->pixels == expected.pixels) << "frame of capture " << index_of(*decoded);
    return scene;
  };
  for (int i = 0; i < 4; ++i) ASSERT_EQ(read_frame(), 0);

  // The pause: about 45 passes of the capture worker.
  const std::uint32_t before = screen->captures;
  std::this_thread::sleep_for(1500ms);
  const std::uint32_t during = screen->captures - before;
  EXPECT_LE(during, 4u) << "the Host went on capturing frames it could not send";

  // The screen changes, and the Controller reads again.
  screen->scene = 1;
  int stale = 0;
  while (read_frame() == 0) {
    ++stale;
    ASSERT_LT(stale, 100) << "the present never arrived";
  }
  EXPECT_LE(stale, 3) << "frames from before the pause came first";
  // And the stream goes on with the present.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_frame(), 1);
}

// Whole-screen noise frames fill every buffer in a few frames; frames of a
// few kilobytes fit by the dozen into the unsent queue the socket allows,
// so only waiting until the socket has sent the last frame keeps them out.
INSTANTIATE_TEST_SUITE_P(Frames, SlowController,
                         ::testing::Values(Pause{"WholeScreen", false, 256 * 1024}, Pause{"SmallChange", true, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvo::lib::testing
