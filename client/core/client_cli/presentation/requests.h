// The user's choices for a local recording or a live presentation, read from
// the notes of the launcher action that starts it, and the argument list of
// the present-record child that carries them out.
//
//   auto request = read_record_request(notes);   // "Invalid recording choices"
//   auto args = record_arguments(*request, path, /*broadcast=*/false);
#pragma once

#include "common/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::presentation {

struct RecordRequest {
  std::uint64_t screen = 0;
  bool system_audio = false;
  std::string microphone;  // empty: no microphone
  bool separate_tracks = false;
  std::uint32_t fps = 0;
  std::string camera;  // empty or "off": no camera
  std::string camera_corner;
  friend bool operator==(const RecordRequest&, const RecordRequest&) = default;
};

struct BroadcastRequest {
  std::string title;
  bool record = false;
  std::vector<std::string> invite_device_ids;
  std::vector<std::string> invite_emails;
  RecordRequest choices;
  friend bool operator==(const BroadcastRequest&, const BroadcastRequest&) = default;
};

// A JSON object of the listed keys, each optional with its default; unknown
// keys are skipped, a key given twice or a value of the wrong type refuses
// the text with "Invalid recording choices" / "Invalid presentation choices".
common::Result<RecordRequest> read_record_request(std::string_view notes);
common::Result<BroadcastRequest> read_broadcast_request(std::string_view notes);

// True when the request names a camera ("camera" neither empty nor "off").
bool names_camera(const RecordRequest& request);

// The present-record child's arguments after the program path ("present-record"
// first), or the first failing check's sentence.
common::Result<std::vector<std::string>> record_arguments(const RecordRequest& request,
                                                          const std::optional<std::filesystem::path>& output,
                                                          bool broadcast);

}  // namespace telvo::presentation
