/*
 * Checks the two steps from JSON choices to a present-record command line: the readers turn text
 * into a request, and record_arguments turns that request into an argument list or an error. The
 * first test covers the readers alone, including what they refuse. The second sends each case
 * through read_record_request and then record_arguments, so its notes must be readable even where
 * the arguments are refused.
 */
#include "client_cli/presentation/requests.h"

#include <gtest/gtest.h>

namespace telvo::presentation {
namespace {

using Args = std::vector<std::string>;

// Flattens a result into one string, so a case can give either a list or an error as plain text.
// Arguments a and b give "a|b"; an empty list gives an empty string.
std::string joined(const common::Result<Args>& args) {
  if (!args) return "error: " + args.error().message();
  std::string out;
  for (const auto& a : *args) out += (out.empty() ? "" : "|") + a;
  return out;
}

TEST(RecordRequests, ReadingRefusesDuplicatesAndWrongTypes) {
  EXPECT_EQ(read_record_request("{}").value(), RecordRequest{});
  // The unknown key "other" is skipped rather than refused.
  auto full = read_record_request(
      R"({"screen":2,"systemAudio":true,"microphone":"m","separateTracks":true,"fps":30,"camera":"c",)"
      R"("cameraCorner":"top-left","other":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (RecordRequest{2, true, "m", true, 30, "c", "top-left"}));
  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds, so it must be refused
  // rather than wrap to 0. The last input is valid JSON but not an object.
  for (const char* bad : {R"({"fps":"30"})", R"({"screen":-1})", R"({"fps":30,"fps":15})", R"({"systemAudio":1})",
                          R"({"fps":4294967296})", "[", "not json", R"("text")"}) {
    auto r = read_record_request(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "Invalid recording choices") << bad;
  }
  auto b = read_broadcast_request(R"({"title":"T","record":true,"inviteDeviceIds":["1"],"inviteEmails":[],"fps":15})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "T");
  EXPECT_TRUE(b->record);
  EXPECT_EQ(b->invite_device_ids, Args{"1"});
  EXPECT_EQ(b->choices.fps, 15u);
  // The bad fps is a recording choice, yet through this reader it must give the presentation
  // message.
  for (const char* bad : {R"({"title":5})", R"({"inviteEmails":[1]})", R"({"inviteDeviceIds":"1"})",
                          R"({"title":"a","title":"b"})", R"({"fps":-1})"}) {
    auto r = read_broadcast_request(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "Invalid presentation choices") << bad;
  }
}

TEST(RecordArguments, ChecksInOrderAndTheList) {
  const std::filesystem::path out = "/rec/presentation_x.mp4";
  const auto req = [](std::string notes) { return read_record_request(notes).value(); };
  struct Case {
    std::string notes;
    bool output;
    bool broadcast;
    std::string expected;
  };
  // A microphone name of 512 characters is the longest accepted here, and 513 is refused.
  const std::string m512(512, 'm'), m513(513, 'm');
  // Where two choices are bad, the first check wins: fps 20 with screen 16 reports the frame rate.
  // Screen 15 passes and 16 fails. A tab is accepted in a microphone name but not in a camera
  // name. Matching is by exact case: camera "off" adds no camera arguments, "OFF" is taken as a
  // name, and "TOP-LEFT" falls back to bottom-right.
  const Case cases[] = {
      {"{}", false, false, "error: Nothing to record"},
      {"{}", true, false, "error: Choose 15 or 30 frames per second"},
      {R"({"fps":30})", true, false, "present-record|--output|/rec/presentation_x.mp4|--screen|0|--fps|30|--mic|off|--no-system-audio"},
      {R"({"fps":15,"screen":15,"systemAudio":true,"separateTracks":true,"microphone":"mic 1"})", false, true,
       "present-record|--broadcast|--screen|15|--fps|15|--mic|mic 1|--separate-tracks"},
      {R"({"fps":15,"screen":16})", true, false, "error: Choose a screen"},
      {R"({"fps":20,"screen":16})", true, false, "error: Choose 15 or 30 frames per second"},
      {R"({"fps":15,"microphone":"a\tb","systemAudio":true})", true, false,
       "present-record|--output|/rec/presentation_x.mp4|--screen|0|--fps|15|--mic|a\tb"},
      {R"({"fps":15,"microphone":"a\nb"})", true, false, "error: Choose a microphone"},
      {R"({"fps":15,"microphone":"a\u0000b"})", true, false, "error: Choose a microphone"},
      {R"({"fps":15,"systemAudio":true,"microphone":")" + m512 + R"("})", false, true,
       "present-record|--broadcast|--screen|0|--fps|15|--mic|" + m512},
      {R"({"fps":15,"microphone":")" + m513 + R"("})", false, true, "error: Choose a microphone"},
      {R"({"fps":15,"systemAudio":true,"camera":"off"})", false, true, "present-record|--broadcast|--screen|0|--fps|15|--mic|off"},
      {R"({"fps":15,"systemAudio":true,"camera":"OFF"})", false, true,
       "present-record|--broadcast|--screen|0|--fps|15|--mic|off|--camera|OFF|--camera-corner|bottom-right"},
      {R"({"fps":15,"systemAudio":true,"camera":"c","cameraCorner":"top-left"})", false, true,
       "present-record|--broadcast|--screen|0|--fps|15|--mic|off|--camera|c|--camera-corner|top-left"},
      {R"({"fps":15,"systemAudio":true,"camera":"c","cameraCorner":"TOP-LEFT"})", false, true,
       "present-record|--broadcast|--screen|0|--fps|15|--mic|off|--camera|c|--camera-corner|bottom-right"},
      {R"({"fps":15,"camera":"a\tb"})", false, true, "error: Choose a camera"},
      {R"({"fps":15,"camera":"a\u0085b"})", false, true, "error: Choose a camera"},
      {R"({"fps":15,"camera":")" + m513 + R"("})", false, true, "error: Choose a camera"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(record_arguments(req(c.notes), c.output ? std::optional(out) : std::nullopt, c.broadcast)),
              c.expected)
        << c.notes;
  }
}

}  // namespace
}  // namespace telvo::presentation
