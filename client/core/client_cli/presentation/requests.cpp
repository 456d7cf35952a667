/*
 * Turns the JSON notes of a launcher action into a request, and a request into the command line of
 * the child. Both readers go through read_choices for the recording fields and give either a whole
 * request or one fixed sentence, whichever field was at fault. They look at shape and type only.
 * The limits on frame rate, screen and device ids are held by record_arguments, so a request that
 * was read without error can still be refused there.
 */
#include "client_cli/presentation/requests.h"

#include "client_cli/launcher/text.h"
#include "connections/records/json_reader.h"

#include <array>

namespace telvo::presentation {

namespace {

using common::Result;
using connections::JsonValue;
using connections::RecordFields;

constexpr std::size_t kMaxDeviceIdBytes = 512;
constexpr std::uint64_t kMaxScreenIndex = 15;

// A key's position is its field number. read_choices counts on these seven in this order, and
// kBroadcastKeys repeats the same run from index 4, so a key put in between shifts the numbers
// used below.
constexpr std::string_view kRecordKeys[] = {"screen", "systemAudio", "microphone", "separateTracks",
                                            "fps",    "camera",      "cameraCorner"};
constexpr std::string_view kBroadcastKeys[] = {"title",  "record",      "inviteDeviceIds", "inviteEmails",
                                               "screen", "systemAudio", "microphone",      "separateTracks",
                                               "fps",    "camera",      "cameraCorner"};

// Reads the seven recording choices from `f`, whose field `first` is
// "screen".
bool read_choices(const RecordFields& f, std::size_t first, RecordRequest& r) {
  // Each read has two layers: the outer result fails on a bad value, the inner optional is empty
  // when the key is absent. All seven are read before `r` is touched, so a refusal leaves it as it
  // was.
  auto screen = f.optional_field<std::uint64_t>(first + 0, connections::read_count);
  auto system_audio = f.flag_or(first + 1, false);
  auto microphone = f.text_or(first + 2, "");
  auto separate = f.flag_or(first + 3, false);
  auto fps = f.optional_field<std::uint32_t>(first + 4, connections::read_u32);
  auto camera = f.text_or(first + 5, "");
  auto corner = f.text_or(first + 6, "");
  if (!screen || !system_audio || !microphone || !separate || !fps || !camera || !corner) return false;
  r.screen = screen->value_or(0);
  r.system_audio = *system_audio;
  r.microphone = std::move(*microphone);
  r.separate_tracks = *separate;
  // An absent "fps" becomes 0, which record_arguments refuses: the caller has to name 15 or 30.
  r.fps = fps->value_or(0);
  r.camera = std::move(*camera);
  r.camera_corner = std::move(*corner);
  return true;
}

Result<std::vector<std::string>> text_list(const RecordFields& f, std::size_t i) {
  auto list = f.optional_field<std::vector<std::string>>(i, [](const JsonValue& v) {
    return connections::read_list<std::string>(v, connections::read_text);
  });
  if (!list) return std::unexpected(list.error());
  return list->value_or(std::vector<std::string>{});
}

// The C0 controls, then DEL with the C1 controls: 0x1b and 0x85 count, 0x20 and 0xa0 do not.
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// Walks by character, not by byte: U+00C5 is stored as C3 85, and its second byte taken alone
// would pass for the control 0x85.
bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    if (is_control(launcher::decode_utf8_at(text, pos, length))) return true;
    pos += length;
  }
  return false;
}

// The match is exact, so "Top-Left" and an empty text both give "bottom-right".
std::string corner_of(const std::string& corner) {
  static constexpr std::array<std::string_view, 4> kCorners = {"top-left", "top-right", "bottom-left",
                                                               "bottom-right"};
  for (std::string_view known : kCorners) {
    if (corner == known) return corner;
  }
  return "bottom-right";
}

}  // namespace

// The documents are parsed here and the fields read before the document
// goes, since RecordFields points into it.
Result<RecordRequest> read_record_request(std::string_view notes) {
  auto doc = connections::parse_json(notes);
  if (!doc || doc->kind != JsonValue::Kind::Object) return common::fail("Invalid recording choices");
  auto fields = RecordFields::gather(*doc, "RecordRequest", kRecordKeys);
  RecordRequest r;
  if (!fields || !read_choices(*fields, 0, r)) return common::fail("Invalid recording choices");
  return r;
}

Result<BroadcastRequest> read_broadcast_request(std::string_view notes) {
  auto doc = connections::parse_json(notes);
  if (!doc || doc->kind != JsonValue::Kind::Object) return common::fail("Invalid presentation choices");
  auto fields = RecordFields::gather(*doc, "BroadcastRequest", kBroadcastKeys);
  if (!fields) return common::fail("Invalid presentation choices");
  BroadcastRequest b;
  auto title = fields->text_or(0, "");
  auto record = fields->flag_or(1, false);
  auto ids = text_list(*fields, 2);
  auto emails = text_list(*fields, 3);
  // 4 is the index of "screen" in kBroadcastKeys.
  if (!title || !record || !ids || !emails || !read_choices(*fields, 4, b.choices)) {
    return common::fail("Invalid presentation choices");
  }
  b.title = std::move(*title);
  b.record = *record;
  b.invite_device_ids = std::move(*ids);
  b.invite_emails = std::move(*emails);
  return b;
}

bool names_camera(const RecordRequest& request) { return !request.camera.empty() && request.camera != "off"; }

Result<std::vector<std::string>> record_arguments(const RecordRequest& r,
                                                  const std::optional<std::filesystem::path>& output, bool broadcast) {
  if (!output && !broadcast) return common::fail("Nothing to record");
  if (r.fps != 15 && r.fps != 30) return common::fail("Choose 15 or 30 frames per second");
  if (r.screen > kMaxScreenIndex) return common::fail("Choose a screen");
  // 512 bytes pass and 513 do not. An empty id passes too and becomes "off" below.
  if (r.microphone.size() > kMaxDeviceIdBytes || r.microphone.find('\n') != std::string::npos ||
      r.microphone.find('\0') != std::string::npos) {
    return common::fail("Choose a microphone");
  }
  std::vector<std::string> args{"present-record"};
  if (output) {
    args.push_back("--output");
    args.push_back(output->string());
  }
  if (broadcast) args.push_back("--broadcast");
  args.push_back("--screen");
  args.push_back(std::to_string(r.screen));
  args.push_back("--fps");
  args.push_back(std::to_string(r.fps));
  args.push_back("--mic");
  // Passed even without a microphone, since PresentRecord starts out with "default" and leaving
  // the option away would not mean silence.
  args.push_back(r.microphone.empty() ? std::string("off") : r.microphone);
  // PresentRecord has system audio on at first, so only the refusal needs an argument.
  if (!r.system_audio) args.push_back("--no-system-audio");
  if (r.separate_tracks) args.push_back("--separate-tracks");
  // The camera id is checked only when a camera is named, and the corner is passed only along with
  // it.
  if (names_camera(r)) {
    if (r.camera.size() > kMaxDeviceIdBytes || has_control_character(r.camera)) return common::fail("Choose a camera");
    args.push_back("--camera");
    args.push_back(r.camera);
    args.push_back("--camera-corner");
    args.push_back(corner_of(r.camera_corner));
  }
  return args;
}

}  // namespace telvo::presentation
