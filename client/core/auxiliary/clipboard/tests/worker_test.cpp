#include "auxiliary/clipboard/sync.h"

#include "common/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <thread>

namespace telvo::clipboard {
namespace {

using namespace std::chrono_literals;

// Captures the worker's log lines ("level message").
class ClipboardWorkerTest : public ::testing::Test {
protected:
  void SetUp() override {
    common::log::reset_for_testing();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    sink->set_pattern("%l %v");
    ASSERT_TRUE(common::log::install(*common::log::Filter::parse("telvo_cli::clipboard=info"), sink));
  }
  void TearDown() override { common::log::reset_for_testing(); }

  // A worker state on a memory clipboard; `gate` for the Controller's kind.
  void make(Gate gate = nullptr, std::size_t capacity = 64) {
    auto [tx, rx] = common::make_channel<SessionMessage>(capacity);
    rx_ = std::move(rx);
    auto memory = std::make_unique<MemoryClipboard>();
    memory_ = memory.get();
    sync_ = std::make_unique<ClipboardSync>(std::move(memory), std::move(tx), std::move(gate));
  }

  std::vector<SessionMessage> sent() {
    std::vector<SessionMessage> out;
    while (auto m = rx_.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  void local_copy(const std::string& text) { ASSERT_TRUE(memory_->write_text(text)); }
  int count_in_log(const std::string& line) {
    int n = 0;
    std::string text = log_.str();
    for (size_t pos = 0; (pos = text.find(line, pos)) != std::string::npos; pos += line.size()) ++n;
    return n;
  }
  static ClipboardMessage text_message(const std::string& text, int format = 0) {
    ClipboardMessage m;
    m.set_format(format);
    m.set_content(text);
    return m;
  }
  static std::string status_of(const SessionMessage& m) {
    EXPECT_EQ(m.type(), 7u);
    EXPECT_EQ(m.control_message().command(), 11);
    return m.control_message().message();
  }

  std::ostringstream log_;
  common::Receiver<SessionMessage> rx_;
  MemoryClipboard* memory_ = nullptr;
  std::unique_ptr<ClipboardSync> sync_;
};

TEST_F(ClipboardWorkerTest, HostSendsEachLocalChangeOnceAndNotWhatWasThereAtStart) {
  make();
  local_copy("already there");
  ASSERT_TRUE(sync_->tick());
  EXPECT_TRUE(sent().empty()) << "inactive: no polling";
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  EXPECT_TRUE(sent().empty());

  local_copy("new text");
  ASSERT_TRUE(sync_->tick());
  ASSERT_TRUE(sync_->tick());
  local_copy("new text");  // the same text copied again
  ASSERT_TRUE(sync_->tick());
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type(), 10u);
  EXPECT_EQ(messages[0].sequence(), 1u);
  EXPECT_EQ(messages[0].timestamp(), 0u);
  EXPECT_EQ(messages[0].clipboard_message().format(), 0);
  EXPECT_EQ(messages[0].clipboard_message().sequence(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content(), "new text");
  EXPECT_EQ(count_in_log("info Clipboard text sent (8 bytes)"), 1);

  local_copy("second");
  ASSERT_TRUE(sync_->tick());
  messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sequence(), 2u);

  ASSERT_TRUE(sync_->handle(SetActive{false}));
  local_copy("while off");
  ASSERT_TRUE(sync_->tick());
  EXPECT_TRUE(sent().empty());
}

TEST_F(ClipboardWorkerTest, AppliedTextIsNotEchoedButALaterCopyOfItIs) {
  make();
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  ASSERT_TRUE(sync_->handle(Remote{text_message("from peer")}));
  EXPECT_EQ(memory_->text(), "from peer");
  EXPECT_EQ(count_in_log("info Remote clipboard text applied"), 1);
  ASSERT_TRUE(sync_->tick());
  EXPECT_TRUE(sent().empty());

  local_copy("something else");
  ASSERT_TRUE(sync_->tick());
  local_copy("from peer");
  ASSERT_TRUE(sync_->tick());
  auto messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].clipboard_message().content(), "from peer");
}

TEST_F(ClipboardWorkerTest, OversizedLocalTextIsLoggedOnceAndReportedWhenForced) {
  make();
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  local_copy(std::string(kMaxTextBytes + 1, 'x'));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sync_->tick());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(count_in_log("warning Clipboard read failed: Clipboard text exceeds 1 MiB"), 1);

  ASSERT_TRUE(sync_->handle(SendNow{}));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(status_of(messages[0]), "Clipboard text exceeds 1 MiB");
  EXPECT_EQ(count_in_log("warning Clipboard read failed: Clipboard text exceeds 1 MiB"), 2);

  // Exactly 1 MiB is fine.
  local_copy(std::string(kMaxTextBytes, 'y'));
  ASSERT_TRUE(sync_->tick());
  messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content().size(), kMaxTextBytes);
}

TEST_F(ClipboardWorkerTest, RemoteTextThatFailsItsChecksIsRefusedWithAStatus) {
  make();
  local_copy("kept");
  struct Case {
    ClipboardMessage message;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {text_message("image", 1), "Only text clipboard transfer is supported"},
      {text_message(std::string("a\0b", 3)), "Clipboard text contains NUL"},
      {text_message("bad \xC3("), "Clipboard is not valid UTF-8"},
      {text_message(std::string(kMaxTextBytes + 1, 'z')), "Clipboard text exceeds 1 MiB"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sync_->handle(Remote{c.message}));
    auto messages = sent();
    ASSERT_EQ(messages.size(), 1u) << c.reason;
    EXPECT_EQ(status_of(messages[0]), "Clipboard apply failed: " + c.reason);
    EXPECT_EQ(count_in_log("warning Clipboard apply failed: " + c.reason), 1);
    EXPECT_EQ(memory_->text(), "kept");
  }
}

TEST_F(ClipboardWorkerTest, ForcedSendGoesEvenWhenUnchangedOrInactive) {
  make();
  local_copy("same");
  ASSERT_TRUE(sync_->handle(SendNow{}));
  ASSERT_TRUE(sync_->handle(SendNow{}));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].clipboard_message().content(), "same");
  EXPECT_EQ(messages[1].sequence(), 2u);
}

TEST_F(ClipboardWorkerTest, ControllerSendsOnlyThroughAnOpenGate) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  make(gate);
  local_copy("from the host earlier");  // marked: the memory clipboard marks every text
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  ASSERT_TRUE(sync_->tick());
  EXPECT_TRUE(sent().empty()) << "gate still closed";
  gate->store(true);
  ASSERT_TRUE(sync_->tick());
  EXPECT_TRUE(sent().empty()) << "marked text is adopted when the gate opens";
  local_copy("typed in the viewer");
  ASSERT_TRUE(sync_->tick());
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content(), "typed in the viewer");

  // Another program in front: nothing goes out, peer text is dropped.
  memory_->foreground = false;
  local_copy("secret typed elsewhere");
  ASSERT_TRUE(sync_->tick());
  ASSERT_TRUE(sync_->handle(Remote{text_message("host text")}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(memory_->text(), "secret typed elsewhere");

  // The viewer's flag off also closes the gate.
  memory_->foreground = true;
  gate->store(false);
  ASSERT_TRUE(sync_->tick());
  EXPECT_TRUE(sent().empty());

  // When the gate opens again, marked text already there is adopted and
  // not sent; a later change is.
  gate->store(true);
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  EXPECT_TRUE(sent().empty());
  local_copy("new");
  ASSERT_TRUE(sync_->tick());
  messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content(), "new");
}

TEST_F(ClipboardWorkerTest, EmptyTextIsATextAndIsSentOnce) {
  make();
  local_copy("a");
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  local_copy("");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sync_->tick());
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content(), "");
}

TEST_F(ClipboardWorkerTest, FullOutgoingChannelRetriesAtTheNextPoll) {
  make(nullptr, 1);
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  ASSERT_TRUE(sync_->handle(Remote{text_message("x", 1)}));  // a status fills the one slot
  local_copy("waiting");
  ASSERT_TRUE(sync_->tick());
  EXPECT_EQ(count_in_log("warning Clipboard queue full; retry transfer"), 1);
  ASSERT_EQ(sent().size(), 1u);
  ASSERT_TRUE(sync_->tick());
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content(), "waiting");
}

TEST_F(ClipboardWorkerTest, ClosedOutgoingChannelEndsTheWorker) {
  make();
  ASSERT_TRUE(sync_->handle(SetActive{true}));
  rx_.reset();
  local_copy("nobody listens");
  EXPECT_FALSE(sync_->tick());
}

TEST_F(ClipboardWorkerTest, SpawnedWorkerServesRequestsAndEndsWithItsLastHandle) {
  auto [tx, rx] = common::make_channel<SessionMessage>(64);
  auto worker = spawn_worker(std::move(tx), /*in_memory=*/true);
  ASSERT_TRUE(worker);
  send_request(*worker, SetActive{true});
  send_request(*worker, Remote{text_message("kept in memory")});
  send_request(*worker, SendNow{});
  auto message = rx.recv_for(2s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->clipboard_message().content(), "kept in memory");

  worker->requests.reset();
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!rx.is_closed() && std::chrono::steady_clock::now() < deadline) (void)rx.recv_for(50ms);
  EXPECT_TRUE(rx.is_closed()) << "the worker thread dropped its sender";
}

TEST_F(ClipboardWorkerTest, RequestsToAFullOrEndedWorkerAreDroppedWithAWarning) {
  auto [tx, rx] = common::make_channel<ClipboardRequest>(kRequestQueueSize);
  ClipboardWorker worker{tx};
  for (std::size_t i = 0; i < kRequestQueueSize + 1; ++i) send_request(worker, SendNow{});
  EXPECT_EQ(rx.size(), kRequestQueueSize);
  EXPECT_EQ(count_in_log("warning Clipboard operation unavailable: no available capacity"), 1);
  rx.reset();
  send_request(worker, SendNow{});
  EXPECT_EQ(count_in_log("warning Clipboard operation unavailable: channel closed"), 1);
}

TEST(ClipboardValidation, Texts) {
  EXPECT_TRUE(validate_text(""));
  EXPECT_TRUE(validate_text(std::string(kMaxTextBytes, 'a')));
  EXPECT_EQ(validate_text(std::string(kMaxTextBytes + 1, 'a')).error().message(), "Clipboard text exceeds 1 MiB");
  EXPECT_EQ(validate_text(std::string("\0", 1)).error().message(), "Clipboard text contains NUL");
  ClipboardMessage m;
  m.set_content("h\xC3\xA9llo");
  EXPECT_EQ(validate_remote(m).value(), "h\xC3\xA9llo");
}

}  // namespace
}  // namespace telvo::clipboard
