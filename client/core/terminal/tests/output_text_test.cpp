#include "terminal/output_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::terminal {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

std::string decode_all(OutputDecoder& decoder, const std::vector<std::string>& chunks) {
  std::string out;
  for (const auto& chunk : chunks) {
    out += decoder.decode({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
  }
  return out;
}

TEST(OutputDecoder, ReplacesEachMaximalSubpartAndJoinsSequencesAcrossChunks) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::string text;
    std::size_t pending;
  } cases[] = {
      {"plain text and escapes", {"ls \x1b[1mbold\r\n"}, "ls \x1b[1mbold\r\n", 0},
      {"two to four byte characters", {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0},
      {"lone continuation byte", {"a\x80z"}, "a" + kBad + "z", 0},
      {"byte that never starts a sequence", {"\xC0\xAF\xF5\xFF"}, kBad + kBad + kBad + kBad, 0},
      {"overlong three-byte form", {"\xE0\x80\xAF"}, kBad + kBad + kBad, 0},
      {"surrogate", {"\xED\xA0\x80"}, kBad + kBad + kBad, 0},
      {"beyond U+10FFFF", {"\xF4\x90\x80\x80"}, kBad + kBad + kBad + kBad, 0},
      {"sequence broken by ASCII is one replacement", {"\xE2\x82" "A"}, kBad + "A", 0},
      {"four-byte sequence broken after three", {"\xF0\x9F\x98" "!"}, kBad + "!", 0},
      {"split across chunks", {"x\xE2", "\x82", "\xAC" "y"}, "x\xE2\x82\xAC" "y", 0},
      {"incomplete at the end is held", {"ok\xF0\x9F\x98"}, "ok", 3},
      {"held bytes that turn out invalid", {"\xE2\x82", "Z"}, kBad + "Z", 0},
  };
  for (const auto& c : cases) {
    OutputDecoder decoder;
    EXPECT_EQ(decode_all(decoder, c.chunks), c.text) << c.what;
    EXPECT_EQ(decoder.pending(), c.pending) << c.what;
  }
}

}  // namespace
}  // namespace telvo::terminal
