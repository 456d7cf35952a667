#include "auxiliary/files/receiver.h"

#include "auxiliary/files/dir.h"
#include "auxiliary/files/names.h"
#include "common/atomic_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::files {
namespace {

constexpr int kMaxTempAttempts = 65536;

std::string random_suffix() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (auto& b : bytes) b = static_cast<unsigned char>(::random());
  }
  std::string out;
  for (unsigned char b : bytes) out.push_back(alphabet[b % 62]);
  return out;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int rename_noreplace(int dir_fd, const std::string& from, const std::string& to) {
  return common::rename_noreplace_at(dir_fd, from.c_str(), dir_fd, to.c_str());
}

}  // namespace

void TempFile::remove() {
  fd_.reset();
  if (!name_.empty() && dir_fd_) ::unlinkat(dir_fd_.get(), name_.c_str(), 0);
  name_.clear();
}

void TempFile::keep() {
  fd_.reset();
  name_.clear();
}

std::string numbered_name(const std::string& name, int n) {
  std::size_t dot = name.rfind('.');
  std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

void remove_abandoned_temp_files(int dir_fd) {
  auto dir = DirReader::open_at(dir_fd);
  if (!dir) return;
  for (;;) {
    auto entry = dir->next();
    if (!entry || !*entry) return;
    const std::string& name = (*entry)->name;
    if (!is_temp_file_name(name) || (*entry)->type == DirEntryType::Directory) continue;
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A writer holds its lock for as long as it writes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    // Only the very file that was locked goes.
    if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
        named.st_dev == st.st_dev) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
}

FileResult<Receiver> open_receiver(const std::filesystem::path& folder, const FileOffer& offer) {
  if (auto ok = validate_offer(offer); !ok) return std::unexpected(ok.error());
  if (auto made = common::create_directories(folder, 0755); !made) {
    return std::unexpected(FileError(common::Error("Cannot create receive directory", made.error())));
  }
  auto open = open_folder(folder);
  if (!open) return std::unexpected(open.error());
  return open_receiver(std::move(*open), offer);
}

FileResult<Receiver> open_receiver(OpenFolder folder, const FileOffer& offer) {
  if (auto ok = validate_offer(offer); !ok) return std::unexpected(ok.error());
  Receiver r;
  r.folder_ = std::move(folder.path);
  r.offer_ = offer;
  r.dir_fd_ = std::move(folder.fd);
  const int dir = r.dir_fd_.get();
  remove_abandoned_temp_files(dir);

  if (offer.browser_transfer()) {
    struct stat st {};
    if (::fstatat(dir, offer.file_name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) return file_fail("Destination is not a regular file");
      if (!offer.replace_existing()) return std::unexpected(FileError::destination_exists());
      r.target_existed_ = true;
      r.target_size_ = static_cast<std::uint64_t>(st.st_size);
      r.target_time_ = st.st_mtim;
    } else if (errno != ENOENT) {
      return std::unexpected(FileError::system(errno));
    }
  }

  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxTempAttempts) return file_fail("too many temporary files exist");
    std::string name = std::string(kTempPrefix) + random_suffix() + std::string(kTempSuffix);
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(FileError::system(errno));
    }
    UniqueFd file(fd);
    // Held until the file is renamed into place or removed. A sweep that
    // locked the new file first has deleted it by the time this lock is
    // granted: then the name is gone and another one is tried.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(FileError::system(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(FileError::system(errno));
    if (st.st_nlink == 0) continue;
    int dir_copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (dir_copy < 0) {
      int err = errno;
      ::unlinkat(dir, name.c_str(), 0);
      return std::unexpected(FileError::system(err));
    }
    r.temp_ = TempFile(UniqueFd(dir_copy), std::move(name), std::move(file));
    break;
  }
  return r;
}

void hash_written(Receiver& r) {
  if (r.unhashed_.empty()) return;
  r.hash_.update(r.unhashed_);
  r.unhashed_.clear();
}

FileResult<bool> write_chunk(Receiver& r, const FileChunk& chunk) {
  hash_written(r);
  const FileOffer& offer = r.offer_;
  if (chunk.chunk_index() != r.chunks_received_ || r.chunks_received_ >= offer.total_chunks()) {
    return file_fail("Unexpected chunk index");
  }
  std::uint64_t remaining = offer.file_size() - r.bytes_written_;
  std::uint64_t expected = remaining < kChunkSize ? remaining : kChunkSize;
  if (chunk.data().size() != expected) return file_fail("Chunk size does not match offer");
  Digest digest = sha256(chunk.data());
  if (chunk.checksum().size() != digest.size() ||
      chunk.checksum().compare(0, digest.size(), reinterpret_cast<const char*>(digest.data()),
                               digest.size()) != 0) {
    return file_fail("Chunk checksum mismatch");
  }
  if (!write_all(r.temp_.fd(), chunk.data())) return std::unexpected(FileError::system(errno));
  r.unhashed_.assign(chunk.data());
  r.bytes_written_ += chunk.data().size();
  r.chunks_received_ += 1;
  return r.chunks_received_ == offer.total_chunks();
}

FileResult<std::filesystem::path> finish_receive(Receiver&& receiver) {
  // Whatever happens below, the temporary file goes with `r` unless it was
  // renamed into place.
  Receiver r = std::move(receiver);
  hash_written(r);
  const FileOffer& offer = r.offer_;
  if (r.chunks_received_ != offer.total_chunks() || r.bytes_written_ != offer.file_size()) {
    return file_fail("Incomplete file");
  }
  std::string actual = to_hex(r.hash_.finish());
  std::string wanted = offer.sha256_hash();
  for (char& c : wanted) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (actual != wanted) return file_fail("File SHA-256 mismatch");
  if (::fsync(r.temp_.fd()) != 0) return std::unexpected(FileError::system(errno));

  const int dir = r.dir_fd_.get();
  const std::string& temp = r.temp_.name();
  const std::string& name = offer.file_name();
  std::string final_name;
  if (!offer.browser_transfer()) {
    for (int n = 0; n <= 9999 && final_name.empty(); ++n) {
      std::string candidate = n == 0 ? name : numbered_name(name, n);
      int err = rename_noreplace(dir, temp, candidate);
      if (err == 0) {
        final_name = candidate;
      } else if (err != EEXIST) {
        return std::unexpected(FileError::system(err));
      }
    }
    if (final_name.empty()) return file_fail("Too many files with the same name");
  } else if (!r.target_existed_) {
    int err = rename_noreplace(dir, temp, name);
    if (err == EEXIST) return std::unexpected(FileError::destination_exists());
    if (err != 0) return std::unexpected(FileError::system(err));
    final_name = name;
  } else {
    struct stat st {};
    bool unchanged = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                     static_cast<std::uint64_t>(st.st_size) == r.target_size_ &&
                     st.st_mtim.tv_sec == r.target_time_.tv_sec &&
                     st.st_mtim.tv_nsec == r.target_time_.tv_nsec;
    if (!unchanged) return file_fail("Destination changed during transfer; refresh and confirm again");
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
      return std::unexpected(FileError::system(errno));
    }
    final_name = name;
  }
  r.temp_.keep();
  ::fsync(dir);
  return r.folder_ / final_name;
}

}  // namespace telvo::files
