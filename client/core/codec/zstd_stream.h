// zstd streaming compression and bounded decompression for the screen codec.
//
// Compressor: one reusable compression context, one complete zstd frame per
// call, no dictionary. Decompressor: one reusable decompression context with
// the window log limited to 26, that never produces more than the expected
// length plus one byte and starts its output with at most 1 MiB, so a packet
// that claims a small patch cannot make it allocate much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec/codec_error.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace telvo::codec {

inline constexpr int kMaxWindowLog = 26;
inline constexpr std::size_t kFirstOutputAllocation = 1024 * 1024;

class Compressor {
public:
  explicit Compressor(int level);
  ~Compressor();
  Compressor(Compressor&&) noexcept;
  Compressor& operator=(Compressor&&) noexcept;

  // Compresses `input` into one zstd frame and stores it in `out` (replacing
  // its contents, reusing its capacity). The frame is the one zstd's
  // streaming compression makes of the whole input at this level in one
  // call (with the window capped above level 19).
  std::expected<void, CodecError> compress(std::span<const std::uint8_t> input, std::string& out);

  int level() const { return level_; }

private:
  struct FreeContext {
    void operator()(ZSTD_CCtx_s* ctx) const;
  };
  std::unique_ptr<ZSTD_CCtx_s, FreeContext> ctx_;
  int level_;
  // Level (and window cap) are set on the context and still hold.
  bool configured_ = false;
  // Writes the frame into `size` bytes at `room` (at least compressBound);
  // its length.
  std::expected<std::size_t, CodecError> compress_to(std::span<const std::uint8_t> input, std::uint8_t* room,
                                                     std::size_t size);
};

class Decompressor {
public:
  Decompressor();
  ~Decompressor();
  Decompressor(Decompressor&&) noexcept;
  Decompressor& operator=(Decompressor&&) noexcept;

  // Decompresses `data` into `out`, which ends up exactly `expected` bytes
  // long, or fails: DecompressionError for corrupt or truncated data and for
  // a frame whose window exceeds 2^26 bytes; InvalidPacket "Screen packet
  // length mismatch" when the data holds fewer or more than `expected` bytes.
  // `out`'s existing memory is reused; on failure its contents are
  // unspecified.
  std::expected<void, CodecError> decompress_exact(std::span<const std::uint8_t> data,
                                                   std::size_t expected,
                                                   std::vector<std::uint8_t>& out);

private:
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* ctx) const;
  };
  std::unique_ptr<ZSTD_DCtx_s, FreeContext> ctx_;
  std::string setup_error_;
};

// One-shot form: exactly `expected` bytes or an error, as above.
std::expected<std::vector<std::uint8_t>, CodecError> decompress_exact(
    std::span<const std::uint8_t> data, std::size_t expected);

}  // namespace telvo::codec
