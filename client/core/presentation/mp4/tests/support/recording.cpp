/*
 * Builds synthetic pictures and tones, feeds them to a writer in time order, and measures the
 * finished file from outside. Feeding gives every track a tone of its own, so that a later
 * measurement can tell the tracks apart. The measuring functions take only a path: most run
 * ffprobe or ffmpeg and parse the text or raw samples, while the box counter walks the bytes
 * itself. They share no state, and the file should be finalised before its duration or streams are
 * judged.
 */
#include "presentation/mp4/tests/support/recording.h"

#include "presentation/codec/packet.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>

namespace telvo::presentation::mp4::testing {

std::vector<std::uint8_t> pattern_bgra(std::uint32_t index, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> px(4 * static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = px.data() + 4 * (static_cast<std::size_t>(y) * width + x);
      // The casts wrap at 256, so the pattern repeats across wide pictures. Each colour channel
      // moves with `index`, which makes successive pictures differ.
      p[0] = static_cast<std::uint8_t>(x + 3 * index);
      p[1] = static_cast<std::uint8_t>(y + 2 * index);
      p[2] = static_cast<std::uint8_t>((x ^ y) + index);
      p[3] = 0xff;
    }
  }
  return px;
}

std::vector<std::uint8_t> tone_block(double hz, std::size_t first) {
  std::vector<std::uint8_t> pcm(960 * codec::kBytesPerFrame);
  for (std::size_t i = 0; i < 960; ++i) {
    // Time is counted from the start of the track, not of the block, so the sine runs on without a
    // phase jump when `first` grows by 960 from one block to the next.
    double t = static_cast<double>(first + i) / codec::kSampleRate;
    auto v = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * hz * t)));
    std::int16_t pair[2] = {v, v};
    std::memcpy(pcm.data() + i * codec::kBytesPerFrame, pair, sizeof pair);
  }
  return pcm;
}

// Each track is an octave above the one before: 660, 1320 and 2640 Hz for tracks 0, 1 and 2.
double track_tone(std::uint32_t track) { return 440.0 * (1 << track) * 1.5; }

bool feed(Mp4Writer& writer, std::uint32_t audio_tracks, std::uint32_t fps, std::uint32_t pictures) {
  const std::int64_t picture_time = codec::kTicksPerSecond / fps;
  const std::int64_t block_time = 200'000;
  std::int64_t end = picture_time * pictures;
  std::uint32_t next_picture = 0;
  std::size_t next_block = 0;
  while (next_picture < pictures) {
    std::int64_t pt = next_picture * picture_time;
    std::int64_t bt = static_cast<std::int64_t>(next_block) * block_time;
    // A sound block goes out before a picture of the same or a later time. At 30 fps, block 0
    // precedes picture 0, then block 1 (200,000) precedes picture 1 (333,333), while block 2
    // (400,000) waits for picture 2. The loop ends with the last picture, so no block starts after
    // it.
    if (audio_tracks > 0 && bt < end && bt <= pt) {
      for (std::uint32_t k = 0; k < audio_tracks; ++k) {
        auto written = write_audio(writer, k, tone_block(track_tone(k), next_block * 960), bt);
        EXPECT_TRUE(written) << written.error().chain_text();
        if (!written) return false;
      }
      ++next_block;
      continue;
    }
    auto px = pattern_bgra(next_picture, writer.width(), writer.height());
    auto written = write_video(writer, px, 4 * writer.width(), pt, picture_time);
    EXPECT_TRUE(written) << written.error().chain_text();
    if (!written) return false;
    ++next_picture;
  }
  return true;
}

std::vector<std::string> probe_streams(const std::string& path) {
  std::string out = telvo::testing::run_command(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,profile,width,height -of csv=p=0 '" + path + "'");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

double probe_duration(const std::string& path) {
  std::string out = telvo::testing::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                                path + "'");
  // std::stod throws when ffprobe printed no number; -1 then fails the caller's comparison instead
  // of ending the test with an exception.
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

double dominant_tone(const std::string& path, std::uint32_t track, const std::vector<double>& candidates) {
  std::string pcm = telvo::testing::run_command("ffmpeg -v error -i '" + path + "' -map 0:a:" + std::to_string(track) +
                                                " -f s16le -ac 1 -ar 48000 -");
  std::size_t count = pcm.size() / 2;
  // Less than 0.1 s of mono sound at 48 kHz is too little to tell the tones apart.
  if (count < 4800) return 0;
  double best = 0;
  double best_power = -1;
  for (double hz : candidates) {
    // Goertzel's algorithm: one recurrence over the samples gives the power at a single frequency,
    // without a full Fourier transform.
    double k = 2 * std::cos(2 * std::numbers::pi * hz / codec::kSampleRate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::int16_t v = 0;
      std::memcpy(&v, pcm.data() + 2 * i, 2);
      double s0 = v + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // Starting from -1 lets the first candidate win even on pure silence; on equal power the
    // earlier candidate stays.
    if (power > best_power) {
      best_power = power;
      best = hz;
    }
  }
  return best;
}

double sound_onset(const std::string& path, std::uint32_t track, double level) {
  const std::string pcm = telvo::testing::run_command("ffmpeg -v error -i '" + path + "' -map 0:a:" +
                                                      std::to_string(track) + " -f s16le -ac 1 -ar 48000 -");
  constexpr std::size_t window = 240;  // 5 ms
  const std::size_t count = pcm.size() / 2;
  for (std::size_t at = 0; at + window <= count; at += window) {
    double energy = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      std::int16_t v = 0;
      std::memcpy(&v, pcm.data() + 2 * i, 2);
      energy += static_cast<double>(v) * v;
    }
    // The result is the start of the window, so it is exact to 5 ms only. A tone of amplitude
    // 10000 has an RMS of about 7071.
    if (std::sqrt(energy / window) >= level) return static_cast<double>(at) / codec::kSampleRate;
  }
  return -1;
}

double first_bright_picture(const std::string& path) {
  // One grey byte per picture, in the order the decoder gives them, beside
  // the same pictures' times.
  const std::string grey = telvo::testing::run_command("ffmpeg -v error -i '" + path +
                                                       "' -map 0:v:0 -fps_mode passthrough -vf scale=1:1 "
                                                       "-f rawvideo -pix_fmt gray -");
  std::istringstream times(telvo::testing::run_command(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" + path + "'"));
  std::size_t index = 0;
  for (std::string line; std::getline(times, line) && index < grey.size();) {
    if (line.empty() || line == ",") continue;  // a side-data line of the picture before
    // Plain char may be signed, in which case a white byte would read as -1 and never count as
    // bright.
    if (static_cast<unsigned char>(grey[index]) > 128) return std::stod(line);
    ++index;
  }
  return -1;
}

double last_packet_time(const std::string& path, const std::string& selector) {
  std::istringstream lines(telvo::testing::run_command("ffprobe -v error -select_streams " + selector +
                                                       " -show_entries packet=pts_time -of csv=p=0 '" + path + "'"));
  double last = -1;
  for (std::string line; std::getline(lines, line);) {
    double time = 0;
    // Packets come in decoding order, where times can step back, so the maximum is kept rather
    // than the last line. Lines without a number are passed over.
    if (std::sscanf(line.c_str(), "%lf", &time) == 1) last = std::max(last, time);
  }
  return last;
}

int count_top_boxes(const std::string& path, const std::string& type) {
  std::string bytes = telvo::testing::read_file(path);
  int count = 0;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    std::size_t header = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the header
    // 16 bytes long.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
      header = 16;
    }
    // Counted before the size is judged, so a final box of size 0, which runs to the end of the
    // file, is included before the loop stops. The break also prevents an endless loop on a size
    // that would not advance.
    if (bytes.compare(at + 4, 4, type) == 0) ++count;
    if (size < header) break;
    at += size;
  }
  return count;
}

}  // namespace telvo::presentation::mp4::testing
