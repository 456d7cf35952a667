/*
 * Checks seal_chat and open_chat as a round trip through base64 text, then the errors of values
 * that must not open. A sealed text is tied to both the key bytes and the epoch of its SessionKey.
 * try_open_chat adds the case of having no key at all.
 */
#include "presentation/crypto/base64.h"
#include "presentation/crypto/chat.h"

#include <gtest/gtest.h>

namespace telvo::presentation::crypto {
namespace {

SessionKey key_of(std::uint32_t epoch, std::uint8_t fill = 3) {
  SessionKey key;
  key.bytes.fill(fill);
  key.epoch = epoch;
  return key;
}

TEST(Chat, ASealedTextOpensWithItsKey) {
  auto sealed = seal_chat(key_of(2), "Grüße, all");
  ASSERT_TRUE(sealed);
  auto text = open_chat(key_of(2), *sealed);
  ASSERT_TRUE(text) << text.error().chain_text();
  EXPECT_EQ(*text, "Grüße, all");
  // A fresh nonce for every text.
  EXPECT_NE(*seal_chat(key_of(2), "Grüße, all"), *sealed);
}

TEST(Chat, AnEmptyTextIsTheSmallestSealedValue) {
  auto sealed = seal_chat(key_of(1), "");
  ASSERT_TRUE(sealed);
  // With no text, 12 nonce bytes and 16 tag bytes remain, 28 in all. Base64 writes them as 10
  // groups of 4 characters, the last one padded.
  EXPECT_EQ(sealed->size(), 40u);
  EXPECT_EQ(decode_base64(*sealed)->size(), 28u);
  EXPECT_EQ(*open_chat(key_of(1), *sealed), "");
}

TEST(Chat, FailuresAreNamed) {
  auto sealed = seal_chat(key_of(1), "hello");
  ASSERT_TRUE(sealed);
  auto bytes = *decode_base64(*sealed);
  auto flipped = bytes;
  // One changed bit leaves the length at 33 bytes, so the value passes the length check and fails
  // on its tag. The 27 bytes in the first case are one short of the minimum.
  flipped[14] ^= 0x80;
  struct Case {
    SessionKey key;
    std::string sealed;
    const char* error;
  } cases[] = {
      {key_of(1), encode_base64(std::string(27, 'a')), "Invalid message"},
      {key_of(1), "aGVsbG8", "Invalid message"},
      {key_of(1), encode_base64(flipped), "Message failed authentication"},
      {key_of(2), *sealed, "Message failed authentication"},     // the epoch is bound
      {key_of(1, 4), *sealed, "Message failed authentication"},  // another key
  };
  for (const auto& c : cases) {
    auto text = open_chat(c.key, c.sealed);
    ASSERT_FALSE(text) << c.sealed;
    EXPECT_EQ(text.error().message(), c.error) << c.sealed;
  }
}

TEST(Chat, AnOpenedTextMustBeUtf8) {
  // Sealing accepts bytes that are not UTF-8; the refusal comes on opening, although the tag is
  // right.
  auto sealed = seal_chat(key_of(1), "\xff\xfe");
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(open_chat(key_of(1), *sealed));
}

TEST(Chat, ThePreviousKeyIsTriedOnlyWhenThereIsOne) {
  auto sealed = seal_chat(key_of(1), "late line");
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(try_open_chat(std::nullopt, *sealed));
  EXPECT_FALSE(try_open_chat(key_of(1, 9), *sealed));
  EXPECT_EQ(try_open_chat(key_of(1), *sealed), "late line");
}

}  // namespace
}  // namespace telvo::presentation::crypto
