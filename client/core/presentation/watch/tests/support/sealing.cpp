#include "presentation/watch/tests/support/sealing.h"

namespace telvo::presentation::watch::testing {

crypto::SessionKey test_key(std::uint32_t epoch) {
  crypto::SessionKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(epoch * 31 + i);
  key.epoch = epoch;
  return key;
}

std::vector<std::uint8_t> sealed(const crypto::SessionKey& key, crypto::FrameKind kind, std::uint64_t time,
                                 std::vector<std::uint8_t> payload, bool key_frame, std::uint64_t counter) {
  crypto::FrameHeader header{kind, key_frame, counter, time};
  return *crypto::seal_frame(key, header, payload);
}

std::vector<std::uint8_t> relayed(const std::string& sender, const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint8_t> out;
  out.reserve(2 + sender.size() + frame.size());
  out.push_back(2);
  out.push_back(static_cast<std::uint8_t>(sender.size()));
  for (char c : sender) out.push_back(static_cast<std::uint8_t>(c));
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

}  // namespace telvo::presentation::watch::testing
