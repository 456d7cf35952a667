/*
 * Checks the zstd wrappers against frames made directly with the zstd library and against each
 * other. Two helpers drive the library's streaming interface: one forces a chosen window into the
 * frame header, the other gives the reference output that Compressor must match byte for byte. The
 * decompression tests then vary the claimed length against the real one and watch both the error
 * and the memory the output buffer took.
 */
#include "codec/zstd_stream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "codec/tests/support/test_frames.h"

namespace telvo::codec {
namespace {

// The span borrows the string's memory. A temporary passed here lives only to the end of the full
// expression, which is long enough for a nested decompress_exact call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A zstd frame that declares a window of 2^window_log bytes: streamed without
// a known size, so the compressor cannot shrink the window to the input.
std::string frame_with_window(int window_log, std::size_t size) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log);
  std::vector<std::uint8_t> raw(size, 3);
  std::string out(ZSTD_compressBound(size) + 1024, '\0');
  ZSTD_inBuffer in{raw.data(), raw.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // This first call must not be ZSTD_e_end: zstd would then take the input size as known and fit
  // the window to it.
  ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_continue);
  // A non-zero result means that part of the frame is still to be flushed.
  while (ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(ctx);
  out.resize(o.pos);
  return out;
}

// What the streaming compression makes of `input` in one call at `level`:
// the frame the screen codec has always sent.
std::string streamed(const std::vector<std::uint8_t>& input, int level) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setPledgedSrcSize(ctx, input.size());
  std::string out(ZSTD_compressBound(input.size()), '\0');
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  const std::size_t left = ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_end);
  ZSTD_freeCCtx(ctx);
  // With compressBound room a single ending call must finish the frame, so nothing may be left to
  // flush.
  EXPECT_EQ(left, 0u);
  out.resize(o.pos);
  return out;
}

TEST(Compressor, MakesTheSameFramesAsOneStreamedCall) {
  // Sizes around zstd's block and window steps and a whole 1080p frame,
  // with content that compresses well, badly and in between; one context
  // for all of them, as the encoder keeps it.
  for (int level : {1, 3}) {
    // Levels 1 and 3 both take the one-shot path in compress_to, so this compares that path with
    // streaming.
    Compressor compressor(level);
    std::uint32_t state = 12345;
    // 131072 is zstd's largest block, and 131073 needs a second one. The closing 100 shows that
    // the huge frame before it leaves nothing behind in the context.
    for (std::size_t size : {1u, 4096u, 131072u, 131073u, 262144u, 415000u, 600000u, 1920u * 1080u * 4u, 100u}) {
      std::vector<std::uint8_t> input(size);
      for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // One byte in three is noise; the others change slowly, with i >> 6 stepping once per 64
        // bytes plus 0 to 3.
        input[i] = static_cast<std::uint8_t>((i % 3 == 0) ? (state >> 24) : (i >> 6) + (state >> 30));
      }
      std::string got;
      ASSERT_TRUE(compressor.compress(input, got));
      EXPECT_EQ(got, streamed(input, level)) << "level " << level << ", " << size << " bytes";
    }
  }
}

TEST(DecompressExact, AcceptsAWindowOf2Pow26AndRefusesALargerOne) {
  auto ok = decompress_exact(bytes_of(frame_with_window(26, 5000)), 5000);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->size(), 5000u);

  // The content is still only 5000 bytes, so it is the declared window that gets refused.
  auto refused = decompress_exact(bytes_of(frame_with_window(27, 5000)), 5000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CodecError::Kind::DecompressionError);
}

TEST(DecompressExact, ASmallClaimCannotExpandIntoALargeAllocation) {
  // 64 MiB of zeros squeezed into a few kilobytes, claimed as 100 bytes.
  std::string bomb = testing::compressed_bytes(64 << 20, 0);
  Decompressor decompressor;
  std::vector<std::uint8_t> out;
  // The limit is 101 bytes, so the buffer starts at 101, fills up, and the next round reports the
  // mismatch without growing.
  auto result = decompressor.decompress_exact(bytes_of(bomb), 100, out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Invalid packet: Screen packet length mismatch");
  EXPECT_LE(out.capacity(), 1024u);
}

TEST(DecompressExact, ALargeClaimStartsWithOneMebibyte) {
  std::string tiny = testing::compressed_bytes(100);
  Decompressor decompressor;
  std::vector<std::uint8_t> out;
  // The buffer starts at 1 MiB, the frame ends after 100 bytes, and 100 differs from the claim
  // before any growth.
  auto result = decompressor.decompress_exact(bytes_of(tiny), 200u << 20, out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Invalid packet: Screen packet length mismatch");
  EXPECT_LE(out.capacity(), kFirstOutputAllocation);
}

TEST(DecompressExact, GrowsPastTheFirstAllocationForRealData) {
  // The buffer goes 1, 2, 4 MiB and then to the limit of 5 MiB + 18, one byte more than expected.
  const std::size_t n = 5 * kFirstOutputAllocation + 17;
  auto result = decompress_exact(bytes_of(testing::compressed_bytes(n, 9)), n);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->size(), n);
  EXPECT_EQ(result->back(), 9);
}

TEST(DecompressExact, EmptyDataIsZeroBytes) {
  // Empty input counts as a stream that has already ended, so only a claim of 0 matches.
  EXPECT_TRUE(decompress_exact({}, 0));
  auto result = decompress_exact({}, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Invalid packet: Screen packet length mismatch");
}

TEST(Compressor, ProducesOneFrameThatDecompressesBack) {
  Compressor compressor(1);
  std::vector<std::uint8_t> input(300000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7 / 5);
  std::string out = "old contents";
  ASSERT_TRUE(compressor.compress(input, out));
  EXPECT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()), input.size());
  // The first frame spans the whole output, so nothing follows it and no old contents remain.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(out.data(), out.size()), out.size());
  auto back = decompress_exact(bytes_of(out), input.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, input);
}

TEST(Compressor, KeepsTheWindowWithinWhatReceiversAcceptAtHighLevels) {
  Compressor compressor(22);
  std::vector<std::uint8_t> input(40u << 20, 1);
  std::string out;
  ASSERT_TRUE(compressor.compress(input, out));
  // Level 22 uses the streaming path with the capped window, and the decompressor enforces the
  // same cap.
  EXPECT_TRUE(decompress_exact(bytes_of(out), input.size()));
}

}  // namespace
}  // namespace telvo::codec
