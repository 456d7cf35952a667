// The records that cross between the launcher and its session and host
// workers on their standard input and output, and the framing of the one
// request line.
//
//   auto line = launcher::read_request_line(std::cin.rdbuf(), kSessionTooLarge);
//   auto request = launcher::parse_worker_request(*line);
//   std::string out; launcher::write_outcome(out, outcome);
//
// Readers follow the connection library's record rules: unknown keys are
// skipped, a repeated key is refused, absent keys take their defaults, and
// the positional (array) form is accepted.
#pragma once

#include "client_cli/host/messages.h"
#include "common/error.h"
#include "connections/identity/credentials.h"
#include "connections/records/brokering.h"
#include "connections/records/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::launcher {

// The longest request line, its line feed included.
inline constexpr std::size_t kRequestLineLimit = 65536;
inline constexpr std::size_t kRequestReadBuffer = 8192;

inline constexpr std::string_view kSessionTooLarge = "Session configuration is too large";
inline constexpr std::string_view kHostTooLarge = "Host configuration is too large";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

struct WorkerRequest {
  std::optional<signaling::DirectOffer> direct;
  std::optional<signaling::RelayCredentials> relay;
  std::string certificate;  // hexadecimal DER of the Host's certificate
  bool secure = false;
  std::string root;
  std::string id;
  std::string endpoint;
  std::string password;
  std::string session_id;
  std::string account_name;
  std::string account_email;
  friend bool operator==(const WorkerRequest&, const WorkerRequest&) = default;
};

struct RecordingRequest {
  std::string path;
  std::uint8_t fps = 0;
  friend bool operator==(const RecordingRequest&, const RecordingRequest&) = default;
};

struct HostRequest {
  std::optional<std::string> direct_proof;
  std::optional<signaling::RelayCredentials> relay;
  lib::HostPolicy policy;
  std::optional<std::string> tls_directory;
  std::string bind;
  std::string password;
  bool attended_once = false;
  std::optional<RecordingRequest> recording;
  friend bool operator==(const HostRequest&, const HostRequest&) = default;
};

struct HostReady {
  std::string endpoint;
  std::optional<signaling::DirectOffer> direct;
  friend bool operator==(const HostReady&, const HostReady&) = default;
};

struct Outcome {
  std::optional<library::History> history;
  std::optional<std::string> error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The final state of a presentation child, as the launcher reads it back.
struct Finished {
  std::string state;
  std::optional<std::string> error;
  friend bool operator==(const Finished&, const Finished&) = default;
};

common::Result<WorkerRequest> read_worker_request(const connections::JsonValue& v);
common::Result<HostRequest> read_host_request(const connections::JsonValue& v);
common::Result<lib::HostPolicy> read_host_policy(const connections::JsonValue& v);
// The same record where only its object form is accepted (the launcher's files
// and page actions never held the positional form).
common::Result<lib::HostPolicy> read_host_policy_object(const connections::JsonValue& v);
common::Result<RecordingRequest> read_recording(const connections::JsonValue& v);
common::Result<HostReady> read_host_ready(const connections::JsonValue& v);
common::Result<Outcome> read_outcome(const connections::JsonValue& v);
common::Result<Finished> read_finished_record(const connections::JsonValue& v);

// One whole line or document: white space may surround the record, anything
// else after it is "trailing characters".
common::Result<WorkerRequest> parse_worker_request(std::string_view line);
common::Result<HostRequest> parse_host_request(std::string_view line);
common::Result<HostReady> parse_host_ready(std::string_view text);
common::Result<Outcome> parse_outcome(std::string_view text);
common::Result<Finished> parse_finished(std::string_view text);

// Compact writers, keys in declared order, every key present (null for an
// absent optional value).
void write_worker_request(std::string& out, const WorkerRequest& r);
void write_host_request(std::string& out, const HostRequest& r);
void write_host_policy(std::string& out, const lib::HostPolicy& p);
void write_host_ready(std::string& out, const HostReady& r);
void write_outcome(std::string& out, const Outcome& o);

// A worker's standard input read through one buffer of kRequestReadBuffer
// bytes: first the request line, then the watch for the stop request.
class RequestInput {
public:
  explicit RequestInput(int fd) : fd_(fd) {}

  // Reads up to and including the first line feed, never more than
  // kRequestLineLimit + 1 bytes; what follows the line stays buffered. More
  // than kRequestLineLimit bytes fail with `too_large`, text that is not
  // UTF-8 with kNotUtf8, a read error with its text. End of input ends the
  // line (an empty input gives an empty line).
  common::Result<std::string> read_line(std::string_view too_large);

  // Returns once the input has a further byte (one already buffered
  // counts), reaches its end or fails.
  void wait_end();

private:
  // Refills the buffer: false at the end of input; an error on a read error.
  common::Result<bool> fill();
  int fd_;
  char buffer_[kRequestReadBuffer];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace telvo::launcher
