// Standard base64 (RFC 4648 alphabet, "=" padding) for the sealed values that
// travel inside hub messages. Only canonical text decodes: a length that is a
// multiple of four, padding only at the end, no white space, and zero bits
// in the unused low bits of the last character.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::presentation::crypto {

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);
common::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace telvo::presentation::crypto
