// The headless Controller's measuring hooks: their environment texts, the
// pointer moves they send and the upload they run through the file channel,
// against an in-process Host.
#include "client_cli/controller/bench.h"
#include "client_cli/controller/controller.h"

#include "client_cli/controller/tests/support/test_host.h"
#include "common/channel.h"
#include "runtime/files/files.h"
#include "support/test_support.h"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace telvo::lib {
namespace {

using namespace controller_testing;
using telvo::testing::TempDir;

struct ParseCase {
  const char* name;
  const char* pointer_ms;
  const char* send_file;
  std::optional<int> interval;  // expected when valid
  std::optional<std::string> file;
  const char* error;  // null: valid
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseHeadlessBenchTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHeadlessBenchTest, ReadsOrRefusesTheTexts) {
  const ParseCase& c = GetParam();
  auto bench = parse_headless_bench(c.pointer_ms, c.send_file);
  if (c.error != nullptr) {
    ASSERT_FALSE(bench.has_value());
    EXPECT_EQ(bench.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(bench.has_value()) << bench.error().chain_text();
  if (c.interval) {
    ASSERT_TRUE(bench->pointer_interval);
    EXPECT_EQ(bench->pointer_interval->count(), *c.interval);
  } else {
    EXPECT_FALSE(bench->pointer_interval);
  }
  if (c.file) {
    ASSERT_TRUE(bench->send_file);
    EXPECT_EQ(bench->send_file->string(), *c.file);
  } else {
    EXPECT_FALSE(bench->send_file);
  }
}

constexpr const char* kBadInterval = "TELVO_BENCH_POINTER_MS must be a number of milliseconds from 1 to 1000";

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHeadlessBenchTest,
    ::testing::Values(ParseCase{"neither", nullptr, nullptr, {}, {}, nullptr},
                      ParseCase{"both", "8", "/tmp/a.bin", 8, "/tmp/a.bin", nullptr},
                      ParseCase{"lowest", "1", nullptr, 1, {}, nullptr},
                      ParseCase{"highest", "1000", nullptr, 1000, {}, nullptr},
                      ParseCase{"zero", "0", nullptr, {}, {}, kBadInterval},
                      ParseCase{"too_long", "1001", nullptr, {}, {}, kBadInterval},
                      ParseCase{"letters", "8ms", nullptr, {}, {}, kBadInterval},
                      ParseCase{"negative", "-5", nullptr, {}, {}, kBadInterval},
                      ParseCase{"empty_interval", "", nullptr, {}, {}, kBadInterval},
                      ParseCase{"empty_file", nullptr, "", {}, {}, "TELVO_BENCH_SEND_FILE must name a file"}),
    [](const auto& info) { return std::string(info.param.name); });

ControllerOptions bench_options(std::string address, std::uint64_t max_frames, HeadlessBench bench) {
  ControllerOptions o;
  o.address = std::move(address);
  o.headless = true;
  o.max_frames = max_frames;
  o.bench = std::move(bench);
  return o;
}

HeadlessBench pointer_every(std::chrono::milliseconds interval) {
  HeadlessBench bench;
  bench.pointer_interval = interval;
  return bench;
}

HeadlessBench upload_of(std::filesystem::path path) {
  HeadlessBench bench;
  bench.send_file = std::move(path);
  return bench;
}

TEST(HeadlessBenchTest, PointerMovesCountTheirPositionsUpWhileFramesArrive) {
  SessionRun run;
  std::vector<std::pair<float, float>> moves;
  auto options = bench_options(run.address(), 2, pointer_every(std::chrono::milliseconds(1)));
  auto result = run.run(std::move(options), [&](HostConn& c) -> asio::awaitable<void> {
    co_await c.send(auth_result(true));
    co_await c.send(proto::new_session_message(key_frame(8, 8, 1)));
    // The frame limit is reached only after three moves came in.
    while (moves.size() < 3) {
      auto m = co_await c.recv();
      if (!m) co_return;
      if (m->has_input_event() && m->input_event().has_mouse_move_event()) {
        moves.emplace_back(m->input_event().mouse_move_event().x(), m->input_event().mouse_move_event().y());
      }
    }
    co_await c.send(proto::new_session_message(empty_delta(8, 8)));
    while (co_await c.recv()) {
    }
  });
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0], std::make_pair(2.0f, 1.0f));
  EXPECT_EQ(moves[1], std::make_pair(3.0f, 1.0f));
  EXPECT_EQ(moves[2], std::make_pair(4.0f, 1.0f));
}

// A Host script with a real file engine behind it: file messages go to the
// engine, the engine's messages go back; once the engine has received the
// whole file, frames follow until the Controller hangs up.
Script receiving_host(const files::FileTransferConfig& config, bool& received) {
  return [&config, &received](HostConn& c) -> asio::awaitable<void> {
    SessionMessage accepted = auth_result(true);
    accepted.mutable_auth_result()->mutable_granted_permissions()->set_allow_file_transfer(true);
    accepted.mutable_auth_result()->set_supports_file_transfer(true);
    co_await c.send(accepted);
    co_await c.send(proto::new_session_message(key_frame(8, 8, 1)));
    auto [tx, rx] = common::make_channel<SessionMessage>(64);
    auto engine = files::start_file_session(config, std::move(tx), true);
    if (!engine) co_return;
    auto reading = std::make_shared<bool>(true);
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        [&c, &engine, reading]() -> asio::awaitable<void> {
          while (auto m = co_await c.recv()) {
            if (m->has_file_transfer_message()) {
              files::post_command(*engine, files::FileCommand::Peer{std::move(*m->mutable_file_transfer_message())});
            }
          }
          *reading = false;
        },
        asio::detached);
    asio::steady_timer nap(executor);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (*reading && std::chrono::steady_clock::now() < deadline) {
      while (auto m = rx.try_recv()) co_await c.send(*m);
      if (!received && files::state_snapshot(*engine).outcome == "completed") received = true;
      // Like a streaming Host, frames keep coming after the upload: the
      // Controller notices its end at the next one.
      if (received) co_await c.send(proto::new_session_message(empty_delta(8, 8)));
      nap.expires_after(std::chrono::milliseconds(1));
      co_await nap.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    files::close_session(*engine);
    // The reader ends with the connection, which the session run closes.
    while (*reading) {
      nap.expires_after(std::chrono::milliseconds(1));
      co_await nap.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  };
}

TEST(HeadlessBenchTest, UploadGoesWholeThroughTheFileChannelBeforeTheRunEnds) {
  TempDir dir;
  std::string bytes(300 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  telvo::testing::write_file(dir / "upload.bin", bytes);
  files::FileTransferConfig host_files;
  host_files.receive_dir = dir / "received";
  bool received = false;
  SessionRun run;
  // The frame limit (1) is reached at the key frame; the run still waits for
  // the upload.
  auto options = bench_options(run.address(), 1, upload_of(dir / "upload.bin"));
  options.transfer_config.receive_dir = dir / "controller-received";
  auto result = run.run(std::move(options), receiving_host(host_files, received));
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  EXPECT_TRUE(received);
  EXPECT_EQ(telvo::testing::read_file(host_files.receive_dir / "upload.bin"), bytes);
}

struct RefusedUploadCase {
  const char* name;
  bool file_exists;
  bool granted;
  const char* expected;  // "{file}" stands for the file's path
};

void PrintTo(const RefusedUploadCase& c, std::ostream* os) { *os << c.name; }

class RefusedUploadTest : public ::testing::TestWithParam<RefusedUploadCase> {};

TEST_P(RefusedUploadTest, EndsTheRunWithTheReason) {
  const RefusedUploadCase& c = GetParam();
  TempDir dir;
  if (c.file_exists) telvo::testing::write_file(dir / "upload.bin", "bytes");
  SessionRun run;
  auto options = bench_options(run.address(), 5, upload_of(dir / "upload.bin"));
  const bool granted = c.granted;
  auto result = run.run(std::move(options), [granted](HostConn& h) -> asio::awaitable<void> {
    SessionMessage accepted = auth_result(true);
    accepted.mutable_auth_result()->mutable_granted_permissions()->set_allow_file_transfer(granted);
    accepted.mutable_auth_result()->set_supports_file_transfer(granted);
    co_await h.send(accepted);
    co_await h.send(proto::new_session_message(key_frame(8, 8, 1)));
    while (co_await h.recv()) {
    }
  });
  ASSERT_FALSE(result.has_value());
  std::string expected = c.expected;
  if (auto at = expected.find("{file}"); at != std::string::npos) {
    expected.replace(at, 6, (dir / "upload.bin").string());
  }
  EXPECT_EQ(result.error().message(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUploadTest,
    ::testing::Values(RefusedUploadCase{"missing_file", false, true, "Cannot read the bench file {file}"},
                      RefusedUploadCase{"not_granted", true, false,
                                        "The Host does not allow file transfers in this session"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvo::lib
