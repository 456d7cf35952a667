// What one 1080p picture costs the screen thread on its way to the file
// writer and the broadcast: copied into a buffer from the recorder's pool
// (reused once both consumers let go) or into a freshly allocated buffer,
// the 250 MB/s of allocation at 30 pictures a second that the pool avoids.
#include "presentation/recorder/frame_pool.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kBytes = 1920 * 1080 * 4;

// Two consumers that each keep the last two pictures, as the broadcast's
// queue and the writer's do.
struct Consumers {
  std::deque<std::shared_ptr<const std::vector<std::uint8_t>>> broadcast, writer;
  void take(const std::shared_ptr<const std::vector<std::uint8_t>>& p) {
    broadcast.push_back(p);
    writer.push_back(p);
    if (broadcast.size() > 2) broadcast.pop_front();
    if (writer.size() > 2) writer.pop_front();
  }
};

void BM_PooledFrame(benchmark::State& state) {
  auto pool = telvo::presentation::recorder::FramePool::create(8, kBytes);
  std::vector<std::uint8_t> screen(kBytes, 7);
  Consumers consumers;
  for (auto _ : state) {
    auto buffer = pool->acquire();
    if (!buffer) {
      state.SkipWithError("pool exhausted");
      break;
    }
    std::memcpy(buffer->data(), screen.data(), kBytes);
    consumers.take(std::move(buffer));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_PooledFrame);

void BM_FreshFrame(benchmark::State& state) {
  std::vector<std::uint8_t> screen(kBytes, 7);
  Consumers consumers;
  for (auto _ : state) {
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(screen.begin(), screen.end());
    consumers.take(std::move(buffer));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_FreshFrame);

}  // namespace

BENCHMARK_MAIN();
