// The primitives under the presentation's sealing: X25519, HKDF-SHA256,
// ChaCha20-Poly1305 and the system random source, on OpenSSL 3. OpenSSL stays
// inside primitives.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace telvo::presentation::crypto {

using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kTagBytes = 16;

// Fills `out` from the system random source; false when it fails.
bool random_bytes(std::span<std::uint8_t> out);

struct X25519Pair {
  Key32 private_key{};
  Key32 public_key{};
};
std::optional<X25519Pair> x25519_generate();
// The shared secret; none when the peer key is unusable or the result is
// all zero (a small-order peer key).
std::optional<Key32> x25519_agree(const Key32& private_key, std::span<const std::uint8_t> peer_public);

// HKDF-SHA256 with an output of 32 bytes.
Key32 hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key_material,
                  std::span<const std::uint8_t> info);

// ChaCha20-Poly1305: the ciphertext followed by the 16-byte tag, or none
// when the cipher fails.
std::optional<std::vector<std::uint8_t>> aead_seal(const Key32& key, const Nonce12& nonce,
                                                   std::span<const std::uint8_t> aad,
                                                   std::span<const std::uint8_t> plaintext);
// `sealed` is the ciphertext followed by the tag; none when it is shorter
// than the tag or fails authentication.
std::optional<std::vector<std::uint8_t>> aead_open(const Key32& key, const Nonce12& nonce,
                                                   std::span<const std::uint8_t> aad,
                                                   std::span<const std::uint8_t> sealed);

// Overwrites secret bytes so that the compiler cannot drop the writes.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace telvo::presentation::crypto
