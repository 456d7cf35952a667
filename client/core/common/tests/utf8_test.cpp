/*
 * Runs a table of byte strings through the validator and names the failing row.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  // A std::string, not a C string, so that a row can hold a NUL byte.
  std::string bytes;
  bool valid;
};

TEST(Utf8, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
  // Some rows sit on a limit: F4 8F BF BF is U+10FFFF and F4 90 80 80 would be the next value,
  // while ED A0 80 would decode to U+D800, the first surrogate.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"nul is a character", std::string("a\0b", 3), true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes, last code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "\x80", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"truncated at end", "ab\xE2\x82", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"invalid byte FF", "\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telvo::common::is_valid_utf8(c.bytes), c.valid) << c.name;
  }
}

}  // namespace
