/*
 * Seals a chat text into one base64 string and opens it again. Both directions derive the chat key
 * afresh from the session key, use it for a single cipher call and wipe it, so nothing is kept
 * between calls. Opening undoes the sealing steps in reverse and hands out text only after the tag
 * and then the UTF-8 encoding have been checked.
 */
#include "presentation/crypto/chat.h"

#include "common/utf8.h"
#include "presentation/crypto/base64.h"
#include "presentation/crypto/labels.h"

#include <algorithm>
#include <array>

namespace telvo::presentation::crypto {
namespace {

constexpr std::size_t kNonceBytes = 12;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Big-endian, whatever the machine's own order: sealing and opening must pass the same four bytes
// or authentication fails.
std::array<std::uint8_t, 4> epoch_bytes(std::uint32_t epoch) {
  return {static_cast<std::uint8_t>(epoch >> 24), static_cast<std::uint8_t>(epoch >> 16),
          static_cast<std::uint8_t>(epoch >> 8), static_cast<std::uint8_t>(epoch)};
}

}  // namespace

Key32 chat_key(const SessionKey& key) { return hkdf_sha256(bytes_of(kChatSalt), key.bytes, bytes_of(kChatInfo)); }

common::Result<std::string> seal_chat(const SessionKey& key, std::string_view text) {
  Nonce12 nonce{};
  if (!random_bytes(nonce)) return common::fail("No secure random source");
  Key32 chat = chat_key(key);
  auto sealed = aead_seal(chat, nonce, epoch_bytes(key.epoch), bytes_of(text));
  // Wiped before the result is tested, so that the failure return clears the derived key as well.
  wipe(chat);
  if (!sealed) return common::fail("Cannot seal message");
  std::vector<std::uint8_t> out;
  out.reserve(nonce.size() + sealed->size());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return encode_base64(out);
}

common::Result<std::string> open_chat(const SessionKey& key, std::string_view sealed) {
  auto bytes = decode_base64(sealed);
  if (!bytes) return common::fail("Invalid message", bytes.error());
  // An empty text still seals to 12 + 16 = 28 bytes. The nonce copy and the subspan below rely on
  // at least that much being there.
  if (bytes->size() < kNonceBytes + kTagBytes) return common::fail("Invalid message");
  Nonce12 nonce{};
  std::copy_n(bytes->begin(), kNonceBytes, nonce.begin());
  Key32 chat = chat_key(key);
  auto opened = aead_open(chat, nonce, epoch_bytes(key.epoch), std::span(*bytes).subspan(kNonceBytes));
  wipe(chat);
  if (!opened) return common::fail("Message failed authentication");
  std::string text(opened->begin(), opened->end());
  if (!common::is_valid_utf8(text)) return common::fail("Chat text is not valid UTF-8");
  return text;
}

std::optional<std::string> try_open_chat(const std::optional<SessionKey>& previous, std::string_view sealed) {
  if (!previous) return std::nullopt;
  auto text = open_chat(*previous, sealed);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace telvo::presentation::crypto
