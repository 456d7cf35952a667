// Sealed chat texts: ChaCha20-Poly1305 under a key derived from the session
// key, a random nonce per text and the key's epoch as additional data. The
// sealed text is base64 of nonce (12) || ciphertext || tag (16).
//
// The seal binds the text to the session key and its epoch only: the "to"
// and "from" of a chat message travel beside it in the clear, and every
// holder of the session key can open every line. A private line is kept
// from other attendees by the service's routing.
#pragma once

#include "common/error.h"
#include "presentation/crypto/keys.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvo::presentation::crypto {

// The chat key of a session key: HKDF-SHA256 with the chat salt and info
// labels.
Key32 chat_key(const SessionKey& key);
// Fails with "No secure random source" or "Cannot seal message".
common::Result<std::string> seal_chat(const SessionKey& key, std::string_view text);
// Fails with "Invalid message", "Message failed authentication", or when the
// opened text is not UTF-8.
common::Result<std::string> open_chat(const SessionKey& key, std::string_view sealed);
// open_chat with the presenter's previous key; nothing without a key or on
// any failure.
std::optional<std::string> try_open_chat(const std::optional<SessionKey>& previous, std::string_view sealed);

}  // namespace telvo::presentation::crypto
