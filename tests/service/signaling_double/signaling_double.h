// A test double of the online service's HTTP API: serves HTTPS (or plain
// HTTP) on 127.0.0.1 with a port of its own, its certificate signed by a
// test CA made when it starts (ca_file(); point SSL_CERT_FILE at it).
//
// It answers from a table of cases. A request takes the first unused case
// with its method and path (query left out); the case's expectations are
// checked and every difference is kept in mismatches(); then the case's
// status and body are sent, or nothing at all when it never answers (the
// connection stays open until the client gives up). Every request is also
// checked for the client's fixed headers, in order: X-Device-Token,
// X-OVRA-Client-Version "0.2.5", X-OVRA-Platform "windows", Authorization
// (only when signed in), Content-Type "application/json".
//
//   SignalingDouble service;
//   service.set_cases({{.method = "GET", .path = "/api/devices/resolve",
//                       .query = "id=123456789", .reply = R"({"endpoint":"10.0.0.5:7000"})"}});
//   ... client calls against service.origin() ...
//   EXPECT_THAT(service.mismatches(), IsEmpty());
#pragma once

#include "service/relay_double/relay_double.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace telvo::testing {

struct SignalingCase {
  std::string method{};
  std::string path{};
  // The query text after "?" exactly; nullopt: not checked. "" means none.
  std::optional<std::string> query{};
  // The body bytes exactly (so key order and value types are checked).
  std::optional<std::string> body{};
  // The Authorization value exactly; "" means the header must be absent.
  std::optional<std::string> authorization{};
  // The X-Device-Token value exactly.
  std::optional<std::string> token{};
  int status = 200;
  std::string reply = "{}";
  bool never_answer = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

class SignalingDouble {
public:
  enum class Transport { Https, Http };
  explicit SignalingDouble(Transport transport = Transport::Https);
  ~SignalingDouble();
  SignalingDouble(const SignalingDouble&) = delete;
  SignalingDouble& operator=(const SignalingDouble&) = delete;

  // "https://127.0.0.1:PORT" (or "http://...").
  std::string origin() const;
  std::uint16_t port() const { return port_; }
  // The test CA's certificate (PEM).
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Replaces the table; the used marks start again.
  void set_cases(std::vector<SignalingCase> cases);
  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> mismatches() const;
  // Cases of the table that no request took.
  std::vector<std::string> unused_cases() const;
  // Every request is answered by `handler` instead of the table (recorded
  // all the same); for doubles that keep state of their own.
  void set_handler(HttpHandler handler);

  struct Impl;

private:
  void serve();
  std::shared_ptr<Impl> impl_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace telvo::testing
