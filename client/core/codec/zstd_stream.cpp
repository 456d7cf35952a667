#include "codec/zstd_stream.h"

#include <zstd.h>

#include <algorithm>
#include <limits>

namespace telvo::codec {

namespace {

std::string zstd_message(std::size_t code) { return ZSTD_getErrorName(code); }

}  // namespace

void Compressor::FreeContext::operator()(ZSTD_CCtx_s* ctx) const { ZSTD_freeCCtx(ctx); }
void Decompressor::FreeContext::operator()(ZSTD_DCtx_s* ctx) const { ZSTD_freeDCtx(ctx); }

Compressor::Compressor(int level) : ctx_(ZSTD_createCCtx()), level_(level) {}
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;

std::expected<void, CodecError> Compressor::compress(std::span<const std::uint8_t> input,
                                                     std::string& out) {
  if (!ctx_) return std::unexpected(CodecError::compression("cannot create a compression context"));
  // The frame is written straight into `out`: compressBound room without
  // initialising it, cut to the frame's size afterwards. Its capacity stays
  // for the next frame.
  const std::size_t bound = ZSTD_compressBound(input.size());
  std::expected<void, CodecError> result;
  out.resize_and_overwrite(bound, [&](char* room, std::size_t size) -> std::size_t {
    auto written = compress_to(input, reinterpret_cast<std::uint8_t*>(room), size);
    if (!written) {
      result = std::unexpected(written.error());
      return 0;
    }
    return *written;
  });
  return result;
}

std::expected<std::size_t, CodecError> Compressor::compress_to(std::span<const std::uint8_t> input,
                                                               std::uint8_t* room, std::size_t size) {
  ZSTD_CCtx* ctx = ctx_.get();
  // A zstd result: its value, or the error it names.
  auto check = [](std::size_t code) -> std::expected<std::size_t, CodecError> {
    if (ZSTD_isError(code)) return std::unexpected(CodecError::compression(zstd_message(code)));
    return code;
  };
  // Up to level 19 the one-shot call makes the same frame as the streaming
  // one below, without its per-frame stream set-up.
  if (level_ <= 19) {
    const std::size_t n = ZSTD_compressCCtx(ctx, room, size, input.data(), input.size(), level_);
    if (auto r = check(n); !r) {
      configured_ = false;
      return r;
    }
    return n;
  }
  // The parameters are set once and kept; each frame only starts a new
  // session. After a failure everything is set again.
  if (configured_) {
    if (auto r = check(ZSTD_CCtx_reset(ctx, ZSTD_reset_session_only)); !r) {
      configured_ = false;
      return r;
    }
  } else {
    if (auto r = check(ZSTD_CCtx_reset(ctx, ZSTD_reset_session_and_parameters)); !r) return r;
    if (auto r = check(ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level_)); !r) return r;
    // Only the "ultra" levels above 19 pick windows that can exceed what
    // receivers accept (2^27 at level 22); cap those. Lower levels stay at
    // their own, smaller defaults.
    if (level_ > 19) {
      if (auto r = check(ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, kMaxWindowLog)); !r) return r;
    }
    configured_ = true;
  }
  // The pledged size goes into the frame header and tunes the tables to the
  // input, as for a fresh context.
  if (auto r = check(ZSTD_CCtx_setPledgedSrcSize(ctx, input.size())); !r) {
    configured_ = false;
    return r;
  }

  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer o{room, size, 0};
  for (;;) {
    std::size_t left = ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_end);
    if (auto r = check(left); !r) {
      configured_ = false;
      return r;
    }
    if (left == 0) break;
    // compressBound room always suffices for one frame; anything else is a
    // library fault, reported rather than looped on.
    if (o.pos == o.size) {
      configured_ = false;
      return std::unexpected(CodecError::compression("output buffer too small"));
    }
  }
  return o.pos;
}

Decompressor::Decompressor() : ctx_(ZSTD_createDCtx()) {
  if (!ctx_) {
    setup_error_ = "cannot create a decompression context";
    return;
  }
  std::size_t r = ZSTD_DCtx_setParameter(ctx_.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
  if (ZSTD_isError(r)) setup_error_ = zstd_message(r);
}

Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;

std::expected<void, CodecError> Decompressor::decompress_exact(std::span<const std::uint8_t> data,
                                                               std::size_t expected,
                                                               std::vector<std::uint8_t>& out) {
  if (!setup_error_.empty()) return std::unexpected(CodecError::decompression(setup_error_));
  ZSTD_DCtx* ctx = ctx_.get();
  // Start a new stream; the window-log limit is kept.
  std::size_t reset = ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  if (ZSTD_isError(reset)) return std::unexpected(CodecError::decompression(zstd_message(reset)));

  const auto mismatch = [] { return std::unexpected(CodecError::invalid_packet(kLengthMismatch)); };
  // Reading one byte past `expected` tells "more" from "exactly".
  const std::size_t limit =
      expected == std::numeric_limits<std::size_t>::max() ? expected : expected + 1;
  std::size_t room = std::min(limit, std::max(out.size(), kFirstOutputAllocation));
  out.resize(room);

  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer o{out.data(), room, 0};
  bool ended = data.empty();  // no bytes at all: a stream that ends at once
  while (!ended) {
    if (o.pos == room) {
      if (room == limit) return mismatch();  // more than `expected`
      room = std::min(limit, room * 2);
      out.resize(room);
      o.dst = out.data();
      o.size = room;
    }
    std::size_t hint = ZSTD_decompressStream(ctx, &o, &in);
    if (ZSTD_isError(hint)) return std::unexpected(CodecError::decompression(zstd_message(hint)));
    if (in.pos == in.size) {
      if (hint == 0) {
        ended = true;  // the last frame is complete
      } else if (o.pos < room) {
        // All input used, room left, and the frame still wants more input.
        return std::unexpected(CodecError::decompression("truncated zstd frame"));
      }
    }
  }
  if (o.pos != expected) return mismatch();
  out.resize(expected);
  return {};
}

std::expected<std::vector<std::uint8_t>, CodecError> decompress_exact(
    std::span<const std::uint8_t> data, std::size_t expected) {
  Decompressor decompressor;
  std::vector<std::uint8_t> out;
  if (auto r = decompressor.decompress_exact(data, expected, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace telvo::codec
