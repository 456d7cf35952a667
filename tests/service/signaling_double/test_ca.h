// A certificate authority made at test time, and one server certificate it
// signs for the loopback names (127.0.0.1, ::1, localhost). Keys are ECDSA
// P-256, signatures SHA-256; everything is PEM text.
#pragma once

#include <string>

namespace telvo::testing {

struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// Throws std::runtime_error when OpenSSL fails (test set-up only).
TestCertificates make_test_certificates();

}  // namespace telvo::testing
