// telvo_terminal_host_double: a terminal-only Host for tests.
//
//   telvo_terminal_host_double --log FILE [--password TEXT] [--exit-code N]
//
// Listens on 127.0.0.1 (a free port, printed as "LISTENING <port>"), takes
// one Controller, answers its password (challenge only with --password),
// grants the keyboard and then plays a shell: after TerminalOpen it prints
// "TERMINAL HOST READY", echoes typed bytes (Ctrl+C drops the line), answers
// the line "invalid" with output that is not valid UTF-8 ("A", 0xFF, "B",
// then a euro sign cut across two data messages, "C"), and on
// the line "exit" sends
// TerminalExit with the exit code followed by DisconnectSession. Every
// message from the Controller is logged, one line each and flushed:
//   open COLSxROWS TERM | data HEX | size COLSxROWS | disconnect | closed
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "proto/control_command.h"
#include "transport/framed.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace telvo;

struct Options {
  std::string log_path;
  std::string password;
  bool challenge = false;
  int exit_code = 0;
};

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

SessionMessage data(std::string bytes) {
  TerminalMessage terminal;
  terminal.set_data(std::move(bytes));
  return proto::new_session_message(std::move(terminal));
}

asio::awaitable<void> serve(tcp::socket socket, Options options, std::ofstream& log) {
  proto::Bytes buffer;
  auto send = [&](const SessionMessage& message) { return framed::write_message(socket, message, buffer); };
  auto note = [&](const std::string& line) { log << line << std::endl; };

  AuthResult result;
  if (options.challenge) {
    AuthChallenge challenge;
    challenge.set_salt("salt");
    challenge.set_nonce("once");
    challenge.set_argon2_iterations(3);
    challenge.set_argon2_memory(65536);
    co_await send(proto::new_session_message(challenge));
    auto answer = co_await framed::read_message(socket);
    if (!answer || !answer->has_auth_response()) {
      note("closed");
      co_return;
    }
    if (answer->auth_response().auth_tag() != options.password) {
      result.set_error_message("Invalid password");
      co_await send(proto::new_session_message(result));
      note("rejected");
      co_return;
    }
  }
  result.set_authenticated(true);
  result.set_session_id("terminal-double");
  result.set_terminal_only(true);
  result.set_supports_terminal(true);
  result.set_supports_hid_keyboard(true);
  result.mutable_granted_permissions()->set_allow_keyboard(true);
  co_await send(proto::new_session_message(result));

  std::string line;
  for (;;) {
    auto message = co_await framed::read_message(socket);
    if (!message) {
      note("closed");
      co_return;
    }
    if (message->has_control_message()) {
      if (message->control_message().command() == proto::to_wire(proto::ControlCommand::DisconnectSession)) {
        note("disconnect");
        co_return;
      }
      continue;
    }
    if (!message->has_terminal_message()) continue;
    const TerminalMessage& terminal = message->terminal_message();
    if (terminal.has_terminal_open()) {
      const auto& open = terminal.terminal_open();
      note("open " + std::to_string(open.size().columns()) + "x" + std::to_string(open.size().rows()) + " " +
           open.term());
      co_await send(data("TERMINAL HOST READY\r\n$ "));
    } else if (terminal.has_terminal_size()) {
      note("size " + std::to_string(terminal.terminal_size().columns()) + "x" +
           std::to_string(terminal.terminal_size().rows()));
    } else if (terminal.message_case() == TerminalMessage::kData) {
      note("data " + hex(terminal.data()));
      for (char c : terminal.data()) {
        if (c == '\x03') {  // Ctrl+C drops the line, as a shell does
          line.clear();
          co_await send(data("^C\r\n$ "));
          continue;
        }
        if (c != '\r' && c != '\n') {
          line.push_back(c);
          co_await send(data(std::string(1, c)));
          continue;
        }
        co_await send(data("\r\n"));
        if (line == "exit") {
          TerminalMessage exit;
          exit.mutable_terminal_exit()->set_exit_code(options.exit_code);
          co_await send(proto::new_session_message(exit));
          ControlMessage bye;
          bye.set_command(proto::to_wire(proto::ControlCommand::DisconnectSession));
          co_await send(proto::new_session_message(bye));
          note("exit sent");
        } else if (line == "invalid") {
          co_await send(data("invalid: A\xFF" "B\xE2\x82"));
          co_await send(data("\xAC" "C\r\n$ "));
        } else {
          co_await send(data("you typed: " + line + "\r\n$ "));
        }
        line.clear();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--log") {
      options.log_path = argv[i + 1];
    } else if (flag == "--password") {
      options.password = argv[i + 1];
      options.challenge = true;
    } else if (flag == "--exit-code") {
      options.exit_code = std::stoi(argv[i + 1]);
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  if (options.log_path.empty()) {
    std::cerr << "usage: telvo_terminal_host_double --log FILE [--password TEXT] [--exit-code N]\n";
    return 2;
  }
  std::ofstream log(options.log_path, std::ios::app);
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::cout << "LISTENING " << acceptor.local_endpoint().port() << std::endl;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_await serve(std::move(socket), options, log);
      },
      asio::detached);
  context.run();
  return 0;
}
