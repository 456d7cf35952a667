/*
 * Drives the decoder with streams encoded on the spot or read from data files, and checks what it
 * leaves in the shared media state: pictures, sound and the local recording's status. Most tests
 * call handle() on their own thread, so no waiting is needed between a frame and its check. A
 * recording is asked for by setting pending_path, is taken up while later frames are handled, and
 * its file is probed once it has been closed. The last tests run the whole decoder thread with its
 * channels, for the ways in which it ends.
 */
#include "presentation/watch/decoder.h"
#include "presentation/color/convert.h"
#include "presentation/crypto/base64.h"
#include "presentation/mp4/tests/support/recording.h"
#include "presentation/watch/tests/support/stream.h"
#include "support/peak_memory.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace telvo::presentation::watch {
namespace {

using hub_client::StreamConfig;
using testing::encode_pictures;
using testing::encode_tone;

VideoInput video_of(const codec::CodecPacket& p) { return VideoInput{p.key, p.time, p.data}; }

// The table covers the limits: odd sides come down to even ones, the rate is held between 1 and
// 60, and the bit rate between 1'500'000 and 8'000'000. In between it matches 0.07 bits for a
// pixel: 1920 x 1080 x 30 x 0.07 = 4'354'560.
TEST(RecordingSettings, SizesRateAndBitRateFollowTheConfiguration) {
  struct Case {
    std::uint32_t width, height, fps;
    RecordingSettings expected;
  };
  const Case cases[] = {
      {1921, 1081, 30, {1920, 1080, 30, 4'354'560}},
      {640, 480, 5, {640, 480, 5, 1'500'000}},
      {3840, 2160, 60, {3840, 2160, 60, 8'000'000}},
      {1280, 720, 0, {1280, 720, 1, 1'500'000}},
      {1920, 1080, 144, {1920, 1080, 60, 8'000'000}},
  };
  for (const auto& c : cases) EXPECT_EQ(recording_settings(c.width, c.height, c.fps), c.expected) << c.width;
  // A configured rate of 0 counts as 1, so a frame lasts one second in units of 100 ns instead of
  // having no defined duration.
  EXPECT_EQ(codec::frame_duration(recording_settings(1280, 720, 0).fps), 10'000'000);
}

// The media state stands before the decoder because members are built in the order of their
// declaration and the decoder is built from it.
struct DecoderFixture : ::testing::Test {
  WatchMedia media;
  Decoder decoder{media};
  // A failed ASSERT_ leaves only this helper, not the test that called it, so the text of the
  // error is printed here where it is known.
  void config(std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::optional<std::string> audio = std::nullopt) {
    auto handled = decoder.handle(ConfigInput{StreamConfig{w, h, fps, std::move(audio)}});
    ASSERT_TRUE(handled) << handled.error().chain_text();
  }
  // Feeds `count` packets from index `first` on: (packets, 3, 2) feeds packets 3 and 4. The
  // condition compares i - first, since first + count would overflow with the default SIZE_MAX.
  void feed(const std::vector<codec::CodecPacket>& packets, std::size_t first = 0, std::size_t count = SIZE_MAX) {
    for (std::size_t i = first; i < packets.size() && i - first < count; ++i)
      ASSERT_TRUE(decoder.handle(video_of(packets[i])));
  }
};

TEST_F(DecoderFixture, FramesBeforeTheFirstConfigurationAndNonKeyFramesAfterANewDecoderAreDropped) {
  const auto packets = encode_pictures(320, 240, 30, 10);
  ASSERT_GE(packets.size(), 8u);
  ASSERT_TRUE(packets[0].key);
  // Even the key frame among these is lost, as there is no decoder yet to take it.
  feed(packets, 0, 3);
  EXPECT_FALSE(decoder.has_video_decoder());
  EXPECT_EQ(media.pictures.size(), 0u);
  config(320, 240, 30);
  feed(packets, 3, 2);  // not key frames
  EXPECT_EQ(media.pictures.size(), 0u);
  // Starts again at the key frame, which the decoder made by the configuration has been waiting
  // for.
  feed(packets);
  // Not all 10 stay queued. With no clock running, the position is 250 ms behind the newest
  // picture: that one is at 300 ms, so pictures up to 70 ms are due. The pictures at 0 and 33 ms
  // are dropped because the one after each is due as well, which leaves 8.
  EXPECT_GE(media.pictures.size(), 8u);
  const auto queued = media.pictures.take_all();
  const auto& first = queued.front();
  EXPECT_EQ(first.width, 320u);
  EXPECT_EQ(first.height, 240u);
  EXPECT_EQ(first.pixels.size(), 320u * 240u);
}

// The same stream runs through both changes, so the number of queued pictures shows whether the
// decoder kept its reference pictures.
TEST_F(DecoderFixture, AChangeOfFpsAloneKeepsTheDecoderAndAChangedSizeReplacesIt) {
  const auto packets = encode_pictures(320, 240, 30, 10);
  config(320, 240, 30);
  feed(packets, 0, 5);
  const auto before = media.pictures.size();
  config(320, 240, 15);
  feed(packets, 5);  // non-key frames flow on
  EXPECT_EQ(decoder.video_decoders_made(), 1);
  // The first five pictures span 133 ms and all stay queued; after the rest 8 are left, so the
  // count still grows although the oldest are dropped.
  EXPECT_GT(media.pictures.size(), before);
  config(322, 240, 15);
  EXPECT_EQ(decoder.video_decoders_made(), 2);
  const auto after = media.pictures.size();
  // These are not key frames, and the decoder made for 322 x 242 has seen none, so nothing may be
  // added.
  feed(packets, 6, 2);
  EXPECT_EQ(media.pictures.size(), after);
}

TEST_F(DecoderFixture, TheSoundDecoderFollowsTheAudioText) {
  const auto tone = encode_tone(440, 0.5);
  ASSERT_FALSE(tone.frames.empty());
  for (const auto& f : tone.frames) ASSERT_TRUE(decoder.handle(AudioInput{f.time, f.data}));
  EXPECT_EQ(media.sound.size(), 0u);  // no configuration yet
  config(320, 240, 30, tone.configuration);
  for (const auto& f : tone.frames) ASSERT_TRUE(decoder.handle(AudioInput{f.time, f.data}));
  // Half a second of 48 kHz stereo is 48'000 samples; the bound asks for well over half of them
  // without fixing how many the codec gives at its start and end.
  EXPECT_GT(media.sound.queued_samples(), 30000u);
  // The same text once more must not replace the decoder, because a new one would lose what the
  // old one carries from frame to frame.
  config(320, 240, 30, tone.configuration);
  EXPECT_EQ(decoder.sound_decoders_made(), 1);
  // The bare AudioSpecificConfig: the same sound, another text.
  auto bytes = *crypto::decode_base64(tone.configuration);
  const auto bare = crypto::encode_base64(std::span(bytes).subspan(codec::kWaveInfoTail));
  config(320, 240, 30, bare);
  // The texts are compared, not what they mean, so another spelling of the same sound makes a
  // second decoder.
  EXPECT_EQ(decoder.sound_decoders_made(), 2);
  const auto queued = media.sound.queued_samples();
  for (const auto& f : tone.frames) ASSERT_TRUE(decoder.handle(AudioInput{f.time, f.data}));
  EXPECT_GT(media.sound.queued_samples(), queued);
  config(320, 240, 30, std::nullopt);
  EXPECT_FALSE(decoder.has_sound_decoder());
  config(320, 240, 30, tone.configuration);
  EXPECT_TRUE(decoder.has_sound_decoder());
  // A configuration without sound gave the decoder up, so the earlier text makes a third one.
  EXPECT_EQ(decoder.sound_decoders_made(), 3);
  // A sound text that can't be used makes handle() fail instead of going on without sound. In the
  // decoder thread such a failure ends the watch.
  EXPECT_FALSE(decoder.handle(ConfigInput{StreamConfig{320, 240, 30, std::string("abc")}}));
}

// One key frame of a black picture, made with
//   ffmpeg -f lavfi -i color=c=black:s=WxH -frames:v 1 -c:v libx264 -preset medium -tune zerolatency
//          -crf 51 -pix_fmt yuv420p -f h264
VideoInput black_key_frame(const std::string& size) {
  std::ifstream in(std::string(TELVO_TEST_DATA_DIR) + "/black_" + size + ".h264", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // EXPECT_ and not ASSERT_, which returns without a value and so doesn't compile in a function
  // that returns one.
  EXPECT_FALSE(bytes.empty()) << size;
  return VideoInput{true, 0, std::move(bytes)};
}

// A decoder with a callback that collects its reports. The list stands before the decoder so that
// it is built first and destroyed last, and the callback can't reach a list that is gone.
struct RefusingDecoder : ::testing::Test {
  WatchMedia media;
  std::vector<std::string> reports;
  Decoder decoder{media, [this](std::string m) { reports.push_back(std::move(m)); }};
  void config(std::uint32_t w, std::uint32_t h) { ASSERT_TRUE(decoder.handle(ConfigInput{StreamConfig{w, h, 30, {}}})); }
};

// A configuration past 4096 on a side makes no decoder: the error is told
// once, and the next configuration that fits brings the pictures back.
TEST_F(RefusingDecoder, AnOversizedConfigurationIsRefusedOnceUntilOneFits) {
  const auto packets = encode_pictures(320, 240, 30, 3);
  config(8192, 8192);
  config(8192, 8192);
  config(4097, 240);
  EXPECT_FALSE(decoder.has_video_decoder());
  // A refused configuration doesn't count as a decoder made.
  EXPECT_EQ(decoder.video_decoders_made(), 0);
  // The frame is dropped, but handle() still succeeds: an oversized picture must not end the
  // watch.
  ASSERT_TRUE(decoder.handle(black_key_frame("8192x8192")));
  // Three refusals give one report, with the size of the first; the different size of the third
  // doesn't bring another.
  EXPECT_EQ(reports, std::vector<std::string>{too_large_message(8192, 8192)});
  EXPECT_EQ(reports[0], "The presented picture of 8192 \u00d7 8192 pixels is too large to show (at most 4096 \u00d7 4096)");
  config(320, 240);
  for (const auto& p : packets) ASSERT_TRUE(decoder.handle(video_of(p)));
  EXPECT_GT(media.pictures.size(), 0u);
  // The bound is inclusive: exactly 4096 on both sides still gets a decoder.
  config(4096, 4096);
  EXPECT_TRUE(decoder.has_video_decoder());
  EXPECT_EQ(reports.size(), 1u);
}

// A stream that says it is small but carries a larger picture: one past the
// decoder's pixel bound never gets a buffer, one merely too wide is refused
// by the size the decoder reports.
TEST_F(RefusingDecoder, AStreamLargerThanItsConfigurationGivesNoPictureAndNoGrowth) {
  config(320, 240);
  // VmHWM is the highest resident size reached, so it is reset first; otherwise an earlier test's
  // peak would be measured here.
  ASSERT_TRUE(telvo::testing::reset_peak_resident());
  const std::size_t before = telvo::testing::status_bytes("VmRSS");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(decoder.handle(ConfigInput{StreamConfig{320, 240, 30, {}}}));
    ASSERT_TRUE(decoder.handle(black_key_frame("8192x8192")));
  }
  const std::size_t peak = telvo::testing::status_bytes("VmHWM");
  EXPECT_EQ(media.pictures.size(), 0u);
  // One 8192 x 8192 picture with 12 bits a pixel takes 96 MiB, so a single buffer for it would
  // already break this limit of 32 MiB.
  EXPECT_LE(peak - before, 32u << 20) << "grew " << ((peak - before) >> 20) << " MiB";

  // Only 131'584 pixels, but 4112 is past 4096 on one side, so the bound on the sides has to catch
  // it and not the one on the number of pixels.
  ASSERT_TRUE(decoder.handle(black_key_frame("4112x32")));
  EXPECT_EQ(media.pictures.size(), 0u);
  EXPECT_FALSE(decoder.has_video_decoder());
  // The one report is about this stream; the 8192 x 8192 frames before it gave none.
  EXPECT_EQ(reports, std::vector<std::string>{too_large_message(4112, 32)});
  config(320, 240);
  ASSERT_TRUE(decoder.handle(black_key_frame("4112x32")));
  EXPECT_EQ(reports.size(), 1u);  // told once
}

TEST_F(DecoderFixture, ALocalRecordingIsReadableAndEndsWhenTheSizeChanges) {
  ::telvo::testing::TempDir dir;
  const auto path = dir / "watched_presentation_20260101-000000Z.mp4";
  const auto tone = encode_tone(440, 1.0);
  const auto packets = encode_pictures(322, 242, 30, 30);
  config(322, 242, 30, tone.configuration);
  {
    // The lock ends with its block. The decoder runs on this same thread, and a std::mutex must
    // not be locked again by the thread that holds it.
    std::lock_guard lock(media.pending_mutex);
    media.pending_path = path;
  }
  std::size_t a = 0;
  for (const auto& p : packets) {
    ASSERT_TRUE(decoder.handle(video_of(p)));
    // Sends the sound up to each picture's time right after that picture, so both kinds arrive
    // interleaved as in a live stream.
    while (a < tone.frames.size() && tone.frames[a].time <= p.time) {
      ASSERT_TRUE(decoder.handle(AudioInput{tone.frames[a].time, tone.frames[a].data}));
      ++a;
    }
  }
  {
    std::lock_guard lock(media.recording_mutex);
    EXPECT_TRUE(media.recording.active);
    EXPECT_EQ(media.recording.error, "");
  }
  config(640, 480, 30, tone.configuration);
  feed(encode_pictures(640, 480, 30, 3));
  {
    std::lock_guard lock(media.recording_mutex);
    // The changed size ends the recording in the regular way: it is no longer active, and no error
    // is set.
    EXPECT_FALSE(media.recording.active);
    EXPECT_EQ(media.recording.error, "");
  }
  EXPECT_FALSE(decoder.recorder().open());
  const auto streams = mp4::testing::probe_streams(path.string());
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_NE(streams[0].find("h264"), std::string::npos) << streams[0];
  EXPECT_NE(streams[0].find("video,322,242"), std::string::npos) << streams[0];
  EXPECT_NE(streams[1].find("aac"), std::string::npos) << streams[1];
  EXPECT_NE(streams[1].find("audio"), std::string::npos) << streams[1];
  const double seconds = mp4::testing::probe_duration(path.string());
  // 30 pictures at 30 a second last 1.0 s; the limits allow 0.2 s to either side.
  EXPECT_GT(seconds, 0.8);
  EXPECT_LT(seconds, 1.2);  // nothing of the 640 x 480 pictures
}

// A break in what arrives (lost frames, a reconnect) leaves its gap in the
// recording: the sound after it stays with its pictures.
TEST_F(DecoderFixture, ARecordingAcrossABreakKeepsTheSoundWithThePictures) {
  ::telvo::testing::TempDir dir;
  const auto path = dir / "watched_presentation_20260101-000000Z.mp4";
  const auto tone = encode_tone(440, 3.0);
  const auto packets = encode_pictures(320, 240, 30, 90, 15);
  config(320, 240, 30, tone.configuration);
  {
    std::lock_guard lock(media.pending_mutex);
    media.pending_path = path;
  }
  // Media time from 1.0 s up to 1.5 s is lost, for pictures and sound alike.
  const auto lost = [](std::int64_t time) { return time >= 10'000'000 && time < 15'000'000; };
  std::size_t a = 0;
  for (const auto& p : packets) {
    if (!lost(p.time)) {
      ASSERT_TRUE(decoder.handle(video_of(p)));
    }
    // This loop also runs for lost pictures, so that the index moves past the lost sound, which is
    // skipped inside.
    for (; a < tone.frames.size() && tone.frames[a].time <= p.time; ++a) {
      if (!lost(tone.frames[a].time)) {
        ASSERT_TRUE(decoder.handle(AudioInput{tone.frames[a].time, tone.frames[a].data}));
      }
    }
  }
  // Closes the file, which has to be complete before it is probed.
  decoder.recorder().finish();
  // If the gap of 0.5 s were closed up in only one of the streams, their last packets would lie
  // about that far apart, far beyond 55 ms.
  EXPECT_NEAR(mp4::testing::last_packet_time(path.string(), "a:0"), mp4::testing::last_packet_time(path.string(), "v:0"),
              0.055);
}

// The window's area decides the size of the queued pictures: fitted with
// their aspect ratio (here 320 x 240 into 200 x 200 is 200 x 150; into
// 1000 x 600, 800 x 600), a shrunk one the area average of the full
// picture, while the local recording is written at the presentation's full
// size.
TEST_F(DecoderFixture, PicturesAreQueuedAtTheSizeTheyTakeInTheWindowAndRecordedAtFullSize) {
  ::telvo::testing::TempDir dir;
  const auto path = dir / "watched.mp4";
  const auto packets = encode_pictures(320, 240, 30, 12);
  config(320, 240, 30);
  // Not recording: each picture converted row by row as it is shrunk.
  set_picture_area(media, 200, 200);
  feed(packets, 0, 6);
  // Recording: the full picture goes to the file, and grows for the window.
  {
    std::lock_guard lock(media.pending_mutex);
    media.pending_path = path;
  }
  set_picture_area(media, 1000, 600);
  feed(packets, 6);
  decoder.recorder().finish();
  // The newest picture is at 367 ms, so the position is 117 ms and pictures up to 137 ms are due.
  // Those before the one at 133 ms have been dropped. Pictures 4 and 5 remain in the small size,
  // and the six large ones follow.
  const std::vector<WatchPicture> queued = media.pictures.take_all();
  ASSERT_FALSE(queued.empty());
  bool small = false, large = false;
  for (const auto& p : queued) {
    ASSERT_EQ(p.pixels.size(), std::size_t{p.width} * p.height);
    small |= p.width == 200 && p.height == 150;
    large |= p.width == 800 && p.height == 600;
    EXPECT_TRUE((p.width == 200 && p.height == 150) || (p.width == 800 && p.height == 600)) << p.width << "x" << p.height;
  }
  EXPECT_TRUE(large);
  // The newest small picture against the full decoded one shrunk by the
  // area average of the same stream.
  auto full_decoder = codec::create_h264_decoder();
  ASSERT_TRUE(full_decoder);
  std::vector<std::uint32_t> full;
  // All six packets are decoded because the later ones build on the earlier ones. Each picture
  // overwrites `full`, which ends with the one compared below.
  for (std::size_t i = 0; i < 6; ++i) {
    auto pictures = codec::decode_h264(*full_decoder, packets[i].data, packets[i].time);
    ASSERT_TRUE(pictures);
    for (const auto& d : *pictures) ASSERT_TRUE(color::nv12_to_bgra(d.data, d.width, d.height, 320, 240, full));
  }
  for (const auto& p : queued) {
    // packets[5] is the last one fed while the area was 200 x 200.
    if (p.width != 200 || p.time != packets[5].time) continue;
    small = true;
    // Output (x, y) covers 1.6 x 1.6 source pixels from (1.6 x, 1.6 y).
    for (auto [x, y] : {std::pair{0u, 0u}, {57u, 33u}, {199u, 149u}, {100u, 75u}}) {
      // The shifts pick blue, green and red out of 0x00RRGGBB.
      for (int shift : {0, 8, 16}) {
        double sum = 0;
        // Adds the source pixels by the share of each that is covered. Output row 33 covers 52.8
        // to 54.4: rows 52, 53 and 54 with weights 0.2, 1.0 and 0.4, together 1.6.
        for (std::uint32_t sy = y * 8 / 5; sy < 240 && sy < (y + 1) * 8.0 / 5; ++sy)
          for (std::uint32_t sx = x * 8 / 5; sx < 320 && sx < (x + 1) * 8.0 / 5; ++sx) {
            const double wy = std::min((y + 1) * 1.6, sy + 1.0) - std::max(y * 1.6, double(sy));
            const double wx = std::min((x + 1) * 1.6, sx + 1.0) - std::max(x * 1.6, double(sx));
            sum += wx * wy * ((full[sy * 320 + sx] >> shift) & 0xFF);
          }
        // 2.56 is the covered area, 1.6 x 1.6; a difference of 1 allows for rounding.
        EXPECT_NEAR((p.pixels[y * 200 + x] >> shift) & 0xFF, sum / 2.56, 1.0) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(small);
  const auto streams = mp4::testing::probe_streams(path.string());
  // The configuration had no sound, so the file holds the video alone.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_NE(streams[0].find("video,320,240"), std::string::npos) << streams[0];
}

TEST_F(DecoderFixture, ARecordingStartedWhileAnotherIsOpenWaitsForItsEnd) {
  ::telvo::testing::TempDir dir;
  const auto packets = encode_pictures(320, 240, 30, 20);
  config(320, 240, 30);
  auto pend = [&](const std::filesystem::path& p) {
    std::lock_guard lock(media.pending_mutex);
    media.pending_path = p;
  };
  pend(dir / "first.mp4");
  feed(packets, 0, 10);
  ASSERT_TRUE(decoder.recorder().open());
  pend(dir / "second.mp4");
  feed(packets, 10, 5);
  // While the first file is open the second request is left where it is: no file is made, and the
  // path stays pending.
  EXPECT_FALSE(std::filesystem::exists(dir / "second.mp4"));
  {
    std::lock_guard lock(media.pending_mutex);
    EXPECT_TRUE(media.pending_path);
  }
  decoder.recorder().finish();
  // Closing the first file didn't touch the waiting request, so the next pictures start the second
  // recording.
  feed(packets, 15);
  EXPECT_TRUE(decoder.recorder().open());
  EXPECT_TRUE(std::filesystem::exists(dir / "second.mp4"));
  decoder.recorder().finish();
  EXPECT_EQ(mp4::testing::probe_streams((dir / "first.mp4").string()).size(), 1u);
}

TEST_F(DecoderFixture, AWriterThatCannotBeMadeReportsWhy) {
  ::telvo::testing::TempDir dir;
  config(320, 240, 30);
  {
    std::lock_guard lock(media.pending_mutex);
    // The folder "missing" doesn't exist, so the file can't be created.
    media.pending_path = dir / "missing" / "x.mp4";
  }
  // feed() also asserts that handle() succeeds: a recording that fails must not stop the pictures.
  feed(encode_pictures(320, 240, 30, 2));
  std::lock_guard lock(media.recording_mutex);
  EXPECT_FALSE(media.recording.active);
  // rfind with position 0 tests for the prefix only; the reason after it may vary.
  EXPECT_EQ(media.recording.error.rfind("Cannot record: ", 0), 0u) << media.recording.error;
}

TEST(DecoderThread, AFailureIsReportedAndEndsTheWatch) {
  auto media = std::make_shared<WatchMedia>();
  auto state = std::make_shared<WatchState>();
  state->data.state = "watching";
  auto [etx, erx] = common::make_channel<WatchEvent>(16);
  auto [dtx, drx] = common::make_channel<DecoderInput>(kDecoderChannel);
  // Sent before the thread exists; the item waits in the channel until the thread reads it.
  dtx.send(ConfigInput{StreamConfig{320, 240, 30, std::string("not base64")}});
  std::thread thread(decoder_thread, std::move(drx), media, etx, state);
  auto event = erx.recv_for(std::chrono::seconds(20));
  // dtx is still open, so it is the failure that ends the thread and not a closed channel. The
  // join comes before the ASSERT_ lines, as returning with a joinable std::thread would terminate
  // the process.
  thread.join();
  ASSERT_TRUE(event);
  ASSERT_TRUE(std::holds_alternative<ErrorEvent>(*event));
  const auto& message = std::get<ErrorEvent>(*event).message;
  EXPECT_EQ(message.rfind("Cannot decode the presentation: ", 0), 0u) << message;
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->data.state, "error");
  EXPECT_EQ(state->data.error_text, message);
}

TEST(DecoderThread, EndsWhenTheChannelClosesAndWhenStopIsRaised) {
  for (bool by_stop : {false, true}) {
    auto media = std::make_shared<WatchMedia>();
    auto state = std::make_shared<WatchState>();
    auto [etx, erx] = common::make_channel<WatchEvent>(16);
    auto [dtx, drx] = common::make_channel<DecoderInput>(kDecoderChannel);
    std::thread thread(decoder_thread, std::move(drx), media, etx, state);
    // In this case dtx stays open, so only the flag can end the thread.
    if (by_stop) media->stop = true;
    else dtx.reset();
    // The return of join() is itself the check that the thread ended.
    thread.join();
    // Neither way of ending is a failure: no event is sent, and the state word stays as it was.
    EXPECT_FALSE(erx.try_recv()) << by_stop;
    EXPECT_EQ(state->data.state, "connecting");
  }
}

}  // namespace
}  // namespace telvo::presentation::watch
