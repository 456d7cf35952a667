#include "client_cli/controller/auth.h"

#include "common/utf8.h"
#include "terminal/client.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace telvo::lib {

EffectivePermissions effective_permissions(const AuthResult& result, bool transfers_enabled) {
  if (!result.has_granted_permissions()) return {};
  const SessionPermissions& g = result.granted_permissions();
  return EffectivePermissions{
      .view_only = g.view_only(),
      .allow_keyboard = g.allow_keyboard() && result.supports_hid_keyboard(),
      .allow_mouse = g.allow_mouse(),
      .allow_clipboard = g.allow_clipboard() && result.supports_text_clipboard(),
      .allow_file_transfer =
          g.allow_file_transfer() && result.supports_file_transfer() && transfers_enabled,
  };
}

SessionGrant session_grant(const AuthResult& result, bool transfers_enabled) {
  return SessionGrant{
      .session_id = result.session_id(),
      .permissions = effective_permissions(result, transfers_enabled),
      .supports_hid_keyboard = result.supports_hid_keyboard(),
      .supports_precise_scroll = result.supports_precise_scroll(),
      .supports_file_browser = result.supports_file_browser(),
      .supports_secure_attention = result.supports_secure_attention(),
      .supports_windows_signin = result.supports_windows_signin(),
  };
}

common::Result<FrontEnd> choose_front_end(const AuthResult& result, bool headless) {
  if (!result.terminal_only()) return headless ? FrontEnd::Headless : FrontEnd::Viewer;
  if (auto handed = terminal::client::check_hand_over(result, headless); !handed) {
    return std::unexpected(handed.error());
  }
  return FrontEnd::Console;
}

namespace {

// The host part of "host:port" or "[v6]:port"; the whole text when there is
// no port.
std::string_view host_part(std::string_view address) {
  if (address.starts_with('[')) {
    auto end = address.find(']');
    return end == std::string_view::npos ? address : address.substr(1, end - 1);
  }
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return address;
  // More than one colon without brackets: a bare IPv6 address.
  if (address.find(':') != colon) return address;
  return address.substr(0, colon);
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  const std::string host(host_part(address));
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr));
  }
  return false;
}

common::Result<void> check_password_transport(std::string_view address, bool has_tls,
                                              const std::optional<std::string>& password) {
  if (has_tls || !password || password->empty() || is_loopback_address(address)) return {};
  return common::fail("Refusing to send the Host password unencrypted to " + std::string(address) +
                      "; pass the Host's certificate with --trust-cert to connect over TLS");
}

}  // namespace telvo::lib
