#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace telvo::common {
namespace {

TEST(ChannelTest, ClosesForTheReceiverOnlyAfterTheLastSenderAndTheLastMessage) {
  auto [tx, rx] = make_channel<int>(4);
  Sender<int> copy = tx;
  ASSERT_TRUE(tx.send(1));
  tx.reset();
  EXPECT_FALSE(rx.is_closed());  // a copy is still alive
  ASSERT_TRUE(copy.send(2));
  copy.reset();
  EXPECT_FALSE(rx.is_closed());  // messages are still queued
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_TRUE(rx.is_closed());
  EXPECT_EQ(rx.recv(), std::nullopt);  // does not wait
}

TEST(ChannelTest, TrySendReportsFullAndClosed) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::Ok);
  EXPECT_EQ(tx.try_send(2), TrySend::Ok);
  EXPECT_EQ(tx.try_send(3), TrySend::Full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(3), TrySend::Ok);
  rx.reset();
  EXPECT_EQ(tx.try_send(4), TrySend::Closed);
  EXPECT_FALSE(tx.send(5));
  EXPECT_FALSE(tx.is_open());
  EXPECT_EQ(Sender<int>().try_send(1), TrySend::Closed);
}

TEST(ChannelTest, TrySendKeepLeavesARefusedValueWithTheCaller) {
  auto [tx, rx] = make_channel<std::string>(1);
  std::string first = "first", second = "second";
  EXPECT_EQ(tx.try_send_keep(first), TrySend::Ok);
  EXPECT_EQ(tx.try_send_keep(second), TrySend::Full);
  EXPECT_EQ(second, "second");
  EXPECT_EQ(rx.try_recv(), "first");
  rx.reset();
  EXPECT_EQ(tx.try_send_keep(second), TrySend::Closed);
  EXPECT_EQ(second, "second");
}

TEST(ChannelTest, DroppingTheReceiverWakesABlockedSender) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<int> result = -1;
  std::thread producer([&, tx = tx] { result = tx.send(2) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);  // still waiting for room
  rx.reset();
  producer.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(ChannelTest, ManyProducersDeliverEveryMessageInPerProducerOrder) {
  auto [tx, rx] = make_channel<int>(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(tx.send(p * 1000 + i));
    });
  }
  tx.reset();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    int p = *v / 1000, i = *v % 1000;
    EXPECT_EQ(i, last[p] + 1);
    last[p] = i;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 800);
}

TEST(ChannelTest, WakerRunsAfterEachMessageAndWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>(4);
  std::atomic<int> wakes = 0;
  rx.set_waker([&] { ++wakes; });
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(tx.try_send(2), TrySend::Ok);
  EXPECT_EQ(wakes.load(), 2);
  Sender<int> copy = tx;
  copy.reset();
  EXPECT_EQ(wakes.load(), 2);  // another sender is still alive
  tx.reset();
  EXPECT_EQ(wakes.load(), 3);
}

TEST(ChannelTest, RecvForGivesUpWhileSendersLive) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), std::nullopt);
  EXPECT_FALSE(rx.is_closed());
}

}  // namespace
}  // namespace telvo::common
