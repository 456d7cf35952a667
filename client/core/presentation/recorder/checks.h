// The recorder's rules that need no thread: the checks before a file is
// started, the free space of a drive, the video bit rate, the number of
// sound tracks and the conversion of mixed sound to 16-bit PCM.
#pragma once

#include "common/error.h"
#include "presentation/recorder/seams.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace telvo::presentation::recorder {

inline constexpr std::uint64_t kStartFreeBytes = 524288000;  // 500 MiB
inline constexpr std::uint64_t kKeepFreeBytes = 209715200;   // 200 MiB

inline constexpr const char* kFolderMissing = "Recording folder does not exist";
inline constexpr const char* kFileExists = "A file with this name already exists";
inline constexpr const char* kLowSpace = "Less than 500 MB free on the recording drive";
inline constexpr const char* kNothingToDo = "Nothing to record or present";
inline constexpr const char* kAlreadyRecording = "Already recording";
inline constexpr const char* kWriterStopped = "Writer stopped";
inline constexpr const char* kWriterCrashed = "Writer crashed";
inline constexpr const char* kDriveFull = "Recording stopped: the drive is almost full";
inline constexpr const char* kWriteFailed = "Writing the recording failed: ";
inline constexpr const char* kStartScreen = "Start screen capture";
inline constexpr const char* kScreenStopped = "Screen capture stopped working";

using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// f_bavail x f_frsize of the file system holding `folder`; nullopt when
// statvfs fails.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// The folder exists and is a folder; nothing exists at the path; the
// drive has at least 500 MiB free (an unknown free space passes).
common::Result<void> check_output(const std::filesystem::path& path, const FreeSpace& space);

// fps x width x height x 0.07 bits a second within 1500000..8000000.
std::uint32_t video_bitrate(std::uint32_t fps, std::uint32_t width, std::uint32_t height);

// 3 with separate tracks and both sources, else 1 with any sound, else 0.
std::uint32_t audio_track_count(bool separate_tracks, bool system_source, bool microphone_source, bool voices);

// Each sample clamped to [-1, 1], times 32767, rounded half away from
// zero, as little-endian 16-bit into `out` (resized).
void to_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out);

}  // namespace telvo::presentation::recorder
