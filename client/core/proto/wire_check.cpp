#include "proto/wire_check.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <array>
#include <cstring>
#include <utility>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "proto/session.pb.h"

namespace telvo::proto {
namespace {

namespace pb = google::protobuf;

enum WireType : std::uint32_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

const char* wire_type_name(std::uint32_t wire_type) {
  switch (wire_type) {
    case kVarint: return "Varint";
    case kSixtyFourBit: return "SixtyFourBit";
    case kLengthDelimited: return "LengthDelimited";
    case kStartGroup: return "StartGroup";
    case kEndGroup: return "EndGroup";
    default: return "ThirtyTwoBit";
  }
}

std::uint32_t expected_wire_type(const pb::FieldDescriptor& field) {
  switch (field.type()) {
    case pb::FieldDescriptor::TYPE_DOUBLE:
    case pb::FieldDescriptor::TYPE_FIXED64:
    case pb::FieldDescriptor::TYPE_SFIXED64: return kSixtyFourBit;
    case pb::FieldDescriptor::TYPE_FLOAT:
    case pb::FieldDescriptor::TYPE_FIXED32:
    case pb::FieldDescriptor::TYPE_SFIXED32: return kThirtyTwoBit;
    case pb::FieldDescriptor::TYPE_STRING:
    case pb::FieldDescriptor::TYPE_BYTES:
    case pb::FieldDescriptor::TYPE_MESSAGE: return kLengthDelimited;
    case pb::FieldDescriptor::TYPE_GROUP: return kStartGroup;
    default: return kVarint;  // the integer types, bool and enums
  }
}

// The outcome of one step: nothing, or the error to report.
using Failure = std::optional<DecodeError>;

Failure fail(std::string description) { return DecodeError(std::move(description)); }

struct Limit {
  const pb::FieldDescriptor* field;
  std::uint32_t elements;
};
constexpr std::size_t kLimitCount = 6;

const std::array<Limit, kLimitCount>& kLimits() {
  static const std::array<Limit, kLimitCount> limits = {{
      {VideoPacket::descriptor()->FindFieldByName("dirty_rects"), 65536},
      {FileListResponse::descriptor()->FindFieldByName("files"), 100},
      {FileBrowseRequest::descriptor()->FindFieldByName("reveal"), 2000},
      {FileBrowseResponse::descriptor()->FindFieldByName("entries"), 2000},
      {FileOperationResponse::descriptor()->FindFieldByName("entries"), 2000},
      {FileOperationResponse::descriptor()->FindFieldByName("locations"), 2000},
  }};
  return limits;
}

std::optional<std::size_t> limit_slot(const pb::FieldDescriptor& field) {
  const auto& limits = kLimits();
  for (std::size_t i = 0; i < limits.size(); ++i) {
    if (limits[i].field == &field) return i;
  }
  return std::nullopt;
}

class Checker {
public:
  explicit Checker(std::span<const std::uint8_t> bytes)
      : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool has_unknown() const { return has_unknown_; }
  bool over_limit() const { return over_limit_; }

  // Fields of `type` until the input is exhausted (the top level). With
  // `out`, every known field is also stored into it.
  Failure message_to_end(const pb::Descriptor& type, int budget, pb::Message* out) {
    while (pos_ < end_) {
      if (auto failure = field(type, budget, out)) return failure;
    }
    return std::nullopt;
  }

private:
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

  Failure varint(std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == end_) return fail("invalid varint");
      const std::uint8_t byte = *pos_++;
      if (i == 9 && byte > 1) return fail("invalid varint");
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return std::nullopt;
    }
    return fail("invalid varint");
  }

  Failure key(std::uint32_t& number, std::uint32_t& wire_type) {
    std::uint64_t value = 0;
    if (auto failure = varint(value)) return failure;
    if (value > 0xFFFFFFFFu) return fail("invalid key value: " + std::to_string(value));
    wire_type = static_cast<std::uint32_t>(value & 7);
    if (wire_type > kThirtyTwoBit) {
      return fail("invalid wire type value: " + std::to_string(wire_type));
    }
    number = static_cast<std::uint32_t>(value >> 3);
    if (number == 0) return fail("invalid tag value: 0");
    return std::nullopt;
  }

  // A varint length and a run of that many bytes within the input.
  Failure delimited(std::string_view& run) {
    std::uint64_t length = 0;
    if (auto failure = varint(length)) return failure;
    if (length > remaining()) return fail("buffer underflow");
    run = std::string_view(reinterpret_cast<const char*>(pos_), length);
    pos_ += length;
    return std::nullopt;
  }

  // One key and its value, inside a message of `type`.
  Failure field(const pb::Descriptor& type, int budget, pb::Message* out) {
    std::uint32_t number = 0, wire_type = 0;
    if (auto failure = key(number, wire_type)) return failure;
    const pb::FieldDescriptor* known = type.FindFieldByNumber(static_cast<int>(number));
    if (known == nullptr) {
      has_unknown_ = true;
      return skip(number, wire_type, budget);
    }
    if (known->is_repeated() && !count_element(*known)) out = nullptr;  // checked, not stored
    Failure failure = known_value(*known, wire_type, budget, out);
    if (failure) {
      const pb::OneofDescriptor* oneof = known->real_containing_oneof();
      failure->push(type.name(), oneof != nullptr ? oneof->name() : known->name());
    }
    return failure;
  }

  Failure known_value(const pb::FieldDescriptor& field, std::uint32_t wire_type, int budget,
                      pb::Message* out) {
    const std::uint32_t expected = expected_wire_type(field);
    if (wire_type != expected) {
      return fail(std::string("invalid wire type: ") + wire_type_name(wire_type) +
                  " (expected " + wire_type_name(expected) + ")");
    }
    std::uint64_t value = 0;
    switch (wire_type) {
      case kVarint:
        if (auto failure = varint(value)) return failure;
        if (out != nullptr) store_number(*out, field, value);
        return std::nullopt;
      case kSixtyFourBit:
        if (auto failure = fixed(8, value)) return failure;
        if (out != nullptr) store_number(*out, field, value);
        return std::nullopt;
      case kThirtyTwoBit:
        if (auto failure = fixed(4, value)) return failure;
        if (out != nullptr) store_number(*out, field, value);
        return std::nullopt;
      case kLengthDelimited: break;
      default: return fail("unexpected end group tag");  // groups are not in the schema
    }
    if (field.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
      pb::Message* inner = nullptr;
      if (out != nullptr) {
        const pb::Reflection& reflection = *out->GetReflection();
        // An existing value (or a oneof member of the same kind) takes the
        // later occurrence merged in; another oneof member is replaced.
        inner = field.is_repeated() ? reflection.AddMessage(out, &field) : reflection.MutableMessage(out, &field);
      }
      return nested(*field.message_type(), budget, inner);
    }
    std::string_view run;
    if (auto failure = delimited(run)) return failure;
    if (field.type() == pb::FieldDescriptor::TYPE_STRING && !common::is_valid_utf8(run)) {
      return fail("invalid string value: data is not UTF-8 encoded");
    }
    if (out != nullptr) {
      const pb::Reflection& reflection = *out->GetReflection();
      if (field.is_repeated()) {
        reflection.AddString(out, &field, std::string(run));
      } else {
        reflection.SetString(out, &field, std::string(run));
      }
    }
    return std::nullopt;
  }

  Failure fixed(std::size_t size) {
    std::uint64_t ignored = 0;
    return fixed(size, ignored);
  }

  // A little-endian value of `size` bytes.
  Failure fixed(std::size_t size, std::uint64_t& value) {
    if (remaining() < size) return fail("buffer underflow");
    value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(pos_[i]) << (8 * i);
    pos_ += size;
    return std::nullopt;
  }

  // A scalar of any numeric type from its raw wire value: 32-bit types keep
  // the low 32 bits, a bool is true for any non-zero value.
  static void store_number(pb::Message& out, const pb::FieldDescriptor& field, std::uint64_t raw) {
    const pb::Reflection& r = *out.GetReflection();
    const bool many = field.is_repeated();
    const auto low = static_cast<std::uint32_t>(raw);
    switch (field.type()) {
      case pb::FieldDescriptor::TYPE_SINT32:
        raw = (low >> 1) ^ (~(low & 1) + 1);
        break;
      case pb::FieldDescriptor::TYPE_SINT64:
        raw = (raw >> 1) ^ (~(raw & 1) + 1);
        break;
      default: break;
    }
    switch (field.cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32: {
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        many ? r.AddInt32(&out, &field, v) : r.SetInt32(&out, &field, v);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_UINT32: {
        const auto v = static_cast<std::uint32_t>(raw);
        many ? r.AddUInt32(&out, &field, v) : r.SetUInt32(&out, &field, v);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_INT64: {
        const auto v = static_cast<std::int64_t>(raw);
        many ? r.AddInt64(&out, &field, v) : r.SetInt64(&out, &field, v);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        many ? r.AddUInt64(&out, &field, raw) : r.SetUInt64(&out, &field, raw);
        break;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        many ? r.AddBool(&out, &field, raw != 0) : r.SetBool(&out, &field, raw != 0);
        break;
      case pb::FieldDescriptor::CPPTYPE_ENUM: {
        const auto v = static_cast<int>(static_cast<std::uint32_t>(raw));
        many ? r.AddEnumValue(&out, &field, v) : r.SetEnumValue(&out, &field, v);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_FLOAT: {
        float v;
        std::memcpy(&v, &low, sizeof v);
        many ? r.AddFloat(&out, &field, v) : r.SetFloat(&out, &field, v);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_DOUBLE: {
        double v;
        std::memcpy(&v, &raw, sizeof v);
        many ? r.AddDouble(&out, &field, v) : r.SetDouble(&out, &field, v);
        break;
      }
      default: break;
    }
  }

  // Counts one element of a repeated field; false once limit + 1 of them
  // were seen. Counted over the whole body: values of one message that
  // arrive in pieces are merged, and each limited field belongs to a
  // message that a body holds once.
  bool count_element(const pb::FieldDescriptor& field) {
    const auto slot = limit_slot(field);
    if (!slot) return true;
    const std::uint64_t count = ++element_counts_[*slot];
    const std::uint32_t limit = kLimits()[*slot].elements;
    if (count > limit) over_limit_ = true;
    return count <= static_cast<std::uint64_t>(limit) + 1;
  }

  // A nested message: its fields are read from the input as it comes and
  // must end exactly where its declared length ends.
  Failure nested(const pb::Descriptor& type, int budget, pb::Message* out) {
    if (budget == 0) return fail("recursion limit reached");
    std::uint64_t length = 0;
    if (auto failure = varint(length)) return failure;
    if (length > remaining()) return fail("buffer underflow");
    const std::uint8_t* limit = pos_ + length;
    while (pos_ < limit) {
      if (auto failure = field(type, budget - 1, out)) return failure;
    }
    if (pos_ != limit) return fail("delimited length exceeded");
    return std::nullopt;
  }

  // A field that the schema does not define.
  Failure skip(std::uint32_t number, std::uint32_t wire_type, int budget) {
    if (budget == 0) return fail("recursion limit reached");
    switch (wire_type) {
      case kVarint: {
        std::uint64_t ignored = 0;
        return varint(ignored);
      }
      case kSixtyFourBit: return fixed(8);
      case kThirtyTwoBit: return fixed(4);
      case kLengthDelimited: {
        std::string_view ignored;
        return delimited(ignored);
      }
      case kStartGroup:
        for (;;) {
          std::uint32_t inner_number = 0, inner_type = 0;
          if (auto failure = key(inner_number, inner_type)) return failure;
          if (inner_type == kEndGroup) {
            if (inner_number != number) return fail("unexpected end group tag");
            return std::nullopt;
          }
          if (auto failure = skip(inner_number, inner_type, budget - 1)) return failure;
        }
      default: return fail("unexpected end group tag");
    }
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  bool has_unknown_ = false;
  bool over_limit_ = false;
  std::array<std::uint64_t, kLimitCount> element_counts_{};
};

}  // namespace

std::uint32_t repeated_limit(const pb::FieldDescriptor& field) {
  const auto slot = limit_slot(field);
  return slot ? kLimits()[*slot].elements : 0;
}

WireCheck check_wire(const pb::Descriptor& type, std::span<const std::uint8_t> bytes) {
  Checker checker(bytes);
  WireCheck result;
  result.error = checker.message_to_end(type, kRecursionLimit, nullptr);
  result.has_unknown_fields = checker.has_unknown();
  result.over_limit = checker.over_limit();
  return result;
}

std::optional<DecodeError> decode_by_schema(pb::Message& out, std::span<const std::uint8_t> bytes) {
  out.Clear();
  Checker checker(bytes);
  return checker.message_to_end(*out.GetDescriptor(), kRecursionLimit, &out);
}

}  // namespace telvo::proto
