// The Host's session loops: a connection's task runs on one loop thread from
// start to end, its result or exception comes back to the caller, a cancelled
// caller cancels it and still waits for its end, a caller whose event loop
// is gone first leaves the task to end on its own, and connections are
// spread over the loops by how busy they are.
#include "client_cli/host/session_loops.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace telvo::lib {
namespace {

namespace asio = boost::asio;

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct Turn {
  std::thread::id id;
  std::string name;
};

// Notes the thread at its start and after each of a few waits: a timer and
// two posts, each of which resumes it from the loop's queue.
asio::awaitable<int> note_threads(std::vector<Turn>& turns) {
  auto executor = co_await asio::this_coro::executor;
  turns.push_back({std::this_thread::get_id(), thread_name()});
  asio::steady_timer timer(executor, std::chrono::steady_clock::now());
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  turns.push_back({std::this_thread::get_id(), thread_name()});
  for (int i = 0; i < 2; ++i) {
    co_await asio::post(executor, asio::use_awaitable);
    turns.push_back({std::this_thread::get_id(), thread_name()});
  }
  co_return 42;
}

asio::awaitable<int> throws_after_a_turn() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("session failed");
}

// Waits on a timer that never expires until it is cancelled, then takes one
// more turn of its loop before it ends.
asio::awaitable<std::string> waits_until_cancelled(std::atomic<bool>& started, std::atomic<bool>& ended) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer never(executor, asio::steady_timer::time_point::max());
  started = true;
  auto [ec] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await asio::post(executor, asio::use_awaitable);
  ended = true;
  co_return ec == asio::error::operation_aborted ? "cancelled" : "woken otherwise";
}

// The caller's side: an event loop of the test's own, run by one thread.
class Caller {
public:
  Caller() : thread_([this] { io.run(); }) {}
  ~Caller() {
    work_.reset();
    thread_.join();
  }
  asio::io_context io;

private:
  asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
  std::thread thread_;
};

TEST(SessionLoops, TheTaskRunsOnOneLoopThreadAndItsResultComesBack) {
  Caller caller;
  std::vector<Turn> turns;
  auto result = asio::co_spawn(caller.io, run_on_loop(take_session_loop(), note_threads(turns)), asio::use_future);
  EXPECT_EQ(result.get(), 42);
  ASSERT_EQ(turns.size(), 4u);
  for (const auto& turn : turns) {
    EXPECT_EQ(turn.id, turns.front().id);
    EXPECT_EQ(turn.name, "host-session");
  }
  EXPECT_NE(turns.front().id, std::this_thread::get_id());
}

TEST(SessionLoops, AnExceptionOfTheTaskReachesTheCaller) {
  Caller caller;
  auto result = asio::co_spawn(caller.io, run_on_loop(take_session_loop(), throws_after_a_turn()), asio::use_future);
  try {
    result.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "session failed");
  }
}

TEST(SessionLoops, CancellingTheCallerCancelsTheTaskAndWaitsForItsEnd) {
  Caller caller;
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  asio::cancellation_signal cancel;
  std::promise<std::pair<std::string, bool>> outcome;
  asio::co_spawn(caller.io, run_on_loop(take_session_loop(), waits_until_cancelled(started, ended)),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, std::string text) {
                   outcome.set_value({error ? "exception" : text, ended.load()});
                 }));
  ASSERT_TRUE(telvo::testing::wait_until([&] { return started.load(); }));
  asio::post(caller.io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto [text, had_ended] = outcome.get_future().get();
  EXPECT_EQ(text, "cancelled");
  EXPECT_TRUE(had_ended);
}

// Waits until `release` is set, then ends on its loop.
asio::awaitable<int> ends_when_released(std::atomic<bool>& started, std::atomic<bool>& release,
                                        std::atomic<bool>& ended) {
  auto executor = co_await asio::this_coro::executor;
  started = true;
  asio::steady_timer turn(executor);
  while (!release.load()) {
    turn.expires_after(std::chrono::milliseconds(1));
    co_await turn.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  ended = true;
  co_return 7;
}

TEST(SessionLoops, ACallerWhoseLoopIsGoneFirstLeavesTheTaskToEndOnItsOwn) {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  {
    // The caller's loop is destroyed with the wait still pending, as a run
    // cut short leaves it.
    asio::io_context caller;
    asio::co_spawn(caller, run_on_loop(take_session_loop(), ends_when_released(started, release, ended)),
                   asio::detached);
    std::thread runner([&caller] { caller.run_for(std::chrono::milliseconds(50)); });
    ASSERT_TRUE(telvo::testing::wait_until([&] { return started.load(); }));
    runner.join();
  }
  // Memory the gone loop had is reused before the task ends: a task that
  // completed into it would now write into someone else's.
  std::vector<std::unique_ptr<asio::io_context>> reused;
  for (int i = 0; i < 8; ++i) reused.push_back(std::make_unique<asio::io_context>());
  release = true;
  ASSERT_TRUE(telvo::testing::wait_until([&] { return ended.load(); }));
  // The loop goes on serving tasks afterwards.
  Caller caller;
  std::vector<Turn> turns;
  auto result = asio::co_spawn(caller.io, run_on_loop(take_session_loop(), note_threads(turns)), asio::use_future);
  EXPECT_EQ(result.get(), 42);
}

TEST(SessionLoops, ConnectionsGoToTheLeastBusyLoop) {
  const std::size_t count = session_loop_count();
  ASSERT_GE(count, 1u);
  std::vector<SessionLoop> held;
  std::set<asio::io_context*> contexts;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(take_session_loop());
    contexts.insert(&held.back().context());
  }
  EXPECT_EQ(contexts.size(), count);
  // The loop whose connection ended is the one the next connection gets.
  asio::io_context* freed = &held.back().context();
  held.pop_back();
  auto next = take_session_loop();
  EXPECT_EQ(&next.context(), freed);
}

TEST(SessionLoops, AFinishedTaskNoLongerCountsOnItsLoop) {
  Caller caller;
  const std::size_t count = session_loop_count();
  std::vector<SessionLoop> held;
  for (std::size_t i = 0; i + 1 < count; ++i) held.push_back(take_session_loop());
  // Every loop but one is busy: the task gets that one, and once it has
  // ended that loop is free again for the next connection.
  std::vector<Turn> turns;
  auto loop = take_session_loop();
  asio::io_context* task_context = &loop.context();
  auto result = asio::co_spawn(caller.io, run_on_loop(std::move(loop), note_threads(turns)), asio::use_future);
  ASSERT_EQ(result.get(), 42);
  auto after = take_session_loop();
  EXPECT_EQ(&after.context(), task_context);
}

}  // namespace
}  // namespace telvo::lib
