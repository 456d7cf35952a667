#include "auxiliary/files/tests/support/fixture.h"

#include "auxiliary/files/names.h"

#include <algorithm>
#include <cstdint>

namespace telvo::files::testing {

std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

FileOffer offer_for(const std::string& name, const std::string& data, bool browser, bool replace) {
  FileOffer offer;
  offer.set_file_name(name);
  offer.set_file_size(data.size());
  offer.set_sha256_hash(to_hex(sha256(data)));
  offer.set_chunk_size(kChunkSize);
  offer.set_total_chunks(static_cast<std::uint32_t>(chunk_count(data.size())));
  offer.set_browser_transfer(browser);
  offer.set_replace_existing(replace);
  return offer;
}

FileChunk chunk_of(const std::string& data, std::uint32_t index) {
  FileChunk chunk;
  chunk.set_chunk_index(index);
  std::size_t start = std::size_t{index} * kChunkSize;
  std::string part = start < data.size() ? data.substr(start, kChunkSize) : std::string();
  Digest digest = sha256(part);
  chunk.set_checksum(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  chunk.set_data(std::move(part));
  return chunk;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> temp_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (auto& name : names_in(folder)) {
    if (name.starts_with(".telvo-")) out.push_back(name);
  }
  return out;
}

}  // namespace telvo::files::testing
