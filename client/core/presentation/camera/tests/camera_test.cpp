// The camera against scripted devices: what is listed, which format is
// asked for, the colours of converted pictures, the problem texts, and a
// release that never waits for the device.
#include "presentation/camera/camera.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>

#include "presentation/camera/convert.h"
#include "presentation/camera/tests/support/scripted_device.h"
#include "support/test_support.h"

namespace telvo::presentation::camera {
namespace {

using testing::ScriptedCamera;
using testing::ScriptedDevices;
using telvo::testing::wait_until;

// A YUYV picture of one colour.
std::vector<std::uint8_t> yuyv(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  // Four bytes carry two pixels that share one U and V, so w * h has to be even: 4 x 2 gives four
  // groups, 16 bytes.
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h / 2; ++i) out.insert(out.end(), {y, u, y, v});
  return out;
}

// A picture of one colour as a JPEG. The compression is lossy, so a test has to compare decoded
// colours with a tolerance.
std::vector<std::uint8_t> jpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
  tjhandle handle = tjInitCompress();
  // With a null pointer and size 0 TurboJPEG allocates the output itself, which is why it is
  // copied into the vector and then given back with tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 95, 0);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

// Without pictures the camera opens and streams but its wait never reports one ready, which is
// enough for tests of listing and of problems.
ScriptedCamera camera(std::vector<std::uint32_t> formats, std::uint32_t w, std::uint32_t h,
                      std::vector<std::vector<std::uint8_t>> pictures = {}) {
  ScriptedCamera c;
  c.formats = std::move(formats);
  c.width = w;
  c.height = h;
  c.pictures = std::move(pictures);
  return c;
}

// The newest picture; an empty one (no pixels) before the first.
CameraFrame newest(const CameraCapture& capture) {
  // The picture is copied under the lock, so the caller can read it while the camera thread stores
  // the next. A released capture has no slot, so this must not be called after release().
  std::lock_guard lock(capture.frame_slot()->mutex);
  return capture.frame_slot()->frame.value_or(CameraFrame{});
}

// Luma runs from 16 to 235 and chroma is centred on 128. Grey 126 gives (126 - 16) * 255 / 219 =
// 128.1, so 128 in each colour byte; the tolerance of 2 leaves room for rounding.
TEST(YuyvConversion, StudioRangeColours) {
  const struct {
    std::uint8_t y, u, v;
    std::array<std::uint8_t, 4> bgra;
  } cases[] = {{235, 128, 128, {255, 255, 255, 255}}, {16, 128, 128, {0, 0, 0, 255}},
               {81, 90, 240, {0, 0, 255, 255}},       {145, 54, 34, {0, 255, 0, 255}},
               {41, 240, 110, {255, 0, 0, 255}},      {126, 128, 128, {128, 128, 128, 255}}};
  for (const auto& c : cases) {
    const auto in = yuyv(2, 1, c.y, c.u, c.v);
    std::array<std::uint8_t, 8> out{};
    // The 4 is the length of a row in bytes: two pixels of two bytes each.
    yuyv_to_bgra(in, 4, 2, 1, out.data());
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(out[i], c.bgra[i], 2) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " byte " << i;
      // Both pixels have the same luma and share their chroma, so they must match exactly, not
      // just within the tolerance.
      EXPECT_EQ(out[4 + i], out[i]);
    }
  }
}

// The nodes are added as 10, 3, 2 and expected as 2, 10: sorting the names as text would put
// video10 first. The metadata node offers YUYV as well, so only its device capabilities tell that
// it is no camera.
TEST(CameraList, CaptureNodesInNumberOrderWithStableIds) {
  ScriptedDevices devices;
  ScriptedCamera meta = camera({V4L2_PIX_FMT_YUYV}, 640, 480);
  meta.metadata_node = true;
  meta.card = "Meta";
  ScriptedCamera first = camera({V4L2_PIX_FMT_YUYV}, 640, 480);
  first.card = "Desk Camera";
  ScriptedCamera second = camera({V4L2_PIX_FMT_MJPEG}, 640, 480);
  second.card = "Room Camera";
  const std::string id10 = devices.add("video10", second);
  devices.add("video3", meta, "usb-Desk-video-index1");
  const std::string id2 = devices.add("video2", first, "usb-Desk-video-index0");
  // A node with a by-id link is known by the path of the link; video10 has none and keeps its node
  // path as the id.
  EXPECT_EQ(id2, (devices.system()->device_dir / "v4l/by-id/usb-Desk-video-index0").string());
  EXPECT_EQ(list_cameras(*devices.system()),
            (std::vector<CameraInfo>{{id2, "Desk Camera"}, {id10, "Room Camera"}}));
  // Listing has to open the nodes to read their names, and must close every one again.
  EXPECT_EQ(devices.open_now(), 0);

  ScriptedDevices none;
  EXPECT_TRUE(list_cameras(*none.system()).empty());
}

// A camera that refuses to open stays in the list with an empty name, because its card text cannot
// be read. The user can still choose it and then learns from the problem text why it gives no
// picture.
TEST(CameraList, CamerasThatRefuseToOpenAreListedAndOpeningOneGivesTheBusyText) {
  ScriptedDevices devices;
  ScriptedCamera free_camera = camera({V4L2_PIX_FMT_YUYV}, 640, 480);
  free_camera.card = "Desk Camera";
  const std::string free_id = devices.add("video0", free_camera);
  std::vector<std::string> refused_ids;
  for (const int error : {EBUSY, EACCES, EPERM}) {
    ScriptedCamera refusing = camera({V4L2_PIX_FMT_YUYV}, 640, 480);
    refusing.card = "never read";
    refusing.open_error = error;
    // The size before the push gives the number, so the refusing nodes are video1, video2 and
    // video3, after the free video0.
    refused_ids.push_back(devices.add("video" + std::to_string(refused_ids.size() + 1), refusing));
  }
  EXPECT_EQ(list_cameras(*devices.system()),
            (std::vector<CameraInfo>{{free_id, "Desk Camera"}, {refused_ids[0], ""}, {refused_ids[1], ""},
                                     {refused_ids[2], ""}}));
  const int errors[] = {EBUSY, EACCES, EPERM};
  for (std::size_t i = 0; i < refused_ids.size(); ++i) {
    auto capture = start_camera(refused_ids[i], devices.system());
    // start_camera returns before the outcome is known; the camera thread reports it later, so the
    // tests poll for a problem or a picture.
    ASSERT_TRUE(wait_until([&] { return capture.problem().has_value(); })) << refused_ids[i];
    EXPECT_EQ(*capture.problem(), std::string(kBusyOrBlocked) + ": " + std::strerror(errors[i])) << refused_ids[i];
  }
}

// Motion-JPEG stands first in the device's list, so taking the first offered format would fail
// here.
TEST(Camera, YuyvIsPreferredAndDeliversBgra) {
  // Declared before the capture, so it is destroyed after it; its destructor then waits until the
  // devices are closed.
  ScriptedDevices devices;
  // Red, then white: the slot holds the newest.
  devices.add("video0", camera({V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, 4, 2, {yuyv(4, 2, 81, 90, 240)}));
  auto capture = start_camera(kDefaultCamera, devices.system());
  ASSERT_TRUE(wait_until([&] { return capture.has_frame(); }));
  auto frame = newest(capture);
  EXPECT_EQ(devices.set_format("video0"), V4L2_PIX_FMT_YUYV);
  ASSERT_EQ(frame.width, 4u);
  ASSERT_EQ(frame.height, 2u);
  // 4 x 2 pixels of four bytes each. In BGRA order byte 2 is the first pixel's red and byte 0 its
  // blue.
  ASSERT_EQ(frame.pixels.size(), 32u);
  EXPECT_NEAR(frame.pixels[2], 255, 2);
  EXPECT_NEAR(frame.pixels[0], 0, 2);
  devices.add_picture("video0", yuyv(4, 2, 235, 128, 128));
  // Blue is near 0 in the red picture and 255 in the white one, so this byte tells which of them
  // the slot holds.
  ASSERT_TRUE(wait_until([&] { return newest(capture).pixels.at(0) == 255; }));
  EXPECT_EQ(newest(capture).pixels[31], 255);
  EXPECT_FALSE(capture.problem());
}

TEST(Camera, MotionJpegDecodesToBgraAndShortPicturesAreBlack) {
  ScriptedDevices devices;
  devices.add("video0", camera({V4L2_PIX_FMT_MJPEG}, 32, 16, {jpeg(32, 16, 20, 40, 220)}));
  auto capture = start_camera(kDefaultCamera, devices.system());
  ASSERT_TRUE(wait_until([&] { return capture.has_frame(); }));
  auto frame = newest(capture);
  ASSERT_EQ(frame.width, 32u);
  ASSERT_EQ(frame.height, 16u);
  // The pixel in row 8, column 16, the middle of the picture: (8 * 32 + 16) * 4 = byte 1088.
  const std::uint8_t* p = frame.pixels.data() + (8 * 32 + 16) * 4;
  EXPECT_NEAR(p[0], 220, 4);
  EXPECT_NEAR(p[1], 40, 4);
  EXPECT_NEAR(p[2], 20, 4);
  // Bytes that are no JPEG give a black picture of the format's size in
  // the reused buffer, not an error.
  devices.add_picture("video0", {1, 2, 3, 4});
  // The first picture has a blue of about 220, so a 0 here means the second has arrived.
  ASSERT_TRUE(wait_until([&] { return newest(capture).pixels[0] == 0; }));
  frame = newest(capture);
  EXPECT_EQ(frame.pixels.size(), 32u * 16 * 4);
  // The black picture is zero in every byte, alpha included, unlike a converted black pixel, whose
  // alpha is 255.
  EXPECT_TRUE(std::all_of(frame.pixels.begin(), frame.pixels.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(capture.problem());
}

TEST(Camera, AShortYuyvPictureIsBlackInAReusedBuffer) {
  ScriptedDevices devices;
  // A full picture takes 16 bytes and the last one has 8. The white ones before it would show
  // through if old pixels were left in place.
  devices.add("video0", camera({V4L2_PIX_FMT_YUYV}, 4, 2,
                               {yuyv(4, 2, 235, 128, 128), yuyv(4, 2, 235, 128, 128), yuyv(4, 1, 235, 128, 128)}));
  auto capture = start_camera(kDefaultCamera, devices.system());
  // The third picture, half as long as the format asks, is black.
  ASSERT_TRUE(wait_until([&] {
    // Before the first picture the frame has no pixels, so emptiness is checked before byte 0 is
    // read.
    auto f = newest(capture);
    return !f.pixels.empty() && f.pixels[0] == 0;
  }));
  auto frame = newest(capture);
  EXPECT_EQ(frame.pixels.size(), 32u);
  EXPECT_TRUE(std::all_of(frame.pixels.begin(), frame.pixels.end(), [](std::uint8_t b) { return b == 0; }));
}

// Each case must end with its exact text, without a picture and with the device closed again. The
// sizes fail on either side of the allowed range: 4097 is one column too wide, and a height of 0
// is no picture.
TEST(Camera, ProblemTexts) {
  const struct {
    const char* what;
    ScriptedCamera device;
    std::string choice;
    std::string problem;
  } cases[] = {
      {"no device", {}, kDefaultCamera, kNotConnected},
      {"unknown id", camera({V4L2_PIX_FMT_YUYV}, 640, 480), "/dev/video9", kNotConnected},
      {"too wide", camera({V4L2_PIX_FMT_YUYV}, 4097, 2160), kDefaultCamera, kUnsupportedSize},
      {"no height", camera({V4L2_PIX_FMT_YUYV}, 640, 0), kDefaultCamera, kUnsupportedSize},
      {"no usable format", camera({V4L2_PIX_FMT_H264}, 640, 480), kDefaultCamera,
       std::string(kCannotProvide) + ": The device offers neither YUYV nor Motion-JPEG pictures"},
      {"busy", [] {
         auto c = camera({V4L2_PIX_FMT_YUYV}, 640, 480);
         c.open_error = EBUSY;
         return c;
       }(),
       kDefaultCamera, std::string(kBusyOrBlocked) + ": " + std::strerror(EBUSY)},
  };
  for (const auto& c : cases) {
    ScriptedDevices devices;
    // A case without formats stands for no device at all, so nothing is added.
    if (!c.device.formats.empty()) devices.add("video0", c.device);
    auto capture = start_camera(c.choice, devices.system());
    ASSERT_TRUE(wait_until([&] { return capture.problem().has_value(); })) << c.what;
    EXPECT_EQ(*capture.problem(), c.problem) << c.what;
    EXPECT_FALSE(capture.has_frame()) << c.what;
    EXPECT_TRUE(devices.wait_all_closed()) << c.what;
  }
}

TEST(Camera, TheLargestSizeIsAccepted) {
  ScriptedDevices devices;
  devices.add("video0", camera({V4L2_PIX_FMT_YUYV}, 4096, 2160, {yuyv(4096, 2160, 16, 128, 128)}));
  auto capture = start_camera(kDefaultCamera, devices.system());
  // Waiting for either outcome lets a refusal fail at the next line instead of running into the
  // timeout. One column more is refused in ProblemTexts.
  ASSERT_TRUE(wait_until([&] { return capture.has_frame() || capture.problem(); }));
  EXPECT_FALSE(capture.problem());
  EXPECT_EQ(newest(capture).width, 4096u);
}

// The two cameras are told apart by their colour: luma 235 gives a blue of 255, luma 16 gives 0.
TEST(Camera, ChoiceByIdAndDefaultIsTheFirst) {
  ScriptedDevices devices;
  devices.add("video0", camera({V4L2_PIX_FMT_YUYV}, 2, 2, {yuyv(2, 2, 235, 128, 128)}));
  const std::string second = devices.add("video1", camera({V4L2_PIX_FMT_YUYV}, 2, 2, {yuyv(2, 2, 16, 128, 128)}),
                                         "usb-Second-video-index0");
  const struct {
    std::string choice;
    std::uint8_t blue;
  } cases[] = {{kDefaultCamera, 255}, {second, 0}};
  for (const auto& c : cases) {
    auto capture = start_camera(c.choice, devices.system());
    ASSERT_TRUE(wait_until([&] { return capture.has_frame(); })) << c.choice;
    EXPECT_EQ(newest(capture).pixels[0], c.blue) << c.choice;
    capture.release();
    // The next round starts only when the camera thread of this one has let go of its device.
    ASSERT_TRUE(devices.wait_all_closed());
  }
}

TEST(Camera, ADeviceThatVanishesMidStreamSetsTheProblem) {
  ScriptedDevices devices;
  auto c = camera({V4L2_PIX_FMT_YUYV}, 2, 2, {yuyv(2, 2, 235, 128, 128), yuyv(2, 2, 235, 128, 128)});
  // After one delivered picture each request fails with ENODEV, so the second picture in the
  // script is never handed out.
  c.vanish_after = 1;
  devices.add("video0", c);
  auto capture = start_camera(kDefaultCamera, devices.system());
  ASSERT_TRUE(wait_until([&] { return capture.problem().has_value(); }));
  // The bare system text is expected, without the prefix that a refused open gets.
  EXPECT_EQ(*capture.problem(), std::strerror(ENODEV));
  // The last picture stays.
  EXPECT_TRUE(capture.has_frame());
  EXPECT_TRUE(devices.wait_all_closed());
}

TEST(Camera, ReleasingReturnsWhileTheDeviceWaitBlocks) {
  ScriptedDevices devices;
  auto c = camera({V4L2_PIX_FMT_YUYV}, 2, 2);
  c.blocking_waits = true;
  devices.add("video0", c);
  auto capture = start_camera(kDefaultCamera, devices.system());
  // Releasing any earlier could come before the thread has reached the wait, and the test would
  // prove nothing.
  ASSERT_TRUE(wait_until([&] { return devices.blocked_waits() == 1; }));
  // Taken before the release so that it can still be read once the camera thread has finished.
  auto problems = capture.problem_slot();
  capture.release();
  // Released while the camera thread still waits on the device.
  EXPECT_EQ(devices.blocked_waits(), 1);
  EXPECT_EQ(devices.open_now(), 1);
  EXPECT_FALSE(capture.frame_slot());
  devices.release_waits();
  ASSERT_TRUE(devices.wait_all_closed());
  std::lock_guard lock(problems->mutex);
  // A release is no failure, so the thread must end without leaving a text.
  EXPECT_FALSE(problems->text);
}

}  // namespace
}  // namespace telvo::presentation::camera
