#include "connections/records/json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace telvo::connections {
namespace {

using common::Error;
using common::Result;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  // The place before the last byte read, and that byte: the lexer reads one
  // byte past a number before it knows that the number has ended.
  std::size_t previous_line = 1;
  std::size_t previous_column = 0;
  char last = 0;
};

// Hands the text to the parser byte by byte and counts lines and columns on
// the way, so that every value knows where reading stood after it.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  Position* pos = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    pos->previous_line = pos->line;
    pos->previous_column = pos->column;
    pos->last = *p;
    if (*p == '\n') {
      ++pos->line;
      pos->column = 0;
    } else {
      ++pos->column;
    }
    ++p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return p == other.p; }
};

// Builds a JsonValue tree from the SAX events, keeping member order,
// duplicates and number kinds.
class TreeBuilder {
public:
  explicit TreeBuilder(const Position* pos) : pos_(pos) {}

  // Hands out the elements of the container at `path` instead of keeping
  // them (see parse_json_streaming).
  void stream(std::span<const std::string_view> path, JsonValue::Kind kind, const JsonElementSink* each) {
    stream_path_ = path;
    stream_kind_ = kind;
    each_ = each;
  }
  bool streamed() const { return streamed_seen_; }
  const std::optional<common::Error>& element_error() const { return element_error_; }

  using json = nlohmann::json;

  bool null() { return add(JsonValue{}); }
  bool boolean(bool b) {
    JsonValue v;
    v.kind = JsonValue::Kind::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(json::number_integer_t n) {
    JsonValue v;
    // The lexer hands non-negative integers to number_unsigned; "-0" lands here.
    if (n >= 0) {
      v.kind = JsonValue::Kind::Unsigned;
      v.unsigned_value = static_cast<std::uint64_t>(n);
    } else {
      v.kind = JsonValue::Kind::Negative;
      v.negative_value = n;
    }
    return add(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    JsonValue v;
    v.kind = JsonValue::Kind::Unsigned;
    v.unsigned_value = n;
    return add(std::move(v));
  }
  bool number_float(json::number_float_t, const json::string_t& raw) {
    JsonValue v;
    v.kind = JsonValue::Kind::Float;
    v.text = raw;
    return add(std::move(v));
  }
  bool string(json::string_t& s) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(s);
    return add(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }  // not produced by the JSON lexer
  bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    // The library quotes the text it last read, which may be part of a
    // credential: the error keeps only the place and the kind.
    constexpr std::string_view kLastRead = "; last read: '";
    if (auto start = what.find(kLastRead); start != std::string::npos) {
      auto stop = what.find("'; expected", start + kLastRead.size());
      if (stop == std::string::npos) stop = what.rfind('\'');
      if (stop != std::string::npos && stop >= start + kLastRead.size() - 1) what.erase(start, stop + 1 - start);
    }
    error_ = what;
    return false;
  }

  JsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

private:
  bool open(JsonValue::Kind kind) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels at line " +
               std::to_string(pos_->line) + " column " + std::to_string(pos_->column);
      return false;
    }
    const bool streams = each_ != nullptr && streamed_ == nullptr && kind == stream_kind_ && at_stream_path();
    // The member key goes with the value; remember it for the path.
    std::string key = !stack_.empty() && stack_.back()->kind == JsonValue::Kind::Object ? pending_key_ : std::string();
    JsonValue v;
    v.kind = kind;
    JsonValue* placed = place(std::move(v));
    stack_.push_back(placed);
    key_path_.push_back(std::move(key));
    if (streams) {
      streamed_ = placed;
      streamed_seen_ = true;
    }
    return true;
  }
  bool close() {
    JsonValue* closed = stack_.back();
    mark(*closed);
    stack_.pop_back();
    key_path_.pop_back();
    if (closed == streamed_) streamed_ = nullptr;
    if (closed == &element_) return emit();
    return true;
  }
  bool add(JsonValue v) {
    JsonValue* placed = place(std::move(v));
    mark(*placed);
    if (placed == &element_) return emit();
    return true;
  }
  // Whether a container opened now is reached through the stream path's
  // member names.
  bool at_stream_path() const {
    if (stack_.size() != stream_path_.size()) return false;
    if (stack_.empty()) return true;
    if (stack_.back()->kind != JsonValue::Kind::Object || pending_key_ != stream_path_.back()) return false;
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      if (stack_[i - 1]->kind != JsonValue::Kind::Object || key_path_[i] != stream_path_[i - 1]) return false;
    }
    return true;
  }
  bool emit() {
    auto handed = (*each_)(element_key_, element_);
    element_ = JsonValue{};
    element_key_.clear();
    if (!handed) {
      element_error_ = handed.error();
      return false;
    }
    return true;
  }
  void mark(JsonValue& v) const {
    v.line = pos_->line;
    v.column = pos_->column;
    bool number = v.kind == JsonValue::Kind::Unsigned || v.kind == JsonValue::Kind::Negative ||
                  v.kind == JsonValue::Kind::Float;
    // The byte after a number was read as well, unless the text ended there.
    if (number && std::string_view("0123456789.eE+-").find(pos_->last) == std::string_view::npos) {
      v.line = pos_->previous_line;
      v.column = pos_->previous_column;
    }
  }
  // Appends to the open container (or sets the root). The parent's vector is
  // not touched again until this child is closed, so the pointer stays valid.
  JsonValue* place(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JsonValue* parent = stack_.back();
    if (parent == streamed_) {
      // An element of the streamed container: built on its own and handed
      // out when complete.
      element_key_ = parent->kind == JsonValue::Kind::Object ? std::move(pending_key_) : std::string();
      element_ = std::move(v);
      return &element_;
    }
    if (parent->kind == JsonValue::Kind::Object) parent->keys.push_back(std::move(pending_key_));
    parent->items.push_back(std::move(v));
    return &parent->items.back();
  }

  const Position* pos_;
  JsonValue root_;
  std::vector<JsonValue*> stack_;
  std::vector<std::string> key_path_;  // the member key of each open container ("" in arrays)
  std::span<const std::string_view> stream_path_;
  JsonValue::Kind stream_kind_ = JsonValue::Kind::Array;
  const JsonElementSink* each_ = nullptr;
  JsonValue* streamed_ = nullptr;  // the open streamed container
  bool streamed_seen_ = false;
  JsonValue element_;
  std::string element_key_;
  std::optional<common::Error> element_error_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

namespace {
thread_local DecodeOrder* t_current_order = nullptr;
}  // namespace

void DecodeOrder::note(const JsonValue& at, common::Error error) {
  const bool earlier = !first_ || at.line < first_->line || (at.line == first_->line && at.column < first_->column);
  if (earlier) first_ = Fault{at.line, at.column, std::move(error)};
}

DecodeOrder* DecodeOrder::current() { return t_current_order; }

DecodeScope::DecodeScope() : outer_(t_current_order) { t_current_order = &order_; }
DecodeScope::~DecodeScope() { t_current_order = outer_; }

Error invalid_type(const JsonValue& v, std::string_view expected) {
  return Error("invalid type: " + json_kind_name(v) + ", expected " + std::string(expected) + v.where());
}

std::string JsonValue::where() const {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

Result<JsonValue> run_parser(std::string_view text, TreeBuilder& builder, Position& pos) {
  CountingIterator first{text.data(), &pos};
  CountingIterator last{text.data() + text.size(), &pos};
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception& e) {
    return common::fail(e.what());
  }
  if (builder.element_error()) return std::unexpected(*builder.element_error());
  if (!ok) return common::fail(builder.error().empty() ? "invalid JSON" : builder.error());
  // The JSON library takes a NUL byte for the end of the input, so a value
  // followed by a NUL and anything at all would pass. Only white space may
  // follow the value: a NUL anywhere is refused where it stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto before = text.substr(0, nul);
    const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto line_start = before.rfind('\n');
    const auto column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return common::fail("parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                        ": syntax error while parsing value - unexpected NUL byte; expected end of input");
  }
  return builder.take_root();
}

}  // namespace

Result<JsonValue> parse_json(std::string_view text) {
  Position pos;
  TreeBuilder builder(&pos);
  return run_parser(text, builder, pos);
}

Result<JsonValue> parse_json_streaming(std::string_view text, std::span<const std::string_view> path,
                                       JsonValue::Kind kind, const JsonElementSink& each, bool* streamed) {
  Position pos;
  TreeBuilder builder(&pos);
  builder.stream(path, kind, &each);
  auto root = run_parser(text, builder, pos);
  if (streamed != nullptr) *streamed = builder.streamed();
  return root;
}

std::string json_kind_name(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "boolean";
    case JsonValue::Kind::Unsigned: return "integer";
    case JsonValue::Kind::Negative: return "negative integer";
    case JsonValue::Kind::Float: return "floating point number";
    case JsonValue::Kind::String: return "string";
    case JsonValue::Kind::Array: return "array";
    case JsonValue::Kind::Object: return "object";
  }
  return "a value";
}

Result<RecordFields> RecordFields::gather(const JsonValue& value, std::string_view record,
                                          std::span<const std::string_view> keys) {
  RecordFields f;
  f.order_ = DecodeOrder::current();
  f.record_ = std::string(record);
  f.keys_ = keys;
  f.slots_.assign(keys.size(), nullptr);
  f.value_ = &value;
  if (value.kind == JsonValue::Kind::Object) {
    for (std::size_t m = 0; m < value.items.size(); ++m) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (value.keys[m] != keys[i]) continue;
        if (f.slots_[i] != nullptr) {
          Error duplicate("duplicate field `" + std::string(keys[i]) + "`" + value.items[m].where());
          // In document order an error of the first value comes before it.
          if (f.order_ == nullptr) return std::unexpected(std::move(duplicate));
          f.order_->note(value.items[m], std::move(duplicate));
          break;
        }
        f.slots_[i] = &value.items[m];
        break;
      }
      // A key that matches none is skipped with its value.
    }
    return f;
  }
  if (value.kind == JsonValue::Kind::Array) {
    f.array_form_ = true;
    f.array_length_ = value.items.size();
    if (value.items.size() > keys.size()) {
      return common::fail("trailing data: struct " + f.record_ + " has " + std::to_string(keys.size()) +
                          " elements, the array " + std::to_string(value.items.size()) +
                          value.items[keys.size()].where());
    }
    for (std::size_t i = 0; i < value.items.size(); ++i) f.slots_[i] = &value.items[i];
    return f;
  }
  return std::unexpected(invalid_type(value, "struct " + f.record_));
}

Error RecordFields::missing(std::size_t i) const {
  if (array_form_) {
    return Error("invalid length " + std::to_string(array_length_) + ", expected struct " + record_ + " with " +
                 std::to_string(keys_.size()) + " elements" + value_->where());
  }
  return Error("missing field `" + std::string(keys_[i]) + "`" + value_->where());
}

Error RecordFields::field_error(std::size_t i, const Error& cause) const {
  return Error("field `" + std::string(keys_[i]) + "` of " + record_ + ": " + cause.chain_text());
}

Result<const JsonValue*> RecordFields::value(std::size_t i) const {
  // The caller works on the value itself, so a missing one stops here.
  if (slots_[i] == nullptr) return std::unexpected(missing(i));
  return slots_[i];
}

Result<std::string> RecordFields::text(std::size_t i) const { return field<std::string>(i, read_text); }

Result<std::string> RecordFields::text_or(std::size_t i, std::string_view fallback) const {
  if (slots_[i] == nullptr) return std::string(fallback);
  return text(i);
}

Result<bool> RecordFields::flag_or(std::size_t i, bool fallback) const {
  if (slots_[i] == nullptr) return fallback;
  return field<bool>(i, read_flag);
}

Result<std::uint64_t> RecordFields::count(std::size_t i) const {
  return field<std::uint64_t>(i, read_count);
}

Result<std::optional<std::uint64_t>> RecordFields::optional_count(std::size_t i) const {
  return optional_field<std::uint64_t>(i, read_count);
}

Result<library::Timestamp> RecordFields::time(std::size_t i) const {
  return field<library::Timestamp>(i, read_time);
}

Result<std::optional<library::Timestamp>> RecordFields::optional_time(std::size_t i) const {
  return optional_field<library::Timestamp>(i, read_time);
}

Result<DeviceId> RecordFields::device_id(std::size_t i) const {
  const JsonValue* v = slots_[i];
  if (v == nullptr) return fault<DeviceId>(*value_, missing(i));
  // The parser's own message is the reading error.
  auto id = read_device_id(*v);
  if (!id) return fault<DeviceId>(*v, id.error());
  return id;
}

Result<std::optional<std::string>> RecordFields::optional_text(std::size_t i) const {
  return optional_field<std::string>(i, read_text);
}

Result<std::size_t> RecordFields::variant(std::size_t i, std::string_view what,
                                          std::span<const std::string_view> texts) const {
  return field<std::size_t>(i, [&](const JsonValue& v) { return read_variant(v, what, texts); });
}

Result<void> refuse_unknown_keys(const JsonValue& v, std::span<const std::string_view> keys) {
  if (v.kind != JsonValue::Kind::Object) return {};
  for (std::size_t k = 0; k < v.keys.size(); ++k) {
    if (std::find(keys.begin(), keys.end(), v.keys[k]) == keys.end()) {
      return common::fail("unknown field `" + v.keys[k] + "`" + v.items[k].where());
    }
  }
  return {};
}

Result<std::string> read_text(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) return std::unexpected(invalid_type(v, "a string"));
  return v.text;
}

Result<std::uint64_t> read_count(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Negative) {
    return common::fail("invalid value: negative integer, expected an unsigned integer" + v.where());
  }
  if (v.kind != JsonValue::Kind::Unsigned) return std::unexpected(invalid_type(v, "an unsigned integer"));
  return v.unsigned_value;
}

Result<std::uint32_t> read_u32(const JsonValue& v) {
  auto n = read_count(v);
  if (!n) return std::unexpected(n.error());
  if (*n > 0xffffffffu) return common::fail("invalid value: integer out of range, expected u32" + v.where());
  return static_cast<std::uint32_t>(*n);
}

Result<bool> read_flag(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

Result<library::Timestamp> read_time(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) return std::unexpected(invalid_type(v, "an RFC 3339 timestamp"));
  auto t = library::parse_utc_timestamp(v.text);
  if (!t) return common::fail(t.error().message() + v.where());
  return t;
}

Result<DeviceId> read_device_id(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) return std::unexpected(invalid_type(v, "a Device ID string"));
  return parse_device_id(v.text);
}

Result<std::size_t> read_variant(const JsonValue& v, std::string_view what,
                                 std::span<const std::string_view> texts) {
  const std::string* name = nullptr;
  if (v.kind == JsonValue::Kind::String) {
    name = &v.text;
  } else if (v.kind == JsonValue::Kind::Object && v.items.size() == 1 && v.items[0].is_null()) {
    name = &v.keys[0];
  } else {
    return std::unexpected(invalid_type(v, "enum " + std::string(what)));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (*name == texts[i]) return i;
  }
  std::string list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) list += i + 1 == texts.size() ? " or " : ", ";
    list += "`" + std::string(texts[i]) + "`";
  }
  return common::fail("unknown variant `" + *name + "`, expected " + list + v.where());
}

}  // namespace telvo::connections
