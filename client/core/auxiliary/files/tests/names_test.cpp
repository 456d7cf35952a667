/*
 * Pins down the rules for file names and file offers, along with chunk counting, lower-casing and
 * the default transfer settings. The name and offer tests are tables whose rows pair an input with
 * the exact refusal text, or with null when it must pass. The settings test changes the
 * process-wide HOME variable, so it must not run alongside other code in this process that reads
 * it.
 */
#include "auxiliary/files/config.h"
#include "auxiliary/files/names.h"
#include "auxiliary/files/text.h"
#include "proto/session.pb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace telvo::files {
namespace {

struct NameCase {
  std::string name;
  const char* error;  // nullptr: accepted
};

TEST(ValidateFilename, AcceptsPlainNamesAndRefusesPathsDevicesAndOddEndings) {
  const char* length = "Filename must contain 1–200 UTF-8 bytes";
  const char* chars = "Filename contains a path or invalid characters";
  // Length is counted in bytes: 198 letters plus the two bytes of é make exactly 200 and pass.
  // Reserved device names match in either case and with an extension, and the superscript digits ¹
  // and ³ count like plain ones, while COM0, com10 and console are ordinary names. The explicit
  // size 8 keeps the zero byte inside the string instead of ending it there.
  const NameCase cases[] = {
      {"report.pdf", nullptr},
      {".profile", nullptr},
      {"Grüße – 日本.txt", nullptr},
      {std::string(200, 'a'), nullptr},
      {std::string(198, 'a') + "\xC3\xA9", nullptr},  // 200 bytes, multibyte last
      {std::string(201, 'a'), length},
      {"", length},
      {"bad\xFFutf8", length},
      {".", "Invalid filename"},
      {"..", "Invalid filename"},
      {"trailing.", "Invalid filename"},
      {"trailing ", "Invalid filename"},
      {"a/b", chars},
      {"a\\b", chars},
      {"../x", chars},
      {"/etc", chars},
      {std::string("nul\0byte", 8), chars},
      {"tab\tname", chars},
      {"del\x7F", chars},
      {"c1\xC2\x85", chars},  // U+0085
      {"a<b", chars},
      {"a>b", chars},
      {"c:d", chars},
      {"q\"uote", chars},
      {"p|ipe", chars},
      {"what?", chars},
      {"star*", chars},
      {"con.txt", "Reserved Windows filename"},
      {"Com1", "Reserved Windows filename"},
      {"lpt9.log", "Reserved Windows filename"},
      {"CONIN$", "Reserved Windows filename"},
      {"conout$.x", "Reserved Windows filename"},
      {"aux", "Reserved Windows filename"},
      {"COM\xC2\xB9", "Reserved Windows filename"},
      {"lpt\xC2\xB3.txt", "Reserved Windows filename"},
      {"COM0", nullptr},
      {"LPT0", nullptr},
      {"com10", nullptr},
      {"console", nullptr},
      {"nul-not", nullptr},
  };
  for (const auto& c : cases) {
    auto result = validate_filename(c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), c.error) << c.name;
      // A refused name must not look like a name conflict at the destination, which has an error
      // kind of its own.
      EXPECT_FALSE(result.error().is_destination_exists());
    }
  }
}

// Fills in a valid name, chunk size and digest, so a row is refused only for the value it sets
// wrong.
FileOffer offer(std::uint64_t size, std::uint32_t chunks, std::string hash = std::string(64, 'a')) {
  FileOffer o;
  o.set_file_name("data.bin");
  o.set_file_size(size);
  o.set_chunk_size(65536);
  o.set_total_chunks(chunks);
  o.set_sha256_hash(std::move(hash));
  return o;
}

TEST(ValidateOffer, ChecksNameSizeChunkingAndDigestInOrder) {
  struct Case {
    const char* what;
    FileOffer offer;
    const char* error;
  };
  FileOffer bad_name = offer(1, 1);
  bad_name.set_file_name("../escape");
  FileOffer bad_chunk = offer(1, 1);
  bad_chunk.set_chunk_size(65535);
  // Name, size, chunk count and digest are all wrong here; getting the name error shows that the
  // name is checked first.
  FileOffer bad_everything = offer(std::uint64_t{1} << 41, 0, "xyz");
  bad_everything.set_file_name("a/b");
  // 65537 bytes need 2 chunks, and 2^40 bytes need 2^40 / 65536 = 16777216. The oversized offer
  // carries the matching count 16777217, so its size alone is at fault.
  const Case cases[] = {
      {"empty file has one chunk", offer(0, 1), nullptr},
      {"empty file with no chunks", offer(0, 0), "Invalid chunk count"},
      {"exactly one chunk", offer(65536, 1), nullptr},
      {"one byte over", offer(65537, 2), nullptr},
      {"one byte over, one chunk", offer(65537, 1), "Invalid chunk count"},
      {"largest file", offer(std::uint64_t{1} << 40, 16777216), nullptr},
      {"one byte too large", offer((std::uint64_t{1} << 40) + 1, 16777217), "File exceeds 1 TiB limit"},
      {"upper-case digest", offer(5, 1, std::string(64, 'F')), nullptr},
      {"short digest", offer(5, 1, std::string(63, 'a')), "Invalid SHA-256 digest"},
      {"non-hex digest", offer(5, 1, std::string(63, 'a') + "g"), "Invalid SHA-256 digest"},
      {"chunk size", bad_chunk, "Unsupported chunk size"},
      {"name first", bad_name, "Filename contains a path or invalid characters"},
      {"name before everything", bad_everything, "Filename contains a path or invalid characters"},
  };
  for (const auto& c : cases) {
    auto result = validate_offer(c.offer);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().text(), c.error) << c.what;
    }
  }
}

TEST(ChunkCount, IsAtLeastOneAndRoundsUp) {
  EXPECT_EQ(chunk_count(0), 1u);
  EXPECT_EQ(chunk_count(1), 1u);
  EXPECT_EQ(chunk_count(65536), 1u);
  EXPECT_EQ(chunk_count(65537), 2u);
  EXPECT_EQ(chunk_count(std::uint64_t{1} << 40), 16777216u);
}

TEST(UnicodeLowercase, FoldsAsciiAndNonAsciiLetters) {
  EXPECT_EQ(unicode_lowercase("ABC.Txt"), "abc.txt");
  EXPECT_EQ(unicode_lowercase("ÄÖÜ"), "äöü");
  // The last sigma also becomes σ, not the word-final ς: each letter is mapped without regard to
  // its position.
  EXPECT_EQ(unicode_lowercase("ΣΑΣ"), "σασ");
  EXPECT_EQ(unicode_lowercase("日本"), "日本");
}

TEST(DefaultTransferConfig, ReceivesIntoDownloadsTelvoUnderHome) {
  const char* saved = std::getenv("HOME");
  // Copied because the text getenv points to may change once setenv runs.
  std::string old = saved ? saved : "";
  ::setenv("HOME", "/home/someone", 1);
  auto config = default_transfer_config();
  EXPECT_EQ(config.receive_dir, std::filesystem::path("/home/someone/Downloads/Telvo"));
  EXPECT_FALSE(config.share_dir.has_value());
  EXPECT_TRUE(config.transfers_enabled);
  EXPECT_FALSE(config.restrict_file_navigation);
  ::unsetenv("HOME");
  // With no HOME the folder is relative to the current directory.
  EXPECT_EQ(default_transfer_config().receive_dir, std::filesystem::path("./Downloads/Telvo"));
  if (saved) ::setenv("HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace telvo::files
