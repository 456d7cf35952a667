// The presentation's keys: the session key that seals every frame and chat
// text, the attendee's one-connection X25519 pair, the presenter's wrap for
// each attendee, and the key delivery that carries the session key to one
// attendee.
//
//   attendee:  auto keys = crypto::generate_key_pair();        // announce public_key_text(*keys)
//   presenter: auto wrap = crypto::prepare_attendee_wrap(entry.public_key);
//              auto delivery = crypto::wrap_session_key(*wrap, current);
//   attendee:  auto key = crypto::unwrap_session_key(*keys, delivery);
//
// Plain values; each is owned by one session task.
#pragma once

#include "common/error.h"
#include "presentation/crypto/primitives.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::presentation::crypto {

struct SessionKey {
  Key32 bytes{};
  std::uint32_t epoch = 0;
};

// The epoch that follows `epoch`: one more, and 1 after 4294967295, so that
// 0 never names a key.
std::uint32_t next_epoch(std::uint32_t epoch);
// 32 fresh random bytes under `epoch`; fails with "No secure random source".
common::Result<SessionKey> new_session_key(std::uint32_t epoch);

// The attendee's keys of one connection.
struct AttendeeKeys {
  Key32 public_key{};
  // Usable for one key agreement; empty once taken.
  std::optional<Key32> private_key;
  bool wrap_key_derived = false;
  Key32 wrap_key{};
};

// The base64 text of the attendee's public key, as it is announced.
std::string public_key_text(const AttendeeKeys& keys);

// The presenter's wrap for one attendee.
struct AttendeeWrap {
  // The presenter's ephemeral public key for this attendee, base64. It goes
  // with every delivery, so that an attendee whose first delivery was lost
  // can still derive its wrap key; one that has it ignores the value.
  std::string ephemeral;
  Key32 wrap_key{};
  // The attendee public key (base64, as the roster gave it) this wrap was
  // made for; a different key in the roster needs a new wrap.
  std::string attendee_key;
  // The epoch last delivered to this attendee; 0 = none.
  std::uint32_t delivered_epoch = 0;
};

struct KeyDelivery {
  std::string ephemeral;
  std::string sealed;
  std::uint32_t epoch = 0;
};

// Fails with "Key generation failed".
common::Result<AttendeeKeys> generate_key_pair();
// Fails with "Invalid attendee key" or "Key generation failed".
common::Result<AttendeeWrap> prepare_attendee_wrap(std::string_view attendee_public_key);
// Whether `wrap` was made for this attendee public key.
bool wrap_matches(const AttendeeWrap& wrap, std::string_view attendee_public_key);
// Keeps `wrap` fitting the key that the roster shows for its attendee: an
// attendee that rejoined with a new key pair gets a new wrap (delivered
// epoch 0) before anything is delivered to the new key. True when a new
// wrap was prepared. Only a different key that decodes replaces a wrap: an
// empty or unusable key keeps the wrap there is, and fails ("Invalid
// attendee key") only when there is none.
common::Result<bool> refresh_wrap(std::optional<AttendeeWrap>& wrap, std::string_view attendee_public_key);
// HKDF-SHA256: salt = ephemeral public key || attendee public key, input =
// the shared secret, info = the wrap label.
Key32 derive_wrap_key(const Key32& shared_secret, const Key32& ephemeral_public, const Key32& attendee_public);
// Seals the session key for one attendee; fails with "Cannot wrap key".
common::Result<KeyDelivery> wrap_session_key(const AttendeeWrap& wrap, const SessionKey& key);
// Opens a delivery. The first delivery that gets past the base64 step of
// "ephemeral" consumes the private key; the wrap key, once derived, is used
// for every later delivery of the connection.
common::Result<SessionKey> unwrap_session_key(AttendeeKeys& keys, const KeyDelivery& delivery);

// The nonce of a key delivery: 8 zero bytes, then the epoch big-endian.
Nonce12 delivery_nonce(std::uint32_t epoch);

}  // namespace telvo::presentation::crypto
