// Error values with a chain of causes.
//
// Every component returns its failures as values (std::expected<T, Error>
// or its own error type convertible to Error). An Error holds the outermost
// message and the messages of its causes, outermost first, and renders them in
// the three forms the program needs:
//   message()     "Failed to connect to 10.0.0.1:7070"
//   chain_text()  "Failed to connect to 10.0.0.1:7070: Connection refused"
//   report()      "Error: Failed to connect to 10.0.0.1:7070\n\nCaused by:\n    Connection refused"
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace telvo::common {

class [[nodiscard]] Error {
public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // An error whose cause is `cause` (its whole chain is kept).
  Error(std::string message, const Error& cause) {
    chain_.reserve(cause.chain_.size() + 1);
    chain_.push_back(std::move(message));
    chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
  }

  // An error whose cause is a plain message.
  static Error caused_by(std::string message, std::string cause) {
    Error e(std::move(message));
    e.chain_.push_back(std::move(cause));
    return e;
  }

  // Wraps this error in an outer message.
  Error context(std::string outer) const { return Error(std::move(outer), *this); }

  // The outermost message; empty for a default-constructed error.
  const std::string& message() const;
  // All messages, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  bool has_causes() const { return chain_.size() > 1; }

  // The messages joined by ": ".
  std::string chain_text() const;
  // "Error: " + outermost message, then "\n\nCaused by:\n" and each cause
  // indented by four spaces on its own line, when there are causes.
  std::string report() const;

  friend bool operator==(const Error&, const Error&) = default;

private:
  std::vector<std::string> chain_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(std::string message, const Error& cause) {
  return std::unexpected<Error>(Error(std::move(message), cause));
}

// strerror(errno_value) as a std::string, thread-safe.
std::string errno_text(int errno_value);

}  // namespace telvo::common
