/*
 * Builds a small certificate chain in memory with OpenSSL: a self-signed root made in the
 * constructor, and server certificates signed with the root's key. The root's key and certificate
 * stay in keys_ and its PEM text in ca_pem_, which write_ca() puts on disk. issue() makes a new
 * key each time and reads the root for the issuer name and the signature. Steps that go through
 * check() throw std::runtime_error when they fail.
 */
#include "service/test_authority/test_authority.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace telvo::testing {

namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context lets OpenSSL derive values from the certificates, as "hash" does from the subject's
// public key, so that key must be set first. X509_add_ext stores a copy, hence the free
// afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result has no issuer or signature yet: callers set the issuer, add the extensions and sign
// last, since the signature covers them.
X509Ptr new_certificate(const char* common_name, EVP_PKEY* key, long serial) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour ago tolerates a peer whose clock is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // Copies the text out, because the buffer belongs to the BIO and is freed with it.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

bool is_ip(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

}  // namespace

struct TestAuthority::Keys {
  PkeyPtr key;
  X509Ptr cert;
};

TestAuthority::TestAuthority() : keys_(new Keys) {
  keys_->key = new_key();
  keys_->cert = new_certificate("Telvo Test Authority", keys_->key.get(), 1);
  X509_set_issuer_name(keys_->cert.get(), X509_get_subject_name(keys_->cert.get()));
  add_extension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(keys_->cert.get(), keys_->key.get(), EVP_sha256()) > 0, "CA signature");
  ca_pem_ = pem_of(keys_->cert.get());
}

TestAuthority::~TestAuthority() { delete keys_; }

void TestAuthority::write_ca(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca_pem_;
  check(static_cast<bool>(out), "writing the CA file");
}

IssuedCertificate TestAuthority::issue(const std::vector<std::string>& names) const {
  // Shared by all authorities in the process, so serials do not repeat between them; the first
  // certificate issued gets 101.
  static std::atomic<long> serial = 100;
  PkeyPtr key = new_key();
  X509Ptr cert = new_certificate(names.empty() ? "relay" : names.front().c_str(), key.get(), ++serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (is_ip(n) ? "IP:" : "DNS:") + n;
  }
  if (!san.empty()) add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, san.c_str());
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signature");
  return IssuedCertificate{pem_of(cert.get()), pem_of(key.get())};
}

}  // namespace telvo::testing
