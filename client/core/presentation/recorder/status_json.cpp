/*
 * Builds an ordered JSON object from a status snapshot and prints it on one line; the two helpers
 * turn absent optionals into null, so each key is present in every object.
 */
#include "presentation/recorder/status_json.h"

#include <nlohmann/json.hpp>

namespace telvo::presentation::recorder {
namespace {

using Json = nlohmann::ordered_json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json source_json(const std::optional<AudioSourceStatus>& source) {
  // A missing source becomes a null value, not an object with empty fields, so a reader can tell
  // it from one that is merely disconnected.
  if (!source) return nullptr;
  Json j;
  j["device"] = source->device;
  j["connected"] = source->connected;
  j["muted"] = source->muted;
  j["level"] = source->level;
  j["problem"] = text_or_null(source->problem);
  return j;
}

}  // namespace

std::string status_json(const RecorderStatus& status) {
  Json j;
  j["state"] = status.state;
  j["path"] = text_or_null(status.path);
  j["elapsed_ms"] = status.elapsed_ms;
  j["width"] = status.width;
  j["height"] = status.height;
  j["fps"] = status.fps;
  j["system_audio"] = source_json(status.system_audio);
  j["microphone"] = source_json(status.microphone);
  j["dropped_frames"] = status.dropped_frames;
  j["error"] = text_or_null(status.error);
  j["camera_problem"] = text_or_null(status.camera_problem);
  // The indent of -1 keeps the text free of line breaks. With the replace handler, invalid UTF-8
  // in a path or device name becomes U+FFFD; the default handler would throw instead.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace telvo::presentation::recorder
