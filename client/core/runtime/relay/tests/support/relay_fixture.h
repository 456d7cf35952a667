// What the relay tests share: an io_context on a thread of its own, the test
// authority trusted through SSL_CERT_FILE, and the relay double.
#pragma once

#include "service/relay_double/relay_double.h"
#include "service/test_authority/test_authority.h"
#include "support/test_support.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::relay::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class IoThread {
public:
  explicit IoThread(int threads = 1) : work_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThread() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }

  // Runs `task` on the thread and waits for its result.
  template <typename T>
  T run(asio::awaitable<T> task) {
    // co_spawn needs a default-constructible result: carry it in optional.
    auto future = asio::co_spawn(io_, in_optional(std::move(task)), asio::use_future);
    return std::move(*future.get());
  }

private:
  template <typename T>
  static asio::awaitable<std::optional<T>> in_optional(asio::awaitable<T> task) {
    co_return co_await std::move(task);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Trusts a fresh test authority for the fixture's life.
class TrustedAuthority {
public:
  TrustedAuthority() {
    authority.write_ca(dir / "ca.pem");
    if (const char* old = std::getenv("SSL_CERT_FILE")) previous_ = old;
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  }
  ~TrustedAuthority() {
    if (previous_) {
      ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }
  telvo::testing::TempDir dir;
  telvo::testing::TestAuthority authority;

private:
  std::optional<std::string> previous_;
};

// Reads until end of stream (or an error) and returns what arrived.
inline std::string read_to_end(tcp::socket& socket) {
  std::string out;
  char buffer[4096];
  for (;;) {
    boost::system::error_code ec;
    auto n = socket.read_some(asio::buffer(buffer), ec);
    out.append(buffer, n);
    if (ec) return out;
  }
}

inline std::string read_exactly(tcp::socket& socket, std::size_t n) {
  std::string out(n, '\0');
  boost::system::error_code ec;
  auto got = asio::read(socket, asio::buffer(out), ec);
  out.resize(got);
  return out;
}

}  // namespace telvo::relay::testing
