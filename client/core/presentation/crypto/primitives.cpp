/*
 * Wraps OpenSSL's EVP interface in functions that take spans and fixed arrays and return plain
 * values, so no OpenSSL type or error leaves them. The OpenSSL objects sit in owning pointers,
 * which lets each early return free them. Sealing and opening share init_cipher and the same order
 * of steps: associated data, then text, then the final step. The tag is read after that step when
 * sealing and set before it when opening. No state of their own is kept between calls.
 */
#include "presentation/crypto/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace telvo::presentation::crypto {
namespace {

// Stateless deleters for the owning pointers below. unique_ptr skips the deleter when it holds
// null, so a failed OpenSSL allocation needs no special cleanup.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL takes these lengths as int. With a 32-bit int 2147483647 still passes and 2147483648 is
// refused, where a bare cast would turn it negative.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

// Sets up `ctx` for ChaCha20-Poly1305 with `key` and `nonce`.
bool init_cipher(EVP_CIPHER_CTX* ctx, bool seal, const Key32& key, const Nonce12& nonce) {
  // This first call only selects the cipher and the direction. The key and nonce wait for the last
  // call, because the nonce length can be set only once the cipher is known and must be settled
  // before the nonce is read.
  if (EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, seal ? 1 : 0) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) return false;
  // A null cipher keeps the one selected above and adds the key and nonce to it.
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), seal ? 1 : 0) == 1;
}

}  // namespace

bool random_bytes(std::span<std::uint8_t> out) {
  if (!fits_int(out.size())) return false;
  // An empty span succeeds without a call to OpenSSL. RAND_bytes reports failure as 0 or -1, so
  // the result is compared with 1 and not used as a truth value.
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<X25519Pair> x25519_generate() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!key) return std::nullopt;
  X25519Pair pair;
  std::size_t priv_len = pair.private_key.size();
  std::size_t pub_len = pair.public_key.size();
  // The lengths go in as the room in each array and come back as the bytes written, hence the
  // second check against 32.
  if (EVP_PKEY_get_raw_private_key(key.get(), pair.private_key.data(), &priv_len) != 1 || priv_len != 32 ||
      EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &pub_len) != 1 || pub_len != 32) {
    // The private half may already be copied out when the public half fails, so it is erased
    // before the local pair goes out of use.
    wipe(pair.private_key);
    return std::nullopt;
  }
  return pair;
}

std::optional<Key32> x25519_agree(const Key32& private_key, std::span<const std::uint8_t> peer_public) {
  // The length is settled here, before any OpenSSL object is made: 31 or 33 bytes give no secret.
  if (peer_public.size() != 32) return std::nullopt;
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!own || !peer) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return std::nullopt;
  }
  Key32 secret{};
  std::size_t len = secret.size();
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size()) return std::nullopt;
  // An all-zero secret is the same whatever the private key was, so it is turned down here even if
  // the derive call itself reported success. Callers get the raw X25519 output, which is input for
  // a key derivation.
  if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return secret;
}

Key32 hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key_material,
                  std::span<const std::uint8_t> info) {
  // Starts at zero so that a failure in any setup step returns a defined value. Thirty-two bytes
  // is exactly one SHA-256 output, so the expand step needs a single round.
  Key32 out{};
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::size_t len = out.size();
  // HKDF over SHA-256 with inputs of a few dozen bytes cannot fail short of
  // memory exhaustion; the output then stays all zero, which opens nothing.
  if (ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key_material.data(), static_cast<int>(key_material.size())) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) == 1) {
    // A failed derive may have written part of the output, so it is cleared again.
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) out.fill(0);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> aead_seal(const Key32& key, const Nonce12& nonce,
                                                   std::span<const std::uint8_t> aad,
                                                   std::span<const std::uint8_t> plaintext) {
  if (!fits_int(plaintext.size()) || !fits_int(aad.size())) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !init_cipher(ctx.get(), true, key, nonce)) return std::nullopt;
  int len = 0;
  // A null output pointer tells OpenSSL that the bytes are associated data: they count towards the
  // tag but produce no output. They have to go in before the text.
  if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  // Text and tag share one buffer. A text of 7 bytes gives 23, with the tag starting at offset 7.
  std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
      return std::nullopt;
    }
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
  // The cipher is a stream cipher, so the ciphertext must be as long as the text. Any other total
  // would put the tag in the wrong place.
  if (static_cast<std::size_t>(written + tail) != plaintext.size()) return std::nullopt;
  // The tag exists only after the final step, so this call cannot move up.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), out.data() + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> aead_open(const Key32& key, const Nonce12& nonce,
                                                   std::span<const std::uint8_t> aad,
                                                   std::span<const std::uint8_t> sealed) {
  // Exactly 16 bytes is accepted, as the sealed form of an empty text; 15 is refused because no
  // whole tag fits.
  if (sealed.size() < kTagBytes || !fits_int(sealed.size()) || !fits_int(aad.size())) return std::nullopt;
  const std::size_t n = sealed.size() - kTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !init_cipher(ctx.get(), false, key, nonce)) return std::nullopt;
  int len = 0;
  if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(n);
  int written = 0;
  // This decrypts before the tag has been checked. The bytes in `out` must not leave the function
  // until the final step has passed.
  if (n > 0 && EVP_CipherUpdate(ctx.get(), out.data(), &written, sealed.data(), static_cast<int>(n)) != 1) {
    return std::nullopt;
  }
  // The control call takes a non-const pointer while `sealed` is read-only, so the tag goes
  // through a local copy.
  std::array<std::uint8_t, kTagBytes> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  // When opening, the final step compares the tag set above with the computed one. On a mismatch
  // the unauthenticated text is erased, not returned.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace telvo::presentation::crypto
