#include "client_cli/host/session_loops.h"

#include "common/thread_name.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>

namespace telvo::lib {
namespace {

namespace asio = boost::asio;

// A Host serves one Controller, or a few, at a time: a few loops keep them
// apart without a thread per connection.
constexpr unsigned kMostLoops = 4;

struct Loop {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::atomic<std::size_t> connections{0};
};

class Loops {
public:
  Loops() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, kMostLoops);
    for (unsigned i = 0; i < count; ++i) {
      auto& loop = loops_.emplace_back();
      try {
        // Never joined: the loops last as long as the process.
        std::thread([&loop] {
          common::set_current_thread_name("host-session");
          loop.context.run();
        }).detach();
      } catch (const std::system_error&) {
        loops_.pop_back();
        // Fewer loops serve as well; none at all is a failure.
        if (loops_.empty()) throw;
        break;
      }
    }
  }

  SessionLoop take() {
    auto it = std::min_element(loops_.begin(), loops_.end(), [](const Loop& a, const Loop& b) {
      return a.connections.load() < b.connections.load();
    });
    Loop& loop = *it;
    loop.connections.fetch_add(1);
    std::shared_ptr<void> hold(nullptr, [&loop](void*) { loop.connections.fetch_sub(1); });
    return SessionLoop(loop.context, std::move(hold));
  }

  std::size_t size() const { return loops_.size(); }

private:
  std::deque<Loop> loops_;  // a deque: loops never move once their thread runs
};

Loops& loops() {
  // Never destroyed: late completions of abandoned connections may still
  // reach their loop while the process ends.
  static auto* all = new Loops();
  return *all;
}

}  // namespace

SessionLoop take_session_loop() { return loops().take(); }

std::size_t session_loop_count() { return loops().size(); }

}  // namespace telvo::lib
