#include "client_cli/launcher/presentation_actions.h"

#include "client_cli/launcher/messages.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <ctime>
#include <thread>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Local time is UTC for the test's duration.
class UtcZone {
public:
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

private:
  std::optional<std::string> old_;
};

// A child's standard input that records its lines.
class RecordingInput final : public ChildInput {
public:
  explicit RecordingInput(std::vector<std::string>& lines) : lines_(lines) {}
  common::Result<void> write_line(std::string_view line) override {
    lines_.emplace_back(line);
    return {};
  }

private:
  std::vector<std::string>& lines_;
};

class FakeCommands final : public PresentationCommands {
public:
  common::Result<std::string> presenter_command_line(std::string_view json_text) override {
    if (json_text == "bad") return common::fail("Unknown presentation command");
    return "cmd " + std::string(json_text);
  }
  common::Result<std::string> watch_command_line(std::string_view json_text) override {
    return "watch " + std::string(json_text);
  }
};

constexpr const char* kCredentials = R"({"base_url":"http://127.0.0.1:9","token":"t","session":"s"})";

class FakeHub final : public PresentationHub {
public:
  std::vector<std::string> calls;
  bool fail_invite = false;
  bool fail_credentials = false;
  bool locked = false;
  common::Result<std::string> credentials() override {
    calls.push_back("credentials");
    if (fail_credentials) return common::fail("Sign in to use presentations");
    return std::string(kCredentials);
  }
  common::Result<CreatedPresentation> create_presentation(std::string_view title) override {
    calls.push_back("create " + std::string(title));
    return CreatedPresentation{"p9", "ABC123", std::string(title), 25};
  }
  common::Result<FoundPresentation> lookup_presentation(std::string_view code) override {
    calls.push_back("lookup " + std::string(code));
    return FoundPresentation{"123456789", std::string(code), "Town hall", locked, "Pat"};
  }
  common::Result<std::vector<InvitationView>> list_invitations() override {
    return std::vector<InvitationView>{{"i1", "C", "T", "P", "p@x"}};
  }
  common::Result<std::uint64_t> invite_attendees(std::string_view id, const std::vector<std::string>& ids,
                                                 const std::vector<std::string>& emails) override {
    calls.push_back("invite " + std::string(id));
    if (fail_invite) return common::fail("Cannot reach the presentation service");
    return ids.size() + emails.size();
  }
  void decline(std::string_view id) override { calls.push_back("decline " + std::string(id)); }
};

// Children that are never real processes: starting records the arguments
// and hands out an input that records its lines.
class FakeChildren final : public PresentationChildren {
public:
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> child_lines;
  std::vector<std::string> watched;
  bool fail_start = false;
  bool no_input = false;
  PresentationDevices device_lists() override {
    PresentationDevices d;
    d.available = true;
    d.screens = {{0, "Screen 1, main (800 \u00d7 600)"}};
    return d;
  }
  common::Result<std::vector<std::string>> record_arguments(std::string_view, const std::optional<fs::path>& output,
                                                            bool broadcast) override {
    std::vector<std::string> args = {"present-record"};
    if (output) args.push_back(output->string());
    if (broadcast) args.push_back("--broadcast");
    return args;
  }
  common::Result<StartedChild> start(const std::vector<std::string>& args) override {
    if (fail_start) return common::fail("spawn failed");
    started.push_back(args);
    StartedChild child;
    if (!no_input) child.input = std::make_unique<RecordingInput>(child_lines);
    child.handle = std::make_shared<int>(7);
    return child;
  }
  void watch_record(std::shared_ptr<void>, const fs::path& output) override { watched.push_back("record " + output.string()); }
  void watch_broadcast(std::shared_ptr<void>, const std::optional<fs::path>& output) override {
    watched.push_back("broadcast " + (output ? output->string() : std::string("-")));
  }
  void watch_attendee(std::shared_ptr<void>) override { watched.push_back("attendee"); }
};

struct Presenting {
  testing::TempDir dir;
  ActionContext ctx;
  PresentationContext p;
  ActionReceiver rx;
  FakeCommands commands;
  FakeHub hub;
  FakeChildren children;
  std::vector<std::string> presenter_lines;
  std::vector<Action> ran_now;
  std::vector<fs::path> revealed;
  std::int64_t clock = 5000;

  Presenting() {
    ctx.data_dir = dir.path();
    ctx.store = sqlite::LocalStore::create(dir.path());
    ctx.state = std::make_shared<SharedState>();
    ctx.online = true;
    auto [tx, receiver] = make_action_channel();
    p.sender = tx;
    rx = std::move(receiver);
    p.commands = &commands;
    p.hub = &hub;
    p.children = &children;
    p.run_now = [this](const Action& a) -> common::Result<void> {
      ran_now.push_back(a);
      return {};
    };
    p.reveal = [this](const fs::path& f) -> common::Result<void> {
      revealed.push_back(f);
      return {};
    };
    p.now = [this] { return clock; };
    p.presenter_input = std::make_unique<RecordingInput>(presenter_lines);
    PresenterView view;
    view.id = "p1";
    view.state = "starting";
    ctx.state->state.presenting = view;
  }
  LauncherState state() { return snapshot_state(*ctx.state); }
  common::Result<void> run(const Action& a) {
    auto r = run_presentation_action(ctx, p, a);
    EXPECT_TRUE(r.has_value()) << a.action;
    return r ? *r : common::fail("unhandled");
  }
  common::Result<void> event(const char* name, const std::string& line) {
    Action a;
    a.action = name;
    a.comment = line;
    return run(a);
  }
};

Action named(const char* name, std::string notes = "", std::string id = "") {
  Action a;
  a.action = name;
  a.notes = std::move(notes);
  a.id = std::move(id);
  return a;
}

TEST(PresenterEvents, Table) {
  struct Case {
    const char* line;
    void (*check)(const PresenterView&);
  };
  const Case cases[] = {
      {R"({"event":"ended"})", [](const PresenterView& v) { EXPECT_EQ(v.state, "ended"); EXPECT_EQ(v.message, "The presentation ended"); }},
      {R"({"event":"ended","reason":"Host left"})", [](const PresenterView& v) { EXPECT_EQ(v.message, "Host left"); }},
      {R"({"event":"error","message":"Mic lost"})", [](const PresenterView& v) { EXPECT_EQ(v.message, "Mic lost"); }},
      {R"({"event":"notice","message":7})", [](const PresenterView& v) { EXPECT_EQ(v.message, ""); }},
      {R"({"event":"camera","visible":true})", [](const PresenterView& v) { EXPECT_TRUE(v.camera_visible); }},
      {R"({"event":"camera","visible":"yes"})", [](const PresenterView& v) { EXPECT_FALSE(v.camera_visible); }},
      {R"({"event":"connected"})", [](const PresenterView& v) { EXPECT_EQ(v.state, "live"); EXPECT_EQ(v.message, ""); }},
      {R"({"event":"recording","path":"/r/a.mp4"})", [](const PresenterView& v) {
         EXPECT_TRUE(v.recording); EXPECT_EQ(v.recording_path, "/r/a.mp4"); EXPECT_EQ(v.message, "Recording started"); }},
      {R"({"event":"reconnecting"})", [](const PresenterView& v) {
         EXPECT_EQ(v.state, "reconnecting"); EXPECT_EQ(v.message, "Reconnecting to the presentation service…"); }},
      {R"({"event":"roster","attendees":[{"id":"a1","name":"Ann","deviceId":"123456789","state":"watching"},)"
       R"({"id":"a2","name":"Bob","state":"waiting"}],"locked":true,"maxAttendees":50})",
       [](const PresenterView& v) {
         ASSERT_EQ(v.attendees.size(), 2u);
         EXPECT_TRUE(v.locked);
         EXPECT_EQ(v.max_attendees, 50u);
         ASSERT_EQ(v.attendance.rows.size(), 1u);
         EXPECT_EQ(v.attendance.rows[0].name, "Ann");
         EXPECT_EQ(v.attendance.rows[0].joined, 5000);
       }},
      {R"({"event":"roster","attendees":{},"maxAttendees":-3})", [](const PresenterView& v) {
         EXPECT_TRUE(v.attendees.empty()); EXPECT_FALSE(v.locked); EXPECT_EQ(v.max_attendees, 0u); }},
      {R"({"event":"chat","from":"a","fromName":"Ann","to":"","text":"hi","at":3})",
       [](const PresenterView& v) { ASSERT_EQ(v.chat.size(), 1u); EXPECT_EQ(v.chat[0].text, "hi"); }},
      {R"({"event":"dance"})", [](const PresenterView& v) { EXPECT_EQ(v.state, "starting"); EXPECT_EQ(v.message, ""); }},
      {"not json", [](const PresenterView& v) { EXPECT_EQ(v.state, "starting"); }},
  };
  for (const Case& c : cases) {
    Presenting t;
    ASSERT_TRUE(t.event("presentation_event", c.line)) << c.line;
    const LauncherState s = t.state();
    ASSERT_TRUE(s.presenting) << c.line;
    SCOPED_TRACE(c.line);
    c.check(*s.presenting);
    EXPECT_EQ(s.revision, 2u);  // the change and the common refresh
  }
}

TEST(AttendeeEvents, Table) {
  Presenting t;
  t.ctx.state->state.presenting.reset();
  AttendeeView view;
  view.mic_muted = true;
  view.title = "Old";
  t.ctx.state->state.watching = view;
  ASSERT_TRUE(t.event("watch_event", R"({"event":"speak","allowed":true})"));
  EXPECT_TRUE(t.state().watching->speaking);
  EXPECT_FALSE(t.state().watching->mic_muted);
  ASSERT_TRUE(t.event("watch_event", R"({"event":"presenter","online":false})"));
  EXPECT_EQ(t.state().watching->message, "The presenter's connection dropped");
  ASSERT_TRUE(t.event("watch_event", R"({"event":"presenter","online":true})"));
  EXPECT_EQ(t.state().watching->message, "");
  ASSERT_TRUE(t.event("watch_event", R"({"event":"mic","muted":true,"echoCancelled":true})"));
  EXPECT_TRUE(t.state().watching->mic_muted);
  EXPECT_TRUE(t.state().watching->echo_cancelled);
  ASSERT_TRUE(t.event("watch_event", R"({"event":"state","state":"live","title":"","presenterName":"Ann"})"));
  EXPECT_EQ(t.state().watching->state, "live");
  EXPECT_EQ(t.state().watching->title, "Old");
  EXPECT_EQ(t.state().watching->presenter_name, "Ann");
  ASSERT_TRUE(t.event("watch_event", R"({"event":"hand","raised":1})"));
  EXPECT_FALSE(t.state().watching->hand);
  ASSERT_TRUE(t.event("watch_event", R"({"event":"chatState","enabled":true})"));
  EXPECT_TRUE(t.state().watching->chat_enabled);
  ASSERT_TRUE(t.event("watch_event", R"({"event":"paused","paused":true})"));
  EXPECT_TRUE(t.state().watching->paused);
  // A presenter event line while only watching changes nothing but the revision.
  const auto before = t.state();
  ASSERT_TRUE(t.event("presentation_event", R"({"event":"connected"})"));
  EXPECT_EQ(t.state().watching, before.watching);
  EXPECT_EQ(t.state().revision, before.revision + 2);
}

TEST(PresentationRelay, AllowedCommandsGoThroughTheChannelAfterTheCurrentAction) {
  Presenting t;
  ASSERT_TRUE(t.event("presentation_event", R"({"event":"ui","action":"presentation_command","notes":"go"})"));
  EXPECT_EQ(t.state().revision, 0u);  // no refresh for a relay
  auto queued = t.rx.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->action, "presentation_command");
  EXPECT_EQ(queued->notes, "go");
  ASSERT_TRUE(t.run(*queued));
  EXPECT_EQ(t.presenter_lines, std::vector<std::string>{"cmd go"});

  ASSERT_TRUE(t.event("presentation_event", R"({"event":"ui","action":"start_broadcast","notes":"{}"})"));
  EXPECT_FALSE(t.rx.try_recv());
  EXPECT_EQ(t.state().presenting->state, "starting");
  ASSERT_TRUE(t.event("watch_event", R"({"event":"ui","action":"presentation_command"})"));
  EXPECT_FALSE(t.rx.try_recv());  // an attendee window cannot command the presenter child
}

// A relayed command that runs in place because the channel is full still
// shows its failure in the window that sent it.
TEST(PresentationRelay, FailureOfACommandRunInPlaceShowsInItsView) {
  struct Case {
    const char* kind;
    const char* line;
    const char* relayed;
    bool presenter;
  };
  const Case cases[] = {
      {"presentation_event", R"({"event":"ui","action":"presentation_command","notes":"x"})", "presentation_command", true},
      {"presentation_event", R"({"event":"ui","action":"presentation_invite","notes":"x"})", "presentation_invite", true},
      {"watch_event", R"({"event":"ui","action":"watch_command","notes":"x"})", "watch_command", false},
  };
  for (const Case& c : cases) {
    Presenting t;
    if (!c.presenter) {
      t.ctx.state->state.presenting.reset();
      t.ctx.state->state.watching = AttendeeView{};
    }
    for (std::size_t i = 0; i < kActionChannelCapacity; ++i) ASSERT_EQ(t.p.sender.try_send(Action{}), common::TrySend::Ok);
    t.p.run_now = [](const Action&) -> common::Result<void> { return common::fail("Unknown attendee"); };
    Action a;
    a.action = c.kind;
    a.comment = c.line;
    auto r = run_presentation_action(t.ctx, t.p, a);
    ASSERT_TRUE(r) << c.line;
    ASSERT_FALSE(*r) << c.line;
    const LauncherState s = t.state();
    const std::string& message = c.presenter ? s.presenting->message : s.watching->message;
    // The same text as when the command fails from the channel.
    EXPECT_EQ(message, action_error_message(c.relayed, "Unknown attendee")) << c.line;
    EXPECT_FALSE(message.empty());
  }
}

TEST(PresentationRelay, AFullChannelNeitherBlocksNorLosesTheChildsFinalAction) {
  Presenting t;
  for (std::size_t i = 0; i < kActionChannelCapacity; ++i) ASSERT_EQ(t.p.sender.try_send(Action{}), common::TrySend::Ok);
  // The child's monitor posts its final action and waits for room.
  Action final_action;
  final_action.action = "broadcast_finished";
  std::thread monitor([sender = t.p.sender, final_action] { EXPECT_TRUE(sender.send(final_action)); });

  ASSERT_TRUE(t.event("presentation_event", R"({"event":"ui","action":"export_attendance"})"));
  ASSERT_EQ(t.ran_now.size(), 1u);  // run at once instead of waiting on the full channel
  EXPECT_EQ(t.ran_now[0].action, "export_attendance");

  bool seen = false;
  while (!seen) {
    auto next = t.rx.recv();
    ASSERT_TRUE(next);
    seen = next->action == "broadcast_finished";
  }
  monitor.join();
}

TEST(PresentationCommandsAndInvites, Checks) {
  Presenting t;
  Action cmd;
  cmd.action = "presentation_command";
  cmd.notes = "bad";
  auto refused = t.run(cmd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Unknown presentation command");
  t.p.presenter_input.reset();
  cmd.notes = "ok";
  auto none = t.run(cmd);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No presentation is running");
  Action watch;
  watch.action = "watch_command";
  watch.notes = "hand";
  auto not_watching = t.run(watch);
  ASSERT_FALSE(not_watching);
  EXPECT_EQ(not_watching.error().message(), "You are not watching a presentation");

  Action invite;
  invite.action = "presentation_invite";
  invite.notes = " ;, ";
  auto empty = t.run(invite);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Enter Device IDs or email addresses");
  EXPECT_TRUE(t.hub.calls.empty());  // the checks come before the credentials
  invite.notes = "123456789, a@b.c; 234-567-891";
  t.hub.fail_credentials = true;
  auto signed_out = t.run(invite);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(), "Sign in to use presentations");
  EXPECT_EQ(t.hub.calls, std::vector<std::string>{"credentials"});  // nothing was sent
  t.hub.fail_credentials = false;
  t.hub.calls.clear();
  ASSERT_TRUE(t.run(invite));
  EXPECT_EQ(t.hub.calls, (std::vector<std::string>{"credentials", "invite p1"}));
  EXPECT_EQ(t.state().status, "Invited 3");
  EXPECT_EQ(t.state().presenting->message, "Invited 3");
  t.ctx.state->state.presenting.reset();
  auto gone = t.run(invite);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "No presentation is running");
}

TEST(PresentationEnd, BroadcastFinishedTexts) {
  struct Case {
    bool attendee;
    bool recording;
    const char* status;
  };
  const Case cases[] = {
      {false, false, "Presentation ended"},
      {true, false, "Presentation ended. The attendance list is saved in your recording folder."},
      {false, true, "Presentation ended. The recording is saved."},
      {true, true, "Presentation ended. The recording and attendance list are saved."},
  };
  for (const Case& c : cases) {
    Presenting t;
    if (c.attendee) t.ctx.state->state.presenting->attendance.rows = {{"Ann", "a@b.c", "123456789", 4000, std::nullopt}};
    Action done;
    done.action = "broadcast_finished";
    if (c.recording) {
      done.notes = (t.dir.path() / "talk.mp4").string();
      testing::write_file(done.notes, "mp4");
    }
    ASSERT_TRUE(t.run(done));
    const LauncherState s = t.state();
    EXPECT_EQ(s.status, c.status);
    EXPECT_FALSE(s.presenting.has_value());
    EXPECT_FALSE(t.p.presenter_input);
    const fs::path folder = t.dir.path() / "recordings";
    std::size_t csv_files = 0;
    if (fs::exists(folder)) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().string().ends_with("_attendance.csv")) {
          ++csv_files;
          EXPECT_NE(testing::read_file(entry.path()).find("\"Ann\",\"a@b.c\",\"123456789\","), std::string::npos);
        }
      }
    }
    EXPECT_EQ(csv_files, c.attendee ? 1u : 0u) << c.status;
  }
}

TEST(PresentationEnd, RecordingFinishedTexts) {
  struct Case {
    bool file;
    const char* last_line;
    const char* status;
  };
  const Case cases[] = {
      {true, R"({"state":"stopped","error":null})", "Presentation recording saved"},
      {true, R"({"state":"failed","error":"Disk full"})", "Recording stopped early and was saved: Disk full"},
      {false, R"({"state":"failed","error":"No screen"})", "Recording failed: No screen"},
      {false, R"({"state":"stopped"})", "Recording ended"},
      {false, "garbage", "Recording ended without saving a file"},
  };
  for (const Case& c : cases) {
    Presenting t;
    t.ctx.state->state.presentation_recording = "/somewhere.mp4";
    Action done;
    done.action = "presentation_finished";
    done.notes = (t.dir.path() / "rec.mp4").string();
    if (c.file) testing::write_file(done.notes, "x");
    done.comment = c.last_line;
    ASSERT_TRUE(t.run(done));
    EXPECT_EQ(t.state().status, c.status);
    EXPECT_TRUE(t.state().presentation_recording.empty());
  }
}

TEST(PresentationInvitations, DeclinedStayOutAndAFailedFetchSlowsDown) {
  Presenting t;
  const std::string list =
      R"([{"id":"i1","code":"A","title":"T1","presenterName":"P","presenterEmail":"p@x"},)"
      R"({"id":"i2","code":"B","title":"T2","presenterName":"P","presenterEmail":"p@x"}])";
  Action fetched;
  fetched.action = "presentation_invitations";
  fetched.enabled = false;
  fetched.comment = list;
  ASSERT_TRUE(t.run(fetched));
  EXPECT_EQ(t.p.invitation_period, std::chrono::seconds(300));
  EXPECT_EQ(t.state().presentation_invitations.size(), 2u);

  Action decline;
  decline.action = "decline_presentation";
  decline.id = "i1";
  ASSERT_TRUE(t.run(decline));
  ASSERT_EQ(t.state().presentation_invitations.size(), 1u);
  EXPECT_EQ(t.state().presentation_invitations[0].id, "i2");
  EXPECT_EQ(t.hub.calls, (std::vector<std::string>{"credentials", "decline i1"}));
  // Without credentials the decline still succeeds, quietly, and the
  // service is not told.
  t.hub.fail_credentials = true;
  t.hub.calls.clear();
  decline.id = "i9";
  ASSERT_TRUE(t.run(decline));
  EXPECT_EQ(t.hub.calls, std::vector<std::string>{"credentials"});
  EXPECT_TRUE(t.p.declined_invitations.contains("i9"));
  t.hub.fail_credentials = false;

  fetched.enabled = true;
  const auto before = t.state().revision;
  ASSERT_TRUE(t.run(fetched));  // the service still lists i1
  EXPECT_EQ(t.p.invitation_period, std::chrono::seconds(15));
  ASSERT_EQ(t.state().presentation_invitations.size(), 1u);
  EXPECT_EQ(t.state().revision, before + 1);  // unchanged list: only the refresh

  fetched.comment = "not a list";
  ASSERT_TRUE(t.run(fetched));
  EXPECT_TRUE(t.state().presentation_invitations.empty());
}

TEST(PresentationAttendance, ExportWritesTheListAndShowsIt) {
  UtcZone utc;
  Presenting t;
  t.ctx.state->state.presenting->attendance.rows = {{"Ann", "a@b.c", "123456789", 0, 120}};
  Action exported;
  exported.action = "export_attendance";
  ASSERT_TRUE(t.run(exported));
  ASSERT_EQ(t.revealed.size(), 1u);
  EXPECT_EQ(t.revealed[0].parent_path(), t.dir.path() / "recordings");
  EXPECT_EQ(testing::read_file(t.revealed[0]),
            "Name,Email,Device ID,Joined,Left,Minutes\r\n\"Ann\",\"a@b.c\",\"123456789\",\"1970-01-01 00:00:00\","
            "\"1970-01-01 00:02:00\",2\r\n");
  EXPECT_EQ(fs::status(t.revealed[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(t.state().status, "Attendance list saved");
}

TEST(PresentationEnd, LeavingAndTheAttendeesEnd) {
  Presenting t;
  int kills = 0;
  t.p.kill_attendee = [&] { ++kills; };
  std::vector<std::string> attendee_lines;
  t.p.attendee_input = std::make_unique<RecordingInput>(attendee_lines);
  t.p.attendee_child = std::make_shared<int>(1);
  t.ctx.state->state.watching = AttendeeView{};
  t.ctx.state->state.join_preview = InvitationView{"x", "", "", "", ""};
  ASSERT_TRUE(t.run(named("watch_command", "hand")));
  EXPECT_EQ(attendee_lines, std::vector<std::string>{"watch hand"});
  ASSERT_TRUE(t.run(named("leave_presentation")));
  EXPECT_EQ(kills, 1);
  EXPECT_TRUE(t.state().watching);  // gone only when the child's monitor reports its end
  ASSERT_TRUE(t.run(named("watch_finished")));
  EXPECT_FALSE(t.state().watching);
  EXPECT_FALSE(t.p.attendee_input);
  EXPECT_FALSE(t.p.attendee_child);  // the ended child is let go
  ASSERT_TRUE(t.run(named("clear_join_preview")));
  EXPECT_FALSE(t.state().join_preview);
  EXPECT_FALSE(run_presentation_action(t.ctx, t.p, named("connect")).has_value());
}

TEST(PresentationStart, BroadcastStartsTheChildWithItsSecrets) {
  Presenting t;
  auto busy = t.run(named("start_broadcast", "{}"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "Finish the current presentation or recording first");
  t.ctx.state->state.presenting.reset();
  t.ctx.state->state.presentation_recording = "/r/x.mp4";
  EXPECT_EQ(t.run(named("start_broadcast", "{}")).error().message(), "Finish the current presentation or recording first");
  t.ctx.state->state.presentation_recording.clear();
  EXPECT_EQ(t.run(named("start_broadcast", R"({"title":5})")).error().message(), "Invalid presentation choices");
  EXPECT_TRUE(t.children.started.empty());

  // A recording folder that cannot be made stops the start before the
  // service hears of it.
  t.p.presenter_input.reset();
  const fs::path folder = t.dir.path() / "recordings";
  ASSERT_FALSE(fs::exists(folder));
  testing::write_file(folder, "");
  EXPECT_EQ(t.run(named("start_broadcast", R"({"title":"T","record":false})")).error().message(),
            "Cannot create the recording folder");
  EXPECT_EQ(t.hub.calls, std::vector<std::string>{"credentials"});  // no presentation made
  EXPECT_TRUE(t.children.started.empty());
  t.hub.calls.clear();
  fs::remove(folder);

  // Without a recording from the start, the folder of a later one is made
  // before the child is told of it.
  ASSERT_TRUE(t.run(named("start_broadcast",
                          R"({"title":"  Weekly  ","record":false,"inviteDeviceIds":["123456789"],)"
                          R"("inviteEmails":["a@b.c"],"camera":"cam0"})")));
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(t.hub.calls, (std::vector<std::string>{"credentials", "create Weekly", "invite p9"}));
  ASSERT_EQ(t.children.started.size(), 1u);
  EXPECT_EQ(t.children.started[0], (std::vector<std::string>{"present-record", "--broadcast", "--record-dir",
                                                              (t.dir.path() / "recordings").string()}));
  EXPECT_EQ(t.children.child_lines,
            std::vector<std::string>{std::string(R"({"credentials":)") + kCredentials + R"(,"id":"p9","record_dir":null})"});
  EXPECT_TRUE(t.p.presenter_input);
  EXPECT_EQ(t.children.watched, std::vector<std::string>{"broadcast -"});
  const LauncherState s = t.state();
  ASSERT_TRUE(s.presenting);
  EXPECT_EQ(s.presenting->code, "ABC123");
  EXPECT_EQ(s.presenting->max_attendees, 25u);
  EXPECT_EQ(s.presenting->state, "starting");
  EXPECT_EQ(s.presenting->message, "Invited 2");
  EXPECT_TRUE(s.presenting->camera);
  EXPECT_TRUE(s.presenting->chat_enabled);
  EXPECT_FALSE(s.presenting->recording);
  EXPECT_EQ(s.status, "Presentation started. Share the code with attendees.");
}

TEST(PresentationStart, BroadcastFailuresAfterTheServiceCall) {
  Presenting t;
  t.ctx.state->state.presenting.reset();
  t.hub.fail_invite = true;
  t.children.no_input = true;
  auto missing = t.run(named("start_broadcast", R"({"title":"T","record":true,"inviteEmails":["a@b.c"]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Missing presentation input");
  EXPECT_FALSE(t.state().presenting);
  ASSERT_EQ(t.children.started.size(), 1u);
  EXPECT_TRUE(t.children.started[0][1].starts_with((t.dir.path() / "recordings" / "presentation_").string()));
  EXPECT_TRUE(t.children.watched.empty());  // the child is left to end on its own

  t.children.no_input = false;
  ASSERT_TRUE(t.run(named("start_broadcast", R"({"title":"T","inviteEmails":["a@b.c"]})")));
  EXPECT_EQ(t.state().presenting->message, "Invitations failed: Cannot reach the presentation service");

  t.ctx.state->state.presenting.reset();
  t.children.fail_start = true;
  EXPECT_EQ(t.run(named("start_broadcast", "{}")).error().message(), "Cannot start the presentation");
  t.ctx.online = false;
  EXPECT_EQ(t.run(named("start_broadcast", "{}")).error().message(), "Sign in to present");
}

TEST(PresentationStart, LocalRecordingAndDevices) {
  Presenting t;
  EXPECT_EQ(t.run(named("start_presentation", "[1]")).error().message(), "Invalid recording choices");
  ASSERT_TRUE(t.run(named("start_presentation", R"({"screen":0})")));
  const std::string path = t.state().presentation_recording;
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex(R"(presentation_\d{8}-\d{6}Z\.mp4)")))
      << path;
  EXPECT_EQ(fs::path(path).parent_path(), t.dir.path() / "recordings");
  EXPECT_EQ(t.children.watched, std::vector<std::string>{"record " + path});
  EXPECT_EQ(t.run(named("start_presentation", "{}")).error().message(), "A presentation is already being recorded");

  ASSERT_TRUE(t.run(named("presentation_devices")));
  EXPECT_TRUE(t.state().presentation.available);
  t.ctx.online = false;
  EXPECT_EQ(t.run(named("presentation_devices")).error().message(), "Sign in to record a presentation");
}

TEST(PresentationStart, LookupAndJoin) {
  Presenting t;
  t.ctx.state->state.presenting.reset();
  t.hub.locked = true;
  EXPECT_EQ(t.run(named("presentation_lookup", "abc-123")).error().message(), "The presenter locked this presentation");
  t.hub.locked = false;
  ASSERT_TRUE(t.run(named("presentation_lookup", "abc-123")));
  ASSERT_TRUE(t.state().join_preview);
  EXPECT_EQ(t.state().join_preview->presenter_name, "Pat");

  EXPECT_EQ(t.run(named("join_presentation", "", "12345678")).error().message(), "Unknown presentation");
  t.ctx.state->state.presentation_invitations = {{"123456789", "C", "Other title", "Other", ""}, {"i2", "", "", "", ""}};
  ASSERT_TRUE(t.run(named("join_presentation", "", "123456789")));
  EXPECT_EQ(t.children.started.back(), std::vector<std::string>{"present-watch"});
  EXPECT_EQ(t.children.child_lines.back(), std::string(R"({"credentials":)") + kCredentials + R"(,"id":"123456789","record_dir":")" +
                                               (t.dir.path() / "recordings").string() + R"("})");
  const LauncherState s = t.state();
  ASSERT_TRUE(s.watching);
  EXPECT_EQ(s.watching->title, "Town hall");  // from the preview
  EXPECT_EQ(s.watching->presenter_name, "Pat");
  EXPECT_EQ(s.watching->state, "connecting");
  EXPECT_FALSE(s.join_preview);
  ASSERT_EQ(s.presentation_invitations.size(), 1u);
  EXPECT_EQ(s.presentation_invitations[0].id, "i2");
  EXPECT_TRUE(t.p.declined_invitations.contains("123456789"));
  EXPECT_TRUE(t.p.attendee_input);
  EXPECT_TRUE(t.p.attendee_child);
  EXPECT_EQ(t.children.watched.back(), "attendee");
  EXPECT_EQ(t.run(named("join_presentation", "", "234567891")).error().message(),
            "You are already watching a presentation");

  auto fetched = fetch_invitations(t.hub);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->size(), 1u);
}

}  // namespace
}  // namespace telvo::launcher
