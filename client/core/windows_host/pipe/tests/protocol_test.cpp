#include "windows_host/pipe/protocol.h"

#include "proto/session.pb.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

namespace telvo::windows_host {
namespace {

struct Pair {
  PipeStream a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    a = PipeStream(fds[0]);
    b = PipeStream(fds[1]);
  }
};

void raw_write(PipeStream& s, const std::string& bytes) {
  ASSERT_EQ(::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string header(std::uint8_t kind, std::uint32_t len) {
  std::string h = "OVW1";
  h.push_back(static_cast<char>(kind));
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(len >> (8 * i)));
  return h;
}

TEST(PipeFrameTest, RoundTripAndEmptyBody) {
  Pair p;
  ASSERT_TRUE(write_frame(p.a, 3, "").has_value());
  ASSERT_TRUE(write_frame(p.a, 4, "hello").has_value());
  auto empty = read_frame(p.b, 512);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind, 3);
  EXPECT_EQ(empty->body, "");
  auto hello = read_frame(p.b, 5);
  ASSERT_TRUE(hello.has_value()) << "a length equal to the limit is accepted";
  EXPECT_EQ(hello->body, "hello");
}

TEST(PipeFrameTest, ReaderRefusals) {
  {
    Pair p;
    raw_write(p.a, header(4, 513));
    auto r = read_frame(p.b, 512);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Message limit");
  }
  {
    Pair p;
    raw_write(p.a, "OVW2" + header(1, 0).substr(4));
    auto r = read_frame(p.b, 512);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Unsupported local protocol");
  }
  {
    Pair p;
    raw_write(p.a, header(1, 10) + "short");
    p.a.close();
    auto r = read_frame(p.b, 512);
    ASSERT_FALSE(r.has_value()) << "end of stream inside the body";
    EXPECT_FALSE(r.error().startup_report().has_value());
  }
  {
    Pair p;
    auto r = read_frame(p.b, 512, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Host service timed out");
  }
}

TEST(PipeFrameTest, WriterRefusesOversizedBodyAndWritesNothing) {
  Pair p;
  std::string big(kMaxFrameBody + 1, 'x');
  auto r = write_frame(p.a, 3, big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Message limit");
  char c;
  EXPECT_EQ(::recv(p.b.fd(), &c, 1, MSG_DONTWAIT), -1) << "nothing reached the pipe";
}

std::string input(const std::function<void(InputEvent&)>& fill) {
  InputEvent e;
  fill(e);
  return e.SerializeAsString();
}

TEST(RequestCheckTest, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint8_t kind;
    std::string body;
    const char* error;  // nullptr: accepted
  };
  auto move = [](float x, float y) {
    return input([=](InputEvent& e) {
      e.mutable_mouse_move_event()->set_x(x);
      e.mutable_mouse_move_event()->set_y(y);
    });
  };
  auto button = [](int b, int s) {
    return input([=](InputEvent& e) {
      e.mutable_mouse_button_event()->set_button(b);
      e.mutable_mouse_button_event()->set_state(s);
    });
  };
  auto scroll = [](int dx, int dy) {
    return input([=](InputEvent& e) {
      e.mutable_mouse_scroll_event()->set_delta_x(dx);
      e.mutable_mouse_scroll_event()->set_delta_y(dy);
    });
  };
  auto key = [](std::uint32_t code, int state, int type) {
    return input([=](InputEvent& e) {
      e.mutable_key_event()->set_key_code(code);
      e.mutable_key_event()->set_state(state);
      e.mutable_key_event()->set_code_type(type);
    });
  };
  const Case cases[] = {
      {0, "", "Unknown operation"},
      {9, "", "Unknown operation"},
      {255, "", "Unknown operation"},
      {1, "", nullptr},
      {8, "", nullptr},
      {3, "x", "Unexpected command body"},
      {4, std::string(513, '\0'), "Input limit"},
      {4, "", "Empty input"},
      {4, move(1.0f, 0.0f), nullptr},
      {4, move(1.0000001f, 0.5f), "Invalid pointer"},
      {4, move(-0.1f, 0.5f), "Invalid pointer"},
      {4, move(nan, 0.5f), "Invalid pointer"},
      {4, move(0.5f, inf), "Invalid pointer"},
      {4, button(4, 1), nullptr},
      {4, button(5, 0), "Invalid button"},
      {4, button(-1, 0), "Invalid button"},
      {4, button(0, 2), "Invalid button"},
      {4, scroll(100000, -100000), nullptr},
      {4, scroll(100001, 0), "Invalid scroll"},
      {4, scroll(0, -100001), "Invalid scroll"},
      {4, scroll(std::numeric_limits<int>::min(), 0), "Invalid scroll"},
      {4, key(0xFFFF, 1, 1), nullptr},
      {4, key(0x10000, 0, 0), "Invalid key"},
      {4, key(65, 2, 0), "Invalid key"},
      {4, key(65, 0, 2), "Invalid key"},
  };
  for (const auto& c : cases) {
    auto r = validate_request(c.kind, c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << int(c.kind) << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << int(c.kind) << " " << c.error;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  EXPECT_FALSE(validate_request(4, "\xff\xff\xff").has_value()) << "undecodable input";
}

// The peer answers one request with `reply` (raw bytes).
void exchange_with_reply(std::uint8_t kind, const std::string& reply, PipeResult<std::string>& out) {
  Pair p;
  std::thread peer([&] {
    auto request = read_frame(p.b, 512, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (request) raw_write(p.b, reply);
  });
  out = exchange_request(p.a, kind, "", std::chrono::milliseconds(2000));
  peer.join();
}

TEST(ExchangeTest, ReplyTable) {
  StartupReport report{StartupStage::AgentInput, 87, std::nullopt};
  auto rb = report.encode();
  std::string report_body(rb.begin(), rb.end());
  std::string stage48 = report_body;
  stage48[4] = 48;
  struct Case {
    std::uint8_t kind;
    std::string reply;
    const char* error;  // nullptr: the reply body "ok"
  };
  const Case cases[] = {
      {1, header(1, 2) + "ok", nullptr},
      {1, header(255, 14) + report_body, "Windows sign-in startup failed at inject_sign_in_input (Windows error 87)"},
      {1, header(255, 13) + report_body.substr(0, 13), "Host service operation unavailable"},
      {1, header(255, 14) + stage48, "Host service operation unavailable"},
      {3, header(1, 2) + "ok", "Unexpected host service response"},
      {1, header(1, 129) + std::string(129, 'x'), "Message limit"},
  };
  for (const auto& c : cases) {
    PipeResult<std::string> r = std::unexpected(PipeError::message("not run"));
    exchange_with_reply(c.kind, c.reply, r);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, "ok");
    } else {
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  PipeResult<std::string> reported = std::unexpected(PipeError::message("not run"));
  exchange_with_reply(1, header(255, 14) + report_body, reported);
  ASSERT_FALSE(reported.has_value());
  ASSERT_TRUE(reported.error().startup_report().has_value()) << "a failure report is recognisable by type";
  EXPECT_EQ(*reported.error().startup_report(), report);
}

TEST(ExchangeTest, CheckFailsBeforeSendingAndSilenceTimesOut) {
  Pair p;
  auto bad = exchange_request(p.a, 3, "body");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "Unexpected command body");
  char c;
  EXPECT_EQ(::recv(p.b.fd(), &c, 1, MSG_DONTWAIT), -1) << "nothing was sent";
  auto silent = exchange_request(p.a, 1, "", std::chrono::milliseconds(100));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().text(), "Host service timed out");
}

}  // namespace
}  // namespace telvo::windows_host
