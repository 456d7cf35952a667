/*
 * Holds the recorder's decisions as free functions without shared state. The output check looks at
 * the folder first, then at the path, then at the free space, and returns the first failure. The
 * rest turn settings into encoder parameters and mixed samples into bytes.
 */
#include "presentation/recorder/checks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>

namespace telvo::presentation::recorder {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

common::Result<void> check_output(const std::filesystem::path& path, const FreeSpace& space) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name such as "a.mp4" has no parent path and means the current folder.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return common::fail(kFolderMissing);
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link also counts as an existing file.
  if (::lstat(path.c_str(), &info) == 0) return common::fail(kFileExists);
  std::optional<std::uint64_t> free = space ? space(folder) : free_space(folder);
  if (free && *free < kStartFreeBytes) return common::fail(kLowSpace);
  return {};
}

std::uint32_t video_bitrate(std::uint32_t fps, std::uint32_t width, std::uint32_t height) {
  // 1280x720 at 30 fps gives 1,935,360; 1920x1080 at 60 gives 8,709,120 and is cut to 8,000,000.
  double bits = static_cast<double>(fps) * width * height * 0.07;
  return static_cast<std::uint32_t>(std::clamp(bits, 1500000.0, 8000000.0));
}

std::uint32_t audio_track_count(bool separate_tracks, bool system_source, bool microphone_source, bool voices) {
  if (separate_tracks && system_source && microphone_source) return 3;
  if (system_source || microphone_source || voices) return 1;
  return 0;
}

void to_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out) {
  out.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float x = samples[i];
    // std::clamp would let NaN through, and lround has no defined result for it.
    if (std::isnan(x)) x = 0.0f;
    long v = std::lround(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32767.0);
    v = std::clamp(v, -32768L, 32767L);
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    out[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
}

}  // namespace telvo::presentation::recorder
