// Test media for the MP4 writer's tests: BGRA pictures of a moving pattern,
// PCM tones, and a recording of both fed in time order.
#pragma once

#include "presentation/mp4/writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvo::presentation::mp4::testing {

std::vector<std::uint8_t> pattern_bgra(std::uint32_t index, std::uint32_t width, std::uint32_t height);
// 20 ms (960 frames) of a stereo tone starting at frame `first`.
std::vector<std::uint8_t> tone_block(double hz, std::size_t first);

// The tone of audio track k.
double track_tone(std::uint32_t track);

// Feeds `pictures` pictures at `fps` and the matching 20 ms tone blocks on
// Returns false (with a test failure) on the first write error.
bool feed(Mp4Writer& writer, std::uint32_t audio_tracks, std::uint32_t fps, std::uint32_t pictures);

// The stream lines of ffprobe for a file: "codec_type,codec_name,profile,width,height" each.
std::vector<std::string> probe_streams(const std::string& path);
double probe_duration(const std::string& path);
// Of `candidates`, the frequency strongest in audio track `track` of the
// file (decoded by ffmpeg); 0 when the track cannot be decoded.
double dominant_tone(const std::string& path, std::uint32_t track, const std::vector<double>& candidates);
// The time in seconds at which the sound of audio track `track` (decoded by
// ffmpeg, as a player plays it from the file's start) first reaches
// `level` (RMS over 5 ms, full scale 32768); a negative value when never.
double sound_onset(const std::string& path, std::uint32_t track, double level);
// The time in seconds of the first picture whose mean brightness is above
// the middle grey; a negative value when none is.
double first_bright_picture(const std::string& path);
// The latest packet time in seconds of the file's stream `selector`
// ("a:0", "v:0"), by ffprobe; a negative value when it has none.
double last_packet_time(const std::string& path, const std::string& selector);
// How many times a box type appears at a box boundary of the file's top level.
int count_top_boxes(const std::string& path, const std::string& type);

}  // namespace telvo::presentation::mp4::testing
