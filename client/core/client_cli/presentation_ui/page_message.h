// What a presentation page posts to its window: one JSON object of known
// keys. Decoding is strict: unknown keys are skipped, but a repeated key or
// a value of another type refuses the whole text; null stands for an absent
// "volume", "tool" or "width" only.
//
//   auto message = decode_page_message(text).value_or(PageMessage{});
//   if (message.local.empty()) forward_action(message, allowed);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::presentation_ui {

struct PageMessage {
  std::string local;   // a local action of the window; empty: forward `action`
  std::string action;  // a launcher action
  std::string notes;   // its notes
  std::string panel;   // "people", "chat" or empty
  std::optional<std::uint32_t> volume;
  std::optional<std::uint8_t> tool;
  bool pinned = false;
  std::optional<double> width;
  friend bool operator==(const PageMessage&, const PageMessage&) = default;
};

// Posted texts longer than this are not decoded.
inline constexpr std::size_t kMaxPageMessageBytes = 1u << 20;

std::optional<PageMessage> decode_page_message(std::string_view text);

}  // namespace telvo::presentation_ui
