// Runs terminal::client::run_session against a FakeConsole and a FakeHost.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <functional>
#include <optional>

#include "terminal/tests/support/fake_console.h"
#include "terminal/tests/support/fake_host.h"

namespace telvo::terminal::testing {

class ConsoleRun {
public:
  std::shared_ptr<FakeConsole> console = std::make_shared<FakeConsole>();
  boost::asio::io_context context;
  FakeHost host{context};
  bool close_on_open = false;  // the user closes the console at once
  std::optional<common::Error> open_error;
  std::string opened_title;

  common::Result<TerminalOutcome> run(std::function<boost::asio::awaitable<void>()> script = {}) {
    auto opener = [this](std::string_view title) -> common::Result<ConsoleGuard> {
      opened_title = std::string(title);
      if (open_error) return std::unexpected(*open_error);
      console::reset_flags();
      if (close_on_open) console::request_close();
      return ConsoleGuard{console};
    };
    auto work = boost::asio::make_work_guard(context);
    if (script) boost::asio::co_spawn(context, script(), boost::asio::detached);
    std::optional<common::Result<TerminalOutcome>> result;
    boost::asio::co_spawn(context, client::run_session(host.io(), "Box - Terminal", opener),
                          [&](std::exception_ptr fault, common::Result<TerminalOutcome> r) {
                            if (fault) std::rethrow_exception(fault);
                            result = std::move(r);
                            context.stop();
                          });
    context.run();
    console::reset_flags();
    return std::move(*result);
  }
};

inline SessionMessage host_exit(int code) {
  TerminalMessage terminal;
  terminal.mutable_terminal_exit()->set_exit_code(code);
  return proto::new_session_message(std::move(terminal));
}

inline SessionMessage host_data(std::string bytes) {
  TerminalMessage terminal;
  terminal.set_data(std::move(bytes));
  return proto::new_session_message(std::move(terminal));
}

inline SessionMessage host_command(proto::ControlCommand command) {
  return client::control_message(proto::to_wire(command));
}

}  // namespace telvo::terminal::testing
