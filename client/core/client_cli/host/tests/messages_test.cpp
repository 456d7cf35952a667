#include "client_cli/host/messages.h"

#include <gtest/gtest.h>

#include <set>

namespace telvo::lib {
namespace {

struct PermissionCase {
  const char* name;
  HostPolicy policy;
  bool transfers_enabled;
  // view_only, keyboard, mouse, clipboard, files
  bool expected[5];
};

class GrantedPermissions : public testing::TestWithParam<PermissionCase> {};

TEST_P(GrantedPermissions, FollowThePolicy) {
  const auto& c = GetParam();
  auto p = granted_permissions(c.policy, c.transfers_enabled);
  EXPECT_EQ(p.view_only(), c.expected[0]);
  EXPECT_EQ(p.allow_keyboard(), c.expected[1]);
  EXPECT_EQ(p.allow_mouse(), c.expected[2]);
  EXPECT_EQ(p.allow_clipboard(), c.expected[3]);
  EXPECT_EQ(p.allow_file_transfer(), c.expected[4]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrantedPermissions,
    testing::Values(
        PermissionCase{"full", {}, true, {false, true, true, true, true}},
        PermissionCase{"view_only", {true, false, false, false, false}, true,
                       {true, false, false, false, false}},
        PermissionCase{"no_keyboard", {false, true, false, false, false}, true,
                       {false, false, true, true, true}},
        PermissionCase{"no_mouse", {false, false, true, false, false}, true,
                       {false, true, false, true, true}},
        PermissionCase{"no_clipboard", {false, false, false, true, false}, true,
                       {false, true, true, false, true}},
        PermissionCase{"no_files", {false, false, false, false, true}, true,
                       {false, true, true, true, false}},
        PermissionCase{"transfers_off", {}, false, {false, true, true, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostServiceEnabled, NeedsRealDesktopPasswordTlsAndFullControl) {
  auto full = granted_permissions({}, true);
  EXPECT_TRUE(host_service_enabled(false, true, true, full));
  EXPECT_FALSE(host_service_enabled(true, true, true, full));    // synthetic
  EXPECT_FALSE(host_service_enabled(false, false, true, full));  // no password
  EXPECT_FALSE(host_service_enabled(false, true, false, full));  // plain TCP
  EXPECT_FALSE(host_service_enabled(false, true, true, granted_permissions({.disable_mouse = true}, true)));
  EXPECT_FALSE(host_service_enabled(false, true, true, granted_permissions({.view_only = true}, true)));
  EXPECT_TRUE(host_service_enabled(false, true, true, granted_permissions({.disable_clipboard = true}, true)));
}

TEST(SessionId, HasPrefixAndDecimalNumber) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = new_session_id();
    ASSERT_EQ(id.rfind("sess-", 0), 0u) << id;
    auto digits = id.substr(5);
    ASSERT_FALSE(digits.empty());
    ASSERT_TRUE(digits == "0" || digits[0] != '0') << id;
    auto value = std::stoull(digits);
    EXPECT_LE(value, 0xFFFFFFFFull);
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 40u);
}

TEST(HandshakeMessages, ChallengeCarriesFixedValues) {
  auto m = auth_challenge_message();
  EXPECT_EQ(m.type(), 1);
  EXPECT_EQ(m.sequence(), 1u);
  EXPECT_EQ(m.timestamp(), 0u);
  ASSERT_TRUE(m.has_auth_challenge());
  EXPECT_EQ(m.auth_challenge().salt().size(), 4u);
  EXPECT_EQ(m.auth_challenge().nonce().size(), 4u);
  EXPECT_NE(m.auth_challenge().salt(), m.auth_challenge().nonce());
  EXPECT_EQ(m.auth_challenge().argon2_iterations(), 3);
  EXPECT_EQ(m.auth_challenge().argon2_memory(), 65536);
  EXPECT_EQ(auth_challenge_message().SerializeAsString(), m.SerializeAsString());
}

TEST(HandshakeMessages, RefusalHasNoCapabilities) {
  for (std::uint64_t seq : {1u, 2u}) {
    auto m = auth_refusal_message(seq, "Invalid password");
    EXPECT_EQ(m.type(), 3);
    EXPECT_EQ(m.sequence(), seq);
    ASSERT_TRUE(m.has_auth_result());
    const auto& r = m.auth_result();
    EXPECT_FALSE(r.authenticated());
    EXPECT_EQ(r.session_id(), "");
    EXPECT_EQ(r.error_message(), "Invalid password");
    EXPECT_FALSE(r.has_granted_permissions());
    EXPECT_FALSE(r.supports_hid_keyboard() || r.supports_text_clipboard() ||
                 r.supports_file_transfer() || r.supports_precise_scroll() ||
                 r.supports_file_browser() || r.supports_secure_attention() ||
                 r.supports_windows_signin() || r.supports_terminal() || r.terminal_only());
  }
}

TEST(HandshakeMessages, AcceptanceCarriesPermissionsAndFlags) {
  auto granted = granted_permissions({.disable_clipboard = true}, true);
  auto m = auth_acceptance_message("sess-42", granted, true, false);
  EXPECT_EQ(m.type(), 3);
  EXPECT_EQ(m.sequence(), 2u);
  const auto& r = m.auth_result();
  EXPECT_TRUE(r.authenticated());
  EXPECT_EQ(r.session_id(), "sess-42");
  EXPECT_EQ(r.error_message(), "");
  ASSERT_TRUE(r.has_granted_permissions());
  EXPECT_EQ(r.granted_permissions().SerializeAsString(), granted.SerializeAsString());
  EXPECT_TRUE(r.supports_hid_keyboard() && r.supports_text_clipboard() &&
              r.supports_file_transfer() && r.supports_precise_scroll() &&
              r.supports_file_browser());
  EXPECT_TRUE(r.supports_secure_attention());
  EXPECT_FALSE(r.supports_windows_signin());
  EXPECT_FALSE(r.supports_terminal());
  EXPECT_FALSE(r.terminal_only());
}

TEST(StatusReply, IsControlMessageWithSequenceZero) {
  auto m = status_reply_message(15, "text", true);
  EXPECT_EQ(m.type(), 7);
  EXPECT_EQ(m.sequence(), 0u);
  EXPECT_EQ(m.timestamp(), 0u);
  const auto& c = m.control_message();
  EXPECT_EQ(c.command(), 15);
  EXPECT_EQ(c.message(), "text");
  EXPECT_TRUE(c.succeeded());
  EXPECT_EQ(c.target_width(), 0u);
  EXPECT_EQ(c.target_height(), 0u);
  EXPECT_EQ(c.target_fps(), 0u);
}

TEST(VideoEnvelope, TakesFrameIdAndCaptureTime) {
  VideoPacket packet;
  packet.set_frame_id(7);
  packet.set_capture_timestamp(1234);
  packet.set_data("abc");
  SessionMessage out;
  wrap_video_packet(std::move(packet), out);
  EXPECT_EQ(out.type(), 8);
  EXPECT_EQ(out.sequence(), 7u);
  EXPECT_EQ(out.timestamp(), 1234u);
  EXPECT_EQ(out.video_packet().data(), "abc");
}

TEST(EffectiveCommand, OutOfTableIsPing) {
  EXPECT_EQ(effective_command(0), 0);
  EXPECT_EQ(effective_command(7), 7);
  EXPECT_EQ(effective_command(17), 17);
  EXPECT_EQ(effective_command(18), 0);
  EXPECT_EQ(effective_command(99), 0);
  EXPECT_EQ(effective_command(-1), 0);
}

}  // namespace
}  // namespace telvo::lib
