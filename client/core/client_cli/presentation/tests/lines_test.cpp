/*
 * Checks the child's side of the pipe: how bytes become lines, how lines become records, and how
 * records are printed back. A child reads its secrets line first and then takes command lines from
 * the same reader. Tables cover the decoding without any descriptor, while the reading and
 * printing tests run over real pipes with a thread at the other end. Decoding a command drops what
 * it cannot use, whereas refused secrets give an error whose text must not repeat the input.
 * Creating a Pipe makes the whole process ignore SIGPIPE from then on.
 */
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/line_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <thread>

namespace telvo::presentation {
namespace {

using nlohmann::json;

// What the present-record child's input reader makes of one line, written
// out so that a table can compare it.
std::string record_input(std::string_view line) {
  // A dropped line gets a word of its own, so the table can expect it like any other outcome.
  const auto input = read_record_input(line);
  if (!input) return "dropped";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UiState>) return "ui " + v.state.dump();
        else if constexpr (std::is_same_v<T, RecordNow>) return "record";
        else if constexpr (std::is_same_v<T, CameraVisible>) return v.visible ? "camera shown" : "camera hidden";
        else {
          // The remaining kind is itself a variant of presenter commands, so a second visit is
          // needed to reach the actual command.
          return std::visit(
              [](const auto& c) -> std::string {
                using C = std::decay_t<decltype(c)>;
                // The last branch reads "enabled", so a new command type without that member does
                // not compile here until it gets a branch of its own.
                if constexpr (std::is_same_v<C, broadcast::Admit>) return "admit " + c.attendee;
                else if constexpr (std::is_same_v<C, broadcast::AdmitAll>) return "admitAll";
                else if constexpr (std::is_same_v<C, broadcast::Deny>) return "deny " + c.attendee;
                else if constexpr (std::is_same_v<C, broadcast::Remove>) return "remove " + c.attendee;
                else if constexpr (std::is_same_v<C, broadcast::Lock>) return c.locked ? "lock" : "unlock";
                else if constexpr (std::is_same_v<C, broadcast::End>) return "end";
                else if constexpr (std::is_same_v<C, broadcast::Speak>) return "speak " + c.attendee + (c.allowed ? " yes" : " no");
                else if constexpr (std::is_same_v<C, broadcast::LowerHand>) return "lowerHand " + c.attendee;
                else if constexpr (std::is_same_v<C, broadcast::MuteAll>) return "muteAll";
                else if constexpr (std::is_same_v<C, broadcast::Chat>) return "chat '" + c.text + "' to '" + c.to + "'";
                else return c.enabled ? "chat on" : "chat off";
              },
              v);
        }
      },
      *input);
}

TEST(CommandLines, PresentRecordInputTable) {
  struct Case {
    const char* line;
    const char* read;
  };
  // Presenter commands are read strictly: a missing "attendee", or "locked" given as a string,
  // drops the line. The camera command is lenient, and anything but true hides the camera. A
  // missing chat recipient is read as an empty string, but a null one drops the line. Unknown keys
  // are ignored, and the order of keys does not matter.
  const Case cases[] = {
      {R"({"command":"admit","attendee":"a1"})", "admit a1"},
      {R"({"attendee":"a1","command":"deny"})", "deny a1"},
      {R"({"command":"remove","attendee":"x"})", "remove x"},
      {R"({"command":"admitAll","extra":1})", "admitAll"},
      {R"({"command":"lock","locked":true})", "lock"},
      {R"({"command":"end","reason":"x"})", "end"},
      {R"({"command":"speak","attendee":"b","allowed":true})", "speak b yes"},
      {R"({"command":"lowerHand","attendee":"b"})", "lowerHand b"},
      {R"({"command":"muteAll"})", "muteAll"},
      {R"({"command":"chat","text":"hi"})", "chat 'hi' to ''"},
      {R"({"command":"chat","text":"hi","to":"all"})", "chat 'hi' to 'all'"},
      {R"({"command":"chatEnabled","enabled":false})", "chat off"},
      {R"({"command":"lock","locked":false,"locked":true})", "lock"},  // the later value counts
      {R"({"command":"ui","state":{"a":1}})", R"(ui {"a":1})"},
      {R"({"command":"ui"})", "ui null"},
      {R"({"command":"record"})", "record"},
      {R"({"command":"camera","visible":true})", "camera shown"},
      {R"({"command":"camera"})", "camera hidden"},
      {R"({"command":"camera","visible":"yes"})", "camera hidden"},
      {R"({"command":"chat","text":"hi","to":null})", "dropped"},
      {R"({"command":"admit"})", "dropped"},
      {R"({"command":"lock","locked":"true"})", "dropped"},
      {R"({"command":"Admit","attendee":"a1"})", "dropped"},
      {R"({"command":"speak","attendee":"b"})", "dropped"},
      {R"({"command":5})", "dropped"},
      {R"(["admit","a1"])", "dropped"},
      {"", "dropped"},
      {"hello", "dropped"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_input(c.line), c.read) << c.line;
}

TEST(CommandLines, PresentWatchInputTable) {
  struct Case {
    const char* line;
    // Empty when the line is expected to be dropped.
    std::optional<watch::WatchCommand> command;
  };
  // In the first row a key appears twice and the later value, false, wins. As for the other child,
  // a missing recipient is read as empty and a null one drops the line.
  const Case cases[] = {
      {R"({"command":"hand","raised":true,"raised":false})", watch::HandCommand{false}},
      {R"({"command":"mic","muted":true})", watch::MicCommand{true}},
      {R"({"command":"chat","text":"hi","to":"presenter"})", watch::ChatCommand{.to = "presenter", .text = "hi"}},
      {R"({"command":"chat","text":"hi"})", watch::ChatCommand{.to = "", .text = "hi"}},
      {R"({"command":"chat","text":"hi","to":null})", std::nullopt},
      {R"({"command":"hand"})", std::nullopt},
      {R"({"command":"admit","attendee":"a"})", std::nullopt},  // a presenter command
      {R"({"command":"record"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto input = read_watch_input(c.line);
    // A dropped line has no command to compare, so the row ends after this check.
    if (!c.command) {
      EXPECT_FALSE(input) << c.line;
      continue;
    }
    ASSERT_TRUE(input) << c.line;
    ASSERT_TRUE(std::holds_alternative<watch::WatchCommand>(*input)) << c.line;
    EXPECT_EQ(std::get<watch::WatchCommand>(*input), *c.command) << c.line;
  }
  // The state is passed on as it is, whatever JSON it holds; an array is accepted as well as an
  // object.
  const auto ui = read_watch_input(R"({"command":"ui","state":[1]})");
  ASSERT_TRUE(ui && std::holds_alternative<UiState>(*ui));
  EXPECT_EQ(std::get<UiState>(*ui).state, json::parse("[1]"));
}

constexpr const char* kSecrets =
    R"({"credentials":{"base_url":"https://p.example","token":"TOKEN-SECRET-1","session":"SESSION-SECRET-2"},)"
    R"("id":"123456789","record_dir":"/r"})";

// Command lines nest no deeper than the hub messages: a line of brackets is
// no JSON, one within the depth is read as ever.
TEST(CommandLines, NestingDeeperThanTheHubMessagesIsNotJson) {
  // The surrounding object is the first level, so depth - 1 brackets make up the rest. For 512
  // that is one object and 511 arrays.
  const auto nested = [](std::size_t depth) {
    return R"({"command":"ui","state":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Exactly 512 levels are still read, and one more is refused by both children's readers.
  EXPECT_TRUE(read_watch_input(nested(512)));
  EXPECT_FALSE(read_watch_input(nested(513)));
  EXPECT_FALSE(read_record_input(nested(513)));
  // The deepest nesting that fits in an input line. The parser has to answer with null here, as
  // for other text that is not JSON, instead of descending a level for each bracket.
  EXPECT_TRUE(parse_line(std::string(kMaxInputLineBytes, '[')).is_null());
  // Brackets inside strings are text.
  const std::string text = R"({"command":"chat","text":")" + std::string(600, '[') + R"(\"{"})";
  const auto chat = read_watch_input(text);
  ASSERT_TRUE(chat && std::holds_alternative<watch::WatchCommand>(*chat));
  EXPECT_EQ(std::get<watch::WatchCommand>(*chat), watch::WatchCommand(watch::ChatCommand{.to = "", .text = std::string(600, '[') + "\"{"}));
}

TEST(SecretsLine, DecodesAndRefusesWithoutEcho) {
  auto secrets = decode_child_secrets(kSecrets);
  ASSERT_TRUE(secrets) << secrets.error().chain_text();
  EXPECT_EQ(secrets->credentials.token, "TOKEN-SECRET-1");
  EXPECT_EQ(secrets->id, "123456789");
  EXPECT_EQ(secrets->record_dir, std::optional<std::string>("/r"));
  // The directory may be left out, and the record then holds no value for it.
  auto no_dir = decode_child_secrets(
      R"({"credentials":{"base_url":"b","token":"TOKEN-SECRET-1","session":"s"},"id":"1"})");
  ASSERT_TRUE(no_dir);
  EXPECT_FALSE(no_dir->record_dir);

  // Unlike command lines, where the later value wins, a secrets line with a repeated key is
  // refused, at the top level and inside the credentials. A missing session or id, an id given as
  // a number, and text that is not JSON are refused as well.
  const std::string refused[] = {
      R"({"credentials":{"base_url":"b","token":"TOKEN-SECRET-1","session":"s"},"id":"1","id":"2"})",
      R"({"credentials":{"base_url":"b","token":"TOKEN-SECRET-1","token":"x","session":"s"},"id":"1"})",
      R"({"credentials":{"base_url":"b","token":"TOKEN-SECRET-1"},"id":"1"})",
      R"({"credentials":{"base_url":"b","token":"TOKEN-SECRET-1","session":"s"}})",
      R"({"credentials":{"base_url":"b","token":"TOKEN-SECRET-1","session":"s"},"id":1})",
      "TOKEN-SECRET-1 is not JSON",
      "",
  };
  for (const std::string& line : refused) {
    auto r = decode_child_secrets(line);
    ASSERT_FALSE(r) << line;
    // JSON parsers tend to quote the input near the fault. The whole chain of causes is searched,
    // since a token could slip in through an inner one.
    EXPECT_EQ(r.error().chain_text().find("TOKEN-SECRET"), std::string::npos) << r.error().chain_text();
  }
}

TEST(SecretsLine, WrittenLineReadsBackAndBadTextRefused) {
  // The quote inside the token has to be escaped on the way out and restored on the way in. An
  // absent directory is written as null and reads back as absent.
  ChildSecrets s{{"https://p", "t\"1", "s"}, "42", std::nullopt};
  auto line = child_secrets_line(s);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"credentials":{"base_url":"https://p","token":"t\"1","session":"s"},"id":"42","record_dir":null})");
  EXPECT_EQ(decode_child_secrets(*line).value(), s);
  // The byte 0xff never occurs in UTF-8, so the line cannot be encoded and the writer reports an
  // error instead of printing altered text.
  s.record_dir = std::string("/r/\xff");
  EXPECT_FALSE(child_secrets_line(s));
}

// A pipe whose write end a thread fills with `text` and then closes.
class Pipe {
public:
  explicit Pipe(std::string text) {
    // The reader may stop early; the writer then sees EPIPE, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    // ASSERT macros return from the enclosing function and so do not compile in a constructor;
    // this records the failure without returning.
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe";
    // A pipe holds a limited number of bytes, so writing a long text before the reader starts
    // would block for good. The thread gets its own copy of the descriptor and takes over the
    // text. It closes the write end itself, which is how the reader learns that the input is over.
    writer_ = std::thread([fd = fds_[1], text = std::move(text)] {
      std::size_t done = 0;
      while (done < text.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from where the last one
        // stopped.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  // The order matters: joining first would wait forever for a writer blocked on a full pipe that
  // nobody reads.
  ~Pipe() {
    ::close(fds_[0]);  // a writer still blocked sees the pipe close
    writer_.join();
  }
  // The read end stays with the Pipe, which closes it; a reader built on it must not be used after
  // the Pipe is gone.
  int fd() const { return fds_[0]; }

private:
  // Read end first, write end second. The destructor closes just the first, as the writer thread
  // closes the other.
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

// A line over the limit is read to its end and refused; the reader goes on
// with the next line, also when the long line reaches the end of input.
TEST(LineReading, ALineOverTheLimitIsRefusedAndTheNextOneRead) {
  // With a limit of 10 the input is a short line, one of 20000 bytes, "two", nine bytes with a
  // carriage return that make exactly ten, and 30000 bytes with no line feed at all.
  Pipe pipe("one\r\n" + std::string(20000, 'x') + "\r\ntwo\n" + std::string(9, 'y') + "\r\n" +
            std::string(30000, 'z'));
  LineReader reader(pipe.fd());
  EXPECT_EQ(reader.next(10).value(), std::optional<std::string>("one"));
  // The failure covers one whole line. The rest of the 20000 bytes must be consumed here, or the
  // next call would return a piece of them instead of "two".
  EXPECT_FALSE(reader.next(10));
  EXPECT_TRUE(reader.last_was_too_long());
  EXPECT_EQ(reader.next(10).value(), std::optional<std::string>("two"));
  // The flag describes the latest read, so a line that fits clears it again.
  EXPECT_FALSE(reader.last_was_too_long());
  EXPECT_EQ(reader.next(10).value(), std::optional<std::string>(std::string(9, 'y')));
  EXPECT_FALSE(reader.next(10));
  EXPECT_TRUE(reader.last_was_too_long());
  // The end of input is a success without a line, which sets it apart from the refusal just before
  // it.
  EXPECT_EQ(reader.next(10).value(), std::nullopt);
}

TEST(LineReading, LastLineWithoutLineFeedThenEnd) {
  // The last line has no line feed but is still delivered, and its carriage return is removed as
  // it would be before a line feed.
  Pipe pipe("a\nb\r");
  LineReader reader(pipe.fd());
  EXPECT_EQ(reader.next(10).value(), std::optional<std::string>("a"));
  EXPECT_EQ(reader.next(10).value(), std::optional<std::string>("b"));
  EXPECT_EQ(reader.next(10).value(), std::nullopt);
}

TEST(LineReading, SecretsLineLimit) {
  const std::string token = "TOKEN-SECRET-1";
  const std::string head = R"({"credentials":{"base_url":"b","token":")" + token + R"(","session":")";
  const std::string tail = R"("},"id":"1"})";
  // Pads the session so that the whole line has n bytes. n must not be less than the two fixed
  // parts together, as the unsigned subtraction would wrap around.
  const auto of_size = [&](std::size_t n) { return head + std::string(n - head.size() - tail.size(), 's') + tail; };
  {
    // A line of exactly the limit passes although a carriage return follows it, so the line ending
    // does not count towards the limit.
    Pipe pipe(of_size(kMaxSecretsLineBytes) + "\r\n{\"command\":\"end\"}\n");
    LineReader reader(pipe.fd());
    auto line = read_secrets_line(reader);
    ASSERT_TRUE(line);
    EXPECT_TRUE(decode_child_secrets(*line));
    // The same reader goes on with the commands, so reading the secrets must leave the bytes after
    // that line available to it.
    EXPECT_EQ(reader.next(kMaxInputLineBytes).value(), std::optional<std::string>(R"({"command":"end"})"));
  }
  {
    // One byte more is refused. Neither the token at the start nor a run of the padding may show
    // up in the error.
    Pipe pipe(of_size(kMaxSecretsLineBytes + 1) + "\n");
    LineReader reader(pipe.fd());
    auto line = read_secrets_line(reader);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().chain_text().find(token), std::string::npos);
    EXPECT_EQ(line.error().chain_text().find("sss"), std::string::npos);
  }
  {
    Pipe pipe("");
    LineReader reader(pipe.fd());
    auto line = read_secrets_line(reader);
    // Reading an empty input is no error in itself; the refusal comes from decoding the empty
    // line.
    ASSERT_TRUE(line);
    EXPECT_FALSE(decode_child_secrets(*line));  // an empty input does not decode
  }
}

// What a child reports when its secrets line is refused, in the form its
// entry writes to standard error, never holds the line's bytes.
TEST(LineReading, ChildSecretsRefusedWithoutEcho) {
  const std::string token = "TOKEN-SECRET-1";
  const std::string line = R"({"credentials":{"base_url":"b","token":")" + token + R"(","session":"s"},"id":"1"})";
  // The cases fail at different stages: a repeated key and plain text in decoding, the overlong
  // line in reading, and the empty ones for lack of content. In the first, the closing brace is
  // cut off so that a second id can be added before a new one.
  const std::string cases[] = {
      line.substr(0, line.size() - 1) + R"(,"id":"2"})" + "\n",  // a key twice
      R"({"credentials":{"base_url":"b","token":")" + token + std::string(kMaxSecretsLineBytes, 'x') + "\"}}\n",
      "\n",
      "",
      token + "\n",
  };
  for (const std::string& input : cases) {
    Pipe pipe(input);
    LineReader reader(pipe.fd());
    auto secrets = read_child_secrets(reader);
    // The input is shortened because one of the cases is longer than a secrets line may be.
    ASSERT_FALSE(secrets) << input.substr(0, 80);
    // The top message is the same for each cause, so it tells nothing about what the line held.
    EXPECT_EQ(secrets.error().message(), "Missing presentation details");
    const std::string report = "Error: " + secrets.error().report() + "\n";
    EXPECT_EQ(report.find(token), std::string::npos) << report;
    EXPECT_EQ(report.find("xxxx"), std::string::npos) << report;
  }
  // The unaltered line is accepted by the same call, so the refusals above come from what was
  // changed in it.
  Pipe pipe(line + "\r\n");
  LineReader reader(pipe.fd());
  auto secrets = read_child_secrets(reader);
  ASSERT_TRUE(secrets);
  EXPECT_EQ(secrets->credentials.token, token);
}

// Lines printed by several threads at once arrive whole.
TEST(LinePrinting, ThreadsNeverInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> read_back;
  // Reading has to run alongside the printing. 40 lines of 20001 bytes are about 800 kB, far more
  // than a pipe holds by default, so without a reader the writers would block and never be joined.
  std::thread reader([&] {
    LineReader lines(fds[0]);
    while (auto line = lines.next(kMaxInputLineBytes)) {
      // The loop condition ends on a read error; an end of input is a success without a line and
      // needs this check.
      if (!*line) break;
      read_back.push_back(std::move(**line));
    }
  });
  // Linux keeps a write to a pipe in one piece up to 4096 bytes. At 20000 bytes the lines stay
  // whole only if print_line keeps other threads out until its line is finished.
  const std::string a(20000, 'a'), b(20000, 'b');
  std::thread one([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(print_line(fds[1], a));
  });
  std::thread two([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(print_line(fds[1], b));
  });
  // Both writers must be done before the write end is closed, and it must be closed before the
  // reader is joined, since the reader stops at the end of input. After that join the collected
  // lines can be read without a lock.
  one.join();
  two.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ASSERT_EQ(read_back.size(), 40u);
  // A mixed line would contain both letters or have the wrong length and so equal neither text.
  for (const std::string& line : read_back) EXPECT_TRUE(line == a || line == b);
}

TEST(EventLines, PresenterAndWatchEvents) {
  // The same roster is printed twice, first without attendees to show that the list is then [] and
  // not left out, and then with one entry added.
  broadcast::RosterEvent roster;
  roster.locked = true;
  roster.max_attendees = 25;
  EXPECT_EQ(presenter_event_line(roster).value(), R"({"event":"roster","attendees":[],"locked":true,"maxAttendees":25})");
  roster.attendees.push_back({.id = "a1", .name = "Ann", .email = "a@b.c", .device_id = "123", .state = "watching",
                              .joined = 7, .invited = true, .public_key = "", .hand = false, .hand_at = 0, .speaking = true});
  EXPECT_EQ(presenter_event_line(roster).value(),
            R"({"event":"roster","attendees":[{"id":"a1","name":"Ann","email":"a@b.c","deviceId":"123",)"
            R"("state":"watching","joined":7,"invited":true,"hand":false,"handAt":0,"speaking":true}],)"
            R"("locked":true,"maxAttendees":25})");
  EXPECT_EQ(presenter_event_line(broadcast::ConnectedEvent{}).value(), R"({"event":"connected"})");
  EXPECT_EQ(presenter_event_line(broadcast::EndedEvent{"bye"}).value(), R"({"event":"ended","reason":"bye"})");
  EXPECT_EQ(presenter_event_line(broadcast::ChatEvent{"a", "Ann", "all", "hi", -3}).value(),
            R"({"event":"chat","from":"a","fromName":"Ann","to":"all","text":"hi","at":-3})");
  EXPECT_FALSE(presenter_event_line(broadcast::ErrorEvent{"\xff"}));  // cannot be encoded: not printed
  EXPECT_EQ(watch_event_line(watch::MicEvent{true, false}).value(), R"({"event":"mic","muted":true,"echoCancelled":false})");
  EXPECT_EQ(watch_event_line(watch::StateEvent{"watching", "T", "P"}).value(),
            R"({"event":"state","state":"watching","title":"T","presenterName":"P"})");
  EXPECT_EQ(watch_event_line(watch::ChatStateEvent{true}).value(), R"({"event":"chatState","enabled":true})");
  EXPECT_EQ(watch_event_line(watch::PresenterEvent{false}).value(), R"({"event":"presenter","online":false})");
  EXPECT_EQ(recording_failed_line("disk full").value(),
            R"({"event":"error","message":"Recording could not start: disk full"})");
  EXPECT_EQ(camera_line(true), R"({"event":"camera","visible":true})");
  EXPECT_EQ(ui_action_line("watch_command", "{}").value(), R"({"event":"ui","action":"watch_command","notes":"{}"})");
}

TEST(EventLines, RecorderStatusAndFailure) {
  recorder::RecorderStatus s;
  s.state = "stopped";
  s.path = "/r/a.mp4";
  s.elapsed_ms = 1500;
  s.width = 800;
  s.height = 600;
  s.fps = 15;
  s.microphone = recorder::AudioSourceStatus{"Mic", true, false, std::nanf(""), std::nullopt};
  s.error = "disk full";
  // This test is about values, so it parses the line instead of comparing its text.
  const json v = json::parse(recorder_status_line(s).value());
  // The level was set to NaN, which JSON cannot express, so it is written as null; the rest of the
  // microphone entry is not lost with it.
  EXPECT_TRUE(v["microphone"]["level"].is_null());
  EXPECT_TRUE(v["system_audio"].is_null());
  EXPECT_TRUE(v["camera_problem"].is_null());
  EXPECT_EQ(v["error"], "disk full");
  EXPECT_EQ(v["elapsed_ms"], 1500);
  // 0.5 is exact both as a float and as a double, so the comparison needs no tolerance. The level
  // is a number again as soon as it is finite.
  s.microphone->level = 0.5f;
  EXPECT_EQ(json::parse(recorder_status_line(s).value())["microphone"]["level"], 0.5);
  EXPECT_EQ(failure_status_line("Missing presentation details").value(),
            R"({"state":"failed","error":"Missing presentation details"})");
}

}  // namespace
}  // namespace telvo::presentation
