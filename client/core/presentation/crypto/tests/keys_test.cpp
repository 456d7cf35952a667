/*
 * Follows a session key from presenter to attendee. The attendee's public key text becomes an
 * AttendeeWrap, wrap_session_key seals a key with it, and unwrap_session_key opens the delivery.
 * That last call changes the attendee: the first good delivery uses up the private key and leaves
 * a wrap key, which opens all later ones. The tests therefore depend on the order of their unwrap
 * calls. The refresh_wrap tests cover when a presenter keeps a wrap and when a new one replaces
 * it.
 */
#include "presentation/crypto/base64.h"
#include "presentation/crypto/keys.h"

#include <gtest/gtest.h>

namespace telvo::presentation::crypto {
namespace {

SessionKey fixed_key(std::uint32_t epoch, std::uint8_t fill = 7) {
  SessionKey key;
  key.bytes.fill(fill);
  key.epoch = epoch;
  return key;
}

struct Pair {
  AttendeeKeys attendee;
  AttendeeWrap wrap;
};

// EXPECT_TRUE stands here because the ASSERT macros work only in functions that return void.
Pair make_pair() {
  auto attendee = generate_key_pair();
  EXPECT_TRUE(attendee);
  auto wrap = prepare_attendee_wrap(public_key_text(*attendee));
  EXPECT_TRUE(wrap) << wrap.error().chain_text();
  return {std::move(*attendee), std::move(*wrap)};
}

TEST(Keys, EpochsCountUpAndSkipZero) {
  EXPECT_EQ(next_epoch(1), 2u);
  EXPECT_EQ(next_epoch(0xFFFFFFFEu), 0xFFFFFFFFu);
  // The largest epoch is followed by 1, since 0 is what a wrap holds in delivered_epoch before any
  // delivery.
  EXPECT_EQ(next_epoch(0xFFFFFFFFu), 1u);
}

TEST(Keys, NewSessionKeysAreRandom) {
  auto a = new_session_key(1);
  auto b = new_session_key(1);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->bytes, b->bytes);
  EXPECT_EQ(a->epoch, 1u);
}

TEST(Keys, ADeliveryOpensToTheSessionKey) {
  auto [attendee, wrap] = make_pair();
  // 32 key bytes are 11 base64 groups, 44 characters.
  EXPECT_EQ(wrap.ephemeral.size(), 44u);
  EXPECT_EQ(wrap.delivered_epoch, 0u);
  auto delivery = wrap_session_key(wrap, fixed_key(3));
  ASSERT_TRUE(delivery);
  // The 32-byte key and its 16-byte tag make 48 bytes, or 64 characters without padding. No nonce
  // travels in the value, because both sides build it from the epoch.
  EXPECT_EQ(delivery->sealed.size(), 64u);
  EXPECT_EQ(delivery->epoch, 3u);
  auto key = unwrap_session_key(attendee, *delivery);
  ASSERT_TRUE(key) << key.error().chain_text();
  EXPECT_EQ(key->bytes, fixed_key(3).bytes);
  EXPECT_EQ(key->epoch, 3u);
  // The private key serves for one agreement only; from here on the attendee relies on its stored
  // wrap key.
  EXPECT_FALSE(attendee.private_key);
  EXPECT_TRUE(attendee.wrap_key_derived);
}

TEST(Keys, EveryDeliveryCarriesTheEphemeralKey) {
  auto [attendee, wrap] = make_pair();
  auto first = wrap_session_key(wrap, fixed_key(1));
  auto second = wrap_session_key(wrap, fixed_key(2));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->ephemeral, wrap.ephemeral);
  EXPECT_EQ(second->ephemeral, wrap.ephemeral);
  // An attendee whose first delivery was lost opens the second.
  auto key = unwrap_session_key(attendee, *second);
  ASSERT_TRUE(key) << key.error().chain_text();
  EXPECT_EQ(key->epoch, 2u);
}

TEST(Keys, AnEmptyEphemeralConsumesThePrivateKey) {
  auto [attendee, wrap] = make_pair();
  auto delivery = wrap_session_key(wrap, fixed_key(1));
  ASSERT_TRUE(delivery);
  KeyDelivery empty = *delivery;
  // Empty text is valid base64 for zero bytes, so decoding succeeds and the failure comes later,
  // when the private key is already spent. The correct delivery below then cannot be opened any
  // more.
  empty.ephemeral.clear();
  auto first = unwrap_session_key(attendee, empty);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "Invalid presenter key");
  auto later = unwrap_session_key(attendee, *delivery);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "Key exchange already used");
}

TEST(Keys, ABadBase64EphemeralKeepsThePrivateKey) {
  auto [attendee, wrap] = make_pair();
  auto delivery = wrap_session_key(wrap, fixed_key(1));
  ASSERT_TRUE(delivery);
  KeyDelivery bad = *delivery;
  bad.ephemeral = "not base64!";
  auto first = unwrap_session_key(attendee, bad);
  ASSERT_FALSE(first);
  // Here decoding itself fails, before the private key is touched. The attendee can still use the
  // next delivery, as the last line of the test shows.
  EXPECT_EQ(first.error().message(), "Missing presenter key");
  EXPECT_TRUE(first.error().has_causes());
  EXPECT_TRUE(attendee.private_key);
  EXPECT_TRUE(unwrap_session_key(attendee, *delivery));
}

TEST(Keys, AWrongEphemeralIsIgnoredOnceTheWrapKeyExists) {
  auto [attendee, wrap] = make_pair();
  auto first = wrap_session_key(wrap, fixed_key(1));
  ASSERT_TRUE(first && unwrap_session_key(attendee, *first));
  auto second = wrap_session_key(wrap, fixed_key(2, 9));
  ASSERT_TRUE(second);
  // This is well-formed base64 of the right length but another key. The delivery still opens,
  // because the ephemeral is no longer read once a wrap key exists.
  second->ephemeral = encode_base64(std::string(32, 'x'));
  auto key = unwrap_session_key(attendee, *second);
  ASSERT_TRUE(key) << key.error().chain_text();
  EXPECT_EQ(key->bytes, fixed_key(2, 9).bytes);
}

TEST(Keys, DeliveryFailuresAreNamed) {
  auto [attendee, wrap] = make_pair();
  auto good = wrap_session_key(wrap, fixed_key(4));
  ASSERT_TRUE(good);
  auto sealed = decode_base64(good->sealed);
  ASSERT_TRUE(sealed);
  auto flipped = *sealed;
  flipped[5] ^= 1;
  // The cases run against one attendee in turn. 15 bytes cannot hold a whole tag, which is
  // reported like a wrong tag and not as bad base64.
  struct Case {
    std::string sealed;
    std::uint32_t epoch;
    const char* error;
  } cases[] = {
      {"@@@@", 4, "Invalid key delivery"},
      {encode_base64(std::string(15, 'a')), 4, "Key delivery failed authentication"},
      {encode_base64(flipped), 4, "Key delivery failed authentication"},
      {good->sealed, 5, "Key delivery failed authentication"},  // the epoch is in the nonce
  };
  for (const auto& c : cases) {
    auto key = unwrap_session_key(attendee, KeyDelivery{good->ephemeral, c.sealed, c.epoch});
    ASSERT_FALSE(key) << c.sealed;
    EXPECT_EQ(key.error().message(), c.error) << c.sealed;
  }
  // Refused deliveries must not spoil the attendee: the good one still opens after all of them.
  EXPECT_TRUE(unwrap_session_key(attendee, *good));
}

TEST(Keys, ASealedValueOfAnotherLengthIsRefused) {
  // A wrap key that a test knows: the attendee's, after its first opening.
  auto [attendee, wrap] = make_pair();
  auto first = wrap_session_key(wrap, fixed_key(1));
  ASSERT_TRUE(first && unwrap_session_key(attendee, *first));
  const std::vector<std::uint8_t> short_key(31, 1);
  // Seals 31 bytes with the right wrap key, nonce and empty associated data, so authentication
  // passes and only the length check is left to refuse it.
  auto sealed = aead_seal(wrap.wrap_key, delivery_nonce(2), {}, short_key);
  ASSERT_TRUE(sealed);
  // The ephemeral may stay empty here, since the earlier opening has already derived the wrap key.
  auto key = unwrap_session_key(attendee, KeyDelivery{"", encode_base64(*sealed), 2});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "Invalid key length");
}

TEST(Keys, UnusableAttendeeKeysAreRefused) {
  // The 32 zero bytes have the right length, but agreeing with them gives an all-zero secret,
  // which x25519_agree refuses.
  const std::string refused[] = {encode_base64(std::string(31, 'k')), encode_base64(std::string(33, 'k')),
                                 encode_base64(std::string(32, '\0')), "not base64", ""};
  for (const auto& text : refused) {
    auto wrap = prepare_attendee_wrap(text);
    ASSERT_FALSE(wrap) << text;
    EXPECT_EQ(wrap.error().message(), "Invalid attendee key") << text;
  }
}

TEST(Keys, AWrapRemembersTheKeyItWasMadeFor) {
  auto attendee = generate_key_pair();
  auto other = generate_key_pair();
  ASSERT_TRUE(attendee && other);
  auto wrap = prepare_attendee_wrap(public_key_text(*attendee));
  ASSERT_TRUE(wrap);
  EXPECT_TRUE(wrap_matches(*wrap, public_key_text(*attendee)));
  EXPECT_FALSE(wrap_matches(*wrap, public_key_text(*other)));
}

TEST(Keys, ARejoinWithANewKeyPairGetsANewWrap) {
  auto first = generate_key_pair();
  ASSERT_TRUE(first);
  std::optional<AttendeeWrap> wrap;
  // The result holds true when a wrap was made and false when the existing one was kept; an error
  // is a third outcome.
  ASSERT_EQ(refresh_wrap(wrap, public_key_text(*first)), true);
  wrap->delivered_epoch = 3;
  const std::string ephemeral = wrap->ephemeral;
  ASSERT_EQ(refresh_wrap(wrap, public_key_text(*first)), false);
  EXPECT_EQ(wrap->delivered_epoch, 3u);
  EXPECT_EQ(wrap->ephemeral, ephemeral);

  // The same attendee id, a new connection and key pair.
  auto second = generate_key_pair();
  ASSERT_TRUE(second);
  ASSERT_EQ(refresh_wrap(wrap, public_key_text(*second)), true);
  // The new wrap starts again at 0, so the 3 recorded for the old key pair does not count as
  // delivered to the new one.
  EXPECT_EQ(wrap->delivered_epoch, 0u);
  auto delivery = wrap_session_key(*wrap, fixed_key(3));
  ASSERT_TRUE(delivery);
  auto key = unwrap_session_key(*second, *delivery);
  ASSERT_TRUE(key) << key.error().chain_text();
  EXPECT_EQ(key->epoch, 3u);

}

TEST(Keys, ARosterKeyThatIsEmptyOrUnusableKeepsTheWrap) {
  auto attendee = generate_key_pair();
  ASSERT_TRUE(attendee);
  const std::string key = public_key_text(*attendee);
  std::optional<AttendeeWrap> wrap;
  ASSERT_EQ(refresh_wrap(wrap, key), true);
  wrap->delivered_epoch = 1;
  const std::string ephemeral = wrap->ephemeral;
  // None of these texts may cost an attendee a working wrap: the attendee has spent its private
  // key after the first delivery and could not follow a new ephemeral.
  for (std::string_view unusable : {std::string_view(""), std::string_view("not a key"),
                                    std::string_view("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")}) {
    auto kept = refresh_wrap(wrap, unusable);
    // Two separate checks: the call must succeed, and the value inside must be false. Testing the
    // result alone would accept a replaced wrap.
    ASSERT_TRUE(kept) << unusable;
    EXPECT_FALSE(*kept) << unusable;
    ASSERT_TRUE(wrap) << unusable;
    EXPECT_EQ(wrap->ephemeral, ephemeral) << unusable;
    EXPECT_EQ(wrap->delivered_epoch, 1u) << unusable;
  }
  // The key back: the same wrap, so a later delivery still opens.
  ASSERT_EQ(refresh_wrap(wrap, key), false);
  auto first = wrap_session_key(*wrap, fixed_key(1));
  ASSERT_TRUE(first && unwrap_session_key(*attendee, *first));
  auto later = wrap_session_key(*wrap, fixed_key(2));
  ASSERT_TRUE(later);
  auto opened = unwrap_session_key(*attendee, *later);
  ASSERT_TRUE(opened) << opened.error().chain_text();
  EXPECT_EQ(opened->epoch, 2u);

  // Without a wrap an unusable key is refused.
  std::optional<AttendeeWrap> none;
  auto refused = refresh_wrap(none, "not a key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid attendee key");
  // A refused key must leave the optional empty, not half filled.
  EXPECT_FALSE(none.has_value());
}

TEST(Keys, BothSidesDeriveTheSameWrapKey) {
  auto [attendee, wrap] = make_pair();
  auto delivery = wrap_session_key(wrap, fixed_key(1));
  ASSERT_TRUE(delivery && unwrap_session_key(attendee, *delivery));
  // The two sides reach this value by different routes, the presenter from its ephemeral key and
  // the attendee from the delivery, and it never travels itself.
  EXPECT_EQ(attendee.wrap_key, wrap.wrap_key);
}

}  // namespace
}  // namespace telvo::presentation::crypto
