// A throw-away certificate authority for tests of TLS clients that trust
// the system's store: point SSL_CERT_FILE at ca_pem_path() and serve with a
// certificate it issued.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::testing {

struct IssuedCertificate {
  std::string cert_pem;
  std::string key_pem;
};

class TestAuthority {
public:
  // A fresh ECDSA P-256 authority; throws std::runtime_error on failure.
  TestAuthority();
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  // Writes the authority's certificate (PEM) to `path`.
  void write_ca(const std::filesystem::path& path) const;

  // A server certificate for these names: entries that parse as IP
  // addresses become IP subject alternative names, the others DNS names.
  IssuedCertificate issue(const std::vector<std::string>& names) const;

private:
  struct Keys;
  Keys* keys_;
  std::string ca_pem_;
};

}  // namespace telvo::testing
