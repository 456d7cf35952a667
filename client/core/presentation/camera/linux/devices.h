// Video capture devices on the device folder: which nodes capture video,
// their card names and stable ids.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "presentation/camera/camera.h"

namespace telvo::presentation::camera {

struct VideoDevice {
  std::string node;  // the device node's path
  CameraInfo info;
};

// The device's card name when it captures video (V4L2_CAP_VIDEO_CAPTURE
// among the capabilities of this node); an empty name for another kind of
// node; the error number when the node cannot be opened or asked.
std::expected<std::optional<std::string>, int> capture_card(const DeviceTable& calls, const std::string& node);

struct DeviceScan {
  // The capture devices in the order of their numbers. A node that refused
  // to be opened (busy, not permitted) is among them with an empty name, as
  // its card is unknown: a camera in use elsewhere stays in the list, and
  // opening it gives the busy text.
  std::vector<VideoDevice> devices;
};

DeviceScan video_devices(const CameraSystem& system);

}  // namespace telvo::presentation::camera
