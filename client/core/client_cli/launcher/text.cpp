#include "client_cli/launcher/text.h"

#include "connections/records/text.h"

namespace telvo::launcher {

namespace {
constexpr char32_t kInvalid = 0xFFFD;
}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  char32_t c = 0;
  if ((lead & 0xE0) == 0xC0) {
    need = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3;
    c = lead & 0x07;
  } else {
    return kInvalid;
  }
  if (pos + need >= text.size()) return kInvalid;
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kInvalid;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[need] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
  length = need + 1;
  return c;
}

bool contains_unicode_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(text, pos, len);
    if (is_unicode_space(c)) return true;
    pos += len;
  }
  return false;
}

std::string_view trim_space(std::string_view text) { return connections::trim_unicode(text); }

std::vector<std::string_view> split_list(std::string_view text, std::string_view also) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(text, pos, len);
    const bool separator = (is_unicode_space(c)) ||
                           (c < 0x80 && also.find(static_cast<char>(c)) != std::string_view::npos);
    if (separator) {
      if (pos > piece_start) pieces.push_back(text.substr(piece_start, pos - piece_start));
      piece_start = pos + len;
    }
    pos += len;
  }
  if (text.size() > piece_start) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string trim_ascii_space(std::string_view text) { return std::string(connections::trim_ascii(text)); }

}  // namespace telvo::launcher
