#include "auxiliary/files/names.h"
#include "auxiliary/files/receiver.h"
#include "auxiliary/files/source.h"
#include "auxiliary/files/tests/support/fixture.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace telvo::files {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;
using namespace telvo::files::testing;

// Sends `data` through a SourceFile and a Receiver: what the two engines do,
// minus the wire.
FileResult<std::filesystem::path> move_file(const std::filesystem::path& source_path,
                                            const std::filesystem::path& folder, bool browser = false,
                                            bool replace = false) {
  auto source = hash_source_path(source_path, nullptr);
  if (!source) return std::unexpected(source.error());
  FileOffer offer;
  offer.set_file_name(source->file_name);
  offer.set_file_size(source->file_size);
  offer.set_sha256_hash(source->sha256_hex);
  offer.set_chunk_size(65536);
  offer.set_total_chunks(static_cast<std::uint32_t>(source->total_chunks));
  offer.set_browser_transfer(browser);
  offer.set_replace_existing(replace);
  auto receiver = open_receiver(folder, offer);
  if (!receiver) return std::unexpected(receiver.error());
  for (;;) {
    auto chunk = read_chunk(*source);
    if (!chunk) return std::unexpected(chunk.error());
    FileChunk wire;
    wire.set_chunk_index(chunk->index);
    wire.set_checksum(std::string(reinterpret_cast<const char*>(chunk->checksum.data()), 32));
    wire.set_data(std::move(chunk->data));
    auto last = write_chunk(*receiver, wire);
    if (!last) return std::unexpected(last.error());
    if (*last) break;
  }
  return finish_receive(std::move(*receiver));
}

TEST(ReceiveFile, MovesEmptyExactAndOneByteOverFilesWithTheirBytes) {
  TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{300000}}) {
    std::string name = "file-" + std::to_string(size) + ".bin";
    std::string data = pattern_bytes(size, static_cast<unsigned>(size));
    write_file(dir / name, data);
    auto source = hash_source_path(dir / name, nullptr);
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_EQ(source->total_chunks, size == 0 ? 1u : (size + 65535) / 65536);
    EXPECT_EQ(source->sha256_hex, to_hex(sha256(data)));

    auto saved = move_file(dir / name, dir / "in");
    ASSERT_TRUE(saved) << size << ": " << saved.error().text();
    EXPECT_EQ(*saved, std::filesystem::canonical(dir / "in") / name);
    EXPECT_EQ(read_file(*saved), data) << size;
  }
  EXPECT_TRUE(temp_files_in(dir / "in").empty());
}

TEST(ReceiveFile, LastChunkOfOneByteOverIsOneByteAndEmptyFileHasOneEmptyChunk) {
  TempDir dir;
  write_file(dir / "b", pattern_bytes(65537));
  auto source = hash_source_path(dir / "b", nullptr);
  ASSERT_TRUE(source);
  auto first = read_chunk(*source);
  auto second = read_chunk(*source);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->data.size(), 65536u);
  EXPECT_EQ(second->data.size(), 1u);
  EXPECT_EQ(second->index, 1u);
  EXPECT_EQ(read_chunk(*source).error().text(), "No more chunks");

  write_file(dir / "empty", "");
  auto empty = hash_source_path(dir / "empty", nullptr);
  ASSERT_TRUE(empty);
  auto only = read_chunk(*empty);
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->data.empty());
  EXPECT_EQ(only->checksum, sha256(""));
}

TEST(ReceiveFile, RefusesBadChunksAndLeavesNoPartialFile) {
  const std::string data = pattern_bytes(200000, 7);
  struct Case {
    const char* what;
    std::vector<FileChunk> chunks;  // written in order; the last one fails
    const char* error;
  };
  FileChunk oversized = chunk_of(data, 0);
  oversized.set_data(pattern_bytes(65537, 7));
  FileChunk bad_checksum = chunk_of(data, 0);
  bad_checksum.set_checksum(std::string(32, 'x'));
  FileChunk short_checksum = chunk_of(data, 0);
  short_checksum.set_checksum(short_checksum.checksum().substr(0, 31));
  FileChunk short_data = chunk_of(data, 3);
  short_data.set_data(short_data.data().substr(1));
  FileChunk beyond = chunk_of(data, 4);
  const Case cases[] = {
      {"oversized 65537 bytes", {oversized}, "Chunk size does not match offer"},
      {"out of order", {chunk_of(data, 1)}, "Unexpected chunk index"},
      {"sent twice", {chunk_of(data, 0), chunk_of(data, 0)}, "Unexpected chunk index"},
      {"wrong checksum", {bad_checksum}, "Chunk checksum mismatch"},
      {"31-byte checksum", {short_checksum}, "Chunk checksum mismatch"},
      {"short last chunk", {chunk_of(data, 0), chunk_of(data, 1), chunk_of(data, 2), short_data},
       "Chunk size does not match offer"},
      {"past the last chunk",
       {chunk_of(data, 0), chunk_of(data, 1), chunk_of(data, 2), chunk_of(data, 3), beyond},
       "Unexpected chunk index"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    {
      auto receiver = open_receiver(dir.path(), offer_for("data.bin", data));
      ASSERT_TRUE(receiver) << receiver.error().text();
      EXPECT_EQ(temp_files_in(dir.path()).size(), 1u);
      for (std::size_t i = 0; i + 1 < c.chunks.size(); ++i) {
        ASSERT_TRUE(write_chunk(*receiver, c.chunks[i])) << c.what;
      }
      auto result = write_chunk(*receiver, c.chunks.back());
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().text(), c.error) << c.what;
    }  // the engine drops the receiver when a chunk fails
    EXPECT_TRUE(names_in(dir.path()).empty()) << c.what;
  }
}

TEST(ReceiveFile, FinishRefusesShortFilesAndWrongDigestsWithoutAFinalFile) {
  const std::string data = pattern_bytes(70000, 3);
  {
    TempDir dir;
    auto receiver = open_receiver(dir.path(), offer_for("x.bin", data));
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(write_chunk(*receiver, chunk_of(data, 0)));
    auto done = finish_receive(std::move(*receiver));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "Incomplete file");
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
  {
    TempDir dir;
    FileOffer offer = offer_for("x.bin", data);
    offer.set_sha256_hash(to_hex(sha256("something else")));
    auto receiver = open_receiver(dir.path(), offer);
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(write_chunk(*receiver, chunk_of(data, 0)));
    ASSERT_TRUE(write_chunk(*receiver, chunk_of(data, 1)));
    auto done = finish_receive(std::move(*receiver));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "File SHA-256 mismatch");
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(ReceiveFile, AcceptsAnUpperCaseDigest) {
  TempDir dir;
  const std::string data = "hello";
  FileOffer offer = offer_for("h.txt", data);
  std::string upper = offer.sha256_hash();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  offer.set_sha256_hash(upper);
  auto receiver = open_receiver(dir.path(), offer);
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(write_chunk(*receiver, chunk_of(data, 0)));
  auto done = finish_receive(std::move(*receiver));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_file(*done), data);
}

FileResult<std::filesystem::path> receive_bytes(const std::filesystem::path& folder, const std::string& name,
                                                const std::string& data) {
  auto receiver = open_receiver(folder, offer_for(name, data));
  if (!receiver) return std::unexpected(receiver.error());
  for (std::uint32_t i = 0; i < chunk_count(data.size()); ++i) {
    if (auto w = write_chunk(*receiver, chunk_of(data, i)); !w) return std::unexpected(w.error());
  }
  return finish_receive(std::move(*receiver));
}

TEST(ReceiveFile, NumbersTakenNamesAndKeepsEveryEarlierFile) {
  TempDir dir;
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    auto saved = receive_bytes(dir.path(), "a.txt", "copy " + std::to_string(i));
    ASSERT_TRUE(saved) << saved.error().text();
    got.push_back(saved->filename().string());
    EXPECT_EQ(read_file(*saved), "copy " + std::to_string(i));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "a (1).txt", "a (2).txt"}));
  ASSERT_TRUE(receive_bytes(dir.path(), "archive.tar.gz", "1"));
  EXPECT_EQ(receive_bytes(dir.path(), "archive.tar.gz", "2")->filename(), "archive.tar (1).gz");
  ASSERT_TRUE(receive_bytes(dir.path(), "README", "1"));
  EXPECT_EQ(receive_bytes(dir.path(), "README", "2")->filename(), "README (1)");
  ASSERT_TRUE(receive_bytes(dir.path(), ".profile", "1"));
  EXPECT_EQ(receive_bytes(dir.path(), ".profile", "2")->filename(), ".profile (1)");
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(ReceiveFile, BrowserTransferConflictsAndConfirmedReplacement) {
  TempDir dir;
  write_file(dir / "t.txt", "old");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "t.txt", dir / "link");

  auto conflict = open_receiver(dir.path(), offer_for("t.txt", "new", true, false));
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().is_destination_exists());
  EXPECT_EQ(conflict.error().text(), "File already exists; confirm replacement");
  EXPECT_EQ(open_receiver(dir.path(), offer_for("sub", "new", true, true)).error().text(),
            "Destination is not a regular file");
  EXPECT_EQ(open_receiver(dir.path(), offer_for("link", "new", true, true)).error().text(),
            "Destination is not a regular file");

  // Confirmed and unchanged: replaced.
  auto replace = open_receiver(dir.path(), offer_for("t.txt", "new", true, true));
  ASSERT_TRUE(replace);
  ASSERT_TRUE(write_chunk(*replace, chunk_of("new", 0)));
  ASSERT_TRUE(finish_receive(std::move(*replace)));
  EXPECT_EQ(read_file(dir / "t.txt"), "new");

  // Confirmed, but the target changed meanwhile: the old file stays.
  auto changed = open_receiver(dir.path(), offer_for("t.txt", "newer", true, true));
  ASSERT_TRUE(changed);
  write_file(dir / "t.txt", "edited by someone");
  ASSERT_TRUE(write_chunk(*changed, chunk_of("newer", 0)));
  auto done = finish_receive(std::move(*changed));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Destination changed during transfer; refresh and confirm again");
  EXPECT_EQ(read_file(dir / "t.txt"), "edited by someone");

  // Absent at the offer, present at the end: a conflict, nothing replaced.
  auto appeared = open_receiver(dir.path(), offer_for("late.txt", "mine", true, false));
  ASSERT_TRUE(appeared);
  write_file(dir / "late.txt", "theirs");
  ASSERT_TRUE(write_chunk(*appeared, chunk_of("mine", 0)));
  auto late = finish_receive(std::move(*appeared));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is_destination_exists());
  EXPECT_EQ(read_file(dir / "late.txt"), "theirs");
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(ReceiveFile, CreatesTheFolderAndReportsWhenItCannot) {
  TempDir dir;
  auto receiver = open_receiver(dir / "a" / "b", offer_for("x", "1"));
  ASSERT_TRUE(receiver);
  EXPECT_EQ(receiver->folder(), std::filesystem::canonical(dir / "a" / "b"));
  write_file(dir / "file", "x");
  auto blocked = open_receiver(dir / "file" / "sub", offer_for("x", "1"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "Cannot create receive directory");
  EXPECT_TRUE(blocked.error().error().has_causes());
}

TEST(SourceFile, HashingStopsOnCancelAndRefusesNonRegularFiles) {
  TempDir dir;
  write_file(dir / "big", pattern_bytes(65536 * 4));
  int calls = 0;
  auto cancelled = hash_source_path(dir / "big", [&] { return ++calls > 2; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "Transfer cancelled");
  EXPECT_EQ(calls, 3);

  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(hash_source_path(dir / "folder", nullptr).error().text(), "Only regular files can be transferred");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(hash_source_path(dir / "pipe", nullptr).error().text(), "Only regular files can be transferred");
  write_file(dir / "bad:name", "x");
  EXPECT_EQ(hash_source_path(dir / "bad:name", nullptr).error().text(),
            "Filename contains a path or invalid characters");
  EXPECT_EQ(hash_source_path(dir / std::string("bad\xFF"), nullptr).error().text(), "Filename is not UTF-8");
}

TEST(SourceFile, ReadingNoticesASizeChange) {
  TempDir dir;
  write_file(dir / "grows", pattern_bytes(100000));
  auto source = hash_source_path(dir / "grows", nullptr);
  ASSERT_TRUE(source);
  write_file(dir / "other", "");
  {
    int fd = ::open((dir / "grows").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
  }
  auto chunk = read_chunk(*source);
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().text(), "Source file size changed during transfer");
}

}  // namespace
}  // namespace telvo::files
