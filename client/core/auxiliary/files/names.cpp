#include "auxiliary/files/names.h"

#include "auxiliary/files/text.h"
#include "common/utf8.h"
#include "proto/session.pb.h"

#include <array>
#include <string>

namespace telvo::files {
namespace {

constexpr const char* kNameLength = "Filename must contain 1–200 UTF-8 bytes";
constexpr const char* kInvalid = "Filename contains a path or invalid characters";

bool forbidden_character(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'<': case U'>': case U':': case U'"': case U'/':
    case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return false;
  }
}

bool reserved_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$",
                                                            "CONOUT$"};
  for (auto reserved : plain) {
    if (base == reserved) return true;
  }
  if (base.size() < 4 || (!base.starts_with("COM") && !base.starts_with("LPT"))) return false;
  std::string_view suffix = std::string_view(base).substr(3);
  if (suffix.size() == 1) return suffix[0] >= '1' && suffix[0] <= '9';
  // Superscript one, two and three.
  return suffix == "\xC2\xB9" || suffix == "\xC2\xB2" || suffix == "\xC2\xB3";
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::uint64_t chunk_count(std::uint64_t file_size) {
  if (file_size == 0) return 1;
  return (file_size + kChunkSize - 1) / kChunkSize;
}

FileResult<void> validate_filename(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || !common::is_valid_utf8(name)) {
    return file_fail(kNameLength);
  }
  if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
    return file_fail("Invalid filename");
  }
  for (char32_t cp : utf8_code_points(name)) {
    if (forbidden_character(cp)) return file_fail(kInvalid);
  }
  if (reserved_device_name(name)) return file_fail("Reserved Windows filename");
  return {};
}

FileResult<void> validate_offer(const FileOffer& offer) {
  if (auto ok = validate_filename(offer.file_name()); !ok) return ok;
  if (offer.file_size() > kMaxFileSize) return file_fail("File exceeds 1 TiB limit");
  if (offer.chunk_size() != kChunkSize) return file_fail("Unsupported chunk size");
  if (offer.total_chunks() != chunk_count(offer.file_size())) return file_fail("Invalid chunk count");
  const std::string& hash = offer.sha256_hash();
  bool hex = hash.size() == 64;
  for (std::size_t i = 0; hex && i < hash.size(); ++i) hex = is_hex_digit(hash[i]);
  if (!hex) return file_fail("Invalid SHA-256 digest");
  return {};
}

}  // namespace telvo::files
