// Frames sealed the way the presenter and other attendees seal them, for
// the attendee's tests.
#pragma once

#include "presentation/crypto/frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvo::presentation::watch::testing {

crypto::SessionKey test_key(std::uint32_t epoch);

std::vector<std::uint8_t> sealed(const crypto::SessionKey& key, crypto::FrameKind kind, std::uint64_t time,
                                 std::vector<std::uint8_t> payload, bool key_frame = false,
                                 std::uint64_t counter = 1);

// The relay prefix (2, length, id) in front of `frame`.
std::vector<std::uint8_t> relayed(const std::string& sender, const std::vector<std::uint8_t>& frame);

}  // namespace telvo::presentation::watch::testing
