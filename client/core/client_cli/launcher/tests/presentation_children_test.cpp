// The presentation handlers with real child processes: a small script
// stands in for this program's presentation roles and prints scripted
// lines, so the spawn, the secrets line, the command lines and the
// monitors' events are seen end to end.
#include "client_cli/launcher/presentation_ports.h"

#include "client_cli/launcher/child_writer.h"

#include "client_cli/launcher/state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <thread>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCredentials = R"({"base_url":"http://127.0.0.1:9","token":"tok","session":"ses"})";

// Prints its arguments one per line into $FAKE_CHILD_DIR/args, its first
// input line into .../first and every later line into .../rest.
constexpr const char* kScript = R"(#!/bin/sh
out="$FAKE_CHILD_DIR"
for a in "$@"; do printf '%s\n' "$a"; done > "$out/args.tmp"
mv "$out/args.tmp" "$out/args"
IFS= read -r first
printf '%s\n' "$first" > "$out/first"
if [ "$1" = present-watch ]; then
  printf '%s\n' '{"event":"state","state":"watching","title":"Talk","presenterName":"Pat"}'
  # Never reads its input again.
  if [ "$FAKE_CHILD_MODE" = deaf ]; then exec sleep 100000; fi
  # A line over the children's input limit, then a chat of 1.1 MB and one
  # more event.
  if [ "$FAKE_CHILD_MODE" = long ]; then
    head -c 16777300 /dev/zero | tr '\0' x; printf '\n'
    printf '%s' '{"event":"chat","from":"b1","fromName":"B","to":"all","at":1,"text":"'
    head -c 1100000 /dev/zero | tr '\0' y; printf '"}\n'
    printf '%s\n' '{"event":"paused","paused":true}'
  fi
  while IFS= read -r line; do printf '%s\n' "$line" >> "$out/rest"; done
  exit 0
fi
printf '%s\n' '{"event":"connected"}'
printf '%s\r\n' '{"event":"roster","attendees":[{"id":"a1","name":"Ann","state":"watching"}],"locked":false,"maxAttendees":9}'
printf '%s\n' '{"event":"ui","action":"presentation_command","notes":"{\"command\":\"lock\",\"locked\":true,\"x\":1}"}'
while IFS= read -r line; do printf '%s\n' "$line" >> "$out/rest"; done
printf '%s\n' '{"event":"ended","reason":"Stopped here"}'
exit 3
)";

class FakeHub final : public PresentationHub {
public:
  common::Result<std::string> credentials() override { return std::string(kCredentials); }
  common::Result<CreatedPresentation> create_presentation(std::string_view title) override {
    return CreatedPresentation{"p9", "ABC", std::string(title), 10};
  }
  common::Result<FoundPresentation> lookup_presentation(std::string_view) override { return common::fail("none"); }
  common::Result<std::vector<InvitationView>> list_invitations() override {
    if (fail_list) return common::fail("offline");
    return std::vector<InvitationView>{{"123456789", "C", "T", "P", "p@x"}};
  }
  common::Result<std::uint64_t> invite_attendees(std::string_view, const std::vector<std::string>&,
                                                 const std::vector<std::string>&) override {
    return 0;
  }
  void decline(std::string_view) override {}
  bool fail_list = false;
};

struct Launcher {
  testing::TempDir dir;
  testing::ScopedEnv child_dir{"FAKE_CHILD_DIR", dir.path().string()};
  ActionContext ctx;
  PresentationContext p;
  ActionReceiver rx;
  ModuleCommands commands;
  FakeHub hub;
  std::unique_ptr<ProcessChildren> children;

  Launcher() {
    const fs::path script = dir / "fake_child";
    testing::write_file(script, kScript);
    ::chmod(script.c_str(), 0755);
    ctx.data_dir = dir.path();
    ctx.store = sqlite::LocalStore::create(dir.path());
    ctx.state = std::make_shared<SharedState>();
    ctx.online = true;
    auto [tx, receiver] = make_action_channel();
    p.sender = tx;
    rx = std::move(receiver);
    children = std::make_unique<ProcessChildren>(tx, script, presentation::DeviceSources{});
    p.commands = &commands;
    p.hub = &hub;
    p.children = children.get();
    p.kill_attendee = [this] { ProcessChildren::kill(p.attendee_child); };
  }
  common::Result<void> run(const std::string& name, const std::string& notes = "", const std::string& id = "") {
    Action a;
    a.action = name;
    a.notes = notes;
    a.id = id;
    auto r = run_presentation_action(ctx, p, a);
    return r ? *r : common::fail("unhandled");
  }
  // Runs the actions that the monitors post until `done` holds.
  bool pump_until(const std::function<bool(const LauncherState&)>& done) {
    return testing::wait_until([&] {
      while (auto a = rx.try_recv()) (void)run_presentation_action(ctx, p, *a);
      return done(snapshot_state(*ctx.state));
    });
  }
  std::string file(const char* name) { return testing::read_file(dir / name); }
};

TEST(PresentationChildren, BroadcastRunsTheChildThroughItsLines) {
  Launcher t;
  const std::string mic = "mic \"1\" $(touch x); |y\tz";
  const nlohmann::json notes = {{"title", " T "}, {"fps", 15}, {"microphone", mic}, {"systemAudio", true}};
  ASSERT_TRUE(t.run("start_broadcast", notes.dump()));

  // The arguments reach the child one by one, untouched by any shell.
  ASSERT_TRUE(testing::wait_until([&] { return !t.file("args").empty(); }));
  EXPECT_EQ(t.file("args"), "present-record\n--broadcast\n--screen\n0\n--fps\n15\n--mic\n" + mic + "\n--record-dir\n" +
                                (t.dir.path() / "recordings").string() + "\n");
  ASSERT_TRUE(testing::wait_until([&] { return !t.file("first").empty(); }));
  EXPECT_EQ(t.file("first"), std::string(R"({"credentials":)") + kCredentials + R"(,"id":"p9","record_dir":null})" + "\n");

  // Its events reach the view; its window's command comes back checked.
  ASSERT_TRUE(t.pump_until([&](const LauncherState& s) {
    return s.presenting && s.presenting->state == "live" && s.presenting->attendance.rows.size() == 1 &&
           !t.file("rest").empty();
  }));
  EXPECT_EQ(t.file("rest"), "{\"command\":\"lock\",\"locked\":true}\n");
  EXPECT_EQ(snapshot_state(*t.ctx.state).presenting->max_attendees, 9u);

  // A page command: refused before anything is written, then written.
  auto refused = t.run("presentation_command", R"({"command":"admit","attendee":"a-1"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Unknown attendee");
  ASSERT_TRUE(t.run("presentation_command", R"({"command":"admit","attendee":"a1","note":"dropped"})"));
  ASSERT_TRUE(testing::wait_until([&] { return t.file("rest").find("admit") != std::string::npos; }));
  EXPECT_EQ(t.file("rest"), "{\"command\":\"lock\",\"locked\":true}\n{\"attendee\":\"a1\",\"command\":\"admit\"}\n");

  // Closing its input ends the child; its end is reported and the
  // attendance list is saved.
  t.p.presenter_input.reset();
  ASSERT_TRUE(t.pump_until([](const LauncherState& s) { return !s.presenting; }));
  EXPECT_EQ(snapshot_state(*t.ctx.state).status,
            "Presentation ended. The attendance list is saved in your recording folder.");
  std::size_t lists = 0;
  for (const auto& entry : fs::directory_iterator(t.dir / "recordings")) {
    ++lists;
    EXPECT_TRUE(entry.path().filename().string().ends_with("_attendance.csv"));
    EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(lists, 1u);
  EXPECT_FALSE(fs::exists(t.dir / "x"));  // nothing ran the microphone's text
}

TEST(PresentationChildren, WatchChildEventsAndLeaving) {
  Launcher t;
  ASSERT_TRUE(t.run("join_presentation", "", "123456789"));
  ASSERT_TRUE(t.pump_until([](const LauncherState& s) { return s.watching && s.watching->state == "watching"; }));
  const LauncherState s = snapshot_state(*t.ctx.state);
  EXPECT_EQ(s.watching->title, "Talk");
  EXPECT_EQ(s.watching->presenter_name, "Pat");
  EXPECT_EQ(t.file("args"), "present-watch\n");
  EXPECT_NE(t.file("first").find(R"("id":"123456789","record_dir":")"), std::string::npos);

  ASSERT_TRUE(t.run("watch_command", R"({"command":"hand","raised":true})"));
  ASSERT_TRUE(testing::wait_until([&] { return !t.file("rest").empty(); }));
  EXPECT_EQ(t.file("rest"), "{\"command\":\"hand\",\"raised\":true}\n");

  // Leaving kills the child; its monitor reports the end.
  ASSERT_TRUE(t.run("leave_presentation"));
  ASSERT_TRUE(t.pump_until([](const LauncherState& st) { return !st.watching; }));
  EXPECT_FALSE(t.p.attendee_input);
  ProcessChildren::kill(t.p.attendee_child);  // after the end: nothing happens
}

// One line over the limit is skipped; the lines after it, a chat of 1.1 MB
// among them, still reach the view.
TEST(PresentationChildren, AnOverlongLineIsSkippedAndTheNextOnesRead) {
  Launcher t;
  testing::ScopedEnv mode("FAKE_CHILD_MODE", "long");
  ASSERT_TRUE(t.run("join_presentation", "", "123456789"));
  ASSERT_TRUE(t.pump_until([](const LauncherState& s) { return s.watching && s.watching->paused; }));
  const LauncherState s = snapshot_state(*t.ctx.state);
  EXPECT_EQ(s.watching->state, "watching");
  ASSERT_EQ(s.watching->chat.size(), 1u);
  EXPECT_EQ(s.watching->chat[0].text, std::string(1100000, 'y'));
  ASSERT_TRUE(t.run("leave_presentation"));
  ASSERT_TRUE(t.pump_until([](const LauncherState& st) { return !st.watching; }));
}

// A child that never reads again: its pipe fills, yet every write returns
// at once, so the controller goes on answering page actions; once enough
// commands wait they are refused, never dropped silently.
TEST(PresentationChildren, AChildThatStopsReadingNeverHoldsTheController) {
  Launcher t;
  testing::ScopedEnv mode("FAKE_CHILD_MODE", "deaf");
  ASSERT_TRUE(t.run("join_presentation", "", "123456789"));
  ASSERT_TRUE(t.pump_until([](const LauncherState& s) { return s.watching && s.watching->state == "watching"; }));
  std::atomic<bool> done{false};
  std::size_t refused = 0;
  std::string refusal;
  std::thread controller([&] {
    // Far more than the pipe holds: state lines of 1 MB, each newer than
    // the last, and page commands between them.
    for (int i = 0; i < 40; ++i) {
      (void)t.p.attendee_input->write_state_line(R"({"command":"ui","state":")" + std::to_string(i) +
                                                 std::string(1 << 20, 's') + "\"}");
      for (int j = 0; j < 4; ++j) {
        auto r = t.run("watch_command", R"({"command":"hand","raised":true})");
        if (!r) {
          ++refused;
          refusal = r.error().message();
        }
      }
    }
    done = true;
  });
  const bool answered = testing::wait_until([&] { return done.load(); });
  if (!answered) ProcessChildren::kill(t.p.attendee_child);  // unblocks the writes
  controller.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(refused, 160u - kMaxQueuedCommandLines);
  EXPECT_EQ(refusal, kChildNotReading);
  ASSERT_TRUE(t.run("leave_presentation"));
  ASSERT_TRUE(t.pump_until([](const LauncherState& st) { return !st.watching; }));
}

TEST(PresentationChildren, InvitationFetchPostsItsList) {
  Launcher t;
  std::atomic<bool> in_flight{true};
  post_invitations(t.hub, in_flight, t.p.sender);
  EXPECT_FALSE(in_flight);
  auto posted = t.rx.try_recv();
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->action, "presentation_invitations");
  EXPECT_TRUE(posted->enabled);
  EXPECT_EQ(posted->comment,
            R"([{"id":"123456789","code":"C","title":"T","presenterName":"P","presenterEmail":"p@x"}])");
  t.hub.fail_list = true;
  in_flight = true;
  post_invitations(t.hub, in_flight, t.p.sender);
  posted = t.rx.try_recv();
  ASSERT_TRUE(posted);
  EXPECT_FALSE(posted->enabled);
  EXPECT_EQ(posted->comment, "[]");
  EXPECT_FALSE(in_flight);
}

TEST(PresentationChildren, RecorderArgumentsFromTheRequest) {
  Launcher t;
  auto args = t.children->record_arguments(R"({"fps":30,"camera":"c"})", fs::path("/r/a.mp4"), false);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"present-record", "--output", "/r/a.mp4", "--screen", "0", "--fps", "30",
                                             "--mic", "off", "--no-system-audio", "--camera", "c", "--camera-corner",
                                             "bottom-right"}));
  EXPECT_EQ(t.children->record_arguments(R"({"fps":"30"})", std::nullopt, true).error().message(),
            "Invalid presentation choices");
  EXPECT_EQ(t.children->record_arguments("{}", fs::path("/r/a.mp4"), false).error().message(),
            "Choose 15 or 30 frames per second");
}

}  // namespace
}  // namespace telvo::launcher

namespace telvo::launcher {
namespace {

TEST(PresentationSupport, FollowsTheRolesOfTheBuild) {
  const auto with = [](bool record, bool watch) {
    main::RoleHandlers roles;
    if (record) roles.run_record = [](const main::CliCommand::PresentRecord&, bool) -> common::Result<void> { return {}; };
    if (watch) roles.run_watch = []() -> common::Result<void> { return {}; };
    return roles;
  };
  EXPECT_TRUE(presentation_roles_available(with(true, true)));
  EXPECT_FALSE(presentation_roles_available(with(true, false)));
  EXPECT_FALSE(presentation_roles_available(with(false, true)));
  EXPECT_FALSE(presentation_roles_available(with(false, false)));

  // This build has both roles, so its launcher page offers presentations.
  EXPECT_TRUE(presentation_roles_available(main::default_role_handlers()));
}

}  // namespace
}  // namespace telvo::launcher
