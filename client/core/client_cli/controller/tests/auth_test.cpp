#include "client_cli/controller/auth.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace telvo::lib {
namespace {

struct Granted {
  bool view_only, keyboard, mouse, clipboard, files;
};
struct Supports {
  bool hid, clipboard, files;
};

AuthResult make_result(std::optional<Granted> granted, Supports supports) {
  AuthResult r;
  r.set_authenticated(true);
  if (granted) {
    auto* p = r.mutable_granted_permissions();
    p->set_view_only(granted->view_only);
    p->set_allow_keyboard(granted->keyboard);
    p->set_allow_mouse(granted->mouse);
    p->set_allow_clipboard(granted->clipboard);
    p->set_allow_file_transfer(granted->files);
  }
  r.set_supports_hid_keyboard(supports.hid);
  r.set_supports_text_clipboard(supports.clipboard);
  r.set_supports_file_transfer(supports.files);
  return r;
}

struct PermissionCase {
  const char* name;
  std::optional<Granted> granted;
  Supports supports;
  bool transfers_enabled;
  EffectivePermissions expected;
};

class EffectivePermissionsTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(EffectivePermissionsTest, CombinesGrantSupportAndLocalSetting) {
  const auto& c = GetParam();
  EXPECT_EQ(effective_permissions(make_result(c.granted, c.supports), c.transfers_enabled), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EffectivePermissionsTest,
    ::testing::Values(
        PermissionCase{"absent_grant_gives_nothing", std::nullopt, {true, true, true}, true, {}},
        PermissionCase{"everything", Granted{false, true, true, true, true}, {true, true, true}, true,
                       {false, true, true, true, true}},
        PermissionCase{"keyboard_needs_hid_support", Granted{false, true, true, true, true},
                       {false, true, true}, true, {false, false, true, true, true}},
        PermissionCase{"clipboard_needs_text_support", Granted{false, true, true, true, true},
                       {true, false, true}, true, {false, true, true, false, true}},
        PermissionCase{"files_need_support", Granted{false, true, true, true, true}, {true, true, false}, true,
                       {false, true, true, true, false}},
        PermissionCase{"files_off_locally_whatever_the_host_grants", Granted{false, true, true, true, true},
                       {true, true, true}, false, {false, true, true, true, false}},
        PermissionCase{"view_only_is_passed_through", Granted{true, false, true, false, false},
                       {true, true, true}, true, {true, false, true, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputAllowedTest, NeedsKeyboardOrMouseWithoutViewOnly) {
  EXPECT_TRUE(input_allowed({false, true, false, false, false}));
  EXPECT_TRUE(input_allowed({false, false, true, false, false}));
  EXPECT_FALSE(input_allowed({false, false, false, true, true}));
  EXPECT_FALSE(input_allowed({true, true, true, false, false}));
}

struct FrontEndCase {
  const char* name;
  bool terminal_only;
  bool supports_terminal;
  std::optional<Granted> granted;
  bool headless;
  std::optional<FrontEnd> expected;  // nullopt: the error below
  const char* error;
};

class FrontEndTest : public ::testing::TestWithParam<FrontEndCase> {};

TEST_P(FrontEndTest, ChoosesOrRefuses) {
  const auto& c = GetParam();
  AuthResult r = make_result(c.granted, {false, false, false});
  r.set_terminal_only(c.terminal_only);
  r.set_supports_terminal(c.supports_terminal);
  auto chosen = choose_front_end(r, c.headless);
  if (c.expected) {
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
    EXPECT_EQ(*chosen, *c.expected);
  } else {
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().message(), c.error);
  }
}

constexpr const char* kNoScreen = "This device is a terminal host and has no screen to view";
constexpr const char* kNoKeyboard = "The terminal host did not grant keyboard access";

INSTANTIATE_TEST_SUITE_P(
    Table, FrontEndTest,
    ::testing::Values(
        FrontEndCase{"screen_host_viewer", false, false, Granted{false, true, true, true, true}, false,
                     FrontEnd::Viewer, ""},
        FrontEndCase{"screen_host_headless", false, true, std::nullopt, true, FrontEnd::Headless, ""},
        FrontEndCase{"terminal_without_support", true, false, Granted{false, true, true, true, true}, false,
                     std::nullopt, kNoScreen},
        FrontEndCase{"terminal_headless_even_with_support", true, true, Granted{false, true, true, true, true},
                     true, std::nullopt, kNoScreen},
        // The granted keyboard counts even though the Host has no HID support.
        FrontEndCase{"terminal_console", true, true, Granted{false, true, false, false, false}, false,
                     FrontEnd::Console, ""},
        FrontEndCase{"terminal_view_only", true, true, Granted{true, true, true, true, true}, false,
                     std::nullopt, kNoKeyboard},
        FrontEndCase{"terminal_without_keyboard", true, true, Granted{false, false, true, true, true}, false,
                     std::nullopt, kNoKeyboard},
        FrontEndCase{"terminal_without_grant", true, true, std::nullopt, false, std::nullopt, kNoKeyboard}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordTransportTest, PlainTcpCarriesAPasswordOnlyToLoopback) {
  const std::optional<std::string> pw = "secret";
  struct Case {
    const char* address;
    bool tls;
    std::optional<std::string> password;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:9000", false, pw, true},     {"127.8.9.10:1", false, pw, true},
      {"localhost:9000", false, pw, true},     {"[::1]:9000", false, pw, true},
      {"10.0.0.5:9000", false, pw, false},     {"example.org:9000", false, pw, false},
      {"[2001:db8::1]:9000", false, pw, false}, {"128.0.0.1:9000", false, pw, false},
      {"10.0.0.5:9000", true, pw, true},       {"10.0.0.5:9000", false, std::nullopt, true},
      {"10.0.0.5:9000", false, std::string(), true},
  };
  for (const auto& c : cases) {
    auto r = check_password_transport(c.address, c.tls, c.password);
    EXPECT_EQ(r.has_value(), c.allowed) << c.address;
    if (!r) {
      EXPECT_NE(r.error().message().find("--trust-cert"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace telvo::lib
