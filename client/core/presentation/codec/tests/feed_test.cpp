#include "presentation/codec/feed.h"

#include "presentation/codec/linux/ffmpeg.h"

#include <gtest/gtest.h>

namespace telvo::presentation::codec {
namespace {

// A codec double: refuses `refusals` inputs, holds `held` output units,
// and gives back one unit per receive while it holds any.
struct FakeCodec {
  int refusals = 0;
  int held = 0;
  bool refuse_forever = false;
  bool refill_on_receive = false;
  int sends = 0;
  int received = 0;

  common::Result<SendOutcome> send() {
    ++sends;
    if (refuse_forever || refusals > 0) {
      if (refusals > 0) --refusals;
      return SendOutcome::not_accepting;
    }
    return SendOutcome::accepted;
  }
  common::Result<ReceiveOutcome> receive() {
    if (held == 0) return ReceiveOutcome::needs_input;
    if (!refill_on_receive) --held;
    ++received;
    return ReceiveOutcome::got_output;
  }
  common::Result<void> feed_once() {
    return feed([this] { return send(); }, [this] { return receive(); });
  }
};

TEST(Feed, AcceptedInputIsDrainedOnce) {
  FakeCodec codec{.held = 3};
  ASSERT_TRUE(codec.feed_once());
  EXPECT_EQ(codec.sends, 1);
  EXPECT_EQ(codec.received, 3);
}

TEST(Feed, RefusedInputIsRetriedAfterADrainThatGaveOutput) {
  FakeCodec codec{.refusals = 1, .held = 5};
  ASSERT_TRUE(codec.feed_once());
  EXPECT_EQ(codec.sends, 2);
  EXPECT_EQ(codec.received, 5);
}

TEST(Feed, RefusalWithNothingToDrainFails) {
  FakeCodec codec{.refuse_forever = true};
  auto fed = codec.feed_once();
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message(), "Codec refused input");
  EXPECT_EQ(codec.sends, 1);
}

TEST(Feed, CodecThatKeepsRefusingWhileGivingOutputStopsWithAnError) {
  FakeCodec codec{.held = 1, .refuse_forever = true, .refill_on_receive = true};
  auto fed = codec.feed_once();
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message(), "Codec refused input");
  EXPECT_EQ(codec.sends, kMaxFeedRetries + 1);
}

TEST(Drain, StopsAfterTheIterationLimit) {
  FakeCodec codec{.held = 1, .refill_on_receive = true};
  auto drained = drain([&] { return codec.receive(); });
  ASSERT_TRUE(drained);
  EXPECT_EQ(*drained, kMaxDrainIterations);
}

TEST(Drain, ErrorsEndTheDrain) {
  int calls = 0;
  auto drained = drain([&]() -> common::Result<ReceiveOutcome> {
    if (++calls == 3) return common::fail("broken");
    return ReceiveOutcome::got_output;
  });
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().message(), "broken");
  EXPECT_EQ(calls, 3);
}

TEST(CodecStartup, AMissingCodecIsReportedAsSuch) {
  auto context = ffmpeg::allocate_context(nullptr, "H.264 encoder");
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message(), "This PC is missing the H.264 encoder");
  EXPECT_EQ(context.error().chain_text(),
            "This PC is missing the H.264 encoder: The media libraries (FFmpeg) do not include it");
}

}  // namespace
}  // namespace telvo::presentation::codec
