/*
 * Cuts a byte stream into lines for a child's input and writes whole lines for its output. next()
 * serves bytes from the buffer and calls read() when they are used up, so one read can hold
 * several lines and one line can span several reads. Bytes after a line feed stay buffered for the
 * next call, so everything read from one descriptor must go through the same LineReader. The
 * secrets functions turn the first line into a ChildSecrets.
 */
#include "client_cli/presentation/line_reader.h"

#include "client_cli/presentation/lines.h"
#include "common/utf8.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

namespace telvo::presentation {

namespace {

constexpr const char* kTooLong = "The input line is too long";

}  // namespace

common::Result<std::optional<std::string>> LineReader::next(std::size_t limit) {
  last_too_long_ = false;
  std::string line;
  // Set once the line has passed its limit: the rest of it is read and
  // thrown away, so that the next call starts at the next line.
  bool over = false;
  auto finish = [&]() -> common::Result<std::optional<std::string>> {
    // The carriage return goes before the length is checked, so it does not count: with a limit of
    // 5, "hello\r" fits, while "hello!" passes the looser test in the loop and fails here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (over || line.size() > limit) {
      overflowed_ = last_too_long_ = true;
      return common::fail(kTooLong);
    }
    return std::optional<std::string>(std::move(line));
  };
  for (;;) {
    if (begin_ == end_) {
      if (done_) break;
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return common::fail(std::string("Cannot read the input: ") + std::strerror(errno));
      }
      if (n == 0) {
        // Remembered so that later calls do not read again after the end of input.
        done_ = true;
        break;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::string_view chunk(buffer_.data() + begin_, end_ - begin_);
    const auto nl = chunk.find('\n');
    const std::string_view part = chunk.substr(0, nl);
    // One byte beyond the limit may be the carriage return that goes.
    if (!over && line.size() + part.size() > limit + 1) {
      over = true;
      line.clear();
      line.shrink_to_fit();
    }
    if (!over) line.append(part);
    if (nl != std::string_view::npos) {
      begin_ += nl + 1;
      return finish();
    }
    begin_ = end_;
  }
  // An empty line has already returned at its line feed, so nothing collected here means the end
  // of input.
  if (!over && line.empty()) return std::optional<std::string>();
  return finish();
}

std::optional<std::string> next_line_within(LineReader& reader, std::size_t limit, const LineChecks& checks) {
  for (;;) {
    auto line = reader.next(limit);
    if (!line) {
      if (!reader.last_was_too_long()) return std::nullopt;
      if (checks.skipped) checks.skipped(SkippedLine::TooLong);
      continue;
    }
    if (!*line) return std::nullopt;
    if (checks.utf8 && !common::is_valid_utf8(**line)) {
      if (checks.skipped) checks.skipped(SkippedLine::NotUtf8);
      continue;
    }
    return std::move(**line);
  }
}

common::Result<void> print_line(int fd, std::string_view line) {
  static std::mutex output_lock;
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::lock_guard lock(output_lock);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail(std::string("Cannot write the output: ") + std::strerror(errno));
    }
    // write() may take fewer bytes than asked; the loop goes on from the first unwritten byte,
    // still holding the lock.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

common::Result<std::string> read_secrets_line(LineReader& reader) {
  auto line = reader.next(kMaxSecretsLineBytes);
  if (!line) return std::unexpected(line.error());
  if (!*line) return std::string();
  return std::move(**line);
}

common::Result<ChildSecrets> read_child_secrets(LineReader& reader) {
  auto line = read_secrets_line(reader);
  // overflowed() never goes back to false, so it tells a long line from a read error as long as
  // this is the reader's first line.
  if (!line && !reader.overflowed()) return std::unexpected(line.error());
  if (!line) return common::fail("Missing presentation details");
  auto secrets = decode_child_secrets(*line);
  if (!secrets) return common::fail("Missing presentation details");
  return secrets;
}

}  // namespace telvo::presentation
