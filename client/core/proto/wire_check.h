// Schema-driven check of message wire bytes, run before libprotobuf parses.
//
// libprotobuf accepts or rejects bodies with its own (or no) wording; this
// check walks the message descriptors over the raw bytes and rejects every
// malformed body with the system's decode-error text, so that the parse that
// follows only ever sees bytes it accepts. The rules:
//  - keys: a varint of at most 32 bits, wire type 0 to 5, field number not 0;
//  - a known field must arrive with its own wire type;
//  - varints take at most 10 bytes, the tenth at most 1;
//  - length-delimited runs and fixed-size values must fit the input, and a
//    nested message's fields must end exactly at its declared length;
//  - strings are valid UTF-8;
//  - unknown fields are skipped by wire type, groups up to their matching
//    end-group key;
//  - each nested message and each skipped group takes one level of a budget
//    of 100;
//  - repeated fields have the element limits of their receivers (see
//    repeated_limit): elements past limit + 1 are checked but never stored, so
//    a receiver still sees that the limit was exceeded and refuses the
//    message with its own text, while a body full of tiny elements cannot
//    make the decoder build millions of objects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "proto/decode_error.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
}

namespace telvo::proto {

struct WireCheck {
  std::optional<DecodeError> error;
  // The body holds fields that the schema does not define.
  bool has_unknown_fields = false;
  // A repeated field holds more elements than its limit.
  bool over_limit = false;
};

// The element limit of a repeated field (0: none): 65 536 rectangles per
// video packet, 100 listed shared files, 2000 reveal names, 2000 entries
// per listing or page and 2000 offered locations.
std::uint32_t repeated_limit(const google::protobuf::FieldDescriptor& field);

inline constexpr int kRecursionLimit = 100;

WireCheck check_wire(const google::protobuf::Descriptor& type,
                     std::span<const std::uint8_t> bytes);

// The same walk, storing every known field into `out` (cleared first) by
// reflection. Slower than libprotobuf's parser, it takes every body that the
// rules above accept, also those libprotobuf refuses (a key or length written
// in more bytes than needed, up to the 10 that a varint may take). A
// repeated field keeps at most its limit + 1 elements.
std::optional<DecodeError> decode_by_schema(google::protobuf::Message& out,
                                            std::span<const std::uint8_t> bytes);

}  // namespace telvo::proto
