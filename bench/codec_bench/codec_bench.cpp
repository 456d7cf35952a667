// Screen codec benchmark on 1920x1080 RGBA frames.
//
// Cases: encoding identical frames, frames with 1 %, 5 %, 25 % and 100 % of
// their 32x32 tiles changed, and a key frame; decoding each of those packets.
// Baselines in the same run: memcmp of two frames, memcpy of one frame, zstd
// level 1 compression and decompression of one frame, and for each decode
// the plain zstd decompression of the same patch plus its copy into a frame,
// and for each delta its limit: the diff plus zstd of only the changed bytes.
// host/delta/N and host/key encode the 1 % and 5 % deltas and the key frame
// the way the Host does: every frame captured into one buffer that the
// encoder takes as its previous frame (encode_keeping), with the same
// baselines and targets as the encode rows. host/damage/N: the diff of the
// same deltas given the damaged rectangles, comparing only the tiles they
// touch (the compression after it is that of any delta).
// After the runs it prints every case with its ratio to its baseline and the
// target ratio:
//   delta with 1 % of tiles changed           <= 1.2 x (memcmp + memcpy)
//   delta with 5 % of tiles changed           <= 1.5 x (memcmp + memcpy)
//   key frame                                 <= 1.1 x zstd level 1
//   decode                                    <= 1.2 x (decompression + patch copy)
//   diff given the damage (host/damage/N)     <= 0.3 x (memcmp + memcpy)
// On a shared machine run it as
//   codec_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that every case and its baseline run in turns under the same load; the
// fastest repetition of each counts.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "capture/synthetic.h"
#include "codec/decoder.h"
#include "codec/encoder.h"

namespace {

using telvo::capture::CapturedFrame;
namespace codec = telvo::codec;

constexpr std::uint64_t kW = 1920, kH = 1080, kTile = 32;
constexpr std::uint64_t kCols = (kW + kTile - 1) / kTile, kRows = (kH + kTile - 1) / kTile;

// The base picture: the synthetic pattern, a smooth desktop-like image.
const CapturedFrame& base_frame() {
  static const CapturedFrame frame = [] {
    telvo::capture::SyntheticCapturer source(kW, kH);
    return source.capture_frame().value();
  }();
  return frame;
}

// `base` with `percent` of its tiles (scattered, fixed seed) repainted.
CapturedFrame changed_frame(int percent, int variant) {
  CapturedFrame frame = base_frame();
  std::vector<std::uint64_t> tiles(kCols * kRows);
  for (std::uint64_t i = 0; i < tiles.size(); ++i) tiles[i] = i;
  std::mt19937 rng(1234);
  std::shuffle(tiles.begin(), tiles.end(), rng);
  const std::size_t count = tiles.size() * static_cast<std::size_t>(percent) / 100;
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint64_t c = tiles[t] % kCols, r = tiles[t] / kCols;
    for (std::uint64_t y = r * kTile; y < std::min(kH, (r + 1) * kTile); ++y) {
      for (std::uint64_t x = c * kTile; x < std::min(kW, (c + 1) * kTile); ++x) {
        std::uint8_t* p = frame.pixels.data() + 4 * (y * kW + x);
        p[0] = static_cast<std::uint8_t>(p[0] + 37 * variant + (x & 7));
        p[1] = static_cast<std::uint8_t>(p[1] ^ (variant * 0x55));
      }
    }
  }
  return frame;
}

// Encodes alternately `a` and `b`, so every frame is a delta of the changed
// tiles. The encoder's periodic key frame is taken out of the timing.
void encode_alternating(benchmark::State& state, const CapturedFrame& a, const CapturedFrame& b) {
  codec::ScreenEncoder encoder;
  telvo::VideoPacket packet;
  (void)encoder.encode_into(a, false, packet);
  bool flip = false;
  for (auto _ : state) {
    const CapturedFrame& frame = flip ? a : b;
    flip = !flip;
    if ((encoder.frame_counter() + 1) % codec::kKeyFrameInterval == 0) {
      state.PauseTiming();
      (void)encoder.encode_into(frame, false, packet);
      state.ResumeTiming();
      continue;
    }
    auto r = encoder.encode_into(frame, false, packet);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(packet.data().data());
  }
}

void BM_EncodeIdentical(benchmark::State& state) {
  encode_alternating(state, base_frame(), base_frame());
}
BENCHMARK(BM_EncodeIdentical)->Name("encode/identical")->Unit(benchmark::kMillisecond);

void BM_EncodeDelta(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const CapturedFrame a = changed_frame(percent, 1), b = changed_frame(percent, 2);
  encode_alternating(state, a, b);
}
BENCHMARK(BM_EncodeDelta)->Name("encode/delta")->Arg(1)->Arg(5)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// The same deltas as the Host makes them: every frame is captured into one
// buffer (copied in outside the timing, as the capture writes it) and
// encoded with encode_keeping, so the encoder takes the captured pixels as
// its previous frame and hands its old buffer back for the next capture.
// Two buffers take turns instead of the three above, and no changed tile is
// copied into a previous frame.
void BM_EncodeDeltaOneBuffer(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const CapturedFrame a = changed_frame(percent, 1), b = changed_frame(percent, 2);
  CapturedFrame capture = a;
  codec::ScreenEncoder encoder;
  telvo::VideoPacket packet;
  (void)encoder.encode_keeping(capture, false, packet);
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    capture.pixels = (flip ? a : b).pixels;
    flip = !flip;
    const bool key_due = (encoder.frame_counter() + 1) % codec::kKeyFrameInterval == 0;
    if (key_due) {
      (void)encoder.encode_keeping(capture, false, packet);
      capture.pixels = (flip ? a : b).pixels;
      flip = !flip;
    }
    state.ResumeTiming();
    auto r = encoder.encode_keeping(capture, false, packet);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(packet.data().data());
  }
}
BENCHMARK(BM_EncodeDeltaOneBuffer)->Name("host/delta")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The tiles changed_frame(percent, ...) repaints, as the damaged rectangles
// a capturer that follows the screen's damage reports for them.
std::vector<telvo::capture::diff::TileRect> changed_tiles(int percent) {
  std::vector<std::uint64_t> tiles(kCols * kRows);
  for (std::uint64_t i = 0; i < tiles.size(); ++i) tiles[i] = i;
  std::mt19937 rng(1234);
  std::shuffle(tiles.begin(), tiles.end(), rng);
  const std::size_t count = tiles.size() * static_cast<std::size_t>(percent) / 100;
  std::vector<telvo::capture::diff::TileRect> rects;
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint64_t c = tiles[t] % kCols, r = tiles[t] / kCols;
    rects.push_back({static_cast<std::uint32_t>(c * kTile), static_cast<std::uint32_t>(r * kTile),
                     static_cast<std::uint32_t>(std::min(kW, (c + 1) * kTile) - c * kTile),
                     static_cast<std::uint32_t>(std::min(kH, (r + 1) * kTile) - r * kTile)});
  }
  return rects;
}

// The diff of a delta as the Host makes it from a capturer that follows
// damage: the capture rewrites only the damaged rectangles of its one frame
// (here outside the timing) and the diff compares only the tiles they touch,
// gathering the changed ones into the patch and the previous frame. The
// compression of the patch that follows is the same as in every delta.
void BM_EncodeDamaged(benchmark::State& state) {
  namespace diff = telvo::capture::diff;
  const int percent = static_cast<int>(state.range(0));
  const CapturedFrame a = changed_frame(percent, 1), b = changed_frame(percent, 2);
  const std::vector<diff::TileRect> damage = changed_tiles(percent);
  CapturedFrame capture = a;
  std::vector<std::uint8_t> previous = a.pixels;
  std::vector<diff::TileRect> rects;
  diff::PatchBuffer patch;
  diff::DamageMask mask;
  std::size_t damaged_bytes = 0;
  for (const auto& r : damage) damaged_bytes += std::size_t{4} * r.width * r.height;
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    const CapturedFrame& next = flip ? a : b;
    flip = !flip;
    for (const auto& r : damage) {
      for (std::uint32_t i = 0; i < r.height; ++i) {
        const std::size_t at = 4 * ((r.y + i) * kW + r.x);
        std::memcpy(capture.pixels.data() + at, next.pixels.data() + at, 4 * r.width);
      }
    }
    state.ResumeTiming();
    const std::size_t n =
        diff::diff_damaged_into_patch(previous, kTile, capture.pixels, kW, kH, damage, mask, rects, patch);
    if (n != damaged_bytes) state.SkipWithError("the damaged tiles were not all found");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(patch.data());
  }
}
BENCHMARK(BM_EncodeDamaged)->Name("host/damage")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The key frame as the Host makes it: captured into one buffer, which the
// encoder takes instead of copying.
void BM_EncodeKeyOneBuffer(benchmark::State& state) {
  CapturedFrame capture = base_frame();
  codec::ScreenEncoder encoder;
  telvo::VideoPacket packet;
  for (auto _ : state) {
    state.PauseTiming();
    capture.pixels = base_frame().pixels;
    state.ResumeTiming();
    auto r = encoder.encode_keeping(capture, true, packet);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EncodeKeyOneBuffer)->Name("host/key")->Unit(benchmark::kMillisecond);

// The tile diff alone, the first step of every delta.
void BM_Diff(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const CapturedFrame a = changed_frame(percent, 1), b = changed_frame(percent, 2);
  std::vector<telvo::capture::diff::TileRect> rects;
  for (auto _ : state) {
    telvo::capture::diff::dirty_tiles(a.pixels, kTile, b.pixels, kW, kH, rects);
    benchmark::DoNotOptimize(rects.data());
  }
}
BENCHMARK(BM_Diff)->Name("diff")->Arg(0)->Arg(1)->Arg(5)->Arg(25)->Unit(benchmark::kMillisecond);

// The physical limit of a delta: the tile diff plus zstd level 1 over only
// the changed bytes (gathered outside the timing), with nothing else.
void BM_DeltaLimit(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const CapturedFrame a = changed_frame(percent, 1), b = changed_frame(percent, 2);
  std::vector<telvo::capture::diff::TileRect> rects;
  telvo::capture::diff::dirty_tiles(a.pixels, kTile, b.pixels, kW, kH, rects);
  std::vector<std::uint8_t> changed;
  for (const auto& r : rects) {
    for (std::uint32_t i = 0; i < r.height; ++i) {
      const std::uint8_t* row = b.pixels.data() + 4 * ((r.y + i) * kW + r.x);
      changed.insert(changed.end(), row, row + 4 * r.width);
    }
  }
  std::vector<char> out(ZSTD_compressBound(changed.size()));
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  for (auto _ : state) {
    telvo::capture::diff::dirty_tiles(a.pixels, kTile, b.pixels, kW, kH, rects);
    benchmark::DoNotOptimize(rects.data());
    benchmark::DoNotOptimize(ZSTD_compressCCtx(ctx, out.data(), out.size(), changed.data(), changed.size(), 1));
  }
  ZSTD_freeCCtx(ctx);
}
BENCHMARK(BM_DeltaLimit)->Name("limit/delta")->Arg(1)->Arg(5)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_EncodeKey(benchmark::State& state) {
  codec::ScreenEncoder encoder;
  telvo::VideoPacket packet;
  for (auto _ : state) {
    auto r = encoder.encode_into(base_frame(), true, packet);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EncodeKey)->Name("encode/key")->Unit(benchmark::kMillisecond);

// A delta packet of `percent` (0: the key frame; -1: the empty delta of an
// identical frame) and the frame it applies to.
struct DecodeInput {
  telvo::VideoPacket packet;
  CapturedFrame start;
};

DecodeInput decode_input(int percent) {
  DecodeInput in;
  codec::ScreenEncoder encoder;
  if (percent == 0) {
    in.packet = codec::encode_frame(encoder, base_frame(), true).value();
    in.start = base_frame();
    return in;
  }
  in.start = percent < 0 ? base_frame() : changed_frame(percent, 1);
  (void)codec::encode_frame(encoder, in.start, false).value();
  in.packet = codec::encode_frame(encoder, percent < 0 ? in.start : changed_frame(percent, 2), false).value();
  return in;
}

void BM_Decode(benchmark::State& state) {
  const DecodeInput in = decode_input(static_cast<int>(state.range(0)));
  std::optional<CapturedFrame> last = in.start;
  codec::DecodeScratch scratch;
  for (auto _ : state) {
    auto r = codec::decode_packet(last, in.packet, scratch);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Decode)->Name("decode")->Arg(-1)->Arg(0)->Arg(1)->Arg(5)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// Baseline of a decode: plain zstd decompression of the packet's data into a
// buffer, then (deltas) the copy of each rectangle's rows into a frame.
void BM_DecompressAndCopy(benchmark::State& state) {
  const DecodeInput in = decode_input(static_cast<int>(state.range(0)));
  CapturedFrame frame = in.start;
  std::vector<std::uint8_t> out(in.packet.is_keyframe() ? kW * kH * 4 : in.packet.uncompressed_size());
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  for (auto _ : state) {
    std::size_t n = ZSTD_decompressDCtx(ctx, out.data(), out.size(), in.packet.data().data(), in.packet.data().size());
    benchmark::DoNotOptimize(n);
    if (in.packet.is_keyframe()) continue;
    const std::uint8_t* src = out.data();
    for (const auto& r : in.packet.dirty_rects()) {
      for (std::uint32_t i = 0; i < r.height(); ++i) {
        std::memcpy(frame.pixels.data() + 4 * ((r.y() + i) * kW + r.x()), src, 4 * r.width());
        src += 4 * r.width();
      }
    }
    benchmark::ClobberMemory();
  }
  ZSTD_freeDCtx(ctx);
}
BENCHMARK(BM_DecompressAndCopy)->Name("baseline/decompress+copy")->Arg(0)->Arg(1)->Arg(5)->Arg(25)->Arg(100)
    ->Unit(benchmark::kMillisecond);

void BM_Memcmp(benchmark::State& state) {
  const CapturedFrame a = base_frame(), b = base_frame();
  for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()));
}
BENCHMARK(BM_Memcmp)->Name("baseline/memcmp")->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const CapturedFrame a = base_frame();
  std::vector<std::uint8_t> b(a.pixels.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.pixels.data(), a.pixels.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy)->Name("baseline/memcpy")->Unit(benchmark::kMillisecond);

void BM_ZstdCompress(benchmark::State& state) {
  const CapturedFrame& a = base_frame();
  std::vector<char> out(ZSTD_compressBound(a.pixels.size()));
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_compressCCtx(ctx, out.data(), out.size(), a.pixels.data(), a.pixels.size(), 1));
  }
  ZSTD_freeCCtx(ctx);
}
BENCHMARK(BM_ZstdCompress)->Name("baseline/zstd1_compress")->Unit(benchmark::kMillisecond);

void BM_ZstdDecompress(benchmark::State& state) {
  const CapturedFrame& a = base_frame();
  std::vector<char> packed(ZSTD_compressBound(a.pixels.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), a.pixels.data(), a.pixels.size(), 1));
  std::vector<char> out(a.pixels.size());
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_decompressDCtx(ctx, out.data(), out.size(), packed.data(), packed.size()));
  }
  ZSTD_freeDCtx(ctx);
}
BENCHMARK(BM_ZstdDecompress)->Name("baseline/zstd1_decompress")->Unit(benchmark::kMillisecond);

// Keeps the mean time of every run by name while printing as usual. With
// --benchmark_repetitions=N the fastest repetition counts: on a shared
// machine the other tenants only ever make a run slower.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
        const auto& n = run.run_name;
        auto [it, fresh] = seconds.try_emplace(n.args.empty() ? n.function_name : n.function_name + "/" + n.args, t);
        if (!fresh) it->second = std::min(it->second, t);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_ratios(const std::map<std::string, double>& s) {
  auto get = [&](const std::string& name) {
    auto it = s.find(name);
    return it == s.end() ? 0.0 : it->second;
  };
  struct Line {
    std::string name, baseline;
    double base_seconds, target;
    // The ratio on a quiet machine before the one-pass diff (deltas) and
    // before the per-delta fixed costs were cut (key, decode).
    std::string before;
  };
  const double cmp_cpy = get("baseline/memcmp") + get("baseline/memcpy");
  std::vector<Line> lines = {
      {"encode/identical", "memcmp+memcpy", cmp_cpy, 1.5, ""},
      {"encode/delta/1", "memcmp+memcpy", cmp_cpy, 1.2, "0.70-1.05"},
      {"encode/delta/5", "memcmp+memcpy", cmp_cpy, 1.5, "1.34-1.84"},
      {"encode/delta/25", "memcmp+memcpy", cmp_cpy, 0, ""},
      {"encode/delta/100", "memcmp+memcpy", cmp_cpy, 0, ""},
      {"encode/key", "zstd1_compress", get("baseline/zstd1_compress"), 1.1, "1.09-1.21"},
  };
  for (int p : {1, 5, 25, 100}) {
    const std::string arg = std::to_string(p);
    lines.push_back({"encode/delta/" + arg, "limit/delta/" + arg, get("limit/delta/" + arg), 0, ""});
  }
  lines.push_back({"host/delta/1", "memcmp+memcpy", cmp_cpy, 1.2, ""});
  lines.push_back({"host/delta/5", "memcmp+memcpy", cmp_cpy, 1.5, ""});
  lines.push_back({"host/key", "zstd1_compress", get("baseline/zstd1_compress"), 1.1, ""});
  lines.push_back({"host/damage/1", "memcmp+memcpy", cmp_cpy, 0.3, ""});
  lines.push_back({"host/damage/5", "memcmp+memcpy", cmp_cpy, 0.3, ""});
  for (int p : {0, 1, 5, 25, 100}) {
    const std::string arg = std::to_string(p);
    lines.push_back({"decode/" + arg, "decompress+copy/" + arg, get("baseline/decompress+copy/" + arg), 1.2,
                     "0.94-1.04"});
  }
  std::printf("\ndecode/-1 is the empty delta of an identical frame (no baseline).\n");
  std::printf("limit/delta/N is the diff plus zstd level 1 of only the changed bytes: the floor of a delta.\n");
  std::printf("host/...: the same frames captured into one buffer that the encoder takes over, as in the Host.\n");
  std::printf("\n%-20s %10s  %-24s %10s %7s %-10s %s\n", "case", "ms", "baseline", "ms", "ratio", "target",
              "before");
  for (const Line& l : lines) {
    const double t = get(l.name);
    if (t == 0 || l.base_seconds == 0) continue;
    const double ratio = t / l.base_seconds;
    std::string target = l.target > 0 ? (ratio <= l.target ? "<=" : "MISSED ") : "";
    if (l.target > 0) target += std::to_string(l.target).substr(0, 3);
    std::printf("%-20s %10.3f  %-24s %10.3f %7.2f %-10s %s\n", l.name.c_str(), t * 1e3, l.baseline.c_str(),
                l.base_seconds * 1e3, ratio, target.c_str(), l.before.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratios(reporter.seconds);
  return 0;
}
