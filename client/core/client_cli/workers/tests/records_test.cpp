#include "client_cli/workers/records.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

using namespace telvo::launcher;

constexpr const char* kRequired = R"("root":"/d","id":"123456789","endpoint":"h:1","password":"pw")";

std::string object(const std::string& members) { return "{" + members + "}"; }

WorkerRequest worker(std::string root, std::string id, std::string endpoint, std::string password) {
  WorkerRequest r;
  r.root = std::move(root);
  r.id = std::move(id);
  r.endpoint = std::move(endpoint);
  r.password = std::move(password);
  return r;
}

struct ErrorCase {
  const char* name;
  std::string line;
  std::string error_prefix;
};

TEST(WorkerRequestRecord, RefusalsNameTheirReason) {
  const ErrorCase cases[] = {
      {"missing password", R"({"root":"/d","id":"1","endpoint":"h:1"})", "missing field `password` at line 1"},
      {"missing root first", R"({"id":"1"})", "missing field `root`"},
      {"duplicate", R"({"root":"/d","root":"/e","id":"1","endpoint":"e","password":"p"})", "duplicate field `root`"},
      {"seven elements", R"([null,null,"",false,"/d","1","e"])",
       "invalid length 7, expected struct WorkerRequest with 11 elements"},
      {"trailing text", object(kRequired) + "x", "trailing characters at line 1 column"},
      {"second document", object(kRequired) + " {}", "trailing characters"},
      {"empty line", "", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"},
      {"null certificate", object(std::string(kRequired) + R"(,"certificate":null)"),
       "field `certificate` of WorkerRequest: invalid type: null, expected a string"},
      {"secure as text", object(std::string(kRequired) + R"(,"secure":"yes")"), "field `secure`"},
      {"not a record", R"("text")", "invalid type: string"},
  };
  for (const auto& c : cases) {
    auto r = parse_worker_request(c.line);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.error_prefix)) << c.name << ": " << r.error().message();
  }
}

TEST(WorkerRequestRecord, MinimalObjectTakesDefaultsAndSkipsUnknownKeys) {
  auto r = parse_worker_request(object(std::string(kRequired) + R"(,"extra":[1,2],"relay":null)") + "\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, worker("/d", "123456789", "h:1", "pw"));
}

TEST(WorkerRequestRecord, EightElementArrayLeavesTheAccountFieldsEmpty) {
  auto r = parse_worker_request(R"([null,null,"ab",true,"/d","1","e","p"])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->certificate, "ab");
  EXPECT_TRUE(r->secure);
  EXPECT_EQ(r->password, "p");
  EXPECT_EQ(r->session_id, "");
  EXPECT_EQ(r->account_email, "");
}

TEST(WorkerRequestRecord, WrittenFormReadsBackInDeclaredOrder) {
  WorkerRequest full{.direct = telvo::signaling::DirectOffer{{"10.0.0.2:5000"}, std::string(64, 'a')},
                     .relay = telvo::signaling::RelayCredentials{"wss://s/t", "tok", "sess", "controller"},
                     .certificate = "0a0b",
                     .secure = true,
                     .root = "/data \"x\"",
                     .id = "123456789",
                     .endpoint = "1.2.3.4:5",
                     .password = "p\nw",
                     .session_id = "sess",
                     .account_name = "Ann",
                     .account_email = "a@b"};
  std::string out;
  write_worker_request(out, full);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_TRUE(out.starts_with(R"({"direct":{"endpoints":["10.0.0.2:5000"],"proof":")")) << out;
  EXPECT_NE(out.find(R"("certificate":"0a0b","secure":true,"root":)"), std::string::npos) << out;
  auto back = parse_worker_request(out);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);
  std::string minimal;
  write_worker_request(minimal, worker("r", "i", "e", "p"));
  EXPECT_EQ(minimal,
            R"({"direct":null,"relay":null,"certificate":"","secure":false,"root":"r","id":"i","endpoint":"e",)"
            R"("password":"p","session_id":"","account_name":"","account_email":""})");
}

TEST(HostRequestRecord, BindAndPasswordAloneAreComplete) {
  auto r = parse_host_request(R"({"bind":"0.0.0.0:0","password":"pw"})");
  ASSERT_TRUE(r) << r.error().message();
  HostRequest expected;
  expected.bind = "0.0.0.0:0";
  expected.password = "pw";
  EXPECT_EQ(*r, expected);
}

TEST(HostRequestRecord, FullFormRoundTripsAndPolicyKeysAreExact) {
  HostRequest full{.direct_proof = std::string(64, 'f'),
                   .relay = telvo::signaling::RelayCredentials{"wss://s/t", "tok", "sess", "host"},
                   .policy = {true, false, false, false, true},
                   .tls_directory = "/d/config",
                   .bind = "0.0.0.0:9000",
                   .password = " ",
                   .attended_once = true,
                   .recording = RecordingRequest{"/r/a.avi", 15}};
  std::string out;
  write_host_request(out, full);
  EXPECT_NE(out.find(R"("policy":{"view_only":true,"disable_keyboard":false,"disable_mouse":false,)"
                     R"("disable_clipboard":false,"disable_files":true})"),
            std::string::npos)
      << out;
  auto back = parse_host_request(out);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);

  struct PolicyCase {
    const char* json;
    telvo::lib::HostPolicy expected;
  } policies[] = {
      {"{}", {false, false, false, false, false}},
      {R"({"View_Only":true,"disable_mouse":true})", {false, false, true, false, false}},
      {"[true,false,true]", {true, false, true, false, false}},
  };
  for (const auto& p : policies) {
    auto r = parse_host_request(std::string(R"({"bind":"b","password":"p","policy":)") + p.json + "}");
    ASSERT_TRUE(r) << p.json << ": " << r.error().message();
    EXPECT_EQ(r->policy, p.expected) << p.json;
  }
}

TEST(HostRequestRecord, RefusalsNameTheirReason) {
  const ErrorCase cases[] = {
      {"missing password", R"({"bind":"b"})", "missing field `password`"},
      {"short array", R"([null,null,{},null])", "invalid length 4, expected struct HostRequest with 8 elements"},
      {"fps over 255", R"({"bind":"b","password":"p","recording":{"path":"a","fps":256}})", "field `recording`"},
      {"recording without fps", R"({"bind":"b","password":"p","recording":{"path":"a"}})", "field `recording`"},
      {"duplicate policy key", R"({"bind":"b","password":"p","policy":{"view_only":true,"view_only":false}})",
       "field `policy`"},
  };
  for (const auto& c : cases) {
    auto r = parse_host_request(c.line);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.error_prefix)) << c.name << ": " << r.error().message();
  }
  auto fps = parse_host_request(R"({"bind":"b","password":"p","recording":{"path":"a","fps":256}})");
  ASSERT_FALSE(fps);
  EXPECT_NE(fps.error().message().find("expected u8"), std::string::npos) << fps.error().message();
}

TEST(HostReadyRecord, WrittenCompactWithTheOfferOrNull) {
  HostReady ready{"127.0.0.1:4000", telvo::signaling::DirectOffer{{"192.168.1.5:4001"}, "ab"}};
  std::string out;
  write_host_ready(out, ready);
  EXPECT_EQ(out, R"({"endpoint":"127.0.0.1:4000","direct":{"endpoints":["192.168.1.5:4001"],"proof":"ab"}})");
  auto back = parse_host_ready(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ready);
  std::string none;
  write_host_ready(none, HostReady{"127.0.0.1:1", std::nullopt});
  EXPECT_EQ(none, R"({"endpoint":"127.0.0.1:1","direct":null})");
  EXPECT_TRUE(parse_host_ready(R"({"endpoint":"e"})"));
  auto short_array = parse_host_ready(R"(["e"])");
  ASSERT_FALSE(short_array);
  EXPECT_TRUE(short_array.error().message().starts_with("invalid length 1, expected struct HostReady with 2 elements"));
}

// The final record of a presentation child follows the common record
// rules: repeated keys refused, the positional form accepted, both keys
// may be missing, unknown keys skipped.
TEST(FinishedRecord, ReadByTheCommonRecordRules) {
  struct Case {
    const char* text;
    std::optional<Finished> read;
  };
  const std::vector<Case> cases = {
      {R"({"state":"stopped","error":null})", Finished{"stopped", std::nullopt}},
      {R"({"state":"failed","error":"Disk full"})", Finished{"failed", "Disk full"}},
      {R"({})", Finished{}},
      {R"({"error":"x","other":1})", Finished{"", "x"}},
      {R"(["stopped","Disk full"])", Finished{"stopped", "Disk full"}},
      {R"(["stopped"])", Finished{"stopped", std::nullopt}},
      {R"([])", Finished{}},
      {R"(["stopped",null,3])", std::nullopt},
      {R"({"state":"a","state":"b"})", std::nullopt},
      {R"({"state":1})", std::nullopt},
      {R"({"state":"a"} x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = parse_finished(c.text);
    if (!c.read) {
      EXPECT_FALSE(read) << c.text;
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, *c.read) << c.text;
  }
}

TEST(OutcomeRecord, FailedConnectHasNoRowAndAFinishedOneHasItsRow) {
  std::string failed;
  write_outcome(failed, Outcome{std::nullopt, "Connection refused"});
  EXPECT_EQ(failed, R"({"history":null,"error":"Connection refused"})");
  telvo::library::History row = {};
  row.history_id = "h1";
  row.device_id = *telvo::connections::parse_device_id("123456789");
  row.status = telvo::library::HistoryStatus::Completed;
  row.duration_seconds = 90;
  row.disconnect_reason = "session_closed";
  std::string done;
  write_outcome(done, Outcome{row, std::nullopt});
  EXPECT_TRUE(done.starts_with(R"({"history":{"commentPending":)")) << done;
  EXPECT_TRUE(done.ends_with(R"("status":"completed","disconnectReason":"session_closed"},"error":null})")) << done;
  auto back = parse_outcome("  " + done + "\n");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->history, row);
  EXPECT_FALSE(back->error);
  EXPECT_TRUE(parse_outcome("{}"));
  EXPECT_FALSE(parse_outcome("[null]"));
}

// The worker's standard input stands in as a pipe whose writer the test
// holds.
class Pipe {
public:
  Pipe() {
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::pipe(fds_), 0);
  }
  ~Pipe() {
    // The read end goes first: a writer still blocked on a full pipe then
    // fails instead of waiting forever.
    ::close(fds_[0]);
    close_write();
  }
  int read_end() const { return fds_[0]; }
  void write(const std::string& bytes) {
    // The writer runs on its own thread: a line longer than the pipe's
    // buffer would otherwise block the test.
    writer_ = std::thread([fd = fds_[1], bytes] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    });
  }
  void close_write() {
    if (writer_.joinable()) writer_.join();
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

std::string line_of(std::size_t total) {
  const std::string head = "{" + std::string(kRequired) + R"(,"pad":")";
  const std::string tail = "\"}\n";
  return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

TEST(RequestLine, LimitIsTheLineFeedIncluded) {
  struct Case {
    std::size_t size;
    bool accepted;
  } cases[] = {{65536, true}, {65537, false}, {200000, false}, {8192, true}, {8193, true}};
  for (const auto& c : cases) {
    Pipe pipe;
    pipe.write(line_of(c.size) + "rest");
    RequestInput input(pipe.read_end());
    auto line = input.read_line(kSessionTooLarge);
    if (c.accepted) {
      ASSERT_TRUE(line) << c.size << ": " << line.error().message();
      EXPECT_EQ(line->size(), c.size);
      auto request = parse_worker_request(*line);
      ASSERT_TRUE(request) << request.error().message();
      EXPECT_EQ(request->password, "pw");
    } else {
      ASSERT_FALSE(line) << c.size;
      EXPECT_EQ(line.error().message(), kSessionTooLarge);
    }
  }
}

TEST(RequestLine, EndOfInputEndsTheLineAndBadUtf8IsRefused) {
  {
    Pipe pipe;
    pipe.close_write();
    RequestInput input(pipe.read_end());
    auto line = input.read_line(kHostTooLarge);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "");
    EXPECT_FALSE(parse_host_request(*line));
  }
  {
    Pipe pipe;
    pipe.write(R"({"bind":"b","password":"p"})");
    pipe.close_write();
    RequestInput input(pipe.read_end());
    auto line = input.read_line(kHostTooLarge);
    ASSERT_TRUE(line);
    EXPECT_TRUE(parse_host_request(*line));
  }
  {
    Pipe pipe;
    pipe.write("{\"bind\":\"\xC3(\",\"password\":\"p\"}\n");
    pipe.close_write();
    RequestInput input(pipe.read_end());
    auto line = input.read_line(kHostTooLarge);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message(), kNotUtf8);
  }
}

TEST(RequestLine, ByteAfterTheLineOrEndOfInputIsTheStopRequest) {
  {
    // Already buffered behind the line: returns at once.
    Pipe pipe;
    pipe.write("{}\nX");
    RequestInput input(pipe.read_end());
    ASSERT_TRUE(input.read_line(kSessionTooLarge));
    pipe.close_write();
    input.wait_end();
  }
  {
    Pipe pipe;
    pipe.write("{}\n");
    RequestInput input(pipe.read_end());
    ASSERT_EQ(*input.read_line(kSessionTooLarge), "{}\n");
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
      input.wait_end();
      ended = true;
    });
    // Nothing arrives yet: the watcher is still blocked in its read once the
    // writer is done.
    pipe.close_write();
    watcher.join();
    EXPECT_TRUE(ended);
  }
}

}  // namespace
