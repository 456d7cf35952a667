#include "connections/identity/device_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace telvo::connections {
namespace {

constexpr std::string_view kIdentityAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kCheckAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ*~$=U";
constexpr std::string_view kLengthMessage =
    "Device ID must contain 26 identity characters and a check character";

// The value of an identity symbol, or -1.
int identity_value(char c) {
  auto pos = kIdentityAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

common::Result<DeviceId> parse_device_id(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    norm.push_back(c);
  }

  if (norm.size() == 9) {
    bool numeric = norm[0] != '0';
    for (char c : norm) numeric = numeric && is_digit(c);
    if (!numeric) return common::fail(std::string(kLengthMessage));
    return DeviceId(std::move(norm));
  }
  if (norm.size() != 27) return common::fail(std::string(kLengthMessage));

  // The first symbol carries only the top 3 bits of the number.
  int first = identity_value(norm[0]);
  if (first < 0) return common::fail("Invalid Device ID character");
  if (first >= 8) return common::fail("Device ID exceeds 128 bits");
  int remainder = first;
  for (size_t i = 1; i < 26; ++i) {
    int value = identity_value(norm[i]);
    if (value < 0) return common::fail("Invalid Device ID character");
    remainder = (remainder * 32 + value) % 37;
  }
  if (norm[26] != kCheckAlphabet[static_cast<size_t>(remainder)]) {
    return common::fail("Device ID checksum does not match");
  }
  return DeviceId(std::move(norm));
}

std::string format_device_id(const DeviceId& id) {
  const std::string& text = id.text();
  size_t group = id.is_remote_id() ? 3 : 5;
  std::string out;
  for (size_t i = 0; i < text.size(); i += group) {
    if (i != 0) out.push_back('-');
    out.append(text, i, group);
  }
  return out;
}

DeviceId device_id_from_bytes(const std::array<std::uint8_t, 16>& bytes) {
  // Bit k of the number (0 = most significant of 128).
  auto bit = [&](int k) { return (bytes[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1; };
  std::string text;
  text.reserve(27);
  int remainder = 0;
  // 26 digits: the first holds 3 bits, the other 25 hold 5 bits each.
  int pos = 0;
  for (int digit = 0; digit < 26; ++digit) {
    int width = digit == 0 ? 3 : 5;
    int value = 0;
    for (int b = 0; b < width; ++b) value = value * 2 + bit(pos++);
    text.push_back(kIdentityAlphabet[static_cast<size_t>(value)]);
    remainder = (remainder * 32 + value) % 37;
  }
  text.push_back(kCheckAlphabet[static_cast<size_t>(remainder)]);
  return DeviceId(std::move(text));
}

DeviceId generate_device_id() {
  std::array<std::uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a kernel that has it once the pool is ready;
      // without a secure source there is no safe identifier to hand out.
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  return device_id_from_bytes(bytes);
}

}  // namespace telvo::connections
