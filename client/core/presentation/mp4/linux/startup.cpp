#include "presentation/mp4/startup.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvo::presentation::mp4 {

namespace {

// What the media layer takes from FFmpeg that this installation lacks.
std::string missing_components() {
  std::string missing;
  auto note = [&](bool present, const char* what) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += what;
  };
  note(avcodec_find_encoder_by_name("libx264") != nullptr, "the H.264 encoder (libx264)");
  note(avcodec_find_decoder_by_name("h264") != nullptr, "the H.264 decoder");
  note(avcodec_find_encoder_by_name("aac") != nullptr, "the AAC encoder");
  note(avcodec_find_decoder_by_name("aac") != nullptr, "the AAC decoder");
  note(av_guess_format("mp4", nullptr, nullptr) != nullptr, "the MP4 writer");
  return missing;
}

}  // namespace

bool media_components_present() { return missing_components().empty(); }

// Media Foundation needs starting; FFmpeg only needs its codecs to be there,
// so this checks them and names the ones that are missing.
common::Result<void> start_media_foundation() {
  const std::string missing = missing_components();
  if (!missing.empty()) return common::fail("The media libraries (FFmpeg) on this PC are missing " + missing);
  return {};
}

}  // namespace telvo::presentation::mp4
