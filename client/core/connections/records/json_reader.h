// The strict JSON reader of every record that the connection library keeps
// or exchanges.
//
// parse_json keeps what a generic JSON tree loses: members stay in input
// order with their duplicates, and numbers keep their kind (unsigned,
// negative integer or number with a fraction or exponent). RecordFields then
// applies the one rule set of all records: keys matched exactly, unknown keys
// skipped, a repeated key refused, defaults for absent members, and the
// array form of a record (its members' values in declared order).
//
//   auto doc = parse_json(text);
//   auto fields = RecordFields::gather(*doc, "History", kHistoryKeys);
//   auto id = fields->text(1);            // required text
//   auto name = fields->text_or(3, "");   // text with a default
//   TELVO_TAKE(record.id, fields->text(1));  // or assign, returning the error
#pragma once

#include "common/error.h"
#include "connections/identity/device_id.h"
#include "connections/records/timestamp.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Assigns the value of a Result expression to `target`, or returns the
// expression's error from the calling function.
#define TELVO_TAKE(target, expr)                         \
  do {                                                   \
    auto taken_ = (expr);                                \
    if (!taken_) return std::unexpected(taken_.error()); \
    target = std::move(*taken_);                         \
  } while (0)

namespace telvo::connections {

struct JsonValue {
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t negative_value = 0;   // Negative (an integer below zero)
  std::string text;                  // String: the value; Float: the number as written
  // Array: the elements. Object: the member values, keys[i] naming items[i].
  std::vector<JsonValue> items;
  std::vector<std::string> keys;
  // Where reading stopped after this value (1-based line, byte column).
  std::size_t line = 1;
  std::size_t column = 0;

  bool is_null() const { return kind == Kind::Null; }
  // " at line L column C", the suffix of every decoding error.
  std::string where() const;
};

// Nesting deeper than this is refused, so that a hostile file cannot exhaust
// the stack of the code that walks or frees the tree.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON document: one value with only white space around it.
// The error names the line and column.
common::Result<JsonValue> parse_json(std::string_view text);

// Receives the elements of a streamed collection one at a time: the member
// key (empty for array elements) and the complete element.
using JsonElementSink = std::function<common::Result<void>(std::string_view key, const JsonValue& element)>;

// Like parse_json, but a container of kind `kind` (Array or Object) reached
// from the root through the object members named in `path` is not kept:
// each of its elements goes to `each` as soon as it is complete and is then
// dropped, so that a large list needs memory for one element only. The
// container stays in the tree, empty. An error of `each` stops parsing and
// is the result, so the first fault in document order decides the error.
// `*streamed` tells whether such a container was met.
common::Result<JsonValue> parse_json_streaming(std::string_view text, std::span<const std::string_view> path,
                                               JsonValue::Kind kind, const JsonElementSink& each, bool* streamed);

// "string", "object", ... for error texts. Never the value itself, so that
// no error text repeats a credential.
std::string json_kind_name(const JsonValue& value);

// Decoding in document order. While a value is decoded through
// decode_in_order (and through the field, list, optional and whole-document
// helpers below, which all use it), the record readers inside it do not stop
// at the first failing field in their declared order: each field error is
// noted with its place in the document, the field reads as a default, and
// when the reader is done the error met first in the document is the
// result. So {"state":5} is a wrong type for `state`, not a missing field
// declared before it, and a repeated key whose first value has the wrong
// type is that type error. A missing field counts at the closing brace.
class DecodeOrder {
public:
  struct Fault {
    std::size_t line = 0;
    std::size_t column = 0;
    common::Error error;
  };
  // Notes `error` at the place where reading stood after `at`.
  void note(const JsonValue& at, common::Error error);
  const std::optional<Fault>& first() const { return first_; }

  // The innermost decode in progress on this thread, or nullptr.
  static DecodeOrder* current();

private:
  friend class DecodeScope;
  std::optional<Fault> first_;
};

class DecodeScope {
public:
  DecodeScope();
  ~DecodeScope();
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;
  DecodeOrder& order() { return order_; }

private:
  DecodeOrder order_;
  DecodeOrder* outer_;
};

// `read(v)` with the fields of every record read in document order.
template <typename Read>
auto decode_in_order(Read&& read, const JsonValue& v) -> decltype(read(v)) {
  DecodeScope scope;
  auto result = read(v);
  if (const auto& fault = scope.order().first()) return std::unexpected(fault->error);
  return result;
}

// The members of one record, gathered from its object or array form.
class RecordFields {
public:
  // `keys` lists the record's keys in declared order. Fails when `value` is
  // neither an object nor an array, on a repeated key and on an array longer
  // than the key list.
  static common::Result<RecordFields> gather(const JsonValue& value, std::string_view record,
                                             std::span<const std::string_view> keys);

  // The value of field `i`, or nullptr when it did not appear.
  const JsonValue* get(std::size_t i) const { return slots_[i]; }
  // The error for a required field `i` that did not appear: missing field in
  // the object form, invalid length in the array form.
  common::Error missing(std::size_t i) const;
  bool array_form() const { return array_form_; }
  // The number of elements of the array form.
  std::size_t array_length() const { return array_length_; }

  // Field readers. A required field that is absent fails with missing(i);
  // the _or forms give the default; the optional forms give nullopt for an
  // absent member and for null. Errors name the field.
  common::Result<std::string> text(std::size_t i) const;
  common::Result<std::string> text_or(std::size_t i, std::string_view fallback) const;
  common::Result<bool> flag_or(std::size_t i, bool fallback) const;
  common::Result<std::uint64_t> count(std::size_t i) const;
  common::Result<std::optional<std::uint64_t>> optional_count(std::size_t i) const;
  common::Result<library::Timestamp> time(std::size_t i) const;
  common::Result<std::optional<library::Timestamp>> optional_time(std::size_t i) const;
  common::Result<DeviceId> device_id(std::size_t i) const;
  common::Result<std::optional<std::string>> optional_text(std::size_t i) const;
  // A required enumeration (see read_variant): its index in `texts`.
  common::Result<std::size_t> variant(std::size_t i, std::string_view what,
                                      std::span<const std::string_view> texts) const;
  // A required value of any kind.
  common::Result<const JsonValue*> value(std::size_t i) const;
  // A required field decoded by `read` (a kind reader or a record reader).
  template <typename T, typename Read>
  common::Result<T> field(std::size_t i, Read read) const;
  // An optional field decoded by `read`: nullopt when absent or null.
  template <typename T, typename Read>
  common::Result<std::optional<T>> optional_field(std::size_t i, Read read) const;

  // Wraps an error of field i's value with the field's name.
  common::Error field_error(std::size_t i, const common::Error& cause) const;

private:
  RecordFields() = default;
  // The error of a field: noted in document order when a decode in order
  // runs (the field then reads as T's default), else returned.
  template <typename T>
  common::Result<T> fault(const JsonValue& at, common::Error error) const;

  DecodeOrder* order_ = nullptr;
  std::string record_;
  std::span<const std::string_view> keys_;
  std::vector<const JsonValue*> slots_;
  const JsonValue* value_ = nullptr;
  bool array_form_ = false;
  std::size_t array_length_ = 0;
};

// Kind readers, usable on any value (array elements, map values). Their
// errors carry the value's position, apart from the Device ID parser's
// messages, which stay exactly the parser's.
common::Result<std::string> read_text(const JsonValue& v);
// An unsigned 64-bit integer: a negative integer is an invalid value; a
// fraction, an exponent, more than 64 bits or another kind is a wrong type.
common::Result<std::uint64_t> read_count(const JsonValue& v);
common::Result<std::uint32_t> read_u32(const JsonValue& v);
common::Result<bool> read_flag(const JsonValue& v);
common::Result<library::Timestamp> read_time(const JsonValue& v);
common::Result<DeviceId> read_device_id(const JsonValue& v);

// A JSON array whose elements `read` decodes; the first bad element fails
// the list.
template <typename T, typename Read>
common::Result<std::vector<T>> read_list(const JsonValue& v, Read read);

// An enumeration: one of `texts`, given as a string or as an object with one
// member of that name whose value is null. Returns the index in `texts`.
common::Result<std::size_t> read_variant(const JsonValue& v, std::string_view what,
                                         std::span<const std::string_view> texts);

// For records that refuse unknown keys: fails on the first member of an
// object whose key is not in `keys`. Any other kind of value passes.
common::Result<void> refuse_unknown_keys(const JsonValue& v, std::span<const std::string_view> keys);

// null gives nullopt; any other value is decoded by `read`.
template <typename T, typename Read>
common::Result<std::optional<T>> read_optional(const JsonValue& v, Read read);

// One whole JSON document decoded by `read`.
template <typename T, typename Read>
common::Result<T> parse_record(std::string_view json, Read read);

common::Error invalid_type(const JsonValue& v, std::string_view expected);

template <typename T>
common::Result<T> RecordFields::fault(const JsonValue& at, common::Error error) const {
  if constexpr (std::is_default_constructible_v<T>) {
    if (order_ != nullptr) {
      order_->note(at, std::move(error));
      return T{};
    }
  }
  return std::unexpected(std::move(error));
}

template <typename T, typename Read>
common::Result<T> RecordFields::field(std::size_t i, Read read) const {
  if (slots_[i] == nullptr) return fault<T>(*value_, missing(i));
  auto r = decode_in_order(read, *slots_[i]);
  if (!r) return fault<T>(*slots_[i], field_error(i, r.error()));
  return std::move(*r);
}

template <typename T, typename Read>
common::Result<std::optional<T>> RecordFields::optional_field(std::size_t i, Read read) const {
  if (slots_[i] == nullptr || slots_[i]->is_null()) return std::optional<T>{};
  auto r = decode_in_order(read, *slots_[i]);
  if (!r) return fault<std::optional<T>>(*slots_[i], field_error(i, r.error()));
  return std::optional<T>(std::move(*r));
}

template <typename T, typename Read>
common::Result<std::optional<T>> read_optional(const JsonValue& v, Read read) {
  if (v.is_null()) return std::optional<T>{};
  auto r = decode_in_order(read, v);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

template <typename T, typename Read>
common::Result<T> parse_record(std::string_view json, Read read) {
  auto doc = parse_json(json);
  if (!doc) return std::unexpected(doc.error());
  return decode_in_order(read, *doc);
}

template <typename T, typename Read>
common::Result<std::vector<T>> read_list(const JsonValue& v, Read read) {
  if (v.kind != JsonValue::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const JsonValue& item : v.items) {
    auto element = decode_in_order(read, item);
    if (!element) return std::unexpected(element.error());
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace telvo::connections
