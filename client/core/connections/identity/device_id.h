// Device identifiers: the 9-digit Remote ID that the online service assigns
// and the permanent 27-character ID (26 Crockford base-32 symbols carrying a
// 128-bit number, then a check symbol for the number modulo 37).
//
//   auto id = parse_device_id("7zzzz-zzzzz-zzzzz-zzzzz-zzzzz-z*");
//   id->text()             "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*"
//   format_device_id(*id)  "7ZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-Z*"
//
// Session history identifiers use the same 27-character form.
#pragma once

#include "common/error.h"

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::connections {

// The normalized text of a valid identifier. Only parse_device_id,
// generate_device_id and the default make one, so a DeviceId is always
// valid. Equality and ordering are those of the text, byte by byte.
class DeviceId {
public:
  // The permanent ID of the number 0 ("000000000000000000000000000"), so that
  // records holding an ID can be built field by field.
  DeviceId() : text_(27, '0') {}

  const std::string& text() const { return text_; }
  // True for the 9-digit Remote ID form.
  bool is_remote_id() const { return text_.size() == 9; }

  friend bool operator==(const DeviceId&, const DeviceId&) = default;
  friend std::strong_ordering operator<=>(const DeviceId& a, const DeviceId& b) {
    int c = a.text_.compare(b.text_);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

private:
  friend common::Result<DeviceId> parse_device_id(std::string_view text);
  friend DeviceId device_id_from_bytes(const std::array<std::uint8_t, 16>& bytes);
  explicit DeviceId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Drops every ' ' and '-', upper-cases ASCII letters and checks the result.
// Fails with "Device ID must contain 26 identity characters and a check
// character", "Device ID exceeds 128 bits", "Invalid Device ID character" or
// "Device ID checksum does not match".
common::Result<DeviceId> parse_device_id(std::string_view text);

// The display form: groups of 3 (Remote ID) or 5 (permanent ID) joined by '-'.
std::string format_device_id(const DeviceId& id);

// A new random permanent ID from the system's secure random source.
DeviceId generate_device_id();

// The permanent ID of a 128-bit number, first byte most significant.
DeviceId device_id_from_bytes(const std::array<std::uint8_t, 16>& bytes);

}  // namespace telvo::connections
