/*
 * Decodes the text a page posts into a PageMessage, or refuses it as a whole. The size is checked
 * first, then the JSON is parsed, its known keys are gathered by position, and a reader for each
 * type fills the fields. A reader leaves its field at the default when the key is absent and
 * returns false on a wrong type, which ends the decoding.
 */
#include "client_cli/presentation_ui/page_message.h"

#include "connections/records/json_reader.h"

#include <array>
#include <cmath>
#include <limits>

namespace telvo::presentation_ui {
namespace {

using connections::JsonValue;
using Kind = JsonValue::Kind;

// The positions here are the numbers passed to fields->get() below, from 0 for "local" to 7 for
// "width"; reordering one side alone would mix up the fields.
constexpr std::array<std::string_view, 8> kKeys = {"local", "action", "notes", "panel",
                                                   "volume", "tool", "pinned", "width"};

// Only an absent key is accepted without a string; a JSON null is refused.
bool read_text(const JsonValue* v, std::string& out) {
  if (v == nullptr) return true;
  if (v->kind != Kind::String) return false;
  out = v->text;
  return true;
}

// An unsigned integer of at most `max`; a fraction or a sign refuses it.
template <typename T>
bool read_unsigned(const JsonValue* v, std::optional<T>& out, std::uint64_t max) {
  if (v == nullptr || v->kind == Kind::Null) return true;
  // The bound is checked before the cast, so no value is cut: with a maximum of 255, 255 passes
  // and 256 refuses the message.
  if (v->kind != Kind::Unsigned || v->unsigned_value > max) return false;
  out = static_cast<T>(v->unsigned_value);
  return true;
}

bool read_number(const JsonValue* v, std::optional<double>& out) {
  if (v == nullptr || v->kind == Kind::Null) return true;
  switch (v->kind) {
    case Kind::Unsigned: out = static_cast<double>(v->unsigned_value); return true;
    case Kind::Negative: out = static_cast<double>(v->negative_value); return true;
    case Kind::Float: {
      char* end = nullptr;
      const double d = std::strtod(v->text.c_str(), &end);
      // Refuses text without a number and values too large for a double, such as 1e999, which
      // strtod turns into infinity.
      if (end == v->text.c_str() || !std::isfinite(d)) return false;
      out = d;
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::optional<PageMessage> decode_page_message(std::string_view text) {
  // Checked before parsing to bound the work; a text of exactly the limit still passes.
  if (text.size() > kMaxPageMessageBytes) return std::nullopt;
  auto doc = connections::parse_json(text);
  if (!doc || doc->kind != Kind::Object) return std::nullopt;
  auto fields = connections::RecordFields::gather(*doc, "PageMessage", kKeys);
  if (!fields) return std::nullopt;
  PageMessage m;
  if (!read_text(fields->get(0), m.local) || !read_text(fields->get(1), m.action) ||
      !read_text(fields->get(2), m.notes) || !read_text(fields->get(3), m.panel))
    return std::nullopt;
  if (!read_unsigned(fields->get(4), m.volume, std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  if (!read_unsigned(fields->get(5), m.tool, std::numeric_limits<std::uint8_t>::max())) return std::nullopt;
  if (const JsonValue* pinned = fields->get(6)) {
    // Null is refused here, unlike for the optional numbers; an absent key leaves false.
    if (pinned->kind != Kind::Bool) return std::nullopt;
    m.pinned = pinned->boolean;
  }
  if (!read_number(fields->get(7), m.width)) return std::nullopt;
  return m;
}

}  // namespace telvo::presentation_ui
