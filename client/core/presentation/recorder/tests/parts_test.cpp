// The recording clock, the frame pool and the writer's channel.
#include "presentation/recorder/clock.h"
#include "presentation/recorder/frame_pool.h"
#include "presentation/recorder/tests/support/fakes.h"
#include "presentation/recorder/writer_channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::presentation::recorder {
namespace {

using namespace std::chrono_literals;

TEST(RecorderClock, PausesAreLeftOutOfTheElapsedTime) {
  testing::SteppedClock wall;
  RecorderClock clock(wall.function());
  clock.start();
  wall.advance(1s);
  EXPECT_EQ(clock.elapsed_ms(), 1000u);
  clock.pause();
  clock.pause();  // a second pause keeps the first start
  EXPECT_TRUE(clock.paused());
  wall.advance(4s);
  EXPECT_EQ(clock.elapsed_ms(), 1000u);  // frozen while paused
  wall.advance(6s);
  clock.resume();
  clock.resume();
  EXPECT_FALSE(clock.paused());
  wall.advance(1500ms);
  // 12.5 s of wall time, 10 s of it paused.
  EXPECT_EQ(clock.elapsed_ms(), 2500u);
  EXPECT_EQ(clock.elapsed_ticks(), 25000000);
}

TEST(FramePool, HandsOutAtMostItsCapacityAndReusesBuffers) {
  auto pool = FramePool::create(2, 64);
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(pool->acquire(), nullptr);  // both are out
  EXPECT_EQ(pool->live(), 2u);
  const auto* memory = a->data();
  a.reset();
  EXPECT_EQ(pool->live(), 1u);
  auto c = pool->acquire();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->data(), memory);  // the returned buffer, not a new one
  EXPECT_EQ(pool->max_live(), 2u);
}

TEST(FramePool, BuffersMayOutliveThePool) {
  auto pool = FramePool::create(1, 16);
  std::shared_ptr<const std::vector<std::uint8_t>> kept = pool->acquire();
  pool.reset();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 16u);
  kept.reset();  // freed, not handed to a pool that is gone (ASan checks)
}

TEST(WriterChannel, SendsGiveUpAfterTheirWaitAndCloseDrains) {
  WriterChannel channel(2);
  EXPECT_EQ(channel.send_for(AudioBlock{0, {}, 1}, 0ms), SendResult::Ok);
  EXPECT_EQ(channel.send_for(AudioBlock{0, {}, 2}, 0ms), SendResult::Ok);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.send_for(AudioBlock{0, {}, 3}, 30ms), SendResult::Full);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);  // it did wait for room

  // Room made while a sender waits lets it in.
  std::thread reader([&] {
    WriterItem item;
    EXPECT_TRUE(channel.recv(item));
  });
  EXPECT_EQ(channel.send_for(AudioBlock{0, {}, 4}, 10s), SendResult::Ok);
  reader.join();

  channel.close();
  EXPECT_EQ(channel.send_for(AudioBlock{0, {}, 5}, 0ms), SendResult::Closed);
  std::vector<std::int64_t> times;
  WriterItem item;
  while (channel.recv(item)) times.push_back(std::get<AudioBlock>(item).time);
  EXPECT_EQ(times, (std::vector<std::int64_t>{2, 4}));
}

TEST(WriterChannel, AGoneReceiverRefusesAndReleasesItems) {
  WriterChannel channel(4);
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(8);
  EXPECT_EQ(channel.send_for(VideoFrame{pixels, 4, 0, 1}, 0ms), SendResult::Ok);
  EXPECT_EQ(pixels.use_count(), 2);
  channel.close_receiver();
  EXPECT_EQ(pixels.use_count(), 1);  // the queued frame was let go
  EXPECT_EQ(channel.send_for(VideoFrame{pixels, 4, 0, 1}, 1s), SendResult::Closed);
}

}  // namespace
}  // namespace telvo::presentation::recorder
