/*
 * Checks which picture is due, what the viewer sees and when the window closes, with a clock that
 * moves just when a test changes `now`. Pictures enter the shared media queue, either pushed
 * directly or through `queue_picture`, which also drops those already overtaken. `next_picture`
 * then chooses the due one and `take_picture` hands it out according to the shared state. Media
 * times count in ticks of 100 ns, so 10'000'000 is one second. The last tests cover the pause
 * drawing and the bounds of the picture and sound queues on their own.
 */
#include "presentation/watch/playout.h"
#include "presentation/watch/tests/support/pictures.h"

#include <gtest/gtest.h>

#include <chrono>

namespace telvo::presentation::watch {
namespace {

using namespace std::chrono_literals;
using testing::solid_picture;

struct PlayoutFixture : ::testing::Test {
  std::shared_ptr<WatchMedia> media = std::make_shared<WatchMedia>();
  std::shared_ptr<WatchState> state = std::make_shared<WatchState>();
  // Members are initialised in the order they are declared, so `media`, `state` and `now` must
  // stay above `playout`, which is built from them.
  Clock::time_point now = Clock::time_point{} + 1000s;
  Playout playout{media, state, [this] { return now; }};

  // All four fields are written each time, so a call that leaves out `paused` or `error` resets
  // them. The lock is the one that guards `data` in the shared state.
  void set_state(std::string word, bool online = true, bool paused = false, std::string error = {}) {
    std::lock_guard lock(state->mutex);
    state->data.state = std::move(word);
    state->data.presenter_online = online;
    state->data.paused = paused;
    state->data.error_text = std::move(error);
  }
  // Sets the state to "watching" first, because `take_picture` gives nothing in "waiting". This
  // also clears `paused`, so a paused picture has to be taken directly. The result is -1 when
  // there is no picture.
  std::int64_t current_time() {
    set_state("watching");
    auto shown = playout.take_picture();
    return shown ? shown->time : -1;
  }
};

TEST_F(PlayoutFixture, WithoutSoundTheFirstPictureIsShown230MsAfterItWasFirstSeenThenAtItsSpacing) {
  // The first look sets the playout clock 250 ms behind this picture, at 47'500'000. A picture is
  // due 20 ms early, so this one shows when the clock reaches 49'800'000, which is 230 ms later.
  media->pictures.push(solid_picture(16, 16, 50'000'000));
  media->pictures.push(solid_picture(16, 16, 50'333'333));
  EXPECT_FALSE(playout.next_picture());
  now += 229ms;
  EXPECT_FALSE(playout.next_picture());
  now += 1ms;
  EXPECT_TRUE(playout.next_picture());
  EXPECT_EQ(current_time(), 50'000'000);
  // The second picture lies 33.3333 ms after the first: 33 ms is just too short and 34 ms is
  // enough.
  now += 33ms;
  EXPECT_FALSE(playout.next_picture());
  now += 1ms;
  EXPECT_TRUE(playout.next_picture());
  EXPECT_EQ(current_time(), 50'333'333);
  EXPECT_FALSE(playout.next_picture());  // empty queue: the picture stays
  EXPECT_EQ(current_time(), 50'333'333);
}

TEST_F(PlayoutFixture, WithSoundPicturesFollowTheSoundClockUpTo20MsEarly) {
  media->sound_clock_valid = true;
  media->sound_clock = 70'000'000;
  // Exactly 200'000 ticks (20 ms) ahead of the sound clock is still due. The next picture is one
  // tick further and waits until the sound clock moves by that tick.
  media->pictures.push(solid_picture(16, 16, 70'200'000));
  media->pictures.push(solid_picture(16, 16, 70'200'001));
  EXPECT_TRUE(playout.next_picture());
  EXPECT_EQ(current_time(), 70'200'000);
  EXPECT_FALSE(playout.next_picture());
  media->sound_clock = 70'000'001;
  EXPECT_TRUE(playout.next_picture());
  EXPECT_EQ(current_time(), 70'200'001);
}

TEST_F(PlayoutFixture, AQueueMoreThanTwoSecondsBehindIsEmptiedToItsNewestPicture) {
  media->sound_clock_valid = true;
  media->sound_clock = 100'000'000;
  media->pictures.push(solid_picture(16, 16, 200'000'000));  // in the future
  media->pictures.push(solid_picture(16, 16, 70'000'000));
  // Newest means last pushed, not latest in time: this picture stays and the one at 200'000'000
  // goes. The lag is 100'000'000 - 79'999'999 = 20'000'001 ticks.
  media->pictures.push(solid_picture(16, 16, 79'999'999));  // 2 s and a tick behind
  EXPECT_TRUE(playout.next_picture());
  EXPECT_EQ(current_time(), 79'999'999);
  EXPECT_EQ(media->pictures.size(), 0u);
}

TEST_F(PlayoutFixture, AQueueExactlyTwoSecondsBehindIsKept) {
  media->sound_clock_valid = true;
  media->sound_clock = 100'000'000;
  media->pictures.push(solid_picture(16, 16, 200'000'000));
  // A lag of exactly 20'000'000 ticks does not empty the queue. The picture at the front is far in
  // the future, so nothing is shown and both stay.
  media->pictures.push(solid_picture(16, 16, 80'000'000));
  EXPECT_FALSE(playout.next_picture());
  EXPECT_EQ(media->pictures.size(), 2u);
}

TEST_F(PlayoutFixture, TheStatusTextFollowsTheStateWord) {
  struct Case {
    std::string word;
    bool online;
    std::string error;
    std::string text;
  };
  // While watching, the text depends on whether the presenter is online. The "error" state shows
  // its own error text if it has one, and otherwise the same general sentence as a word that is
  // not known.
  const Case cases[] = {
      {"connecting", true, "", "Connecting\u2026"},
      {"waiting", true, "", "Waiting for the presenter to let you in\u2026"},
      {"watching", true, "", ""},
      {"watching", false, "", "The presenter's connection dropped. Waiting\u2026"},
      {"denied", true, "", "The presenter did not let you in"},
      {"locked", true, "", "The presenter locked the presentation"},
      {"removed", true, "", "The presenter removed you"},
      {"ended", true, "", "The presentation has ended"},
      {"disconnected", true, "", "Disconnected"},
      {"error", true, "Connection to the presentation was lost", "Connection to the presentation was lost"},
      {"error", true, "", "Cannot watch this presentation"},
      {"sleeping", true, "", "Cannot watch this presentation"},
  };
  for (const auto& c : cases) {
    set_state(c.word, c.online, false, c.error);
    const auto status = playout.status();
    EXPECT_EQ(status.status_text, c.text) << c.word;
    EXPECT_EQ(status.state, c.word);
    EXPECT_EQ(status.presenter_online, c.online);
  }
}

TEST_F(PlayoutFixture, TerminalStatesFinishTheWindowAfterFourSeconds) {
  for (const std::string word : {"ended", "error", "denied", "locked", "removed", "disconnected"}) {
    // A new playout for each word keeps the time measured for one state from counting towards the
    // next. At exactly 4 s the window is still open; it finishes one millisecond later.
    Playout p(media, state, [this] { return now; });
    set_state(word);
    EXPECT_FALSE(p.is_finished()) << word;
    now += 4s;
    EXPECT_FALSE(p.is_finished()) << word;
    now += 1ms;
    EXPECT_TRUE(p.is_finished()) << word;
  }
  // Live states must not close the window however long they last; 10 s is well past the delay for
  // terminal states.
  for (const std::string word : {"connecting", "waiting", "watching"}) {
    Playout p(media, state, [this] { return now; });
    set_state(word);
    EXPECT_FALSE(p.is_finished()) << word;
    now += 10s;
    EXPECT_FALSE(p.is_finished()) << word;
  }
}

TEST_F(PlayoutFixture, VolumeIsCappedAt100AndMuteIsStored) {
  playout.set_volume(250);
  EXPECT_EQ(playout.volume(), 100u);
  playout.set_volume(40);
  EXPECT_EQ(playout.volume(), 40u);
  playout.set_sound_muted(true);
  EXPECT_TRUE(playout.is_sound_muted());
  // The mute flag is kept in the shared media, where other holders of it can read it.
  EXPECT_TRUE(media->sound_muted.load());
}

TEST_F(PlayoutFixture, NoPictureIsShownUnlessWatching) {
  media->sound_clock_valid = true;
  media->pictures.push(solid_picture(16, 16, 0));
  // Choosing a picture does not depend on the state; handing it out does. The chosen picture
  // outlasts the "waiting" state, so it can be taken again later without another `next_picture`.
  ASSERT_TRUE(playout.next_picture());
  set_state("waiting");
  EXPECT_FALSE(playout.take_picture());
  set_state("watching");
  EXPECT_TRUE(playout.take_picture());
}

TEST_F(PlayoutFixture, WhilePausedA1080pPictureIsDarkenedWithTwoWhiteBars) {
  media->sound_clock_valid = true;
  media->pictures.push(solid_picture(1920, 1080, 0));  // white
  ASSERT_TRUE(playout.next_picture());
  set_state("watching", true, false);
  auto plain = playout.take_picture();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pixels[0], 0xFFFFFFu);
  // The same picture is taken again with no `next_picture` between, so the darkening happens on
  // taking and follows the pause flag of that moment.
  set_state("watching", true, true);
  auto shown = playout.take_picture();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->pixels.size(), 1920u * 1080u);
  const std::uint32_t dark = (89u << 16) | (89u << 8) | 89u;  // 255 * 35 / 100
  auto at = [&](int x, int y) { return shown->pixels[static_cast<std::size_t>(y) * 1920 + x]; };
  // Both bars are 67 columns wide and 270 rows high, a quarter of the height, and mirror each
  // other about column 960.
  auto in_bar = [](int x, int y) { return y >= 405 && y < 675 && ((x >= 860 && x <= 926) || (x >= 994 && x <= 1060)); };
  // The sampled rows and columns lie on both sides of each bar edge, so a bar that is off by one
  // pixel fails.
  for (int y : {0, 404, 405, 500, 674, 675, 1079})
    for (int x : {0, 859, 860, 900, 926, 927, 960, 993, 994, 1060, 1061, 1919})
      EXPECT_EQ(at(x, y), in_bar(x, y) ? 0xFFFFFFu : dark) << x << "," << y;
}

// One picture every 1/30 s of media time and of the clock.
constexpr std::int64_t kFrame = 333'333;
// One tick is 100 ns, so the factor 100 turns ticks into nanoseconds. Clock and media time then
// advance by exactly the same step and do not drift apart over hundreds of pictures.
constexpr auto kFrameTime = std::chrono::nanoseconds(kFrame * 100);

TEST_F(PlayoutFixture, AStalledWindowHoldsOnlyThePicturesNotYetOvertaken) {
  queue_picture(*media, solid_picture(64, 36, 0), now);
  EXPECT_FALSE(playout.next_picture());  // the playout clock starts 250 ms behind picture 0
  // The window stops taking pictures for ten seconds while the decoder
  // goes on.
  for (std::int64_t i = 1; i <= 300; ++i) {
    now += kFrameTime;
    queue_picture(*media, solid_picture(64, 36, i * kFrame), now);
    // Checked after each picture, so the queue may not grow even for a moment while the window is
    // away.
    ASSERT_LE(media->pictures.size(), 8u) << i;
  }
  // Pictures 293..300: 293 is due (7 frames = 233 ms behind the newest,
  // past the 230 ms of delay less lead), the others are not yet.
  EXPECT_EQ(media->pictures.size(), 8u);
  // At picture 300 the playout clock is at 97'499'900, so pictures up to 97'699'900 are due.
  // Picture 293 is at 97'666'569 and picture 294 at 97'999'902. The newest due picture has to
  // stay, because the window has not shown it yet.
  EXPECT_EQ(media->pictures.times().front(), 293 * kFrame);
  // Back again, the window shows what it would have shown from the full
  // queue.
  EXPECT_TRUE(playout.next_picture());
  EXPECT_EQ(current_time(), 293 * kFrame);
  EXPECT_EQ(media->pictures.size(), 7u);
}

TEST_F(PlayoutFixture, WithSoundTheDecoderDropsPicturesThatTheSoundClockOvertook) {
  media->sound_clock_valid = true;
  media->sound_clock = 10'000'000;
  // Due up to 10'200'000: 9'600'000, 9'900'000 and 10'200'000 are, only the
  // last of them stays; 10'500'000 and later wait.
  for (std::int64_t t = 9'600'000; t <= 11'100'000; t += 300'000) queue_picture(*media, solid_picture(16, 16, t), now);
  const auto times = media->pictures.times();
  // Six pictures went in and the two before 10'200'000 were dropped.
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times.front(), 10'200'000);
  EXPECT_EQ(times.back(), 11'100'000);
}

TEST_F(PlayoutFixture, BeforeTheWindowStartsItsClockTheDecoderKeepsThePlayoutDelayBehindTheNewest) {
  // No playout clock yet and no sound: the window would start its clock
  // 250 ms behind the newest, where picture i - 7 is due.
  for (std::int64_t i = 0; i < 40; ++i) {
    queue_picture(*media, solid_picture(16, 16, i * kFrame), now);
    // `now` stands still here, so the dropping follows the newest picture's time alone. The queue
    // grows to 8 and stays there: the due picture and the seven after it.
    ASSERT_EQ(media->pictures.size(), static_cast<std::size_t>(std::min<std::int64_t>(i + 1, 8))) << i;
  }
  EXPECT_EQ(media->pictures.times().front(), 32 * kFrame);
  // The window's first look starts its clock from the oldest, which it
  // shows 230 ms later.
  EXPECT_FALSE(playout.next_picture());
  // The newest picture is 7 frames (233 ms) after the oldest, so it is 483 ms ahead of the new
  // clock. That is under the 500 ms at which the clock would start again.
  now += 229ms;
  EXPECT_FALSE(playout.next_picture());
  now += 1ms;
  EXPECT_TRUE(playout.next_picture());
  EXPECT_EQ(current_time(), 32 * kFrame);
}

TEST_F(PlayoutFixture, AClockStartedFromAStalePictureStartsAgainBehindTheNewest) {
  // The window opens after half a second of 1080p pictures queued up (the
  // queue's byte bound holds 16 of them).
  for (std::int64_t i = 0; i < 16; ++i) media->pictures.push(solid_picture(1920, 1080, i * kFrame));
  ASSERT_EQ(media->pictures.size(), 16u);
  // The clock would start 250 ms behind picture 0, 750 ms behind the
  // newest; it starts 250 ms behind the newest instead, so picture 8 is due.
  EXPECT_TRUE(playout.next_picture());
  // Picture 15 is at 4'999'995, so the clock starts at 2'499'995 and pictures up to 2'699'995 are
  // due. Picture 8 is at 2'666'664, picture 9 at 2'999'997.
  EXPECT_EQ(current_time(), 8 * kFrame);
  // From then on each new picture shows 7 frames later, while the decoder
  // keeps the queue at its byte bound.
  for (std::int64_t i = 16; i < 40; ++i) {
    now += kFrameTime;
    queue_picture(*media, solid_picture(1920, 1080, i * kFrame), now);
    EXPECT_TRUE(playout.next_picture()) << i;
    EXPECT_EQ(current_time(), (i - 7) * kFrame) << i;
  }
}

TEST_F(PlayoutFixture, TheClockStartsAgainOnlyWhenTheNewestIsMoreThan500MsAhead) {
  struct Case {
    std::int64_t newest;
    bool shown;
  };
  // The clock starts at -2'500'000, so a newest picture at 2'500'000 is exactly 500 ms ahead and
  // the clock stays. One tick more starts it again at 1, which makes picture 0 due at once and
  // leaves just the newest queued.
  for (const Case c : {Case{2'500'000, false}, Case{2'500'001, true}}) {
    auto m = std::make_shared<WatchMedia>();
    Playout p(m, state, [this] { return now; });
    m->pictures.push(solid_picture(16, 16, 0));
    m->pictures.push(solid_picture(16, 16, c.newest));
    EXPECT_EQ(p.next_picture(), c.shown) << c.newest;
    EXPECT_EQ(m->pictures.size(), c.shown ? 1u : 2u) << c.newest;
  }
}

TEST(RenderPaused, SmallPicturesGetNoSignAndNarrowOnesClipTheBars) {
  std::vector<std::uint32_t> out;
  // The channels are 200, 100 and 50; at 35 percent they become 70, 35 and 17, as 17.5 is rounded
  // down.
  const std::vector<std::uint32_t> tiny(4 * 3, 0x00C86432);
  render_paused(tiny, 4, 3, out);
  for (auto p : out) EXPECT_EQ(p, (70u << 16) | (35u << 8) | 17u);
  const std::vector<std::uint32_t> narrow(3 * 32, 0);
  render_paused(narrow, 3, 32, out);  // f = 2, c = 0: the right bar is columns 2..3
  // Row 12 is within the height of the bars. Column 3 is outside a picture 3 wide and must be cut,
  // since in a row by row buffer it would be the first pixel of the next row.
  EXPECT_EQ(out[12 * 3 + 2], 0xFFFFFFu);
  EXPECT_EQ(out[12 * 3 + 1], 0u);
}

TEST(PictureQueue, HoldsAtMost128MiBOfPicturesDroppingTheOldest) {
  PictureQueue queue;
  for (int i = 0; i < 40; ++i) queue.push(solid_picture(1920, 1080, i));
  EXPECT_LE(queue.queued_bytes(), PictureQueue::kMaxBytes);
  // At 4 bytes a pixel one picture takes 8'294'400 bytes, so 16 fit in 128 MiB and pictures 24 to
  // 39 remain.
  const std::size_t per = 1920u * 1080u * 4;
  EXPECT_EQ(queue.size(), PictureQueue::kMaxBytes / per);
  const auto times = queue.times();
  EXPECT_EQ(times.back(), 39);
  EXPECT_EQ(times.front(), static_cast<std::int64_t>(40 - PictureQueue::kMaxBytes / per));
}

TEST(PictureQueue, HoldsAtMost60SmallPictures) {
  PictureQueue queue;
  // These pictures take 1024 bytes each, far below the byte bound, so here it is the count that
  // limits the queue.
  for (int i = 0; i < 70; ++i) queue.push(solid_picture(16, 16, i));
  EXPECT_EQ(queue.size(), 60u);
}

TEST(SoundQueue, HoldsAtMost400Chunks) {
  SoundQueue queue;
  for (int i = 0; i < 410; ++i) queue.push({i, std::vector<float>(10)});
  EXPECT_EQ(queue.size(), 400u);
  // Dropping a chunk must also take its samples off the total: 400 chunks of 10 samples are left,
  // and the first is number 10.
  EXPECT_EQ(queue.queued_samples(), 4000u);
  EXPECT_EQ(queue.pop()->time, 10);
}

}  // namespace
}  // namespace telvo::presentation::watch
