#include "presentation/mp4/startup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvo::presentation::mp4 {

bool media_components_present() {
  return avcodec_find_encoder_by_name("libx264") != nullptr && avcodec_find_decoder_by_name("h264") != nullptr &&
         avcodec_find_encoder_by_name("aac") != nullptr && avcodec_find_decoder_by_name("aac") != nullptr &&
         av_guess_format("mp4", nullptr, nullptr) != nullptr;
}

common::Result<void> start_media_foundation() {
  if (!media_components_present()) {
    return common::fail(
        "Windows media components are missing. On Windows N editions, install the Media Feature Pack from "
        "Settings > Apps > Optional features.");
  }
  return {};
}

}  // namespace telvo::presentation::mp4
