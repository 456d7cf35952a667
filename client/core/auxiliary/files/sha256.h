// SHA-256, incrementally: the chunk checksums and the whole-file digests of
// transfers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace telvo::files {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed so far; the hash starts over afterwards.
  Digest finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Digest sha256(std::string_view bytes);

// 64 lowercase hexadecimal digits (or twice the length of any byte span).
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace telvo::files
