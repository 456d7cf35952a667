#include "client_cli/file_manager/actions.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace telvo::file_browser {
namespace {

// Visible ASCII and tab only.
bool plain_header_text(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool check_request(std::optional<std::string_view> authorization, std::optional<std::string_view> origin,
                   std::optional<std::string_view> host, const FileApiState& state) {
  if (!authorization || !plain_header_text(*authorization)) return false;
  if (!same_text(*authorization, "Bearer " + state.token)) return false;
  constexpr std::string_view scheme = "http://";
  const std::string_view listened = std::string_view(state.origin).substr(std::min(scheme.size(), state.origin.size()));
  if (!host || !plain_header_text(*host) || !same_text(*host, listened)) return false;
  if (!origin) return true;
  return plain_header_text(*origin) && same_text(*origin, state.origin);
}

}  // namespace telvo::file_browser
