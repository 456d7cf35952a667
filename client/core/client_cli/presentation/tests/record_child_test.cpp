// The present-record child's order of start and shutdown over fake media
// pieces: which lines it prints, which boxes it shows, what it reads from
// its input, and that every failure after the recorder started finishes the
// recording first.
#include "client_cli/presentation/record_child.h"

#include "presentation/annotate/overlay.h"
#include "presentation/voice/link.h"
#include "support/child_pipes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace telvo::presentation {
namespace {

using namespace std::chrono_literals;
using testing::Output;
using testing::Pipe;

// The line a broadcasting child expects first on its input. It carries no newline, so tests add
// "\n" when they write it, and the id p1 is looked for again in the pipeline's setup.
constexpr const char* kSecrets =
    R"({"credentials":{"base_url":"http://127.0.0.1:9","token":"t","session":"s"},"id":"p1","record_dir":null})";

// Everything the fakes were asked, in order.
class Journal {
public:
  // Locked because the fakes add entries from the child's threads while the test's own thread
  // polls the journal.
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so callers search it without holding the lock. has() and index() go through
  // here and must not lock mutex_ themselves, since a std::mutex cannot be taken twice by one
  // thread.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  bool has(const std::string& entry) const {
    auto all = entries();
    return std::find(all.begin(), all.end(), entry) != all.end();
  }
  // Index of the first entry, or -1.
  int index(const std::string& entry) const {
    auto all = entries();
    auto it = std::find(all.begin(), all.end(), entry);
    return it == all.end() ? -1 : static_cast<int>(it - all.begin());
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Reports a fixed 1280x720 recording while it runs and hands back the status given at construction
// when stopped. That status is a copy, so a test has to change Fixture::final_status before the
// recorder is started.
class FakeRecorder final : public RecorderControl {
public:
  FakeRecorder(Journal& j, recorder::RecorderStatus final_status) : journal_(j), final_(std::move(final_status)) {}
  recorder::RecorderStatus status() override {
    recorder::RecorderStatus s;
    s.state = "recording";
    s.width = 1280;
    s.height = 720;
    return s;
  }
  recorder::RecorderStatus stop() override {
    journal_.add("recorder.stop");
    return final_;
  }

private:
  Journal& journal_;
  recorder::RecorderStatus final_;
};

// Journals End and Chat under names of their own and everything else as pipeline.command, so a
// test can place the end of the broadcast relative to other steps without caring about the
// remaining commands.
class FakePipeline final : public PresenterPipeline {
public:
  FakePipeline(Journal& j, common::Sender<broadcast::PresenterEvent> events) : journal_(j), events_(std::move(events)) {}
  void send(const broadcast::PresenterCommand& command) override {
    if (std::holds_alternative<broadcast::End>(command)) {
      journal_.add("pipeline.end");
    } else if (auto* chat = std::get_if<broadcast::Chat>(&command)) {
      journal_.add("pipeline.chat " + chat->text);
    } else {
      journal_.add("pipeline.command");
    }
  }
  void stop() override {
    journal_.add("pipeline.stop");
    // Gives up the sender along with the stop, so a stopped pipeline can no longer feed events to
    // the child.
    events_ = {};
  }
  // Lets a test play the hub's side: the event enters the same channel the child passed in with
  // the pipeline's setup.
  void emit(broadcast::PresenterEvent e) { (void)events_.send(std::move(e)); }

private:
  Journal& journal_;
  common::Sender<broadcast::PresenterEvent> events_;
};

// One run's worth of fakes: a test sets the failures, monitors and final status first, passes
// ports() to run_record, then reads back the journal and the captured setups.
struct Fixture {
  Journal journal;
  recorder::RecorderStatus final_status{.state = "stopped", .path = "", .elapsed_ms = 1000, .width = 1280, .height = 720,
                              .fps = 15, .system_audio = {}, .microphone = {}, .dropped_frames = 0, .error = {},
                              .camera_problem = {}};
  // Two screens, so that an index out of range, such as 7, can be told apart from a valid choice
  // by its fallback to the first.
  std::vector<MonitorRect> monitors{{0, 0, 1280, 720}, {1280, 0, 800, 600}};
  std::optional<RecorderSetup> recorder_setup;
  std::optional<PipelineSetup> pipeline_setup;
  FakePipeline* pipeline = nullptr;  // owned by the child
  // Counts the pipeline's owners without becoming one; a shared_ptr here would keep the count from
  // ever falling to the child's last reference.
  std::weak_ptr<FakePipeline> pipeline_ref;
  std::vector<nlohmann::json> posted;
  std::mutex posted_mutex;
  // A text that is not empty makes the matching port fail. A failed recorder or pipeline leaves no
  // start entry in the journal, while windows.open is written before the windows fail.
  std::string recorder_failure, pipeline_failure, windows_failure;
  // Runs inside the fake window loop, before it stops the recorder.
  std::function<void(WindowSetup&)> in_windows;

  // The ports capture this fixture by pointer, and the fakes they make refer to its journal, so
  // the fixture must stay in place and outlive whatever the child still holds.
  RecordPorts ports() {
    RecordPorts p;
    p.monitors = [this] { return monitors; };
    p.start_voices = [this]() -> common::Result<std::shared_ptr<const Voices>> {
      journal.add("voices.start");
      return std::make_shared<const Voices>();
    };
    p.start_recorder = [this](const RecorderSetup& s) -> common::Result<std::shared_ptr<RecorderControl>> {
      recorder_setup = s;
      // The context goes in front of the cause: "Open camera" yields the message "Open camera:
      // Camera busy", which the recorder case below expects.
      if (!recorder_failure.empty()) return std::unexpected(common::Error("Camera busy").context(recorder_failure));
      journal.add("recorder.start");
      return std::make_shared<FakeRecorder>(journal, final_status);
    };
    p.start_overlay = [this](const MonitorRect&) {
      journal.add("overlay.start");
      // A handle that was never started, so its release joins no thread.
      return std::shared_ptr<annotate::DrawingOverlay>(new annotate::DrawingOverlay(),
                                                       [this](annotate::DrawingOverlay* overlay) {
                                                         // Written by the deleter, so overlay.stop marks the
                                                         // moment the last reference is dropped and not a
                                                         // call made by the child.
                                                         journal.add("overlay.stop");
                                                         delete overlay;
                                                       });
    };
    p.start_pipeline = [this](PipelineSetup s) -> common::Result<std::shared_ptr<PresenterPipeline>> {
      if (!pipeline_failure.empty()) return common::fail(pipeline_failure);
      journal.add("pipeline.start");
      auto made = std::make_shared<FakePipeline>(journal, s.events);
      pipeline = made.get();
      pipeline_ref = made;
      // The setup is kept in the fixture after this call. Clearing its sender first leaves the
      // fake pipeline's copy as the only one on this side, so that stop() really releases it.
      s.events = {};
      pipeline_setup = std::move(s);
      return made;
    };
    // Stands in for the blocking window loop: the hook plays the user's session, then the recorder
    // is stopped and its final status becomes the loop's result. On failure the recorder is left
    // running, so finishing it falls to the child.
    p.run_windows = [this](WindowSetup& w) -> common::Result<recorder::RecorderStatus> {
      journal.add("windows.open");
      if (!windows_failure.empty()) return common::fail(windows_failure);
      if (in_windows) in_windows(w);
      return w.recorder->stop();
    };
    p.message_box = [this](BoxIcon icon, const std::string& title, const std::string& text) {
      journal.add(std::string(icon == BoxIcon::Error ? "box.error " : "box.warning ") + title + " / " + text);
    };
    p.reveal_file = [this](const std::filesystem::path& path) { journal.add("reveal " + path.string()); };
    p.post_ui = [this](nlohmann::json s) {
      // The UI state can arrive from the thread that reads commands, so the list is guarded here
      // and where the test reads it.
      std::lock_guard lock(posted_mutex);
      posted.push_back(std::move(s));
    };
    p.end_grace = 1ms;
    return p;
  }
};

// Shares its name with a namespace, which is allowed: a lookup in front of :: ignores functions,
// so broadcast::End still finds the namespace.
PresentRecord broadcast() {
  PresentRecord o;
  o.broadcast = true;
  return o;
}

// Builds the expected line with failure_status_line itself, so the tests pin the message that is
// printed and not the format of the line.
std::string failure(const std::string& message) { return *failure_status_line(message); }

// Unusable choices fall back instead of failing: screen 7 of two becomes the first, and an unknown
// or empty corner becomes 3, the bottom right. Only an empty monitor list gives no result.
TEST(RecordOptions, ResolvedWithTheirFallbacks) {
  const std::vector<MonitorRect> two{{0, 0, 100, 100}, {100, 0, 50, 50}};
  EXPECT_EQ(choose_monitor(two, 1), two[1]);
  EXPECT_EQ(choose_monitor(two, 7), two[0]);
  EXPECT_EQ(choose_monitor({}, 0), std::nullopt);
  struct Corner { const char* text; int corner; } corners[] = {
      {"top-left", 0}, {"top-right", 1}, {"bottom-left", 2}, {"bottom-right", 3}, {"middle", 3}, {"", 3}};
  for (const auto& c : corners) EXPECT_EQ(resolve_camera_corner(c.text), c.corner) << c.text;
  EXPECT_EQ(resolve_microphone("off"), (MicChoice{MicChoice::Kind::None, ""}));
  EXPECT_EQ(resolve_microphone("default"), (MicChoice{MicChoice::Kind::Default, ""}));
  EXPECT_EQ(resolve_microphone("alsa_input.usb"), (MicChoice{MicChoice::Kind::Device, "alsa_input.usb"}));
  EXPECT_EQ(failure_wording(true), "start the presentation");
  EXPECT_EQ(failure_wording(false), "record the presentation");
}

TEST(RunRecord, RecordOnlyNeverReadsItsInputAndPrintsOnlyTheFinalLine) {
  Fixture f;
  Pipe in;
  in.write("{\"command\":\"end\"}\n");
  Output out;
  PresentRecord o;
  o.output = "/tmp/none.mp4";
  o.screen = 7;
  ASSERT_TRUE(run_record(o, f.ports(), {in.read_fd, out.fd()}));
  ASSERT_TRUE(out.wait_for_lines(1));
  EXPECT_EQ(out.lines(), std::vector<std::string>{*recorder_status_line(f.final_status)});
  // The line is still waiting in the pipe.
  char buffer[64];
  // All 18 bytes are still there: 17 for {"command":"end"} and one for the newline.
  EXPECT_EQ(::read(in.read_fd, buffer, sizeof buffer), 18);
  ASSERT_TRUE(f.recorder_setup);
  EXPECT_EQ(f.recorder_setup->monitor, f.monitors[0]);
  EXPECT_FALSE(f.recorder_setup->live);
  EXPECT_FALSE(f.journal.has("voices.start"));
  EXPECT_FALSE(f.journal.has("pipeline.start"));
  // The whole journal is compared, so an unexpected box would fail the test as well. Nothing is
  // revealed because the final status has an empty path.
  const std::vector<std::string> order = {"recorder.start", "overlay.start", "windows.open", "recorder.stop",
                                          "overlay.stop"};
  EXPECT_EQ(f.journal.entries(), order);
}

// Each case stops at a different step, and its journal must hold the box alone. For the two
// broadcast cases this also shows that the secrets are checked before the voices start.
TEST(RunRecord, StartFailuresShowTheirBoxPrintTheFailureLineAndEndTheRole) {
  struct Case {
    const char* name;
    bool broadcast;
    std::string input;
    bool no_monitors;
    std::string recorder_failure;
    std::string box;
    std::string message;
  } cases[] = {
      {"empty input", true, "", false, "", "box.error Cannot start the presentation / Missing presentation details",
       "Missing presentation details"},
      {"not secrets", true, "{\"id\":1}\n", false, "",
       "box.error Cannot start the presentation / Missing presentation details", "Missing presentation details"},
      {"no monitor", false, "", true, "",
       "box.error Cannot record the presentation / No screen is available to record.",
       "No screen is available to record."},
      {"recorder", false, "", false, "Open camera",
       "box.error Cannot record the presentation / Open camera: Camera busy", "Open camera: Camera busy"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.no_monitors) f.monitors.clear();
    f.recorder_failure = c.recorder_failure;
    Pipe in;
    in.write(c.input);
    // Ends the input, so a broadcasting child waiting for its secrets sees the end of the stream
    // instead of blocking.
    in.close_write();
    Output out;
    PresentRecord o = c.broadcast ? broadcast() : PresentRecord{};
    auto result = run_record(o, f.ports(), {in.read_fd, out.fd()});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    EXPECT_EQ(f.journal.entries(), std::vector<std::string>{c.box}) << c.name;
    ASSERT_TRUE(out.wait_for_lines(1)) << c.name;
    EXPECT_EQ(out.lines(), std::vector<std::string>{failure(c.message)}) << c.name;
  }
}

TEST(RunRecord, AFailedPipelineStartFinishesTheRecordingFirst) {
  Fixture f;
  f.pipeline_failure = "Hub refused";
  Pipe in;
  in.write(std::string(kSecrets) + "\n");
  Output out;
  PresentRecord o = broadcast();
  o.output = "/tmp/x.mp4";
  auto result = run_record(o, f.ports(), {in.read_fd, out.fd()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Hub refused");
  // The pipeline is tried after the overlay is up, so both earlier pieces have to be undone. The
  // recorder stops before the box appears, so the recording is already finished while the user
  // reads the message. Here the overlay goes first, unlike in a normal end.
  const std::vector<std::string> order = {"voices.start", "recorder.start", "overlay.start", "overlay.stop",
                                          "recorder.stop",
                                          "box.error Cannot start the presentation / Hub refused"};
  EXPECT_EQ(f.journal.entries(), order);
  ASSERT_TRUE(out.wait_for_lines(1));
  EXPECT_EQ(out.lines(), std::vector<std::string>{failure("Hub refused")});
}

TEST(RunRecord, WindowsThatCannotOpenEndTheBroadcastAndFinishTheRecording) {
  Fixture f;
  f.windows_failure = "Cannot open the presentation windows";
  Pipe in;
  in.write(std::string(kSecrets) + "\n");
  in.close_write();
  Output out;
  auto result = run_record(broadcast(), f.ports(), {in.read_fd, out.fd()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Cannot open the presentation windows");
  const int end = f.journal.index("pipeline.end");
  // index() gives -1 for a missing entry, which would pass the less-than check below, so the
  // entry's presence is asserted first.
  ASSERT_GE(end, 0);
  ASSERT_TRUE(telvo::testing::wait_until([&] { return f.journal.has("recorder.stop"); }));
  EXPECT_LT(end, f.journal.index("recorder.stop"));
  EXPECT_TRUE(f.journal.has("box.error Cannot start the presentation / Cannot open the presentation windows"));
  ASSERT_TRUE(out.wait_for_lines(1));
  // Only the last line is compared, since a broadcasting child may have printed other lines before
  // the failure.
  EXPECT_EQ(out.lines().back(), failure("Cannot open the presentation windows"));
}

TEST(RunRecord, BroadcastCarriesCommandsAndEventsAndEndsBeforeThePipelineStops) {
  Fixture f;
  Pipe in;
  in.write(std::string(kSecrets) + "\n");
  // The broken line comes first on purpose: the chat can only reach the pipeline if the reader
  // skips what it cannot parse and goes on.
  in.write("not json\n{\"command\":\"chat\",\"text\":\"hello\"}\n{\"command\":\"ui\",\"state\":{\"k\":1}}\n");
  Output out;
  PresentRecord o = broadcast();
  o.camera = "cam0";
  o.mic = "off";
  o.system_audio = false;
  o.fps = 30;
  // Looks for a line at any position, because camera, event and status lines are not expected in a
  // fixed order here.
  const auto has = [&](const std::string& line) {
    auto lines = out.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // A failed ASSERT only leaves this hook; the fake loop then still stops the recorder, and
  // run_record returns with the failure noted.
  f.in_windows = [&](WindowSetup& w) {
    ASSERT_TRUE(telvo::testing::wait_until([&] { return f.journal.has("pipeline.chat hello"); }));
    // The camera poller reports the first value and then the change; the
    // command goes once the first value is out, so that the poller cannot
    // start after it.
    ASSERT_TRUE(telvo::testing::wait_until([&] { return has(camera_line(true)); }));
    // The value is the string "true" and not a boolean, and the child is expected to take it as
    // not visible: the camera was shown before, and the flag must now turn false.
    in.write("{\"command\":\"camera\",\"visible\":\"true\"}\n");
    ASSERT_TRUE(telvo::testing::wait_until([&] { return !w.camera_visible->load(); }));
    ASSERT_TRUE(telvo::testing::wait_until([&] { return has(camera_line(false)); }));
    f.pipeline->emit(broadcast::ConnectedEvent{});
    f.pipeline->emit(broadcast::EndedEvent{"Stopped"});
    ASSERT_TRUE(telvo::testing::wait_until([&] { return w.ended->load(); }));
    // The input closes while the windows run: the command reader lets go of
    // the pipeline, which is then stopped after the end.
    in.close_write();
    // A count of one means the command reader has dropped its reference. Going on earlier could
    // leave the pipeline held at shutdown, and then pipeline.stop, asserted below, would not be
    // certain.
    ASSERT_TRUE(telvo::testing::wait_until([&] { return f.pipeline_ref.use_count() == 1; }));
    w.stop_callback();
  };
  ASSERT_TRUE(run_record(o, f.ports(), {in.read_fd, out.fd()}));
  ASSERT_TRUE(f.pipeline_setup);
  EXPECT_FALSE(f.pipeline_setup->sound);
  EXPECT_EQ(f.pipeline_setup->width, 1280u);
  EXPECT_EQ(f.pipeline_setup->fps, 30u);
  EXPECT_EQ(f.pipeline_setup->secrets.id, "p1");
  ASSERT_TRUE(f.recorder_setup);
  EXPECT_TRUE(f.recorder_setup->live);
  EXPECT_EQ(f.recorder_setup->camera, "cam0");
  EXPECT_EQ(f.recorder_setup->microphone.kind, MicChoice::Kind::None);
  // The recorder mixes the same voices that the pipeline feeds.
  ASSERT_TRUE(f.recorder_setup->voices);
  EXPECT_EQ(f.recorder_setup->voices, f.pipeline_setup->voices);
  {
    std::lock_guard lock(f.posted_mutex);
    // Of the input lines only the ui command is posted, and just its state object, without the
    // command around it.
    ASSERT_EQ(f.posted.size(), 1u);
    EXPECT_EQ(f.posted[0], nlohmann::json({{"k", 1}}));
  }
  const int stop = f.journal.index("pipeline.stop");
  ASSERT_GE(stop, 0);
  EXPECT_LT(f.journal.index("pipeline.end"), stop);
  ASSERT_TRUE(telvo::testing::wait_until([&] { return has(*recorder_status_line(f.final_status)); }));
  EXPECT_TRUE(has(*presenter_event_line(broadcast::EndedEvent{"Stopped"})));
  EXPECT_TRUE(has(*presenter_event_line(broadcast::ConnectedEvent{})));
  EXPECT_TRUE(has(camera_line(true)));
}

// The write end stays open for the whole run, so the command reader is still waiting for input and
// keeps its reference. The child must then announce the end but return without stopping the
// pipeline, rather than wait for input that may never come.
TEST(RunRecord, AnOpenInputKeepsThePipelineHeldAndTheFinalLineIsStillPrinted) {
  Fixture f;
  Pipe in;
  in.write(std::string(kSecrets) + "\n");
  Output out;
  ASSERT_TRUE(run_record(broadcast(), f.ports(), {in.read_fd, out.fd()}));
  EXPECT_TRUE(f.journal.has("pipeline.end"));
  EXPECT_FALSE(f.journal.has("pipeline.stop"));
  ASSERT_TRUE(out.wait_for_lines(1));
  EXPECT_EQ(out.lines().back(), *recorder_status_line(f.final_status));
}

// A recording error still counts as a successful run with the recorder's own status line. The
// warning depends on the error, the reveal on the file being there: gone.mp4 is named in the box
// but not revealed.
TEST(RunRecord, TheFinalBoxAndTheRevealFollowThePathAndTheError) {
  telvo::testing::TempDir temp;
  const auto dir = temp.path();
  const auto kept = dir / "kept.mp4";
  std::ofstream(kept) << "mp4";
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> error;
    std::vector<std::string> after_stop;
  } cases[] = {
      {"nothing recorded", "", std::nullopt, {}},
      {"saved", kept.string(), std::nullopt, {"reveal " + kept.string()}},
      {"failed with a file", kept.string(), "Disk full",
       {"box.warning Recording stopped / Disk full\n\nThe part recorded so far is saved in " + kept.string() + ".",
        "reveal " + kept.string()}},
      {"failed, file gone", (dir / "gone.mp4").string(), "Disk full",
       {"box.warning Recording stopped / Disk full\n\nThe part recorded so far is saved in " +
        (dir / "gone.mp4").string() + "."}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.final_status.path = c.path;
    f.final_status.error = c.error;
    Pipe in;
    Output out;
    ASSERT_TRUE(run_record(PresentRecord{}, f.ports(), {in.read_fd, out.fd()})) << c.name;
    auto entries = f.journal.entries();
    // Everything after the overlay's release is what the user sees at the end, so comparing only
    // this tail leaves out the start and stop steps checked elsewhere.
    const auto overlay_stop = std::find(entries.begin(), entries.end(), "overlay.stop");
    ASSERT_NE(overlay_stop, entries.end()) << c.name;
    EXPECT_EQ(std::vector<std::string>(overlay_stop + 1, entries.end()), c.after_stop) << c.name;
    ASSERT_TRUE(out.wait_for_lines(1)) << c.name;
    EXPECT_EQ(out.lines(), std::vector<std::string>{*recorder_status_line(f.final_status)}) << c.name;
  }
}

}  // namespace
}  // namespace telvo::presentation
