/*
 * Steps channels through their states: open, full, closed by the receiver, and ended by the last
 * sender. Senders are copied into threads while a single receiver drains, and the optional
 * settings (byte bound, replacement rule, waker) are each tried in a test of their own.
 * Expectations depend on the exact calls before them, so moving a send or a reset changes what the
 * later lines must see.
 */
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
  // The queue held 2 and 3, its full capacity, when the receiver went, yet the answer is Closed
  // and not Full: there is no room to wait for any more.
  EXPECT_EQ(tx.try_send(4), TrySend::Closed);
  EXPECT_FALSE(tx.send(5));
  EXPECT_FALSE(tx.is_open());
  // A default-constructed sender belongs to no channel and answers Closed.
  EXPECT_EQ(Sender<int>().try_send(1), TrySend::Closed);
}

TEST(ChannelTest, AByteBoundRefusesWhatWouldPassItUntilItemsLeave) {
  auto [tx, rx] = make_channel<std::string>(8, {.max_bytes = 10, .weigh = [](const std::string& s) { return s.size(); }});
  EXPECT_EQ(tx.try_send("aaaa"), TrySend::Ok);
  EXPECT_EQ(tx.try_send("bbbbbb"), TrySend::Ok);
  EXPECT_EQ(rx.queued_bytes(), 10u);
  EXPECT_EQ(tx.try_send("c"), TrySend::Full);  // room for items, none for bytes
  EXPECT_EQ(rx.try_recv(), "aaaa");
  EXPECT_EQ(rx.queued_bytes(), 6u);
  // 6 waiting bytes plus 4 land exactly on the bound of 10, which is still allowed.
  EXPECT_EQ(tx.try_send("cccc"), TrySend::Ok);
  EXPECT_EQ(tx.try_send(std::string(11, 'x')), TrySend::Full);
  EXPECT_EQ(rx.try_recv(), "bbbbbb");
  EXPECT_EQ(rx.try_recv(), "cccc");
  EXPECT_EQ(rx.queued_bytes(), 0u);
  // A blocking send lets an item heavier than the bound into an empty
  // channel rather than wait for ever.
  ASSERT_TRUE(tx.send(std::string(11, 'x')));
  EXPECT_EQ(rx.queued_bytes(), 11u);
}

TEST(ChannelTest, ANewerItemReplacesTheWaitingOnesItMakesObsolete) {
  // Items of the same kind (first letter) replace each other, except "c".
  auto [tx, rx] = make_channel<std::string>(3, {.replaces = [](const std::string& waiting, const std::string& newer) {
    return waiting[0] == newer[0] && newer[0] != 'c';
  }});
  EXPECT_EQ(tx.try_send("a1"), TrySend::Ok);
  EXPECT_EQ(tx.try_send("c1"), TrySend::Ok);
  EXPECT_EQ(tx.try_send("b1"), TrySend::Ok);
  EXPECT_EQ(tx.try_send("a2"), TrySend::Ok);  // full, but a1 makes room
  EXPECT_EQ(tx.try_send("c2"), TrySend::Full);  // replaces nothing: refused, nothing lost
  ASSERT_TRUE(tx.send("b2"));
  std::vector<std::string> got;
  while (auto s = rx.try_recv()) got.push_back(*s);
  // A replacement joins at the back and does not take over the old item's place. After a2 the
  // queue is c1, b1, a2; after b2 it is c1, a2, b2.
  EXPECT_EQ(got, (std::vector<std::string>{"c1", "a2", "b2"}));

  // Replacing starts only once `replace_from` items wait.
  auto [tx2, rx2] = make_channel<std::string>(
      16, {.replaces = [](const std::string& w, const std::string& n) { return w[0] == n[0]; }, .replace_from = 2});
  for (const char* item : {"a1", "a2", "a3", "b1", "a4"}) ASSERT_TRUE(tx2.send(item));
  got.clear();
  while (auto s = rx2.try_recv()) got.push_back(*s);
  // a2 finds one item waiting, below the threshold of 2, so a1 stays. a3 finds two and removes
  // both. b1 finds only a3, and a4 then finds two and removes a3, leaving b1 and a4.
  EXPECT_EQ(got, (std::vector<std::string>{"b1", "a4"}));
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
  // The pause makes it likely that the producer is already blocked. If it starts late, send finds
  // the receiver gone and the result is 0 all the same.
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
  // The receive loop below ends only when no sender is left. The threads own copies that go away
  // with them, so keeping this one would make the loop wait for ever.
  tx.reset();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    // 3057 splits into producer 3 and message 57. Producers may interleave freely; only the order
    // within each one is checked, with -1 making 0 the first index expected.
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
  // This wake comes without a message, so that a receiver driven by the waker can notice the end
  // of the channel.
  EXPECT_EQ(wakes.load(), 3);
}

TEST(ChannelTest, RecvForGivesUpWhileSendersLive) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), std::nullopt);
  EXPECT_FALSE(rx.is_closed());
}

}  // namespace
}  // namespace telvo::common
