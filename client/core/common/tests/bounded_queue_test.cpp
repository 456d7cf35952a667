/*
 * Pins down closing and blocking with real threads: a full queue refuses, a closed one still hands
 * out what it holds, and close ends a consumer's wait.
 */
#include "common/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::common {
namespace {

TEST(BoundedQueueTest, RefusesWhenFullAndDrainsAfterClose) {
  BoundedQueue<int> q(2);
  EXPECT_EQ(q.try_push(1), BoundedQueue<int>::TryPush::Ok);
  EXPECT_EQ(q.try_push(2), BoundedQueue<int>::TryPush::Ok);
  EXPECT_EQ(q.try_push(3), BoundedQueue<int>::TryPush::Full);
  q.close();
  EXPECT_EQ(q.try_push(4), BoundedQueue<int>::TryPush::Closed);
  EXPECT_FALSE(q.push(5));
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(BoundedQueueTest, BlockedProducerResumesWhenConsumerTakes) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.push(1));
  std::thread producer([&] { EXPECT_TRUE(q.push(2)); });
  EXPECT_EQ(q.pop(), 1);
  // The producer may not have stored 2 yet when this runs, so the line relies on pop waiting for
  // an item instead of returning empty.
  EXPECT_EQ(q.pop(), 2);
  producer.join();
  EXPECT_EQ(q.pop_for(std::chrono::milliseconds(10)), std::nullopt);
}

TEST(BoundedQueueTest, CloseWakesWaitingConsumer) {
  BoundedQueue<int> q(4);
  std::thread consumer([&] { EXPECT_EQ(q.pop(), std::nullopt); });
  q.close();
  consumer.join();
}

}  // namespace
}  // namespace telvo::common
