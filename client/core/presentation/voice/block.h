// The voice block: 20 ms of 48 kHz interleaved stereo signed 16-bit PCM,
// as the voice thread gives it and the voice encoder takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace telvo::presentation::voice {

inline constexpr std::size_t kBlockBytes = 3840;  // 960 frames x 2 channels x 2 bytes

using PcmBlock = std::vector<std::uint8_t>;

}  // namespace telvo::presentation::voice
