#include "presentation/camera/linux/devices.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

namespace telvo::presentation::camera {

std::expected<std::optional<std::string>, int> capture_card(const DeviceTable& calls, const std::string& node) {
  errno = 0;
  const int fd = calls.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno != 0 ? errno : EIO);
  v4l2_capability caps{};
  errno = 0;
  const bool read = calls.ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
  const int error = errno != 0 ? errno : EIO;
  calls.close(fd);
  if (!read) return std::unexpected(error);
  // A UVC camera's metadata node reports video capture among the device's
  // capabilities but not among its own.
  const std::uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  if ((own & V4L2_CAP_VIDEO_CAPTURE) == 0) return std::optional<std::string>();
  const char* card = reinterpret_cast<const char*>(caps.card);
  return std::string(card, strnlen(card, sizeof caps.card));
}

DeviceScan video_devices(const CameraSystem& system) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // videoN by N.
  std::map<unsigned long, fs::path> nodes;
  for (const auto& entry : fs::directory_iterator(system.device_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("video") || name.size() == 5 || name.size() > 14) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    nodes.emplace(std::stoul(name.substr(5)), entry.path());
  }
  // The by-id links, by the node they name.
  std::map<fs::path, fs::path> links;
  for (const auto& entry : fs::directory_iterator(system.device_dir / "v4l" / "by-id", ec)) {
    std::error_code link_ec;
    const fs::path target = fs::canonical(entry.path(), link_ec);
    if (link_ec) continue;
    auto [it, added] = links.emplace(target, entry.path());
    if (!added && entry.path() < it->second) it->second = entry.path();
  }
  DeviceScan out;
  for (const auto& [number, node] : nodes) {
    std::error_code canon_ec;
    const fs::path canonical = fs::canonical(node, canon_ec);
    auto link = canon_ec ? links.end() : links.find(canonical);
    const std::string id = link != links.end() ? link->second.string() : node.string();
    auto card = capture_card(system.calls, node.string());
    if (!card) {
      if (card.error() == EBUSY || card.error() == EACCES || card.error() == EPERM) {
        out.devices.push_back({node.string(), {id, {}}});
      }
      continue;
    }
    if (!*card) continue;
    out.devices.push_back({node.string(), {id, **card}});
  }
  return out;
}

std::vector<CameraInfo> list_cameras(const CameraSystem& system) {
  std::vector<CameraInfo> out;
  for (auto& device : video_devices(system).devices) out.push_back(std::move(device.info));
  return out;
}

}  // namespace telvo::presentation::camera
