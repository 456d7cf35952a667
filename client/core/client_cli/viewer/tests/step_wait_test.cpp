// The wait between two viewer steps: it ends when a watched descriptor
// becomes readable, when a channel's waker runs or when the toolkit's timer
// is due, long before its limit, and it hands every descriptor back open.
#include "client_cli/viewer/step_wait.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace telvo::lib {
namespace {

using namespace std::chrono_literals;

// A limit no test waits for: a wait that ends has been ended by its source.
constexpr auto kNever = std::chrono::milliseconds(std::chrono::hours(1));

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// Runs one wait on its own loop, and `meanwhile` once the wait has begun
// (posted after the waiting task's start, so it runs when the task has
// reached its wait); true when the wait ended within the deadline.
bool wait_ends(const viewer_window::WakeSources& sources, const std::function<void(StepWaker&)>& meanwhile = {}) {
  boost::asio::io_context io;
  StepWaker waker(io.get_executor());
  bool ended = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await waker.wait(sources, kNever);
        ended = true;
      },
      boost::asio::detached);
  if (meanwhile) boost::asio::post(io, [&] { meanwhile(waker); });
  io.run_for(30s);
  return ended;
}

TEST(StepWaitTest, EndsOnEachOfItsSources) {
  {
    Pipe pipe;
    viewer_window::WakeSources sources;
    sources.read_fds = {pipe.fds[0], pipe.fds[0]};  // the same descriptor twice is watched once
    EXPECT_TRUE(wait_ends(sources, [&](StepWaker&) { EXPECT_EQ(::write(pipe.fds[1], "x", 1), 1); }));
    // Handed back, not closed.
    EXPECT_NE(::fcntl(pipe.fds[0], F_GETFD), -1);
  }
  {
    Pipe pipe;
    EXPECT_EQ(::write(pipe.fds[1], "x", 1), 1);  // readable before the wait begins
    viewer_window::WakeSources sources;
    sources.read_fds = {pipe.fds[0]};
    EXPECT_TRUE(wait_ends(sources));
  }
  {
    Pipe pipe;
    viewer_window::WakeSources sources;
    sources.read_fds = {pipe.fds[0]};
    EXPECT_TRUE(wait_ends(sources, [](StepWaker& w) { w.waker()(); }));  // as a channel calls it
  }
  {
    viewer_window::WakeSources sources;
    sources.due_in = 5ms;
    EXPECT_TRUE(wait_ends(sources));
  }
}

TEST(StepWaitTest, DoesNotWaitWhenTheWindowCannotTellOrIsReady) {
  boost::asio::io_context io;
  StepWaker waker(io.get_executor());
  int ended = 0;
  viewer_window::WakeSources ready;
  ready.ready = true;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await waker.wait(std::nullopt, kNever);
        ++ended;
        co_await waker.wait(ready, kNever);
        ++ended;
      },
      boost::asio::detached);
  // Nothing else runs on this loop: both waits end without it turning.
  io.poll();
  EXPECT_EQ(ended, 2);
}

}  // namespace
}  // namespace telvo::lib
