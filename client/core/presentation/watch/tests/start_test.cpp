/*
 * Exercises a whole watch session through the handle that start_watch() returns. The thread tests
 * compare the process's thread count before and after, using an address that refuses connections
 * so the session ends quickly; the count falls back only once the command sender is closed as
 * well. One test leaves the session out and feeds a decoder directly, to bound the memory held by
 * pictures nobody takes. The last goes end to end: a key, a configuration and sealed pictures
 * travel from the hub double through the session to a shown picture and a recorded file.
 */
#include "presentation/watch/watch.h"

#include "presentation/watch/decoder.h"
#include "presentation/watch/tests/support/hub_session.h"
#include "presentation/watch/tests/support/sealing.h"
#include "presentation/watch/tests/support/stream.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace telvo::presentation::watch {
namespace {

using namespace std::chrono_literals;

// The second number in statm is the resident set counted in pages, hence the multiplication: 1,000
// pages of 4,096 bytes give 4,096,000. If the file cannot be opened, both counts stay 0 and so
// does the result.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(StartWatch, AThreadThatCannotBeMadeStopsTheOnesAlreadyStarted) {
  telvo::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  for (const std::string failing : {"watch-decoder", "watch-sound"}) {
    // Counted afresh for each failing name, so threads left over from one case do not count
    // against the next.
    const auto before = telvo::testing::thread_count();
    auto [etx, erx] = common::make_channel<WatchEvent>(64);
    auto [ctx, crx] = common::make_channel<WatchCommand>(64);
    std::vector<std::string> started;
    WatchOptions options;
    options.start_thread = [&](const std::string& name,
                               std::function<void()> body) -> common::Result<std::thread> {
      // Only the named thread is refused; the others really run, so there is something to stop
      // when start_watch() gives up.
      if (name == failing) return common::fail("Resource temporarily unavailable");
      started.push_back(name);
      return std::thread(std::move(body));
    };
    // A service that refuses at once, so the session ends quickly.
    auto handle = start_watch({"http://127.0.0.1:1", "token", "session"}, "123456789", etx, std::move(crx),
                              std::move(options));
    ASSERT_FALSE(handle) << failing;
    EXPECT_EQ(handle.error().message(), "Resource temporarily unavailable");
    // At least one thread must have started before the refused one, or the case would show nothing
    // about stopping threads.
    EXPECT_FALSE(started.empty());
    ctx.reset();  // the child's command channel closes: the bridge ends
    EXPECT_TRUE(telvo::testing::wait_until([&] { return telvo::testing::thread_count() == before; })) << failing;
  }
}

TEST(StartWatch, RunsAndStopsItsThreads) {
  telvo::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  const auto before = telvo::testing::thread_count();
  auto [etx, erx] = common::make_channel<WatchEvent>(64);
  auto [ctx, crx] = common::make_channel<WatchCommand>(64);
  auto handle = start_watch({"http://127.0.0.1:1", "token", "session"}, "123456789", etx, std::move(crx));
  ASSERT_TRUE(handle);
  auto event = erx.recv_for(30s);
  ASSERT_TRUE(event);
  ASSERT_TRUE(std::holds_alternative<ErrorEvent>(*event));
  // Receiving the event does not prove that the shared status is already written, so the state is
  // polled. The text is compared only after that.
  EXPECT_TRUE(telvo::testing::wait_until([&] { return status(**handle).state == "error"; }));
  EXPECT_EQ(status(**handle).status_text, std::get<ErrorEvent>(*event).message);
  // Volume is a percentage with 100 as its ceiling: a request for 250 reads back as 100.
  set_volume(**handle, 250);
  EXPECT_EQ(volume(**handle), 100u);
  stop_watch(**handle);
  ctx.reset();
  EXPECT_TRUE(telvo::testing::wait_until([&] { return telvo::testing::thread_count() == before; }));
}

TEST(StartWatch, RecordingRequestsReachTheStatus) {
  telvo::testing::PrivatePulse pulse;
  auto [etx, erx] = common::make_channel<WatchEvent>(64);
  auto [ctx, crx] = common::make_channel<WatchCommand>(64);
  auto handle = start_watch({"http://127.0.0.1:1", "token", "session"}, "123456789", etx, std::move(crx));
  ASSERT_TRUE(handle);
  start_recording(**handle, "/tmp/watched_presentation_x.mp4");
  // No picture ever arrives here, so the request can only wait: the third value stays false
  // throughout, while the last turns true on the request and false again on the stop.
  EXPECT_EQ(recording_status(**handle), (LocalRecordingStatus{"/tmp/watched_presentation_x.mp4", "", false, true}));
  stop_recording(**handle);
  EXPECT_EQ(recording_status(**handle), (LocalRecordingStatus{"/tmp/watched_presentation_x.mp4", "", false, false}));
  {
    // The pending path is shared with the session's threads, so it is read under its mutex. It
    // must be empty after the stop, or the withdrawn request could still be picked up.
    std::lock_guard lock((*handle)->media->pending_mutex);
    EXPECT_FALSE((*handle)->media->pending_path);
  }
  stop_watch(**handle);
}

TEST(StalledWindow, TenSecondsOf1080pUntakenStayUnderTheBound) {
  // One second of 1080p30, decoded ten times over while nobody takes a
  // picture.
  const auto packets = testing::encode_pictures(1920, 1080, 30, 30);
  ASSERT_FALSE(packets.empty());
  WatchMedia media;
  Decoder decoder(media);
  ASSERT_TRUE(decoder.handle(ConfigInput{{1920, 1080, 30, std::nullopt}}));
  // Taken after encoding and configuring, so the packets and the decoder's setup are not counted
  // as growth.
  const auto start = resident_bytes();
  std::size_t peak = start;
  for (int round = 0; round < 10; ++round) {
    // Times are in units of 100 ns, so each round moves the same second on by 10,000,000: in round
    // 3 a packet at 333,333 becomes 30,333,333. Without the shift, time would jump back at the
    // start of every round.
    for (const auto& p : packets)
      ASSERT_TRUE(decoder.handle(VideoInput{p.key, p.time + round * 10'000'000, p.data}));
    peak = std::max(peak, resident_bytes());
  }
  EXPECT_LE(media.pictures.queued_bytes(), PictureQueue::kMaxBytes);
  // The playout delay's worth at 30 frames per second: the picture due on
  // a clock 250 ms behind the newest, and the 7 after it.
  EXPECT_EQ(media.pictures.size(), 8u);
  RecordProperty("resident_growth_mib", static_cast<int>((peak - start) >> 20));
  // Peak starts out equal to start, so the unsigned difference cannot wrap. Keeping all 300
  // pictures of 2,073,600 pixels would take over 600 MB even at one byte a pixel, far above this
  // limit.
  EXPECT_LE(peak - start, 96u * 1024 * 1024) << "resident growth " << (peak - start) / (1024 * 1024) << " MiB";
}

}  // namespace
}  // namespace telvo::presentation::watch

namespace telvo::presentation::watch {
namespace {

TEST(StartWatch, PicturesFromTheHubReachTheWindowAndTheRecording) {
  // start() is not called on this object: it lends its hub, credentials and senders, while
  // start_watch() makes the connection. Messages are addressed by attendee id, so they reach that
  // connection.
  testing::HubSession s;
  ::telvo::testing::TempDir dir;
  auto [etx, erx] = common::make_channel<WatchEvent>(256);
  auto [ctx, crx] = common::make_channel<WatchCommand>(64);
  auto handle = start_watch(s.credentials(), s.presentation_id(), etx, std::move(crx));
  ASSERT_TRUE(handle);
  // The hub must have the connection before anything is sent to it, and deliver() needs the public
  // key from its upgrade request.
  ASSERT_TRUE(s.hub.wait_for([](const ::telvo::testing::HubRecords& r) { return r.connections >= 1; }));
  s.text(R"({"type":"state","state":"watching","presenterOnline":true})");
  ASSERT_TRUE(::telvo::testing::wait_until([&] { return status(**handle).state == "watching"; }));
  // Asked for before any picture is sent, so that the recording can begin with the first key
  // picture.
  start_recording(**handle, dir / "watched_presentation_20260101-000000Z.mp4");
  const auto key = testing::test_key(1);
  s.deliver(key);
  // The order matters: the key opens the sealed frames, and the configuration has to reach the
  // decoder before the pictures it describes.
  s.binary(testing::sealed(key, crypto::FrameKind::Config, 0,
                           testing::config_payload({320, 240, 30, std::nullopt})));
  for (const auto& p : testing::encode_pictures(320, 240, 30, 45, 30, 10'000'000))
    s.binary(testing::sealed(key, crypto::FrameKind::Video, static_cast<std::uint64_t>(p.time), p.data, p.key));
  std::optional<ShownPicture> shown;
  // Pictures are taken on every poll until one has been shown and the recording is active, as
  // either may happen first.
  ASSERT_TRUE(::telvo::testing::wait_until([&] {
    if (next_picture(**handle)) shown = take_picture(**handle);
    return shown.has_value() && recording_status(**handle).active;
  }));
  EXPECT_EQ(shown->width, 320u);
  EXPECT_EQ(shown->height, 240u);
  EXPECT_EQ(shown->pixels.size(), 320u * 240u);
  stop_recording(**handle);
  // Stopping is only a request. The file's size is checked once the recording is no longer active,
  // when its writing has ended.
  ASSERT_TRUE(::telvo::testing::wait_until([&] { return !recording_status(**handle).active; }));
  EXPECT_EQ(recording_status(**handle).error, "");
  EXPECT_GT(std::filesystem::file_size(dir / "watched_presentation_20260101-000000Z.mp4"), 1000u);
  stop_watch(**handle);
}

}  // namespace
}  // namespace telvo::presentation::watch
