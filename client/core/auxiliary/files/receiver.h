// The receiving side of one file.
//
// Incoming bytes go to a temporary file ".telvo-XXXXXX.part" in the
// destination folder. Only finish_receive gives the file its final name, and
// only after the whole-file SHA-256 matched the offer; a Receiver destroyed in
// any other way (failure, cancel, time-out, shutdown) deletes its temporary
// file, so a partly received file never appears under a real name.
//
// The receiver holds an flock on its temporary file while it writes it. A
// process that died mid-transfer leaves its file unlocked: every receive
// first deletes the temporary files of its folder that no one holds.
#pragma once

#include "auxiliary/files/error.h"
#include "auxiliary/files/fd.h"
#include "auxiliary/files/open_folder.h"
#include "auxiliary/files/sha256.h"
#include "proto/session.pb.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

namespace telvo::files {

// The temporary file of a receive; removes itself unless it was kept.
class TempFile {
public:
  TempFile() = default;
  // `dir_fd` is the folder that holds the file; the TempFile keeps its own
  // duplicate of it.
  TempFile(UniqueFd dir_fd, std::string name, UniqueFd fd)
      : dir_fd_(std::move(dir_fd)), name_(std::move(name)), fd_(std::move(fd)) {}
  TempFile(TempFile&& other) noexcept
      : dir_fd_(std::move(other.dir_fd_)), name_(std::exchange(other.name_, {})), fd_(std::move(other.fd_)) {}
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      remove();
      dir_fd_ = std::move(other.dir_fd_);
      name_ = std::exchange(other.name_, {});
      fd_ = std::move(other.fd_);
    }
    return *this;
  }
  ~TempFile() { remove(); }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Closes and deletes the file (a failed deletion is ignored).
  void remove();
  // The file has been renamed into place: only close it.
  void keep();

private:
  UniqueFd dir_fd_;
  std::string name_;
  UniqueFd fd_;
};

class Receiver {
public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;

  const std::filesystem::path& folder() const { return folder_; }
  const FileOffer& offer() const { return offer_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  std::uint32_t chunks_received() const { return chunks_received_; }
  const std::string& temp_name() const { return temp_.name(); }

private:
  Receiver() = default;
  friend FileResult<Receiver> open_receiver(OpenFolder, const FileOffer&);
  friend FileResult<bool> write_chunk(Receiver&, const FileChunk&);
  friend FileResult<std::filesystem::path> finish_receive(Receiver&&);
  friend void hash_written(Receiver&);

  std::filesystem::path folder_;  // canonical
  UniqueFd dir_fd_;
  FileOffer offer_;
  bool target_existed_ = false;
  std::uint64_t target_size_ = 0;
  timespec target_time_{};
  Sha256 hash_;
  // The last chunk written, not yet fed to hash_ (see hash_written).
  std::string unhashed_;
  TempFile temp_;
  std::uint64_t bytes_written_ = 0;
  std::uint32_t chunks_received_ = 0;
};

// Checks the offer, creates the destination folder and the temporary file.
// For browser transfers it looks at the exact target: a folder or link fails
// with "Destination is not a regular file", an existing file without
// replace_existing with the DestinationExists kind.
FileResult<Receiver> open_receiver(const std::filesystem::path& folder, const FileOffer& offer);
// The same in a folder already open (it must exist); the receiver keeps the
// descriptor and does all its work relative to it.
FileResult<Receiver> open_receiver(OpenFolder folder, const FileOffer& offer);

// Deletes the temporary receive files in `dir_fd` that no process holds
// (left by a receiver that died); files being written stay. Failures are
// ignored: the sweep is housekeeping.
void remove_abandoned_temp_files(int dir_fd);

// Checks index, length and checksum of the next chunk, then appends it.
// Returns whether it was the last chunk. The chunk joins the whole-file hash
// later (at hash_written, the next chunk or finish_receive), so the answer to
// the peer need not wait for it.
FileResult<bool> write_chunk(Receiver& receiver, const FileChunk& chunk);

// Feeds the last written chunk to the whole-file hash, if it is still
// waiting; meant for the time the peer needs to send the next chunk.
void hash_written(Receiver& receiver);

// Verifies the whole file, flushes it to disk and gives it its final name:
// for plain transfers the offered name or the first free "name (n).ext"; for
// browser transfers exactly the offered name, replacing the old file only when
// the replacement was confirmed and the file is unchanged since the offer.
// Returns the final path.
FileResult<std::filesystem::path> finish_receive(Receiver&& receiver);

// The n-th alternative of `name` (n >= 1): "report (1).pdf", "README (1)",
// "archive.tar (1).gz", ".profile (1)".
std::string numbered_name(const std::string& name, int n);

}  // namespace telvo::files
