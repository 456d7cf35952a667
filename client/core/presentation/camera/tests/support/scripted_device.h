// Video devices played by the test: device nodes in a private folder, and a
// call table that answers as a V4L2 capture device would, with the formats,
// sizes and pictures each device is given, and devices that vanish or whose
// waits block until the test lets them go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presentation/camera/device_table.h"
#include "support/test_support.h"

namespace telvo::presentation::camera::testing {

struct ScriptedCamera {
  std::string card = "Scripted Camera";
  // A metadata node: video capture only among the device's capabilities.
  bool metadata_node = false;
  std::vector<std::uint32_t> formats;  // fourccs offered
  std::uint32_t width = 640, height = 480;
  // Delivered in order, one per wait; then the device waits for more.
  std::vector<std::vector<std::uint8_t>> pictures;
  // After this many pictures the device is unplugged.
  std::optional<std::size_t> vanish_after;
  // Waits block until release_waits(), whatever their time-out.
  bool blocking_waits = false;
  // open() fails with this error.
  int open_error = 0;
};

class ScriptedDevices {
public:
  ScriptedDevices();
  ~ScriptedDevices();

  // Adds /dev/<node> (e.g. "video0"), with a by-id link of that name when
  // given; the id the camera list shows.
  std::string add(const std::string& node, ScriptedCamera camera, const std::string& by_id = {});
  std::shared_ptr<const CameraSystem> system() const { return system_; }

  // Pictures may be added while a device streams.
  void add_picture(const std::string& node, std::vector<std::uint8_t> picture);
  void release_waits();

  int open_count() const;
  int open_now() const;
  int blocked_waits() const;
  // The fourcc the camera set on the device; 0 before.
  std::uint32_t set_format(const std::string& node) const;

  // Waits until no device is open any more (the camera threads have
  // closed theirs); false after `limit`.
  bool wait_all_closed();

  struct State;

private:
  telvo::testing::TempDir dir_;
  // Shared with the call table, which camera threads may hold after the
  // test has dropped its handle.
  std::shared_ptr<State> state_;
  std::shared_ptr<CameraSystem> system_;
};

}  // namespace telvo::presentation::camera::testing
