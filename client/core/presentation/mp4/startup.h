// The start-up check of every media thread: the codec libraries answer
// whether they hold the encoders and decoders the media layer uses. There
// is no per-thread runtime to start on this platform, so nothing needs
// shutting down afterwards.
#pragma once

#include "common/error.h"

namespace telvo::presentation::mp4 {

// True when the H.264 (libx264) and AAC encoders, their decoders and the
// MP4 muxer are present.
bool media_components_present();

// Fails when media_components_present() is false, with "The media libraries
// (FFmpeg) on this PC are missing " and what is missing, for example "the
// H.264 encoder (libx264)".
common::Result<void> start_media_foundation();

}  // namespace telvo::presentation::mp4
