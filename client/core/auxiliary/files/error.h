// The error of every file-engine operation: one text that is shown to the
// user and sent to the peer, the system error underneath where there is one,
// and whether the failure is a conflict with an existing destination file
// (which the engine tells apart by kind, never by text).
#pragma once

#include "common/error.h"

#include <expected>
#include <string>

namespace telvo::files {

enum class FileErrorKind { Failed, DestinationExists };

inline constexpr const char* kDestinationExistsText = "File already exists; confirm replacement";

class [[nodiscard]] FileError {
public:
  FileError() = default;
  explicit FileError(std::string text) : error_(std::move(text)) {}
  explicit FileError(common::Error error, FileErrorKind kind = FileErrorKind::Failed)
      : kind_(kind), error_(std::move(error)) {}

  static FileError destination_exists() {
    return FileError(common::Error(kDestinationExistsText), FileErrorKind::DestinationExists);
  }
  // `text` with the system's description of `errno_value` underneath.
  static FileError system(std::string text, int errno_value) {
    return FileError(common::Error::caused_by(std::move(text), common::errno_text(errno_value)));
  }
  // The system's own description of `errno_value` as the text.
  static FileError system(int errno_value) { return FileError(common::errno_text(errno_value)); }

  FileErrorKind kind() const { return kind_; }
  bool is_destination_exists() const { return kind_ == FileErrorKind::DestinationExists; }
  // The text shown and sent; causes are not part of it.
  const std::string& text() const { return error_.message(); }
  const common::Error& error() const { return error_; }

private:
  FileErrorKind kind_ = FileErrorKind::Failed;
  common::Error error_;
};

template <typename T>
using FileResult = std::expected<T, FileError>;

inline std::unexpected<FileError> file_fail(std::string text) {
  return std::unexpected(FileError(std::move(text)));
}

}  // namespace telvo::files
