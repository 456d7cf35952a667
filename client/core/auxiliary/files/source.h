// The sending side of one file: hashing the source before it is offered and
// reading it chunk by chunk afterwards.
//
// A source is read exactly twice, once to hash it and once to send it; each
// pass goes through one 64 KiB buffer, so memory stays flat for any size.
#pragma once

#include "auxiliary/files/error.h"
#include "auxiliary/files/fd.h"
#include "auxiliary/files/sha256.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace telvo::files {

// One outgoing file: the values of its offer, the open file and the index of
// the next chunk to read. Destroying it closes the file.
struct SourceFile {
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string sha256_hex;  // 64 lowercase digits
  std::uint64_t total_chunks = 1;
  // Destination folder on the peer and the two offer flags, set by the
  // command that starts the transfer.
  std::string directory;
  bool replace_existing = false;
  bool browser_transfer = false;
  UniqueFd file;
  std::uint64_t next_index = 0;
};

struct Chunk {
  std::uint32_t index = 0;
  std::string data;
  Digest checksum{};
};

// Reads the next chunk (in order from the start) with its SHA-256 and moves
// the index on. Fails with "No more chunks", "Source changed or could not be
// read" or "Source file size changed during transfer".
FileResult<Chunk> read_chunk(SourceFile& source);

// Fails with "Source file size changed during transfer" when the open source
// no longer has the size it was offered with.
FileResult<void> check_source_size(const SourceFile& source);

// Asked before each block while hashing; true stops with "Transfer cancelled".
using CancelCheck = std::function<bool()>;

// Hashes an open file that will be offered under `name`: the name must pass
// the name rule, the file must be a regular file of at most 1 TiB and must not
// change size while it is read. Leaves the file at its start.
FileResult<SourceFile> hash_source_file(UniqueFd file, std::string name, const CancelCheck& cancelled);

// Opens `path` (a local file the user chose) and hashes it under its last
// component, which must be UTF-8 ("Filename is not UTF-8").
FileResult<SourceFile> hash_source_path(const std::filesystem::path& path, const CancelCheck& cancelled);

}  // namespace telvo::files
