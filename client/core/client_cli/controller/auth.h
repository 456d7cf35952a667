// What the Controller makes of the Host's authentication result: the
// effective permissions, the Host's capabilities, and the choice of the front
// end. Pure functions, no I/O.
#pragma once

#include "common/error.h"
#include "proto/session.pb.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvo::lib {

// The permissions the session acts on: what the Host granted, narrowed by
// what the Host supports and by the local transfer setting.
struct EffectivePermissions {
  bool view_only = false;
  bool allow_keyboard = false;
  bool allow_mouse = false;
  bool allow_clipboard = false;
  bool allow_file_transfer = false;
  friend bool operator==(const EffectivePermissions&, const EffectivePermissions&) = default;
};

// Everything of the AuthResult that later parts of the session read.
struct SessionGrant {
  std::string session_id;
  EffectivePermissions permissions;
  bool supports_hid_keyboard = false;
  bool supports_precise_scroll = false;
  bool supports_file_browser = false;
  bool supports_secure_attention = false;
  bool supports_windows_signin = false;
};

EffectivePermissions effective_permissions(const AuthResult& result, bool transfers_enabled);
SessionGrant session_grant(const AuthResult& result, bool transfers_enabled);

// Keys may be typed and the pointer used at all.
inline bool input_allowed(const EffectivePermissions& p) {
  return !p.view_only && (p.allow_keyboard || p.allow_mouse);
}

enum class FrontEnd { Console, Headless, Viewer };

// Console for a terminal-only Host that granted the keyboard without
// view-only; Headless or Viewer otherwise. Errors: a terminal-only Host
// without terminal support or with --headless, and one that did not grant
// keyboard access.
common::Result<FrontEnd> choose_front_end(const AuthResult& result, bool headless);


// The password travels inside the AuthResponse as it is, so it may leave the
// machine only inside TLS. Refuses a non-empty password over plain TCP to an
// address that is not loopback ("localhost", 127.0.0.0/8, ::1).
common::Result<void> check_password_transport(std::string_view address, bool has_tls,
                                              const std::optional<std::string>& password);

// True for "localhost", an IPv4 address in 127.0.0.0/8 and ::1 (bracketed
// or not), each followed by ":port".
bool is_loopback_address(std::string_view address);

}  // namespace telvo::lib
