// Speaking in a presentation between the two built children against the
// hub double, each on its own X server and sound server: once the presenter
// lets the attendee speak, the attendee's microphone (an 880 Hz tone) plays
// on the presenter's output and lands in the recording's first sound track
// beside the presentation sound (440 Hz), while the broadcast, which the
// attendee itself plays, carries the presentation sound only.
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/tests/support/peers.h"
#include "client_cli/presentation/tests/support/piped_child.h"
#include "service/hub_double/hub_double.h"
#include "support/pipe_microphone.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace telvo::presentation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::audible;
using testing::child_env;
using testing::tone_share;

constexpr double kPresentationTone = 440;
constexpr double kVoiceTone = 880;
// A tone counts as present above this share of the sound's energy and as
// absent below the lower one (leakage of the other tone and AAC noise stay
// far below it).
constexpr double kPresent = 0.05;
constexpr double kAbsent = 0.005;

TEST(Speaking, TheAttendeesVoiceReachesThePresenterAndItsRecordingButNotTheBroadcast) {
  telvo::testing::PrivateXvfb stage{24, 640, 480};
  telvo::testing::PrivateXvfb seat{24, 800, 600};
  ASSERT_FALSE(stage.display().empty());
  ASSERT_FALSE(seat.display().empty());
  telvo::testing::PrivatePulse ann_sound({.sinks = {"speakers"}, .sources = {}});
  telvo::testing::PrivatePulse bob_sound(
      {.sinks = {"speakers"}, .sources = {}, .pipe_source = telvo::testing::PulsePipeSource{"microphone", 16000, 1}});
  ASSERT_TRUE(ann_sound.running());
  ASSERT_TRUE(bob_sound.running());
  telvo::testing::HubDouble hub;
  const auto presentation = testing::bobs_presentation(hub);
  telvo::testing::TempDir ann_home, bob_home;
  const fs::path recording = ann_home.path() / "talk.mp4";

  // The presentation sound plays on the presenter's output; the attendee's
  // microphone hears a tone of its own.
  ann_sound.pactl("load-module module-sine sink=speakers frequency=440");
  bob_sound.pactl("set-default-source microphone");

  Child ann({TELVO_CLI_PATH, "present-record", "--broadcast", "--output", recording.string(), "--mic", "off", "--fps",
             "15"},
            child_env(stage.display(), ann_home.path(), ann_sound.server(), hub.ca_file()));
  ann.write(testing::secrets_line(hub, testing::Peer::Ann, presentation));
  ASSERT_TRUE(ann.wait_for_output(R"({"event":"connected"})", 60s)) << ann.output();
  Child bob({TELVO_CLI_PATH, "present-watch"},
            child_env(seat.display(), bob_home.path(), bob_sound.server(), hub.ca_file()));
  bob.write(testing::secrets_line(hub, testing::Peer::Bob, presentation));
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 2; }, 60s));
  ann.write(R"({"command":"admit","attendee":"bob1"})" "\n");
  ASSERT_TRUE(bob.wait_for_output(R"("state":"watching")", 60s)) << bob.output();
  // The broadcast's sound reaches the attendee.
  ASSERT_TRUE(telvo::testing::wait_until(
      [&] { return testing::hears_tone(bob_sound, bob_home.path() / "first.raw", kPresentationTone); }, 60s));

  // Before the permission nothing of the attendee plays on the presenter's side.
  const auto before = testing::record_output(ann_sound, ann_home.path() / "before.raw");
  EXPECT_LT(tone_share(before, kVoiceTone), kAbsent);

  telvo::testing::PipeMicrophone voice(bob_sound.pipe_path(), kVoiceTone, 16000);
  ann.write(R"({"command":"speak","attendee":"bob1","allowed":true})" "\n");
  ASSERT_TRUE(bob.wait_for_output(R"({"event":"speak","allowed":true})", 60s)) << bob.output();

  // The voice plays on the presenter's own output, beside its computer sound.
  EXPECT_TRUE(telvo::testing::wait_until([&] {
    const auto heard = testing::record_output(ann_sound, ann_home.path() / "voice.raw");
    return audible(heard) && tone_share(heard, kVoiceTone) > kPresent;
  }, 60s)) << ann.output();

  // Meanwhile the broadcast that the attendee plays is the presentation
  // sound alone: several seconds of it, none with the voice.
  for (int second = 0; second < 4; ++second) {
    const auto played = testing::record_output(bob_sound, bob_home.path() / "played.raw");
    ASSERT_TRUE(audible(played));
    EXPECT_GT(tone_share(played, kPresentationTone), 0.5) << second;
    EXPECT_LT(tone_share(played, kVoiceTone), kAbsent) << second;
  }

  ann.write(R"({"command":"end"})" "\n");
  EXPECT_EQ(ann.wait(60s), 0) << ann.output();
  EXPECT_EQ(bob.wait(60s), 0) << bob.output();

  // On the hub: the attendee's voice went to the presenter as voice frames,
  // and the presenter's own frames are pictures, sound and stream settings.
  const auto records = hub.records();
  long voice_frames = 0;
  std::vector<int> presenter_kinds;
  for (const auto& m : records.received) {
    if (m.text) continue;
    if (m.role == "presenter") presenter_kinds.push_back(testing::media_frame_kind(m.data));
    if (m.attendee == "bob1" && testing::media_frame_kind(m.data) == 4) ++voice_frames;
  }
  EXPECT_GT(voice_frames, 25);
  EXPECT_GT(std::count(presenter_kinds.begin(), presenter_kinds.end(), 2), 0);
  for (int kind : presenter_kinds) EXPECT_TRUE(kind >= 1 && kind <= 3) << kind;

  // The recording's first sound track holds both tones: the voice in the
  // part after the permission, the presentation sound throughout (its first
  // seconds pass while the sound server starts the capture).
  const auto track = testing::decode_track(recording, 0, ann_home.path() / "track0.raw");
  ASSERT_GT(track.size(), 48000u * 4) << ann.output();
  double most_voice = 0;
  for (std::size_t at = 0; at + 48000 <= track.size(); at += 24000) {
    const std::vector<std::int16_t> second(track.begin() + static_cast<std::ptrdiff_t>(at),
                                           track.begin() + static_cast<std::ptrdiff_t>(at + 48000));
    most_voice = std::max(most_voice, tone_share(second, kVoiceTone));
  }
  EXPECT_GT(most_voice, kPresent);
  const std::vector<std::int16_t> opening(track.begin() + 48000 * 3, track.begin() + 48000 * 4);
  EXPECT_GT(tone_share(opening, kPresentationTone), 0.5);
  EXPECT_LT(tone_share(opening, kVoiceTone), kAbsent);
}

}  // namespace
}  // namespace telvo::presentation
