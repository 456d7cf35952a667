#include "terminal/output_text.h"

namespace telvo::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the sequence that `lead` starts (0: not a lead byte) and the
// range its second byte must lie in.
struct Lead {
  int length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

Lead lead_of(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

}  // namespace

std::string OutputDecoder::decode(std::span<const std::uint8_t> chunk) {
  std::string in = std::move(pending_);
  pending_.clear();
  in.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<std::uint8_t>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const Lead lead = lead_of(b);
    if (lead.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Count the bytes that continue the sequence correctly.
    int good = 1;
    bool cut = false;
    for (; good < lead.length; ++good) {
      if (i + good >= in.size()) {
        cut = true;
        break;
      }
      const auto c = static_cast<std::uint8_t>(in[i + good]);
      const std::uint8_t low = good == 1 ? lead.low : 0x80;
      const std::uint8_t high = good == 1 ? lead.high : 0xBF;
      if (c < low || c > high) break;
    }
    if (good == lead.length) {
      out.append(in, i, good);
    } else if (cut) {
      // A sequence that may still be completed by the next chunk.
      pending_.assign(in, i, std::string::npos);
      break;
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

}  // namespace telvo::terminal
