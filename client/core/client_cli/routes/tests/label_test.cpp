#include "client_cli/routes/label.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace telvo::direct {
namespace {

// The label is process-wide and written once: of many racing writers,
// exactly one wins and every reader sees its whole text.
TEST(RouteLabel, FirstWriterWinsAndLaterWritesLeaveItUnchanged) {
  testing::reset_route_label();
  ASSERT_FALSE(route_label().has_value());
  std::vector<std::thread> writers;
  std::atomic<int> winners = 0;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      if (set_route_label(i % 2 == 0 ? kDirectLabel : kRelayLabel)) ++winners;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(winners.load(), 1);
  auto first = route_label();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first == kDirectLabel || *first == kRelayLabel) << *first;
  EXPECT_FALSE(set_route_label("something else"));
  EXPECT_EQ(route_label(), first);
}

}  // namespace
}  // namespace telvo::direct
