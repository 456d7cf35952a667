/*
 * Turns a local file into an offer and then hands it out in checksummed pieces. Opening by path
 * leads into the hashing pass, which checks the file, digests all of it and rewinds it; chunk
 * reads then continue from the same descriptor. The descriptor's file position and next_index have
 * to advance together, so nothing else may read or seek it between chunks. The size recorded while
 * hashing is what later reads are measured against.
 */
#include "auxiliary/files/source.h"

#include "auxiliary/files/names.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace telvo::files {
namespace {

// Reads up to `size` bytes, stopping early only at end of file. -1 on error
// (errno set).
ssize_t read_full(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // read may return fewer bytes than asked for without being at the end, so the loop asks again
    // for the rest.
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

FileResult<void> check_source_size(const SourceFile& source) {
  struct stat st {};
  if (::fstat(source.file.get(), &st) != 0) return std::unexpected(FileError::system(errno));
  if (static_cast<std::uint64_t>(st.st_size) != source.file_size) {
    return file_fail("Source file size changed during transfer");
  }
  return {};
}

FileResult<Chunk> read_chunk(SourceFile& source) {
  if (source.next_index >= source.total_chunks) return file_fail("No more chunks");
  std::uint64_t start = source.next_index * kChunkSize;
  // Chunk 1 of a 65537-byte file starts at 65536 and gets length 1. An empty file still has one
  // chunk, of length 0; the comparison keeps the unsigned subtraction from wrapping.
  std::uint64_t length = source.file_size > start ? source.file_size - start : 0;
  if (length > kChunkSize) length = kChunkSize;

  Chunk chunk;
  chunk.index = static_cast<std::uint32_t>(source.next_index);
  chunk.data.resize(length);
  ssize_t got = read_full(source.file.get(), chunk.data.data(), length);
  if (got < 0) return std::unexpected(FileError::system("Source changed or could not be read", errno));
  if (static_cast<std::uint64_t>(got) != length) {
    return std::unexpected(FileError(common::Error::caused_by(
        "Source changed or could not be read", "the file ended early")));
  }
  // A file that grew still fills the chunk completely, so the short-read test above cannot notice
  // it; the size check does.
  if (auto unchanged = check_source_size(source); !unchanged) return std::unexpected(unchanged.error());
  chunk.checksum = sha256(chunk.data);
  ++source.next_index;
  return chunk;
}

FileResult<SourceFile> hash_source_file(UniqueFd file, std::string name, const CancelCheck& cancelled) {
  if (auto ok = validate_filename(name); !ok) return std::unexpected(ok.error());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(FileError::system(errno));
  if (!S_ISREG(st.st_mode)) return file_fail("Only regular files can be transferred");
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxFileSize) return file_fail("File exceeds 1 TiB limit");

  Sha256 hash;
  std::vector<char> buffer(kChunkSize);
  std::uint64_t total = 0;
  for (;;) {
    if (cancelled && cancelled()) return file_fail("Transfer cancelled");
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError::system(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Stops at the first block past the recorded size, so a file that keeps growing cannot keep
    // the loop running.
    if (total > size) return file_fail("Source file changed while hashing");
    hash.update(buffer.data(), static_cast<std::size_t>(n));
  }
  if (total != size) return file_fail("Source file changed while hashing");
  // The loop left the position at the end; read_chunk reads from the current position and expects
  // to start at byte 0.
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return std::unexpected(FileError::system(errno));

  SourceFile source;
  source.file_name = std::move(name);
  source.file_size = size;
  source.sha256_hex = to_hex(hash.finish());
  source.total_chunks = chunk_count(size);
  source.file = std::move(file);
  return source;
}

FileResult<SourceFile> hash_source_path(const std::filesystem::path& path, const CancelCheck& cancelled) {
  std::string name = path.filename().string();
  if (name.empty() || !common::is_valid_utf8(name)) return file_fail("Filename is not UTF-8");
  // Non-blocking, so that a named pipe cannot hold the engine; the type is
  // checked before anything is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(FileError::system(errno));
  // Owned from here on, so a refusal in hash_source_file also closes the descriptor.
  UniqueFd file(fd);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return hash_source_file(std::move(file), std::move(name), cancelled);
}

}  // namespace telvo::files
