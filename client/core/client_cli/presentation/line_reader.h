// Reading lines from a pipe through an 8192-byte buffer (the line feed and
// a carriage return before it are removed, so CR LF reads like LF), and
// printing whole lines.
//
//   LineReader reader(fd);
//   auto secrets = read_secrets_line(reader);        // first line, 64 KiB at most
//   while (auto line = next_line_within(reader, kMaxInputLineBytes, {.utf8 = true})) { ... }
#pragma once

#include "client_cli/presentation/lines.h"
#include "common/error.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::presentation {

// The longest command, UI state or event line that is read; a longer one is
// skipped and the reader goes on with the next.
inline constexpr std::size_t kMaxInputLineBytes = 16u << 20;

class LineReader {
public:
  // Reads `fd`; the caller keeps it open while the reader is used.
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line; nullopt at the end of input (an unfinished last line is
  // still given). Fails on a read error and on a line longer than `limit`
  // bytes: such a line is read to its end but not kept, so the call after
  // it gives the next line.
  common::Result<std::optional<std::string>> next(std::size_t limit);
  // True once a line was over its limit.
  bool overflowed() const { return overflowed_; }
  // True when the last call failed because its line was over its limit.
  bool last_was_too_long() const { return last_too_long_; }

private:
  int fd_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  bool overflowed_ = false;
  bool last_too_long_ = false;
};

enum class SkippedLine { TooLong, NotUtf8 };

struct LineChecks {
  // Lines that are not valid UTF-8 are skipped too.
  bool utf8 = false;
  // Told of every skipped line; may be empty.
  std::function<void(SkippedLine)> skipped{};
};

// The next line that `checks` accept, skipping a line over `limit` bytes
// (and, when asked, one that is not UTF-8) and reading on; nullopt at the
// end of input or on a read error.
std::optional<std::string> next_line_within(LineReader& reader, std::size_t limit, const LineChecks& checks = {});

// The secrets line that opens a presentation child's input: at most 64 KiB.
// The errors never repeat the line.
common::Result<std::string> read_secrets_line(LineReader& reader);

// Writes `line` and a line feed to `fd` as one whole line: every writer of
// the process goes through one lock, so lines of different threads never
// interleave. A failed write is the error.
common::Result<void> print_line(int fd, std::string_view line);

// The secrets line read and decoded, as a presentation child starts: a line
// over the limit or one that does not decode (an empty input included)
// fails with "Missing presentation details", a failed read with its own
// text. No error repeats the line.
common::Result<ChildSecrets> read_child_secrets(LineReader& reader);

}  // namespace telvo::presentation
