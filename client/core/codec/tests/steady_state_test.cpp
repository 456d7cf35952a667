// A stream of frames allocates nothing per frame once the encoder, the
// packet and the decoder's frame and scratch are warm: counted through the
// global allocation functions of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/tests/support/test_frames.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The replacement pair above and below is malloc/free on both sides; GCC
// cannot see that and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace telvo::codec {
namespace {

using capture::CapturedFrame;

TEST(SteadyState, EncodingAndDecodingAllocateNothingPerFrame) {
  CapturedFrame a = testing::make_frame(640, 480, 1);
  CapturedFrame b = a;
  for (std::uint64_t y = 100; y < 180; ++y) testing::touch_pixel(b, 200 + y % 50, y);
  CapturedFrame key = testing::make_frame(640, 480, 2);

  ScreenEncoder encoder;
  VideoPacket packet;
  std::optional<CapturedFrame> last;
  DecodeScratch scratch;
  auto step = [&](const CapturedFrame& frame, bool force) {
    ASSERT_TRUE(encoder.encode_into(frame, force, packet));
    auto decoded = decode_packet(last, packet, scratch);
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_EQ(decoded->get().pixels, frame.pixels);
  };
  // Warm up: key frames and deltas of every kind once.
  for (int i = 0; i < 4; ++i) {
    step(key, true);
    step(a, false);
    step(b, false);
    step(b, false);
  }
  counting = true;
  for (int i = 0; i < 20; ++i) {
    step(i % 2 ? a : b, false);  // deltas
    if (i % 5 == 0) step(key, true);
    if (i % 5 == 0) step(a, true);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace telvo::codec
