#include "presentation/crypto/base64.h"

#include <gtest/gtest.h>

namespace telvo::presentation::crypto {
namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const Vector vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                            {"\xff\xfe\xfd", "//79"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(encode_base64(v.bytes), v.text);
    auto decoded = decode_base64(v.text);
    ASSERT_TRUE(decoded) << v.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), v.bytes);
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  const char* refused[] = {
      "Zg",        // padding left out
      "Zm8",       // padding left out
      "Zh==",      // unused bits not zero
      "Zm9=",      // unused bits not zero
      "Zm 9v",     // white space
      "Zm9v\n",    // line break
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zm9v",  // padding inside
      "Zm9v-_==",  // URL-safe alphabet
      "Zg=a",      // padding followed by data
  };
  for (const char* text : refused) EXPECT_FALSE(decode_base64(text)) << text;
}

}  // namespace
}  // namespace telvo::presentation::crypto
