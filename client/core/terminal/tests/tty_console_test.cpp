// The Linux console on a real pseudo-terminal: raw mode and its restoration,
// the clamped size, the title, input and output bytes, size notices and
// hang-up.
#include "terminal/linux/tty_console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace telvo::terminal {
namespace {

class TtyConsoleTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  std::shared_ptr<ConsoleDevice> open(std::string_view title = "Box - Terminal") {
    auto console = open_tty_console(::dup(slave_), title, -1);
    EXPECT_TRUE(console.has_value()) << console.error().message();
    return console ? *console : nullptr;
  }

  void set_size(unsigned short columns, unsigned short rows) {
    winsize ws{};
    ws.ws_col = columns;
    ws.ws_row = rows;
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  }

  // What the console wrote to the terminal, as the terminal window sees it.
  std::string drain_master() {
    std::string out;
    char buffer[256];
    pollfd in{master_, POLLIN, 0};
    while (::poll(&in, 1, 50) > 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(TtyConsoleTest, RawModeWhileOpenAndTheOriginalModeAfterRestore) {
  auto console = open();
  ASSERT_TRUE(console);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);

  console->restore();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_iflag, original_.c_iflag);
  EXPECT_EQ(after.c_oflag, original_.c_oflag);
}

TEST_F(TtyConsoleTest, RestoredWhenTheLastUserLetsGo) {
  open().reset();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
}

TEST_F(TtyConsoleTest, SizeIsClampedAndUnknownSizeIs80By24) {
  auto console = open();
  ASSERT_TRUE(console);
  struct Case {
    unsigned short columns, rows;
    WindowSize expected;
  };
  const Case cases[] = {
      {132, 43, {132, 43}}, {1200, 600, {1000, 500}}, {1000, 500, {1000, 500}}, {0, 0, {80, 24}},
      {1, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    set_size(c.columns, c.rows);
    EXPECT_EQ(console->window_size(), c.expected) << c.columns << "x" << c.rows;
  }
}

TEST_F(TtyConsoleTest, TitleSequenceCarriesNoControlCharacters) {
  auto console = open("Lab\x1b]2;x\x07 - Terminal");
  ASSERT_TRUE(console);
  EXPECT_EQ(drain_master(), "\x1b]0;Lab]2;x - Terminal\x07");
}

TEST_F(TtyConsoleTest, KeystrokesArriveAsTheyAreTypedIncludingCtrlC) {
  auto console = open();
  ASSERT_TRUE(console);
  drain_master();
  ASSERT_EQ(::write(master_, "ls\r\x03", 4), 4);
  auto input = console->read_input(std::chrono::milliseconds(1000));
  EXPECT_FALSE(input.failed);
  EXPECT_EQ(std::string(input.bytes.begin(), input.bytes.end()), "ls\r\x03");
  EXPECT_EQ(drain_master(), "");  // no echo

  auto idle = console->read_input(std::chrono::milliseconds(20));
  EXPECT_TRUE(idle.bytes.empty());
  EXPECT_FALSE(idle.failed);
}

TEST_F(TtyConsoleTest, OutputIsWrittenUnchanged) {
  auto console = open();
  ASSERT_TRUE(console);
  drain_master();
  const std::string text = "line\nnext\x1b[1m";
  ASSERT_TRUE(console->write_output(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(drain_master(), text);
}

TEST_F(TtyConsoleTest, WindowChangeSignalIsASizeNotice) {
  auto console = open();
  ASSERT_TRUE(console);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  auto input = console->read_input(std::chrono::milliseconds(1000));
  EXPECT_TRUE(input.size_changed);
  EXPECT_TRUE(input.bytes.empty());
}

TEST_F(TtyConsoleTest, HangUpMakesInputUnreadable) {
  auto console = open();
  ASSERT_TRUE(console);
  ::close(master_);
  master_ = -1;
  auto input = console->read_input(std::chrono::milliseconds(1000));
  EXPECT_TRUE(input.failed);
  EXPECT_TRUE(input.hung_up);
}

TEST_F(TtyConsoleTest, KeyWaitEndsOnAKeyPress) {
  auto console = open();
  ASSERT_TRUE(console);
  ASSERT_EQ(::write(master_, "q", 1), 1);
  console->wait_for_key();  // returns: the key was read
  auto input = console->read_input(std::chrono::milliseconds(20));
  EXPECT_TRUE(input.bytes.empty());
}

}  // namespace
}  // namespace telvo::terminal
