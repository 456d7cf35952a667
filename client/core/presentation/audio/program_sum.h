// The sum of every other program's sound: one queue per program's stream
// (a sink input's monitor), added together at the pace the programs' own
// outputs play them, so the sum neither runs ahead of the outputs' clocks
// (gaps) nor falls behind
// them (a growing delay, then a cut); a program that has not started, or
// is corked, delivers nothing and is never waited for.
//
// The stream that has played longest sets the pace. Streams on the same
// output share its clock; one on another output that runs slower buffers
// again when it runs dry, one that runs faster is cut back to its bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace telvo::presentation::audio {

class ProgramSum {
public:
  // 48 kHz interleaved stereo, in samples.
  // A stream joins the sum once it holds this much (and again after it ran
  // dry), so fragments that arrive a little late are still in time.
  static constexpr std::size_t start_samples = 2 * 48000 * 50 / 1000;
  // What the pacing stream keeps after each sum: the others, which play on
  // the same clock but deliver their fragments at other moments, are not
  // taken as dry for a fragment they have yet to deliver.
  static constexpr std::size_t reserve_samples = 2 * 48000 * 20 / 1000;
  // A stream never holds more (a stalled consumer, a burst).
  static constexpr std::size_t max_samples = 2 * 48000 * 2 / 5;

  // The stream's samples that arrived (zeros for a hole).
  void add(std::uint32_t stream, std::span<const float> samples);
  void add_silence(std::uint32_t stream, std::size_t count);
  // Forgets a stream and what it held.
  void remove(std::uint32_t stream);
  bool has(std::uint32_t stream) const { return streams_.contains(stream); }

  // Appends to `out` the sum of the playing streams for as many frames as
  // the pacing one holds beyond its reserve (none when nothing plays); a
  // stream that holds less than that ran dry and must buffer again. The
  // number of frames appended.
  std::size_t take(std::vector<float>& out);

private:
  struct Stream {
    std::deque<float> samples;
    bool started = false;
    std::uint64_t since = 0;  // when it started, in start order
  };
  void bound(Stream& stream);

  std::map<std::uint32_t, Stream> streams_;
  std::uint64_t starts_ = 0;
};

}  // namespace telvo::presentation::audio
