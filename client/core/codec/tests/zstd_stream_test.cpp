#include "codec/zstd_stream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "codec/tests/support/test_frames.h"

namespace telvo::codec {
namespace {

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
  ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_continue);
  while (ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(ctx);
  out.resize(o.pos);
  return out;
}

TEST(DecompressExact, AcceptsAWindowOf2Pow26AndRefusesALargerOne) {
  auto ok = decompress_exact(bytes_of(frame_with_window(26, 5000)), 5000);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->size(), 5000u);

  auto refused = decompress_exact(bytes_of(frame_with_window(27, 5000)), 5000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CodecError::Kind::DecompressionError);
}

TEST(DecompressExact, ASmallClaimCannotExpandIntoALargeAllocation) {
  // 64 MiB of zeros squeezed into a few kilobytes, claimed as 100 bytes.
  std::string bomb = testing::compressed_bytes(64 << 20, 0);
  Decompressor decompressor;
  std::vector<std::uint8_t> out;
  auto result = decompressor.decompress_exact(bytes_of(bomb), 100, out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Invalid packet: Screen packet length mismatch");
  EXPECT_LE(out.capacity(), 1024u);
}

TEST(DecompressExact, ALargeClaimStartsWithOneMebibyte) {
  std::string tiny = testing::compressed_bytes(100);
  Decompressor decompressor;
  std::vector<std::uint8_t> out;
  auto result = decompressor.decompress_exact(bytes_of(tiny), 200u << 20, out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Invalid packet: Screen packet length mismatch");
  EXPECT_LE(out.capacity(), kFirstOutputAllocation);
}

TEST(DecompressExact, GrowsPastTheFirstAllocationForRealData) {
  const std::size_t n = 5 * kFirstOutputAllocation + 17;
  auto result = decompress_exact(bytes_of(testing::compressed_bytes(n, 9)), n);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->size(), n);
  EXPECT_EQ(result->back(), 9);
}

TEST(DecompressExact, EmptyDataIsZeroBytes) {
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
  EXPECT_TRUE(decompress_exact(bytes_of(out), input.size()));
}

}  // namespace
}  // namespace telvo::codec
