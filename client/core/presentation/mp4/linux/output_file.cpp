/*
 * Feeds libavformat's buffered output into a file descriptor through two callbacks, one that
 * writes and one that seeks or reports the size. Creation opens the file first and then builds the
 * context around it. The context borrows the descriptor, while the owning handle is what closes
 * it.
 */
#include "presentation/mp4/linux/output_file.h"

#include "common/private_files.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::presentation::mp4 {

namespace {

constexpr int kBufferSize = 64 * 1024;

// A write may take fewer bytes than asked, so the loop goes on from `done`: if 40000 of 65536 are
// taken, the next call offers 25536.
int write_all(void* opaque, std::uint8_t* data, int size) {
  int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    done += static_cast<int>(n);
  }
  return done;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  int fd = *static_cast<int*>(opaque);
  // A size query must leave the file position where it is, hence fstat.
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

}  // namespace

void IoContextFree::operator()(AVIOContext* io) const {
  if (io == nullptr) return;
  // avio_context_free leaves the buffer alone, so it goes first. Nothing is flushed here.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

common::Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  auto fd = common::open_private_file(path, O_WRONLY | O_EXCL);
  if (!fd) {
    auto cause = fd.error().chain();
    return std::unexpected(common::Error::caused_by("Create " + path, cause.size() > 1 ? cause.back() : cause.front()));
  }
  std::unique_ptr<OutputFile> file(new OutputFile());
  file->fd_.reset(*fd);
  file->raw_fd_ = *fd;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return common::fail("Out of memory");
  // The context reads the descriptor through this pointer; the OutputFile
  // outlives the context it owns.
  file->io_.reset(avio_alloc_context(buffer, kBufferSize, 1, &file->raw_fd_, nullptr, write_all, seek));
  if (!file->io_) {
    // Without a context, nothing else owns the buffer.
    av_free(buffer);
    return common::fail("Out of memory");
  }
  return file;
}

}  // namespace telvo::presentation::mp4
