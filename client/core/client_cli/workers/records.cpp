#include "client_cli/workers/records.h"

#include "common/utf8.h"
#include "connections/records/json_writer.h"

#include <cerrno>
#include <cstring>
#include <regex>

#include <unistd.h>

namespace telvo::launcher {
namespace {

using connections::JsonValue;
using connections::RecordFields;
using common::Result;

constexpr std::string_view kWorkerRequestKeys[] = {"direct",   "relay",      "certificate",  "secure",
                                                   "root",     "id",         "endpoint",     "password",
                                                   "session_id", "account_name", "account_email"};
constexpr std::string_view kHostRequestKeys[] = {"direct_proof", "relay",    "policy",        "tls_directory",
                                                 "bind",         "password", "attended_once", "recording"};
constexpr std::string_view kPolicyKeys[] = {"view_only", "disable_keyboard", "disable_mouse", "disable_clipboard",
                                            "disable_files"};
constexpr std::string_view kRecordingKeys[] = {"path", "fps"};
constexpr std::string_view kHostReadyKeys[] = {"endpoint", "direct"};
constexpr std::string_view kOutcomeKeys[] = {"history", "error"};
constexpr std::string_view kFinishedKeys[] = {"state", "error"};

Result<signaling::RelayCredentials> read_relay(const JsonValue& v) {
  return signaling::deserialize_relay_credentials(v);
}

// The JSON document of a whole line; text after the document is refused as
// trailing characters.
Result<JsonValue> parse_line(std::string_view text) {
  auto doc = connections::parse_json(text);
  if (doc) return doc;
  const std::string& message = doc.error().message();
  if (message.find("; expected end of input") != std::string::npos) {
    static const std::regex where(R"(line (\d+), column (\d+))");
    std::smatch m;
    if (std::regex_search(message, m, where)) {
      return common::fail("trailing characters at line " + m[1].str() + " column " + m[2].str());
    }
    return common::fail("trailing characters");
  }
  return doc;
}

template <typename T, typename Read>
Result<T> parse_whole(std::string_view text, Read read) {
  auto doc = parse_line(text);
  if (!doc) return std::unexpected(doc.error());
  return read(*doc);
}

}  // namespace

Result<lib::HostPolicy> read_host_policy(const JsonValue& v) {
  auto f = RecordFields::gather(v, "HostPolicy", kPolicyKeys);
  if (!f) return std::unexpected(f.error());
  lib::HostPolicy p;
  bool* flags[] = {&p.view_only, &p.disable_keyboard, &p.disable_mouse, &p.disable_clipboard, &p.disable_files};
  for (std::size_t i = 0; i < std::size(flags); ++i) TELVO_TAKE(*flags[i], f->flag_or(i, false));
  return p;
}

Result<lib::HostPolicy> read_host_policy_object(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Object) return std::unexpected(connections::invalid_type(v, "struct HostPolicy"));
  return read_host_policy(v);
}

Result<RecordingRequest> read_recording(const JsonValue& v) {
  auto f = RecordFields::gather(v, "RecordingConfig", kRecordingKeys);
  if (!f) return std::unexpected(f.error());
  RecordingRequest r;
  TELVO_TAKE(r.path, f->text(0));
  std::uint64_t fps = 0;
  TELVO_TAKE(fps, f->count(1));
  if (fps > 255) {
    return common::fail("field `fps` of RecordingConfig: invalid value: integer `" + std::to_string(fps) +
                        "`, expected u8" + f->get(1)->where());
  }
  r.fps = static_cast<std::uint8_t>(fps);
  return r;
}

Result<WorkerRequest> read_worker_request(const JsonValue& v) {
  auto f = RecordFields::gather(v, "WorkerRequest", kWorkerRequestKeys);
  if (!f) return std::unexpected(f.error());
  WorkerRequest r;
  TELVO_TAKE(r.direct, f->optional_field<signaling::DirectOffer>(0, signaling::read_direct_offer));
  TELVO_TAKE(r.relay, f->optional_field<signaling::RelayCredentials>(1, read_relay));
  TELVO_TAKE(r.certificate, f->text_or(2, ""));
  TELVO_TAKE(r.secure, f->flag_or(3, false));
  TELVO_TAKE(r.root, f->text(4));
  TELVO_TAKE(r.id, f->text(5));
  TELVO_TAKE(r.endpoint, f->text(6));
  TELVO_TAKE(r.password, f->text(7));
  TELVO_TAKE(r.session_id, f->text_or(8, ""));
  TELVO_TAKE(r.account_name, f->text_or(9, ""));
  TELVO_TAKE(r.account_email, f->text_or(10, ""));
  return r;
}

Result<HostRequest> read_host_request(const JsonValue& v) {
  auto f = RecordFields::gather(v, "HostRequest", kHostRequestKeys);
  if (!f) return std::unexpected(f.error());
  HostRequest r;
  TELVO_TAKE(r.direct_proof, f->optional_text(0));
  TELVO_TAKE(r.relay, f->optional_field<signaling::RelayCredentials>(1, read_relay));
  if (f->get(2) != nullptr) TELVO_TAKE(r.policy, f->field<lib::HostPolicy>(2, read_host_policy));
  TELVO_TAKE(r.tls_directory, f->optional_text(3));
  TELVO_TAKE(r.bind, f->text(4));
  TELVO_TAKE(r.password, f->text(5));
  TELVO_TAKE(r.attended_once, f->flag_or(6, false));
  TELVO_TAKE(r.recording, f->optional_field<RecordingRequest>(7, read_recording));
  return r;
}

Result<HostReady> read_host_ready(const JsonValue& v) {
  auto f = RecordFields::gather(v, "HostReady", kHostReadyKeys);
  if (!f) return std::unexpected(f.error());
  HostReady r;
  TELVO_TAKE(r.endpoint, f->text(0));
  // In the array form both elements are required (null allowed).
  if (f->array_form() && f->get(1) == nullptr) return std::unexpected(f->missing(1));
  TELVO_TAKE(r.direct, f->optional_field<signaling::DirectOffer>(1, signaling::read_direct_offer));
  return r;
}

Result<Outcome> read_outcome(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Outcome", kOutcomeKeys);
  if (!f) return std::unexpected(f.error());
  if (f->array_form()) {
    for (std::size_t i = 0; i < 2; ++i) {
      if (f->get(i) == nullptr) return std::unexpected(f->missing(i));
    }
  }
  Outcome o;
  TELVO_TAKE(o.history, f->optional_field<library::History>(0, library::read_history));
  TELVO_TAKE(o.error, f->optional_text(1));
  return o;
}

Result<Finished> read_finished_record(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Finished", kFinishedKeys);
  if (!f) return std::unexpected(f.error());
  Finished r;
  TELVO_TAKE(r.state, f->text_or(0, ""));
  TELVO_TAKE(r.error, f->optional_text(1));
  return r;
}

Result<WorkerRequest> parse_worker_request(std::string_view line) {
  return parse_whole<WorkerRequest>(line, read_worker_request);
}
Result<HostRequest> parse_host_request(std::string_view line) {
  return parse_whole<HostRequest>(line, read_host_request);
}
Result<HostReady> parse_host_ready(std::string_view text) { return parse_whole<HostReady>(text, read_host_ready); }
Result<Outcome> parse_outcome(std::string_view text) { return parse_whole<Outcome>(text, read_outcome); }
Result<Finished> parse_finished(std::string_view text) { return parse_whole<Finished>(text, read_finished_record); }

void write_host_policy(std::string& out, const lib::HostPolicy& p) {
  connections::ObjectWriter w(out);
  w.flag("view_only", p.view_only);
  w.flag("disable_keyboard", p.disable_keyboard);
  w.flag("disable_mouse", p.disable_mouse);
  w.flag("disable_clipboard", p.disable_clipboard);
  w.flag("disable_files", p.disable_files);
  w.close();
}

void write_worker_request(std::string& out, const WorkerRequest& r) {
  connections::ObjectWriter w(out);
  w.key("direct");
  if (r.direct) {
    write_direct_offer(out, *r.direct);
  } else {
    out += "null";
  }
  w.key("relay");
  if (r.relay) {
    write_relay_credentials(out, *r.relay);
  } else {
    out += "null";
  }
  w.text("certificate", r.certificate);
  w.flag("secure", r.secure);
  w.text("root", r.root);
  w.text("id", r.id);
  w.text("endpoint", r.endpoint);
  w.text("password", r.password);
  w.text("session_id", r.session_id);
  w.text("account_name", r.account_name);
  w.text("account_email", r.account_email);
  w.close();
}

void write_host_request(std::string& out, const HostRequest& r) {
  connections::ObjectWriter w(out);
  w.optional_text("direct_proof", r.direct_proof);
  w.key("relay");
  if (r.relay) {
    write_relay_credentials(out, *r.relay);
  } else {
    out += "null";
  }
  w.key("policy");
  write_host_policy(out, r.policy);
  w.optional_text("tls_directory", r.tls_directory);
  w.text("bind", r.bind);
  w.text("password", r.password);
  w.flag("attended_once", r.attended_once);
  w.key("recording");
  if (r.recording) {
    connections::ObjectWriter rw(out);
    rw.text("path", r.recording->path);
    rw.count("fps", r.recording->fps);
    rw.close();
  } else {
    out += "null";
  }
  w.close();
}

void write_host_ready(std::string& out, const HostReady& r) {
  connections::ObjectWriter w(out);
  w.text("endpoint", r.endpoint);
  w.key("direct");
  if (r.direct) {
    write_direct_offer(out, *r.direct);
  } else {
    out += "null";
  }
  w.close();
}

void write_outcome(std::string& out, const Outcome& o) {
  connections::ObjectWriter w(out);
  w.key("history");
  if (o.history) {
    library::write_history(out, *o.history);
  } else {
    out += "null";
  }
  w.optional_text("error", o.error);
  w.close();
}

Result<bool> RequestInput::fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n >= 0) {
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
    if (errno == EINTR) continue;
    return common::fail(common::errno_text(errno));
  }
}

Result<std::string> RequestInput::read_line(std::string_view too_large) {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    const std::size_t room = kRequestLineLimit + 1 - line.size();
    const std::size_t available = std::min(end_ - start_, room);
    const char* begin = buffer_ + start_;
    const void* lf = std::memchr(begin, '\n', available);
    const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1 : available;
    line.append(begin, take);
    start_ += take;
    if (lf || line.size() > kRequestLineLimit) break;
  }
  if (line.size() > kRequestLineLimit) return common::fail(std::string(too_large));
  if (!common::is_valid_utf8(line)) return common::fail(std::string(kNotUtf8));
  return line;
}

void RequestInput::wait_end() {
  if (start_ != end_) return;
  (void)fill();
}

}  // namespace telvo::launcher
