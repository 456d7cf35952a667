/*
 * Checks the presentation's data helpers on values built in memory, with no window, session or
 * child program: the bounded chat list, the comparison of invitation lists, the JSON line of the
 * interface state, the device lists and the timestamp name. The tests share no state, so their
 * order does not matter. Device sources are replaced by lambdas, which lets one test play both
 * working and failing hardware.
 */
#include "client_cli/presentation/devices.h"
#include "client_cli/presentation/timestamp.h"
#include "client_cli/presentation/views.h"

#include <gtest/gtest.h>

namespace telvo::presentation {
namespace {

using nlohmann::json;

TEST(ChatList, KeepsTheNewest200AndSkipsWhatDoesNotDecode) {
  std::vector<ChatLine> chat;
  for (int i = 0; i < 201; ++i) {
    push_chat_line(chat, json{{"event", "chat"}, {"from", "a"}, {"text", std::to_string(i)}, {"at", i}});
  }
  // 201 pushes numbered 0 to 200 meet a limit of 200: the last one drops "0", so the front is "1".
  ASSERT_EQ(chat.size(), 200u);
  EXPECT_EQ(chat.front().text, "1");
  EXPECT_EQ(chat.back(), (ChatLine{"a", "", "", "200", 200}));
  const json refused[] = {json{{"text", "x"}, {"at", "5"}}, json{{"text", 5}}, json("text"), json(nullptr),
                          json::array({"a", "b", "c", "d", "e"}), json::array({1, 2, 3, 4, 5, 6})};
  for (const json& v : refused) {
    push_chat_line(chat, v);
    // The list is full, so its size would stay 200 even after a wrong append; only the unchanged
    // last entry shows that the value was skipped.
    EXPECT_EQ(chat.back().text, "200") << v.dump();
  }
  push_chat_line(chat, json::object());  // an empty object: every member has its default
  EXPECT_EQ(chat.back(), ChatLine{});
  // The array form gives the members by position, and a negative time is accepted.
  push_chat_line(chat, json::array({"f", "F", "all", "hello", -7}));
  EXPECT_EQ(chat.back(), (ChatLine{"f", "F", "all", "hello", -7}));
  EXPECT_EQ(chat.size(), 200u);
}

TEST(InvitationLists, SameOnlyInTheSameOrder) {
  const InvitationView a{"1", "c", "t", "p", "e"}, b{"2", "c", "t", "p", "e"};
  EXPECT_TRUE(same_entries({a, b}, {a, b}));
  EXPECT_FALSE(same_entries({a, b}, {b, a}));
  // The id stays "2", so this difference is found only when the other members are compared too.
  InvitationView changed = b;
  changed.presenter_email = "x";
  EXPECT_FALSE(same_entries({a, b}, {a, changed}));
}

TEST(UiStateLine, DevicesOnlyWhilePresenting) {
  library::SavedDevice d;
  d.device_id = connections::parse_device_id("123456789").value();
  d.display_name = "Office \"PC\"";
  const std::vector<library::SavedDevice> devices = {d, d};
  // Compared as text, which also fixes the order of the keys; the two devices passed in must not
  // show.
  EXPECT_EQ(ui_state_line(std::nullopt, std::nullopt, devices),
            R"({"command":"ui","state":{"presenting":null,"watching":null,"devices":[]}})");
  AttendeeView watching;
  watching.id = "9";
  const json w = json::parse(ui_state_line(std::nullopt, watching, devices));
  EXPECT_EQ(w["state"]["watching"]["id"], "9");
  EXPECT_TRUE(w["state"]["devices"].empty());
  PresenterView presenting;
  presenting.code = "ABC";
  const json p = json::parse(ui_state_line(presenting, std::nullopt, devices));
  EXPECT_EQ(p["command"], "ui");
  EXPECT_EQ(p["state"]["presenting"]["code"], "ABC");
  EXPECT_EQ(p["state"]["presenting"]["attendance"], json::parse(R"({"rows":[]})"));
  EXPECT_EQ(p["state"]["devices"],
            json::parse(R"([{"deviceId":"123456789","displayName":"Office \"PC\""},)"
                        R"({"deviceId":"123456789","displayName":"Office \"PC\""}])"));
}

TEST(DeviceLists, FromTheSourcesAndEmptyOnFailure) {
  int calls = 0;
  DeviceSources sources;
  sources.screens = [&] {
    ++calls;
    return std::vector<std::string>{"Screen 1, main (800 \u00d7 600)", "Screen 2 (640 \u00d7 480)"};
  };
  sources.microphones = [] { return std::optional<std::vector<MicrophoneChoice>>({{"m1", "Mic", true}}); };
  sources.output_name = [] { return std::optional<std::string>("Speakers"); };
  sources.cameras = [] { return std::vector<CameraChoice>{{"/dev/video0", "Cam"}}; };
  const PresentationDevices d = device_lists(sources);
  EXPECT_TRUE(d.available);
  ASSERT_EQ(d.screens.size(), 2u);
  // The index counts from 0 by position in the source's list, while the label's own number counts
  // from 1.
  EXPECT_EQ(d.screens[1], (ScreenChoice{1, "Screen 2 (640 \u00d7 480)"}));
  EXPECT_EQ(d.microphones, (std::vector<MicrophoneChoice>{{"m1", "Mic", true}}));
  EXPECT_EQ(d.system_output, "Speakers");
  EXPECT_EQ(d.cameras.size(), 1u);
  (void)device_lists(sources);
  EXPECT_EQ(calls, 2);  // listed afresh every time

  // An empty screen list and two nullopt results: the lists must turn them into empty values.
  sources.screens = [] { return std::vector<std::string>{}; };
  sources.microphones = [] { return std::optional<std::vector<MicrophoneChoice>>(); };
  sources.output_name = [] { return std::optional<std::string>(); };
  const PresentationDevices failed = device_lists(sources);
  EXPECT_FALSE(failed.available);
  EXPECT_TRUE(failed.microphones.empty());
  EXPECT_EQ(failed.system_output, "");
  // Sources left unset must not be called; the result is the default one.
  EXPECT_EQ(device_lists(DeviceSources{}), PresentationDevices{});
}

TEST(TimestampName, SixteenCharactersInUtc) {
  using namespace std::chrono;
  EXPECT_EQ(timestamp_name(sys_days{2024y / March / 1} + 8h + 5min + 9s), "20240301-080509Z");
  EXPECT_EQ(timestamp_name(sys_days{year{12000} / January / 1}), "unknown-time");
  // "unknown-time" has 12 characters, so 16 also shows that the current time was formatted.
  EXPECT_EQ(timestamp_name().size(), 16u);
}

}  // namespace
}  // namespace telvo::presentation
