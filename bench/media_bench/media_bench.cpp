// Presentation media benchmark, one run on the same 1920 x 1080 desktop
// pictures (a scrolling text window, a moving banner, a clock):
//   encode   encode_h264 at 1080p15 and 1080p30 (processor time per picture
//            on one thread, pictures a second, bytes a second against the
//            rate asked, PSNR) beside the ffmpeg command line with libx264
//            and the same settings on the same NV12 pictures, for the
//            presets ultrafast, superfast and veryfast;
//            targets: processor time <= 1.1 x ffmpeg's with our preset, bit
//            rate within 10 % of the rate asked;
//   convert  bgra_to_nv12 and scale_bgra beside memcpy of the same bytes and
//            swscale's conversion; target: bgra_to_nv12 <= 2 x memcpy and
//            faster than swscale;
//   decode   decode_h264 + nv12_to_bgra per picture beside ffmpeg -f null
//            of the same stream.
// Usage: media_bench [pictures]   (default 120; needs ffmpeg on the PATH)
#include "ffmpeg_cli.h"
#include "frames.h"

#include "presentation/codec/h264.h"
#include "presentation/codec/h264_settings.h"
#include "presentation/color/convert.h"
#include "presentation/color/resample.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace media_bench;
namespace codec = telvo::presentation::codec;
namespace color = telvo::presentation::color;

// Processor seconds used by the calling thread. Work done on other threads does not appear here,
// unlike the command line's figure, which covers its whole process.
double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds on a monotonic clock, so a change of the system time cannot distort a difference.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The fastest of `reps` runs of `body`, in milliseconds.
template <typename F>
double fastest_ms(int reps, F&& body) {
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    double t0 = now();
    body();
    best = std::min(best, (now() - t0) * 1000);
  }
  // The minimum drops runs slowed by other processes, and also a first run that had to allocate
  // its output.
  return best;
}

// The broadcast bit rate: width x height x fps x 0.05 within 0.8..3 Mbit/s.
std::uint32_t broadcast_bitrate(std::uint32_t fps) {
  double rate = static_cast<double>(kWidth) * kHeight * fps * 0.05;
  // 15 fps gives 1,555,200 bit/s; 30 fps gives 3,110,400, which is cut to 3,000,000.
  return static_cast<std::uint32_t>(std::clamp(rate, 800'000.0, 3'000'000.0));
}

// Splits an Annex B stream into access units (one slice a picture).
std::vector<std::vector<std::uint8_t>> access_units(const std::vector<std::uint8_t>& stream) {
  std::vector<std::size_t> starts;
  // Stopping three bytes before the end means a start code is accepted only if at least one byte
  // follows it, so the header read below stays in range.
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      // A start code may have three or four bytes. With 00 00 00 01 the match is found at the
      // second zero, and stepping back one keeps the leading zero with the unit it introduces.
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<std::uint8_t> current;
  bool has_slice = false;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t begin = starts[k];
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    // Skips the same three or four bytes to reach the NAL unit's header byte.
    std::size_t header = stream[begin] == 0 && stream[begin + 1] == 0 && stream[begin + 2] == 0 ? begin + 4 : begin + 3;
    // The low five bits are the NAL unit type: 1 and 5 are slices, 6 is SEI, 7 and 8 are parameter
    // sets, 9 is a delimiter.
    int type = stream[header] & 0x1f;
    bool slice = type == 1 || type == 5;
    // Once a picture has its slice, another slice or a unit that leads a picture starts the next
    // one. The types 7, 8, 5, 1 give two access units: 7, 8, 5 and then 1.
    if (has_slice && (slice || type == 6 || type == 7 || type == 8 || type == 9)) {
      units.push_back(std::move(current));
      // A moved-from vector has no guaranteed content, so it is cleared before it is filled again.
      current.clear();
      has_slice = false;
    }
    current.insert(current.end(), stream.begin() + static_cast<std::ptrdiff_t>(begin),
                   stream.begin() + static_cast<std::ptrdiff_t>(end));
    has_slice = has_slice || slice;
  }
  // No later unit closes the last picture, so it is added here.
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

// Mean luma PSNR of a stream decoded against the pictures it was made from.
double stream_psnr(const std::vector<std::vector<std::uint8_t>>& units, const std::vector<std::vector<std::uint8_t>>& nv12) {
  auto decoder = codec::create_h264_decoder();
  // Zero stands for "not measured", here and when nothing was decoded.
  if (!decoder) return 0;
  double sum = 0;
  std::size_t n = 0;
  const std::size_t luma = static_cast<std::size_t>(kWidth) * kHeight;
  for (const auto& unit : units) {
    // The timestamp does not matter here: decoded pictures are matched to their sources by the
    // order in which they come out.
    auto pictures = codec::decode_h264(*decoder, unit, 0);
    if (!pictures) continue;
    for (const auto& p : *pictures) {
      // Guards the indexing below against surplus pictures and against a picture of another width.
      if (n >= nv12.size() || p.width != kWidth) break;
      double se = 0;
      for (std::size_t i = 0; i < luma; ++i) {
        // NV12 stores the luma plane first, so the first kWidth * kHeight bytes are compared and
        // chroma is left out.
        double d = static_cast<double>(p.data[i]) - nv12[n][i];
        se += d * d;
      }
      double mse = se / static_cast<double>(luma);
      // A perfect match would divide by zero, so it counts as 99 dB. A mean squared error of 6.5
      // gives about 40 dB.
      sum += mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
      ++n;
    }
  }
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Results of one encoding run. The fields stay zero if the run fails, so a row of zeros in the
// report means failure.
struct EncodeFigures {
  double cpu_ms = 0;
  double wall_fps = 0;
  double bytes_per_second = 0;
  double psnr = 0;
};

// Encodes the pictures one by one on the calling thread and measures the result. `stream` receives
// the packets joined together; after an error midway it holds what was encoded so far while the
// figures stay zero.
EncodeFigures ours(const std::vector<std::vector<std::uint8_t>>& nv12, std::uint32_t fps, std::vector<std::uint8_t>& stream) {
  EncodeFigures f;
  auto encoder = codec::create_h264_encoder(kWidth, kHeight, fps, broadcast_bitrate(fps));
  if (!encoder) {
    std::printf("encoder: %s\n", encoder.error().chain_text().c_str());
    return f;
  }
  double cpu = 0;
  double wall = 0;
  stream.clear();
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t i = 0; i < nv12.size(); ++i) {
    double c0 = thread_cpu();
    double w0 = now();
    // Timestamps advance by the encoder's own frame duration for each picture.
    auto packets = codec::encode_h264(*encoder, nv12[i], static_cast<std::int64_t>(i) * encoder->frame_duration(), false);
    // Both clocks are read right after the call, so collecting packets and measuring PSNR stay out
    // of the figures.
    cpu += thread_cpu() - c0;
    wall += now() - w0;
    if (!packets) {
      std::printf("encode: %s\n", packets.error().chain_text().c_str());
      return f;
    }
    for (auto& p : *packets) {
      // The bytes are copied into the stream before the next line moves them away; the reverse
      // order would append nothing.
      stream.insert(stream.end(), p.data.begin(), p.data.end());
      units.push_back(std::move(p.data));
    }
  }
  double n = static_cast<double>(nv12.size());
  f.cpu_ms = cpu / n * 1000;
  f.wall_fps = n / wall;
  // n / fps is the playing time, not the time spent encoding: 120 pictures at 30 fps last 4 s, so
  // 1,500,000 bytes give 375,000 bytes/s.
  f.bytes_per_second = static_cast<double>(stream.size()) / (n / fps);
  // Each packet goes to the decoder as one unit, so the joined stream need not be split again.
  f.psnr = stream_psnr(units, nv12);
  return f;
}

// Encodes the same pictures with the ffmpeg process, fed through its standard input, and reads the
// result back from `out`. Its processor time includes process start and reading the pipe, spread
// over the pictures.
EncodeFigures cli(const std::vector<std::vector<std::uint8_t>>& nv12, std::uint32_t fps, const std::string& preset,
                  const std::string& out) {
  EncodeFigures f;
  std::string rate = std::to_string(broadcast_bitrate(fps));
  // One thread and no B-frames; the rate buffer holds one second at the target rate, and a key
  // frame comes at least every two seconds, which is 60 pictures at 30 fps.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                                   std::to_string(kWidth) + "x" + std::to_string(kHeight), "-framerate",
                                   std::to_string(fps), "-i", "pipe:0", "-c:v", "libx264", "-preset", preset,
                                   "-tune", "zerolatency", "-profile:v", "main", "-b:v", rate, "-maxrate", rate,
                                   "-bufsize", rate, "-bf", "0", "-g", std::to_string(2 * fps), "-threads", "1",
                                   "-x264-params", "forced-idr=1", "-f", "h264", "-y", out};
  auto run = run_ffmpeg(argv, [&](const auto& write) {
    for (const auto& picture : nv12) {
      // A failed write means ffmpeg has stopped reading, so feeding ends early; the exit status
      // then decides whether the run counts.
      if (!write(picture.data(), picture.size())) return;
    }
  });
  if (!run.ok) {
    std::printf("ffmpeg -preset %s failed\n", preset.c_str());
    return f;
  }
  double n = static_cast<double>(nv12.size());
  auto stream = read_all(out);
  f.cpu_ms = run.cpu_seconds / n * 1000;
  f.wall_fps = n / run.wall_seconds;
  f.bytes_per_second = static_cast<double>(stream.size()) / (n / fps);
  // The file is one continuous stream, so it is split into pictures for the decoder.
  f.psnr = stream_psnr(access_units(stream), nv12);
  return f;
}

// Times each conversion on one picture and prints it beside its baselines. The order matters:
// bgra_to_nv12 fills `nv12`, which the later conversions read, and the sizes of `nv12` and `half`
// set the swscale buffers.
void convert_figures(const std::vector<std::uint8_t>& bgra) {
  const std::size_t stride = 4 * static_cast<std::size_t>(kWidth);
  std::vector<std::uint8_t> copy(bgra.size());
  std::vector<std::uint8_t> nv12;
  std::vector<std::uint8_t> half;
  const int reps = 40;
  // Copying the whole BGRA picture is the yardstick for the cost of touching the memory once.
  double memcpy_ms = fastest_ms(reps, [&] { std::memcpy(copy.data(), bgra.data(), bgra.size()); });
  double ours_ms = fastest_ms(reps, [&] { (void)color::bgra_to_nv12(bgra, stride, kWidth, kHeight, nv12); });
  double scale_ms = fastest_ms(reps, [&] { (void)color::scale_bgra(bgra, stride, kWidth, kHeight, half); });
  std::vector<std::uint32_t> back;
  double back_ms = fastest_ms(reps, [&] { (void)color::nv12_to_bgra(nv12, kWidth, kHeight, kWidth, kHeight, back); });
  // The attendee's picture for a window: converted a few rows at a time as
  // it is shrunk, as the attendee's decoder does.
  struct Shown {
    std::uint32_t width, height;
    double ms, sws_ms;
  };
  // The sizes cover reductions by 1.5, by about 1.41, which is not a simple ratio, and by exactly
  // 2.
  std::vector<Shown> shown = {{1280, 720, 0, 0}, {1366, 768, 0, 0}, {960, 540, 0, 0}};
  color::BgraResizer resizer;
  std::vector<std::uint32_t> small;
  for (auto& s : shown) {
    // Converts one source row at full size when the resizer asks for it, so no full-size BGRA
    // picture is stored in between.
    auto row = [&](std::uint32_t y, std::uint32_t* pixels) {
      return color::nv12_row_to_bgra(nv12, kWidth, kHeight, kWidth, kHeight, y, pixels);
    };
    s.ms = fastest_ms(reps, [&] { (void)resizer.resize_rows(row, kWidth, kHeight, s.width, s.height, small); });
    // The context is built outside the timed body, so its setup cost is not charged to swscale.
    SwsContext* to_shown = sws_getContext(kWidth, kHeight, AV_PIX_FMT_NV12, static_cast<int>(s.width),
                                          static_cast<int>(s.height), AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out(4 * std::size_t{s.width} * s.height);
    // The interleaved chroma plane follows the luma at offset 1920 * 1080 = 2,073,600. It has half
    // the rows but the same 1920-byte stride.
    const std::uint8_t* planes[2] = {nv12.data(), nv12.data() + static_cast<std::size_t>(kWidth) * kHeight};
    int strides[2] = {static_cast<int>(kWidth), static_cast<int>(kWidth)};
    std::uint8_t* dst[1] = {out.data()};
    int dst_stride[1] = {static_cast<int>(4 * s.width)};
    s.sws_ms = fastest_ms(reps, [&] { sws_scale(to_shown, planes, strides, 0, kHeight, dst, dst_stride); });
    sws_freeContext(to_shown);
  }

  SwsContext* to_nv12 = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_NV12,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
  SwsContext* to_half = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth / 2, kHeight / 2, AV_PIX_FMT_BGRA,
                                       SWS_AREA, nullptr, nullptr, nullptr);
  std::vector<std::uint8_t> sws_nv12(nv12.size());
  std::vector<std::uint8_t> sws_half(half.size());
  const std::uint8_t* src[1] = {bgra.data()};
  int src_stride[1] = {static_cast<int>(stride)};
  std::uint8_t* nv12_planes[2] = {sws_nv12.data(), sws_nv12.data() + static_cast<std::size_t>(kWidth) * kHeight};
  int nv12_strides[2] = {static_cast<int>(kWidth), static_cast<int>(kWidth)};
  std::uint8_t* half_planes[1] = {sws_half.data()};
  // Half the width at four bytes a pixel: 960 * 4 = 3840, which is 2 * kWidth.
  int half_strides[1] = {static_cast<int>(2 * kWidth)};
  double sws_ms = fastest_ms(reps, [&] { sws_scale(to_nv12, src, src_stride, 0, kHeight, nv12_planes, nv12_strides); });
  double sws_scale_ms = fastest_ms(reps, [&] { sws_scale(to_half, src, src_stride, 0, kHeight, half_planes, half_strides); });
  sws_freeContext(to_nv12);
  sws_freeContext(to_half);

  std::printf("\nconvert at 1920x1080 (fastest of %d)\n", reps);
  std::printf("  bgra_to_nv12  %6.2f ms | memcpy %6.2f ms: %.2f x (target <= 2.00 x) %s | swscale %6.2f ms: %.2f x (target < 1.00 x) %s\n",
              ours_ms, memcpy_ms, ours_ms / memcpy_ms, verdict(ours_ms <= 2 * memcpy_ms), sws_ms, ours_ms / sws_ms,
              verdict(ours_ms < sws_ms));
  std::printf("  scale_bgra    %6.2f ms | memcpy %6.2f ms: %.2f x (no target)         | swscale %6.2f ms: %.2f x (no target)\n",
              scale_ms, memcpy_ms, scale_ms / memcpy_ms, sws_scale_ms, scale_ms / sws_scale_ms);
  std::printf("  nv12_to_bgra  %6.2f ms | memcpy %6.2f ms: %.2f x (no target)\n", back_ms, memcpy_ms, back_ms / memcpy_ms);
  for (const auto& s : shown)
    std::printf("  nv12 rows to bgra, resized to %ux%u %6.2f ms | swscale NV12 to BGRA, area %6.2f ms: %.2f x (no target)\n",
                s.width, s.height, s.ms, s.sws_ms, s.ms / s.sws_ms);
}

// Decodes the stream in this process and with ffmpeg and prints the processor time per picture.
// `file` is where the stream is written for ffmpeg; `pictures` divides ffmpeg's time, while our
// time is divided by the number actually decoded.
void decode_figures(const std::vector<std::uint8_t>& stream, std::size_t pictures, const std::string& file) {
  {
    // The enclosing block closes the file, which flushes it before ffmpeg opens it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  auto units = access_units(stream);
  auto decoder = codec::create_h264_decoder();
  if (!decoder) return;
  std::vector<std::uint32_t> bgra;
  double cpu = 0;
  std::size_t decoded = 0;
  for (const auto& unit : units) {
    double c0 = thread_cpu();
    auto decoded_pictures = codec::decode_h264(*decoder, unit, 0);
    if (decoded_pictures) {
      for (const auto& p : *decoded_pictures) {
        (void)color::nv12_to_bgra(p.data, p.width, p.height, kWidth, kHeight, bgra);
        ++decoded;
      }
    }
    // The span covers both decoding and conversion to BGRA, and a unit that fails to decode still
    // adds its time.
    cpu += thread_cpu() - c0;
  }
  // The empty feed closes the pipe at once, as the input comes from the file. The null output
  // decodes the pictures and discards them.
  auto run = run_ffmpeg({"ffmpeg", "-v", "error", "-threads", "1", "-f", "h264", "-i", file, "-f", "null", "-"}, {});
  // The lower bound of 1 avoids a division by zero when nothing was decoded.
  double ours_ms = cpu / static_cast<double>(std::max<std::size_t>(decoded, 1)) * 1000;
  double cli_ms = run.cpu_seconds / static_cast<double>(pictures) * 1000;
  std::printf("\ndecode of the 1080p30 stream (%zu pictures)\n", decoded);
  std::printf("  decode_h264 + nv12_to_bgra %6.2f ms a picture | ffmpeg -f null %6.2f ms: %.2f x (no target)\n", ours_ms,
              cli_ms, ours_ms / cli_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and, like any value below 10, becomes 10 pictures.
  std::size_t count = argc > 1 ? static_cast<std::size_t>(std::max(10, std::atoi(argv[1]))) : 120;
  std::printf("media_bench: %zu pictures of %ux%u, our preset \"%s\"\n", count, kWidth, kHeight, codec::kH264Preset);
  // The pictures are prepared up front so that drawing and converting them is not timed. At
  // 3,110,400 bytes each, 120 pictures take about 373 MB.
  std::vector<std::vector<std::uint8_t>> nv12(count);
  std::vector<std::uint8_t> first_bgra;
  for (std::size_t i = 0; i < count; ++i) {
    auto bgra = desktop_frame(static_cast<std::uint32_t>(i));
    (void)color::bgra_to_nv12(bgra, 4 * kWidth, kWidth, kHeight, nv12[i]);
    // One BGRA picture is enough for the conversion figures; keeping them all would need 8,294,400
    // bytes each.
    if (i == 0) first_bgra = std::move(bgra);
  }
  convert_figures(first_bgra);

  // The process id keeps simultaneous runs from overwriting each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("media_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> stream30;
  for (std::uint32_t fps : {15u, 30u}) {
    std::uint32_t rate = broadcast_bitrate(fps);
    std::printf("\nencode 1080p%u at %u bit/s (%.0f bytes/s)\n", fps, rate, rate / 8.0);
    std::vector<std::uint8_t> stream;
    auto our = ours(nv12, fps, stream);
    // The 30 fps stream is kept for the decoding figures after the loop.
    if (fps == 30) stream30 = stream;
    // Relative deviation from the rate asked: 390,000 bytes/s against 375,000 gives 0.04, printed
    // as +4.0 %.
    double off = our.bytes_per_second / (rate / 8.0) - 1;
    std::printf("  encode_h264 (%s)       %6.2f ms a picture, %6.1f pictures/s, %8.0f bytes/s (%+.1f %%, target within 10 %%) %s, PSNR %.2f dB\n",
                codec::kH264Preset, our.cpu_ms, our.wall_fps, our.bytes_per_second, off * 100,
                verdict(std::abs(off) <= 0.10), our.psnr);
    for (const char* preset : {"ultrafast", "superfast", "veryfast"}) {
      auto base = cli(nv12, fps, preset, (dir / (std::string(preset) + ".h264")).string());
      double cli_off = base.bytes_per_second / (rate / 8.0) - 1;
      std::printf("  ffmpeg -preset %-9s %6.2f ms a picture, %6.1f pictures/s, %8.0f bytes/s (%+.1f %%), PSNR %.2f dB",
                  preset, base.cpu_ms, base.wall_fps, base.bytes_per_second, cli_off * 100, base.psnr);
      // The processor time target applies to the ffmpeg run that uses our own preset; the other
      // presets are printed for orientation.
      if (std::string(preset) == codec::kH264Preset) {
        std::printf(" | ours %.2f x (target <= 1.10 x) %s", our.cpu_ms / base.cpu_ms, verdict(our.cpu_ms <= 1.1 * base.cpu_ms));
      }
      std::printf("\n");
    }
  }
  decode_figures(stream30, count, (dir / "ours30.h264").string());
  // Removed last, because decode_figures still writes and reads a file in this directory.
  std::filesystem::remove_all(dir);
  return 0;
}
