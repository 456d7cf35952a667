// The presenter pipeline's encoder threads and its start and stop, with
// fake codecs where the codec is not the point.
#include "presentation/broadcast/pipeline.h"

#include "presentation/broadcast/session.h"
#include "presentation/color/convert.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace telvo::presentation::broadcast {
namespace {

using namespace std::chrono_literals;
using telvo::testing::wait_until;

// The expected rates are width x height x fps / 20, kept between 800 000 and 3 000 000: 1920 x
// 1080 x 15 / 20 = 1 555 200. Halving also rounds down to even numbers, 2562 to 1281 to 1280,
// while 641 is not halved and stays odd.
TEST(BroadcastSize, WidePicturesAreHalvedAndTheBitRateIsKeptInItsRange) {
  struct Case {
    std::uint32_t w, h, fps;
    BroadcastSize size;
    std::uint32_t bitrate;
  } cases[] = {
      {3840, 2160, 30, {1920, 1080}, 3'000'000},  // 3 110 400 lowered
      {2562, 1441, 15, {1280, 720}, 800'000},     // 691 200 raised
      {2560, 1440, 10, {2560, 1440}, 1'843'200},
      {1920, 1080, 15, {1920, 1080}, 1'555'200},
      {641, 480, 60, {641, 480}, 923'040},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(broadcast_size(c.w, c.h), c.size) << c.w << "x" << c.h;
    EXPECT_EQ(video_bitrate(c.size, c.fps), c.bitrate) << c.w << "x" << c.h;
  }
}

// Each colour channel follows another rule over x and y, so a wrong stride, scale or channel order
// changes the bytes. At 64x48 the pixel (32, 24) is 127, 127, 56, 255. The shift moves the first
// channel only, and rows have no padding.
recorder::BroadcastVideo gradient(std::uint32_t width, std::uint32_t height, std::uint64_t time, std::uint8_t shift = 0) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = pixels->data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / width + shift);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      p[3] = 255;
    }
  }
  return recorder::BroadcastVideo{pixels, std::size_t{width} * 4, static_cast<std::int64_t>(time), width, height};
}

// A video codec that records what it was made for and given, and gives one
// unit per picture whose key flag is the forced flag.
struct FakeVideo {
  // Guards the fields below: the encoder thread writes them while the test polls count().
  std::mutex mutex;
  BroadcastSize made_for;
  std::uint32_t fps = 0, bitrate = 0;
  std::vector<std::vector<std::uint8_t>> pictures;
  // The force argument of each call, in the order of the pictures.
  std::vector<bool> forced;

  // The functions handed out keep a pointer to this object, so it must outlive the encoder thread
  // that calls them. Without an argument the sound encoder is a pass-through that returns each
  // block as one packet.
  MediaEncoders encoders(std::function<common::Result<MediaEncoders::Audio>(std::uint32_t)> audio = {}) {
    MediaEncoders e;
    e.create_video = [this](std::uint32_t w, std::uint32_t h, std::uint32_t f,
                            std::uint32_t b) -> common::Result<MediaEncoders::EncodeVideo> {
      std::lock_guard lock(mutex);
      made_for = {w, h};
      fps = f;
      bitrate = b;
      // The payload is one byte holding the number of pictures so far, so the first unit carries 1
      // and the second 2.
      return [this](std::span<const std::uint8_t> nv12, std::int64_t time, bool force) {
        std::lock_guard lock(mutex);
        pictures.emplace_back(nv12.begin(), nv12.end());
        forced.push_back(force);
        return common::Result<std::vector<codec::CodecPacket>>(
            std::vector<codec::CodecPacket>{{{static_cast<std::uint8_t>(pictures.size())}, time, force}});
      };
    };
    e.create_audio = audio ? audio : [](std::uint32_t) -> common::Result<MediaEncoders::Audio> {
      return MediaEncoders::Audio{{0x11, 0x90},
                                  [](std::span<const std::uint8_t> pcm, std::int64_t time) {
                                    return common::Result<std::vector<codec::CodecPacket>>(
                                        std::vector<codec::CodecPacket>{{{pcm.begin(), pcm.end()}, time, true}});
                                  }};
    };
    return e;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return pictures.size();
  }
};

// The surroundings of one video encoder without a pipeline: the test holds the recorder's sender
// and the receivers of media and events, and the encoder gets the other ends through in.
struct VideoRun {
  VideoInputs in;
  common::Sender<recorder::BroadcastVideo> pictures;
  common::Receiver<EncodedMedia> media;
  common::Receiver<PresenterEvent> events;
  std::shared_ptr<SharedFlags> flags = std::make_shared<SharedFlags>();

  // A small queue lets a test bring about dropped units. The frame rate is fixed at 10, and the
  // bit rate is worked out from it as start_broadcast does.
  VideoRun(BroadcastSize size, MediaEncoders encoders, std::size_t queue = kMediaQueueSize) {
    auto [picture_tx, picture_rx] = common::make_channel<recorder::BroadcastVideo>(recorder::kBroadcastVideoQueue);
    auto [media_tx, media_rx] = common::make_channel<EncodedMedia>(queue);
    auto [event_tx, event_rx] = common::make_channel<PresenterEvent>(64);
    pictures = std::move(picture_tx);
    media = std::move(media_rx);
    events = std::move(event_rx);
    in = VideoInputs{std::move(picture_rx), std::move(event_tx), flags, std::move(media_tx), size, 10,
                     video_bitrate(size, 10), std::move(encoders)};
  }
};

// Works out the expected picture with the same scaling and conversion functions and compares it
// byte for byte, so scaling after the conversion, or to another size, fails.
TEST(VideoEncoder, PicturesWiderThan2560AreHalvedBeforeConversion) {
  struct Case {
    std::uint32_t w, h;
    BroadcastSize size;
  } cases[] = {{3840, 2160, {1920, 1080}}, {2560, 1440, {2560, 1440}}};
  for (const auto& c : cases) {
    FakeVideo fake;
    VideoRun run(broadcast_size(c.w, c.h), fake.encoders());
    const auto picture = gradient(c.w, c.h, 5000);
    run.pictures.send(picture);
    // With the sender closed, encode_video returns once it has taken the waiting picture, so it
    // can run on the test's own thread.
    run.pictures.reset();
    ASSERT_TRUE(encode_video(run.in));
    EXPECT_EQ(fake.made_for, c.size);
    ASSERT_EQ(fake.pictures.size(), 1u);
    std::vector<std::uint8_t> source = *picture.pixels, scaled, nv12;
    std::size_t stride = picture.stride;
    // Only the 3840 case is scaled; the 2560 picture goes straight to the conversion.
    if (c.w > c.size.width) {
      ASSERT_TRUE(color::scale_bgra(source, stride, c.w, c.h, scaled));
      source = scaled;
      stride = std::size_t{c.size.width} * 4;
    }
    ASSERT_TRUE(color::bgra_to_nv12(source, stride, c.size.width, c.size.height, nv12));
    // NV12 holds a full-size brightness plane and a colour plane half as large: 1920 x 1080 x 3 /
    // 2 = 3 110 400 bytes.
    EXPECT_EQ(fake.pictures[0].size(), std::size_t{c.size.width} * c.size.height * 3 / 2);
    EXPECT_TRUE(fake.pictures[0] == nv12) << c.w;
    auto entry = run.media.try_recv();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->time, 5000u);
    EXPECT_EQ(entry->kind, MediaKind::Video);
  }
}

// Unit 1 fills the queue and unit 2 finds no room. That loss makes picture 3 a forced key frame,
// and picture 4 is an ordinary one again, which gives true, false, true, false.
TEST(VideoEncoder, TheFirstPictureAndTheFirstAfterADroppedUnitAreKeyFrames) {
  FakeVideo fake;
  VideoRun run({64, 48}, fake.encoders(), 1);  // room for one unit
  std::thread encoder([&] { (void)encode_video(run.in); });
  run.pictures.send(gradient(64, 48, 1));
  ASSERT_TRUE(wait_until([&] { return fake.count() == 1; }));
  run.pictures.send(gradient(64, 48, 2));  // finds the queue full: dropped
  ASSERT_TRUE(wait_until([&] { return fake.count() == 2; }));
  ASSERT_TRUE(run.media.try_recv());
  run.pictures.send(gradient(64, 48, 3));
  ASSERT_TRUE(wait_until([&] { return fake.count() == 3; }));
  ASSERT_TRUE(run.media.try_recv());
  run.pictures.send(gradient(64, 48, 4));
  // Closing the picture channel lets encode_video return, without which the join would wait
  // forever.
  run.pictures.reset();
  encoder.join();
  EXPECT_EQ(fake.forced, (std::vector<bool>{true, false, true, false}));
}

// Uses the platform's encoder, because the refusal of the odd width 641 is its own. The failure
// has to raise the stop flag and also reach the events with its reason.
TEST(VideoEncoder, AnOddSizeStopsTheBroadcastWithTheEncodersReason) {
  VideoRun run({641, 480}, platform_encoders());
  // run.in moves into the thread, but run keeps its own pointer to the flags and the event
  // receiver, so both can be read after the join.
  std::thread thread(video_thread, std::move(run.in));
  thread.join();
  EXPECT_TRUE(run.flags->stop.load());
  auto event = run.events.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, PresenterEvent(ErrorEvent{"Video encoding stopped: Video size must be even"}));
}

// Reads the names from /proc, which ties these tests to Linux. A thread that ends between the
// listing and the reading adds an empty name, which no test looks for.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// Runs whole broadcasts against the hub double of the fixture, with real threads and mostly fake
// encoders.
class PipelineTest : public ::testing::Test, public testing::HubFixture {
protected:
  // handle stays empty when the broadcast did not start. link keeps the recorder's sending ends
  // open, so the encoders go on waiting for input until the test resets a sender or stops the
  // broadcast.
  struct Started {
    std::optional<BroadcastHandle> handle;
    recorder::BroadcastLink link;
    common::Receiver<PresenterEvent> events;
  };
  Started start(bool sound, MediaEncoders encoders, std::shared_ptr<SessionClock> clock = {},
                std::optional<std::chrono::steady_clock::duration> send_limit = {}) {
    auto live = make_live_channels();
    auto [event_tx, event_rx] = common::make_channel<PresenterEvent>(kUnbounded);
    // 64x48 is even and far below the halving limit, so the encoder and the announced
    // configuration get exactly this size, at 10 pictures per second.
    BroadcastInputs in{std::nullopt,  testing::presenter_credentials(hub), presentation_id, 64, 48, 10, sound,
                       std::move(live.pictures), std::move(live.sound), live.link.paused, std::move(event_tx)};
    auto handle = start_broadcast(std::move(in), BroadcastSeams{std::move(encoders), std::move(clock), send_limit});
    Started s{std::nullopt, std::move(live.link), std::move(event_rx)};
    if (handle) s.handle.emplace(std::move(*handle));
    return s;
  }
  // Takes what has arrived without waiting. The events are removed, so a second call returns only
  // later ones.
  static std::vector<PresenterEvent> drain(common::Receiver<PresenterEvent>& events) {
    std::vector<PresenterEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

TEST_F(PipelineTest, WithoutSoundThereIsNoSoundEncoderAndTheConfigurationHasNoSound) {
  FakeVideo fake;
  auto s = start(false, fake.encoders());
  ASSERT_TRUE(s.handle);
  EXPECT_EQ(s.handle->thread_count(), 2u);
  // Linux keeps 15 characters of a thread's name.
  ASSERT_TRUE(wait_until([&] {
    const auto names = thread_names();
    return names.contains("presentation-ne") && names.contains("video-encoder");
  }));
  EXPECT_FALSE(thread_names().contains("audio-encoder"));
  auto ann = join("ann1");
  // The presenter and ann make two connections.
  ASSERT_TRUE(wait_until([&] { return hub.records().connections == 2; }));
  // Admit is sent again about every 300 ms until ann holds the key of epoch 1, the session's
  // first.
  ASSERT_TRUE(wait_until([&] {
    s.handle->send(Admit{"ann1"});
    return wait_until([&] { return ann->keys().contains(1); }, 300ms);
  }));
  s.handle->flags()->key_frame_request = true;
  s.link.video.send(gradient(64, 48, 77));
  // The configuration comes ahead of the picture, so two frames are needed and the first is the
  // one to read.
  ASSERT_TRUE(wait_until([&] { return ann->frames().size() >= 2; }));
  auto config = hub_client::read_stream_config(ann->frames()[0].payload);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (hub_client::StreamConfig{64, 48, 10, std::nullopt}));
  stop_broadcast(std::move(*s.handle));
}

TEST_F(PipelineTest, WithSoundTheConfigurationCarriesTheEncodersBytes) {
  FakeVideo fake;
  auto s = start(true, fake.encoders());
  ASSERT_TRUE(s.handle);
  EXPECT_EQ(s.handle->thread_count(), 3u);
  ASSERT_TRUE(wait_until([&] { return thread_names().contains("audio-encoder"); }));
  auto ann = join("ann1");
  // There is no wait for ann's connection here; repeating Admit makes up for one sent too early.
  ASSERT_TRUE(wait_until([&] {
    s.handle->send(Admit{"ann1"});
    return wait_until([&] { return ann->keys().contains(1); }, 300ms);
  }));
  // Four bytes are one moment of 16-bit stereo sound, which the fake encoder passes on unchanged.
  s.link.audio.send(recorder::BroadcastAudio{{1, 2, 3, 4}, 40});
  s.handle->flags()->key_frame_request = true;
  s.link.video.send(gradient(64, 48, 77));
  ASSERT_TRUE(wait_until([&] {
    for (const auto& f : ann->frames()) {
      if (f.kind == crypto::FrameKind::Config) return true;
    }
    return false;
  }));
  // Each configuration received is checked, so one sent without the sound encoder's bytes fails
  // too.
  for (const auto& f : ann->frames()) {
    if (f.kind != crypto::FrameKind::Config) continue;
    auto config = hub_client::read_stream_config(f.payload);
    ASSERT_TRUE(config);
    // The Base64 form of the two bytes 0x11 and 0x90 that FakeVideo gives as its sound
    // configuration.
    EXPECT_EQ(config->audio, std::optional<std::string>("EZA="));
  }
  stop_broadcast(std::move(*s.handle));
}

// A failure in the sound thread alone must stop the whole broadcast, although pictures could still
// be encoded.
TEST_F(PipelineTest, ABrokenSoundEncoderEndsTheBroadcast) {
  FakeVideo fake;
  auto s = start(true, fake.encoders([](std::uint32_t byte_rate) -> common::Result<MediaEncoders::Audio> {
    EXPECT_EQ(byte_rate, 16000u);
    return common::fail("AAC encoder output", common::Error("no such codec"));
  }));
  ASSERT_TRUE(s.handle);
  ASSERT_TRUE(wait_until([&] { return s.handle->flags()->stop.load(); }));
  std::vector<PresenterEvent> events;
  // The events are gathered over several rounds, because drain removes what it returns and the
  // error may not be there in the first.
  ASSERT_TRUE(wait_until([&] {
    for (auto& e : drain(s.events)) events.push_back(std::move(e));
    return std::find(events.begin(), events.end(),
                     PresenterEvent(ErrorEvent{"Audio encoding stopped: AAC encoder output: no such codec"})) !=
           events.end();
  }));
  stop_broadcast(std::move(*s.handle));
  // stop_broadcast joins its threads, so the video encoder must be gone as soon as it returns.
  EXPECT_FALSE(thread_names().contains("video-encoder"));
}

TEST_F(PipelineTest, StoppingAConnectedPresenterEndsThePresentation) {
  FakeVideo fake;
  auto s = start(false, fake.encoders());
  ASSERT_TRUE(s.handle);
  // Without a connection nobody would serve the End command, and the hub would see no "end".
  ASSERT_TRUE(wait_until([&] { return hub.records().connections == 1; }));
  stop_broadcast(std::move(*s.handle));
  EXPECT_EQ(presenter_texts("end").size(), 1u);
  // The network thread has been joined, so its events are complete and one drain is enough.
  const auto events = drain(s.events);
  EXPECT_NE(std::find(events.begin(), events.end(), PresenterEvent(EndedEvent{"You ended the presentation"})),
            events.end());
  EXPECT_FALSE(thread_names().contains("presentation-ne"));
}

// The very first attempt is not repeated: the session returns its error, run_network reports it
// and raises the stop flag.
TEST_F(PipelineTest, AnUnreachableServiceGivesOneError) {
  hub.set_misbehaviour(telvo::testing::HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(403, R"({"error":"Presentation not found"})");
  FakeVideo fake;
  auto s = start(false, fake.encoders());
  ASSERT_TRUE(s.handle);
  ASSERT_TRUE(wait_until([&] { return s.handle->flags()->stop.load(); }));
  stop_broadcast(std::move(*s.handle));
  // Comparing the whole list also rules out a ReconnectingEvent or an EndedEvent next to the
  // error.
  EXPECT_EQ(drain(s.events), (std::vector<PresenterEvent>{ErrorEvent{"Presentation not found"}}));
  EXPECT_EQ(hub.records().upgrades.size(), 1u);
}

TEST_F(PipelineTest, StoppingBetweenAttemptsWaitsItsFullTimeAndJoinsEveryThread) {
  FakeVideo fake;
  auto s = start(true, fake.encoders());
  ASSERT_TRUE(s.handle);
  ASSERT_TRUE(wait_until([&] { return hub.records().connections == 1; }));
  // The refusal is in place before the connection is dropped, so the attempt that follows at once
  // cannot succeed.
  hub.set_misbehaviour(telvo::testing::HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(503, "");
  hub.drop("");
  // The second upgrade is the first refused attempt, so the session is now in its retry rule, well
  // inside the 50 s outage limit.
  ASSERT_TRUE(wait_until([&] { return hub.records().upgrades.size() >= 2; }));
  const auto before = std::chrono::steady_clock::now();
  stop_broadcast(std::move(*s.handle));
  // Commands are not read between attempts, so End stays unserved and stop_broadcast waits out its
  // 5 s before it raises the flag itself.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(presenter_texts("end").empty());
  const auto names = thread_names();
  EXPECT_FALSE(names.contains("presentation-ne") || names.contains("video-encoder") || names.contains("audio-encoder"));
}

TEST_F(PipelineTest, StoppingNeverWaitsOnASendThatHangs) {
  // Units large enough to fill the buffers on the way within a few dozen
  // pictures; every forced key frame is counted.
  std::atomic<int> forced{0};
  MediaEncoders encoders;
  encoders.create_video = [&](std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t) -> common::Result<MediaEncoders::EncodeVideo> {
    return [&](std::span<const std::uint8_t>, std::int64_t time, bool force) {
      if (force) ++forced;
      return common::Result<std::vector<codec::CodecPacket>>(
          std::vector<codec::CodecPacket>{{std::vector<std::uint8_t>(256 * 1024, 9), time, force}});
    };
  };
  // A send limit far beyond the watchdog below: only stopping may free the
  // network thread from its send.
  auto s = start(false, std::move(encoders), {}, std::chrono::hours(1));
  ASSERT_TRUE(s.handle);
  ASSERT_TRUE(wait_until([&] { return hub.records().connections == 1; }));
  hub.stall_reading("");
  // The first picture is a key frame; a later forced one means a unit was
  // dropped at a full media queue: the session no longer takes media, it
  // hangs in a send.
  std::uint64_t time = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        s.link.video.send(gradient(64, 48, time += 1000));
        return forced.load() >= 2;
      },
      120s));

  // Shared with the detached thread, which may still be running after the test has ended if the
  // watchdog fires.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Stopping runs on a thread of its own, so a hang fails the test at the watchdog instead of
  // blocking it.
  std::thread([handle = std::move(*s.handle), stopped]() mutable {
    stop_broadcast(std::move(handle));
    *stopped = true;
  }).detach();
  ASSERT_TRUE(wait_until([&] { return stopped->load(); }, 120s));  // a watchdog only
  // A send cut short by stopping must not be taken for a lost connection.
  for (const auto& e : drain(s.events)) EXPECT_FALSE(std::holds_alternative<ReconnectingEvent>(e));
  EXPECT_FALSE(thread_names().contains("presentation-ne"));
}

TEST_F(PipelineTest, ARecorderThatStopsByItselfStillEndsThePresentation) {
  FakeVideo fake;
  auto s = start(false, fake.encoders());
  ASSERT_TRUE(s.handle);
  ASSERT_TRUE(wait_until([&] { return hub.records().connections == 1; }));
  s.link.video.reset();  // the recorder stopped: its picture channel closes
  // Nobody calls stop_broadcast at this point: the closed picture channel alone has to lead to the
  // stop flag.
  ASSERT_TRUE(wait_until([&] { return s.handle->flags()->stop.load(); }));
  ASSERT_TRUE(wait_until([&] { return presenter_texts("end").size() == 1; }));
  stop_broadcast(std::move(*s.handle));
  // The presenter did not send End before the session finished, so no event may say that the
  // presentation was ended on request.
  for (const auto& e : drain(s.events)) EXPECT_FALSE(std::holds_alternative<EndedEvent>(e));
}

}  // namespace
}  // namespace telvo::presentation::broadcast
