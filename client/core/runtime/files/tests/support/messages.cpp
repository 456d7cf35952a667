/*
 * Builds the messages a peer would send, with hashes, chunk counts and checksums computed from the
 * data, so that a test can alter one field and leave the rest consistent.
 */
#include "runtime/files/tests/support/messages.h"

#include <filesystem>

namespace telvo::files::testing {

// The same size and seed give the same bytes, so a test can rebuild the expected content instead
// of keeping it. The top byte is taken because the low bits of such a generator repeat quickly.
std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 0x9E3779B9u * (seed + 1);
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

FileTransferMessage offer_message(const std::string& id, const std::string& name, const std::string& data) {
  FileTransferMessage m;
  m.set_transfer_id(id);
  FileOffer* offer = m.mutable_file_offer();
  offer->set_file_name(name);
  offer->set_file_size(data.size());
  offer->set_sha256_hash(to_hex(sha256(data)));
  offer->set_chunk_size(65536);
  // Rounds up, and an empty file still counts as one chunk: 65536 bytes give 1, 65537 give 2.
  offer->set_total_chunks(static_cast<std::uint32_t>(data.empty() ? 1 : (data.size() + 65535) / 65536));
  return m;
}

FileTransferMessage chunk_message(const std::string& id, const std::string& data, std::uint32_t index) {
  FileTransferMessage m;
  m.set_transfer_id(id);
  std::size_t start = std::size_t{index} * 65536;
  // An index past the end, or index 0 of an empty file, yields an empty part with a matching
  // checksum.
  std::string part = start < data.size() ? data.substr(start, 65536) : std::string();
  Digest digest = sha256(part);
  m.mutable_file_chunk()->set_chunk_index(index);
  // Raw digest bytes, unlike the hex text in the offer; the explicit length keeps zero bytes.
  m.mutable_file_chunk()->set_checksum(std::string(reinterpret_cast<const char*>(digest.data()), 32));
  m.mutable_file_chunk()->set_data(std::move(part));
  return m;
}

FileTransferMessage ack_message(const std::string& id, std::uint32_t index) {
  FileTransferMessage m;
  m.set_transfer_id(id);
  m.mutable_file_ack()->set_chunk_index(index);
  m.mutable_file_ack()->set_success(true);
  return m;
}

FileTransferMessage cancel_message(const std::string& id, const std::string& reason) {
  FileTransferMessage m;
  m.set_transfer_id(id);
  m.mutable_file_cancel()->set_reason(reason);
  return m;
}

bool has_partial_files(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".telvo-")) return true;
  }
  return false;
}

}  // namespace telvo::files::testing
