/*
 * Converts bytes to base64 text and back through one alphabet string: encoding indexes it
 * directly, decoding uses a reverse table built from it at compile time. Both directions gather 24
 * bits in an integer, so three bytes and four characters make one step. Decoding stops at the
 * first fault it finds and returns an error instead of the bytes decoded so far.
 */
#include "presentation/crypto/base64.h"

#include <array>

namespace telvo::presentation::crypto {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character, -1 for every other byte.
constexpr std::array<int, 256> make_values() {
  std::array<int, 256> values{};
  // 0 is a real digit, the value of 'A', so bytes outside the alphabet need -1 to be told apart.
  // '=' keeps -1 too, which is how padding in the wrong place gets rejected.
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}
constexpr std::array<int, 256> kValues = make_values();

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Adding 3 to i, rather than taking 3 from the size, avoids unsigned wrap-around for inputs
  // shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: the single byte 0x4D gives v = 0x4D0000, digits 19 and
    // 16, hence "TQ==".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

common::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return common::fail("Base64 text has an invalid length");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t filled = last ? 4 - padding : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int digit = 0;
      // Padding positions add six zero bits each, so v has the same layout in a short last group
      // as in a full one.
      if (k < filled) {
        digit = kValues[static_cast<unsigned char>(text[i + k])];
        if (digit < 0) return common::fail("Base64 text has an invalid character");
      }
      v = (v << 6) | static_cast<std::uint32_t>(digit);
    }
    // The bits that the padding leaves unused must be zero.
    if (last && padding == 1 && (v & 0xFF) != 0) return common::fail("Base64 text is not canonical");
    // "TQ==" gives 0x4D0000 and passes; "TR==" gives 0x4D1000 and fails, so one byte sequence has
    // just one accepted text.
    if (last && padding == 2 && (v & 0xFFFF) != 0) return common::fail("Base64 text is not canonical");
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (filled > 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (filled > 3) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace telvo::presentation::crypto
