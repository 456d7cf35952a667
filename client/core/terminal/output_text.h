// The Host's output bytes as text for the local terminal: decoded as UTF-8
// chunk by chunk, each invalid sequence (its maximal subpart, as the Unicode
// Standard defines it) replaced by U+FFFD, and a sequence cut at the end of
// a chunk kept until the next one. What is still pending when the output
// ends is dropped.
//
//   OutputDecoder decoder;
//   std::string text = decoder.decode(chunk);  // valid UTF-8 only
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace telvo::terminal {

class OutputDecoder {
public:
  std::string decode(std::span<const std::uint8_t> chunk);
  // Bytes of an incomplete sequence held for the next chunk (at most 3).
  std::size_t pending() const { return pending_.size(); }

private:
  std::string pending_;
};

}  // namespace telvo::terminal
