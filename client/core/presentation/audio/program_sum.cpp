#include "presentation/audio/program_sum.h"

#include <algorithm>

namespace telvo::presentation::audio {

void ProgramSum::add(std::uint32_t stream, std::span<const float> samples) {
  auto& s = streams_[stream];
  s.samples.insert(s.samples.end(), samples.begin(), samples.end());
  bound(s);
}

void ProgramSum::add_silence(std::uint32_t stream, std::size_t count) {
  auto& s = streams_[stream];
  s.samples.insert(s.samples.end(), count, 0.0f);
  bound(s);
}

void ProgramSum::remove(std::uint32_t stream) { streams_.erase(stream); }

void ProgramSum::bound(Stream& stream) {
  if (stream.samples.size() <= max_samples) return;
  const std::size_t drop = (stream.samples.size() - max_samples) & ~std::size_t{1};
  stream.samples.erase(stream.samples.begin(), stream.samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::size_t ProgramSum::take(std::vector<float>& out) {
  // The pace is the clock of the stream that has played longest: a stream
  // that joins later brings its start-up backlog, which must not make the
  // others look dry.
  std::size_t most = 0;
  for (auto& [id, s] : streams_) {
    if (!s.started && s.samples.size() >= start_samples) {
      s.started = true;
      s.since = ++starts_;
    }
    if (s.started) most = std::max(most, s.samples.size());
  }
  Stream* pace = nullptr;
  for (auto& [id, s] : streams_) {
    if (!s.started) continue;
    // A stream that delivers no more (a corked program) while another got
    // 50 ms ahead of it has run dry: it no longer holds the others back.
    if (s.samples.size() <= reserve_samples && most >= reserve_samples + start_samples) {
      s.started = false;
      continue;
    }
    if (pace == nullptr || s.since < pace->since) pace = &s;
  }
  if (pace == nullptr || pace->samples.size() <= reserve_samples) return 0;
  const std::size_t due = (pace->samples.size() - reserve_samples) & ~std::size_t{1};
  const std::size_t at = out.size();
  out.resize(at + due, 0.0f);
  for (auto& [id, s] : streams_) {
    if (!s.started) continue;
    const std::size_t n = std::min(due, s.samples.size());
    for (std::size_t i = 0; i < n; ++i) out[at + i] += s.samples[i];
    s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < due) s.started = false;  // ran dry: buffers again
  }
  return due / 2;
}

}  // namespace telvo::presentation::audio
