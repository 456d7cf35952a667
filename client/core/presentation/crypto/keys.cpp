/*
 * Creates session keys and carries them from the presenter to each attendee. The attendee
 * generates a pair and announces its public half; the presenter agrees a secret with it through a
 * fresh ephemeral pair, and both sides derive the same wrap key from that secret. Session keys
 * then travel sealed under the wrap key, one delivery per epoch, without another key agreement.
 * Private keys and shared secrets are wiped as soon as their one use is over, so the order of
 * steps matters.
 */
#include "presentation/crypto/keys.h"

#include "presentation/crypto/base64.h"
#include "presentation/crypto/labels.h"

#include <algorithm>
#include <array>

namespace telvo::presentation::crypto {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::uint32_t next_epoch(std::uint32_t epoch) { return epoch == 0xFFFFFFFFu ? 1 : epoch + 1; }

common::Result<SessionKey> new_session_key(std::uint32_t epoch) {
  SessionKey key;
  key.epoch = epoch;
  if (!random_bytes(key.bytes)) return common::fail("No secure random source");
  return key;
}

std::string public_key_text(const AttendeeKeys& keys) { return encode_base64(keys.public_key); }

// Depends on the epoch alone, so under one wrap key an epoch must stand for a single session key;
// a second key under the same epoch would repeat the nonce. Epoch 258 gives the last four bytes 00
// 00 01 02.
Nonce12 delivery_nonce(std::uint32_t epoch) {
  Nonce12 nonce{};
  nonce[8] = static_cast<std::uint8_t>(epoch >> 24);
  nonce[9] = static_cast<std::uint8_t>(epoch >> 16);
  nonce[10] = static_cast<std::uint8_t>(epoch >> 8);
  nonce[11] = static_cast<std::uint8_t>(epoch);
  return nonce;
}

common::Result<AttendeeKeys> generate_key_pair() {
  auto pair = x25519_generate();
  if (!pair) return common::fail("Key generation failed");
  AttendeeKeys keys;
  keys.public_key = pair->public_key;
  keys.private_key = pair->private_key;
  // The generated pair holds a second copy of the private key; the one in `keys` is the copy that
  // stays.
  wipe(pair->private_key);
  return keys;
}

Key32 derive_wrap_key(const Key32& shared_secret, const Key32& ephemeral_public, const Key32& attendee_public) {
  // The order is fixed, ephemeral key first. Presenter and attendee must pass the two public keys
  // in the same roles, or their wrap keys differ and no delivery opens.
  std::array<std::uint8_t, 64> salt{};
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), salt.begin());
  std::copy(attendee_public.begin(), attendee_public.end(), salt.begin() + 32);
  return hkdf_sha256(salt, shared_secret, bytes_of(kWrapInfo));
}

common::Result<AttendeeWrap> prepare_attendee_wrap(std::string_view attendee_public_key) {
  auto decoded = decode_base64(attendee_public_key);
  if (!decoded) return common::fail("Invalid attendee key", decoded.error());
  // Checked before the copy below, which writes into a fixed array of 32 bytes.
  if (decoded->size() != 32) return common::fail("Invalid attendee key");
  Key32 attendee{};
  std::copy(decoded->begin(), decoded->end(), attendee.begin());
  auto ephemeral = x25519_generate();
  if (!ephemeral) return common::fail("Key generation failed");
  auto secret = x25519_agree(ephemeral->private_key, attendee);
  // The ephemeral private key serves this one agreement, and is wiped before the result is tested
  // so that the failure return clears it too.
  wipe(ephemeral->private_key);
  if (!secret) return common::fail("Invalid attendee key");
  AttendeeWrap wrap;
  wrap.wrap_key = derive_wrap_key(*secret, ephemeral->public_key, attendee);
  wipe(*secret);
  wrap.ephemeral = encode_base64(ephemeral->public_key);
  // Kept as text for wrap_matches. Since only canonical base64 decodes, a 32-byte key has one
  // accepted text, and comparing texts is enough to compare keys.
  wrap.attendee_key = std::string(attendee_public_key);
  return wrap;
}

bool wrap_matches(const AttendeeWrap& wrap, std::string_view attendee_public_key) {
  return wrap.attendee_key == attendee_public_key;
}

common::Result<bool> refresh_wrap(std::optional<AttendeeWrap>& wrap, std::string_view attendee_public_key) {
  if (wrap && wrap_matches(*wrap, attendee_public_key)) return false;
  auto fresh = prepare_attendee_wrap(attendee_public_key);
  if (!fresh) {
    // A roster without a usable key says nothing about the attendee's key
    // pair: the wrap it has stays, or the attendee could never open a later
    // delivery (it ignores a new ephemeral key once it has its wrap key).
    if (wrap) return false;
    return std::unexpected(fresh.error());
  }
  wrap = std::move(*fresh);
  return true;
}

common::Result<KeyDelivery> wrap_session_key(const AttendeeWrap& wrap, const SessionKey& key) {
  // No additional data is needed to bind the epoch: it forms the nonce, so a delivery whose epoch
  // was changed fails to open.
  auto sealed = aead_seal(wrap.wrap_key, delivery_nonce(key.epoch), {}, key.bytes);
  if (!sealed) return common::fail("Cannot wrap key");
  return KeyDelivery{wrap.ephemeral, encode_base64(*sealed), key.epoch};
}

common::Result<SessionKey> unwrap_session_key(AttendeeKeys& keys, const KeyDelivery& delivery) {
  if (!keys.wrap_key_derived) {
    auto presenter = decode_base64(delivery.ephemeral);
    if (!presenter) return common::fail("Missing presenter key", presenter.error());
    if (!keys.private_key) return common::fail("Key exchange already used");
    // The key is taken out and the optional emptied before the agreement, so a failed agreement
    // uses it up as well. Later deliveries then end in "Key exchange already used".
    Key32 private_key = *keys.private_key;
    wipe(*keys.private_key);
    keys.private_key.reset();
    // A wrong length skips the agreement and joins its failure path, after the private key has
    // been wiped.
    auto secret = presenter->size() == 32 ? x25519_agree(private_key, *presenter) : std::nullopt;
    wipe(private_key);
    if (!secret) return common::fail("Invalid presenter key");
    Key32 presenter_key{};
    std::copy(presenter->begin(), presenter->end(), presenter_key.begin());
    keys.wrap_key = derive_wrap_key(*secret, presenter_key, keys.public_key);
    wipe(*secret);
    // Set only once the wrap key is in place. If the steps below fail, the wrap key stays, and a
    // later delivery can be opened without the private key.
    keys.wrap_key_derived = true;
  }
  auto sealed = decode_base64(delivery.sealed);
  if (!sealed) return common::fail("Invalid key delivery", sealed.error());
  auto opened = aead_open(keys.wrap_key, delivery_nonce(delivery.epoch), {}, *sealed);
  if (!opened) return common::fail("Key delivery failed authentication");
  // The tag has already matched here, so the bytes came from a holder of the wrap key; the length
  // is still checked because the copy below fills a fixed array.
  if (opened->size() != 32) {
    wipe(*opened);
    return common::fail("Invalid key length");
  }
  SessionKey key;
  key.epoch = delivery.epoch;
  std::copy(opened->begin(), opened->end(), key.bytes.begin());
  wipe(*opened);
  return key;
}

}  // namespace telvo::presentation::crypto
