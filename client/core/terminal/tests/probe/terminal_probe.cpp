// telvo_terminal_probe HOST:PORT — a bare Controller for the remote console
// tests: plain TCP, no password, then the console hand-over exactly as the
// Controller session does it. Prints "OUTCOME exit_code=N|none
// user_closed=0|1" or "ERROR <text>" after the console is restored.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <string>

#include "terminal/client.h"

namespace asio = boost::asio;
using namespace telvo;

asio::awaitable<common::Result<terminal::TerminalOutcome>> connect_and_run(std::string host, std::string port) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  asio::ip::tcp::socket socket(executor);
  co_await asio::async_connect(socket, co_await resolver.async_resolve(host, port, asio::use_awaitable),
                               asio::use_awaitable);
  auto first = co_await framed::read_message(socket);
  if (!first) co_return std::unexpected(first.error().to_error());
  if (!first->has_auth_result() || !first->auth_result().authenticated()) {
    co_return common::fail("Unexpected initial message from Host");
  }
  if (auto ok = terminal::client::check_hand_over(first->auth_result(), false); !ok) {
    co_return std::unexpected(ok.error());
  }
  co_return co_await terminal::client::run(socket, socket, terminal::client::window_title(host + ":" + port));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: telvo_terminal_probe HOST:PORT\n");
    return 2;
  }
  const std::string address = argv[1];
  const auto colon = address.rfind(':');
  asio::io_context context;
  auto future = asio::co_spawn(context, connect_and_run(address.substr(0, colon), address.substr(colon + 1)),
                               asio::use_future);
  context.run();
  auto result = future.get();
  if (!result) {
    std::printf("ERROR %s\n", result.error().chain_text().c_str());
    return 1;
  }
  std::printf("OUTCOME exit_code=%s user_closed=%d\n",
              result->exit_code ? std::to_string(*result->exit_code).c_str() : "none",
              result->user_closed ? 1 : 0);
  return 0;
}
