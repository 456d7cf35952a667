/*
 * Checks the host identity and the trusted-certificate file from generation through storage to
 * reloading. Generated certificates are taken apart with OpenSSL calls and the openssl command, so
 * the result is not judged by the code that made it. The file tests work in temporary folders and
 * compare contents, permissions and the number of directory entries, which shows that refused
 * input changes nothing and that no temporary file stays behind. One test forks real processes to
 * exercise the lock.
 */
#include "transport/tls.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace telvo::tls {
namespace {

using telvo::testing::run_command;

using testing::TempDir;

// Masks off the file type and keeps the permission bits with setuid, setgid and sticky. If stat
// fails the test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(TlsIdentity, GeneratedCertificateHasOnlyTheHostNameAndFixedValidity) {
  auto identity = generate_identity();
  ASSERT_TRUE(identity) << identity.error().display();
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy instead of the
  // vector's own pointer.
  const unsigned char* p = identity->cert_der.data();
  std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &p, static_cast<long>(identity->cert_der.size())),
                                              X509_free);
  ASSERT_TRUE(cert);

  // Returns null when the extension is missing or appears more than once, so the check below
  // covers both. The caller owns the returned list.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(name->type, GEN_DNS);
  // Copied into a string because the name belongs to the list, which is freed on the next
  // statement.
  std::string dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                  static_cast<size_t>(ASN1_STRING_length(name->d.dNSName)));
  GENERAL_NAMES_free(names);
  EXPECT_EQ(dns, kHostServerName);

  // 0 means the certificate is not a certificate authority.
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  // The last argument starts the search at the first extension; a result of -1 means not found.
  // These extensions have to be absent, not merely harmless.
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_basic_constraints, -1), -1);
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_key_usage, -1), -1);
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_ext_key_usage, -1), -1);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  // Equal subject and issuer names are what a self-signed certificate shows.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);

  struct tm tm {};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &tm), 1);
  // tm_year counts from 1900 and tm_mon from 0, so 1 January 1975 reads as 75, 0 and 1.
  EXPECT_EQ(tm.tm_year + 1900, 1975);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm), 1);
  EXPECT_EQ(tm.tm_year + 1900, 4096);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  // None of the three can be negative, so a sum of 0 means exactly midnight.
  EXPECT_EQ(tm.tm_hour + tm.tm_min + tm.tm_sec, 0);

  // Two generations give two different keys.
  auto other = generate_identity();
  ASSERT_TRUE(other);
  EXPECT_NE(other->key_der, identity->key_der);
  EXPECT_TRUE(server_config(*identity));
}

TEST(TlsIdentity, CreatedOnceAndReadBackOnTheNextCall) {
  TempDir tmp;
  // Two missing levels, so that the mode checks below also cover the parent folder created on the
  // way.
  auto folder = tmp / "data" / "config";
  auto first = load_or_create_host_identity(folder);
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_TRUE(std::filesystem::exists(folder / "tls.lock"));
  const auto file = folder / "host-tls.json";
  const std::string written = testing::read_file(file);
  EXPECT_EQ(written, identity_to_json(*first));
  // The 13 characters are the opening brace, the quoted key, the colon and the bracket: cert_der
  // must come first, with no space between.
  EXPECT_EQ(written.substr(0, 13), "{\"cert_der\":[");
  EXPECT_EQ(written.find_first_of(" \n\t\r"), std::string::npos);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(tmp / "data"), 0700u);

  auto second = load_or_create_host_identity(folder);
  ASSERT_TRUE(second) << second.error().chain_text();
  EXPECT_EQ(*second, *first);
  // Unchanged bytes show that the second call read the file and did not write a new identity.
  EXPECT_EQ(testing::read_file(file), written);
}

TEST(TlsIdentity, RacingProcessesEndWithOneIdentity) {
  TempDir tmp;
  const auto folder = tmp / "fresh";
  constexpr int kProcesses = 8;
  int start[2];
  // The pipe serves as a starting gate: nothing is written to it, and closing its last write end
  // releases the readers.
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A child inherits the write end and must close its copy. While one copy stays open, read
    // never reaches end of file and the children would wait for ever.
    if (pid == 0) {
      ::close(start[1]);
      char c;
      // Every child waits until the parent lets all of them go at once.
      (void)!::read(start[0], &c, 1);
      auto identity = load_or_create_host_identity(folder);
      // _exit leaves without running the destructors and exit handlers copied from the test
      // process, which belong to the parent. Code 2 makes the status check in the parent fail.
      if (!identity) ::_exit(2);
      testing::write_file(tmp / ("seen." + std::to_string(i)), identity_to_json(*identity));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  // Waiting for all children first ensures that the "seen" files are complete before they are
  // compared.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string file = testing::read_file(folder / "host-tls.json");
  ASSERT_FALSE(file.empty());
  // A child that had created its own identity, or read a half-written one, would differ from the
  // final file here.
  for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(testing::read_file(tmp / ("seen." + std::to_string(i))), file);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2) << "only host-tls.json and tls.lock remain";
}

TEST(TlsIdentity, AcceptsWhitespaceAndTheTwoArrayForm) {
  auto identity = generate_identity();
  ASSERT_TRUE(identity);
  std::string compact = identity_to_json(*identity);
  // The byte arrays hold no nested brackets, so the first pair encloses the certificate and the
  // last pair the key.
  std::string cert = compact.substr(compact.find('['), compact.find(']') - compact.find('[') + 1);
  std::string key = compact.substr(compact.rfind('['), compact.rfind(']') - compact.rfind('[') + 1);
  // The object form puts key_der first, which shows that keys are matched by name; in the
  // two-array form the position decides.
  for (const std::string& text : {"[" + cert + "," + key + "]\n",
                                  " {\n  \"key_der\" : " + key + ",\n  \"cert_der\": " + cert + "\n}\n\t "}) {
    auto parsed = parse_identity_json(text);
    ASSERT_TRUE(parsed) << parsed.error().chain_text();
    EXPECT_EQ(*parsed, *identity);
  }
}

// One unusable file: the name labels a failure through SCOPED_TRACE, and the text is written byte
// for byte.
struct BadFile {
  const char* name;
  std::string text;
  const char* error;  // a piece of the expected message
};

TEST(TlsIdentity, UnusableFilesAreRefusedAndLeftAlone) {
  auto identity = generate_identity();
  ASSERT_TRUE(identity);
  const std::string good = identity_to_json(*identity);
  // Correct JSON whose bytes sit under the wrong keys. It passes the parser and is refused only
  // when the certificate is decoded.
  const std::string swapped =
      identity_to_json(SelfSignedIdentity{identity->key_der, identity->cert_der});
  // The oversized case pads valid JSON with spaces to 65537 bytes, so nothing but its size can
  // refuse it. The extra key case drops the closing brace of the good text, adds a member and
  // closes it again.
  const std::vector<BadFile> cases = {
      {"oversized", good + std::string(65537 - good.size(), ' '), "TLS identity file exceeds size limit"},
      {"extra key", good.substr(0, good.size() - 1) + ",\"version\":2}", "unknown key \"version\""},
      {"missing key", "{\"cert_der\":[1,2]}", "missing key \"key_der\""},
      {"repeated key", "{\"cert_der\":[1],\"cert_der\":[2],\"key_der\":[3]}", "repeated key \"cert_der\""},
      {"trailing text", good + " x", "Invalid TLS identity file"},
      {"partly written", good.substr(0, good.size() / 2), "Invalid TLS identity file"},
      {"byte out of range", "{\"cert_der\":[256],\"key_der\":[1]}", "not a byte"},
      {"negative byte", "{\"cert_der\":[-1],\"key_der\":[1]}", "not a byte"},
      {"fraction", "{\"cert_der\":[1.5],\"key_der\":[1]}", "not a byte"},
      {"three arrays", "[[1],[2],[3]]", "two byte arrays"},
      {"not json", "host-tls", "Invalid TLS identity file"},
      {"empty", "", "Invalid TLS identity file"},
      {"key swapped with certificate", swapped, "Invalid host certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto file = tmp / "host-tls.json";
    testing::write_file(file, c.text);
    // The second attempt shows that the first refusal did not clear the way for a new identity.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto loaded = load_or_create_host_identity(tmp.path());
      ASSERT_FALSE(loaded);
      EXPECT_NE(loaded.error().chain_text().find(c.error), std::string::npos) << loaded.error().chain_text();
      EXPECT_EQ(testing::read_file(file), c.text);
    }
  }
}

TEST(TlsIdentity, ExactSizeLimitIsAccepted) {
  auto identity = generate_identity();
  ASSERT_TRUE(identity);
  std::string text = identity_to_json(*identity);
  // Trailing spaces are legal JSON whitespace, so the text stays valid at exactly 65536 bytes, the
  // largest size allowed.
  text.append(65536 - text.size(), ' ');
  TempDir tmp;
  testing::write_file(tmp / "host-tls.json", text);
  auto loaded = load_or_create_host_identity(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().chain_text();
  EXPECT_EQ(*loaded, *identity);
}

TEST(TlsIdentity, IdentityFileThatIsAFolderIsAnIoError) {
  TempDir tmp;
  // A folder is no regular file, so the size check passes it by and the error must come from
  // reading it.
  std::filesystem::create_directory(tmp / "host-tls.json");
  auto loaded = load_or_create_host_identity(tmp.path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "host-tls.json"));
}

TEST(TlsErrorText, DisplayAndDebugForms) {
  TlsError gen(TlsError::Kind::CertGen, "no entropy");
  TlsError config(TlsError::Kind::Config, "bad key");
  EXPECT_EQ(gen.display(), "Certificate generation error: no entropy");
  EXPECT_EQ(config.display(), "TLS config error: bad key");
  EXPECT_EQ(gen.debug(), "CertGen(no entropy)");
  EXPECT_EQ(config.debug(), "Config(bad key)");
  EXPECT_EQ(gen.to_error().message(), gen.display());
}

TEST(TrustedCertificate, StoredFileIsReadByOpensslAndNeverReplaced) {
  auto a = generate_identity();
  auto b = generate_identity();
  ASSERT_TRUE(a && b);
  TempDir tmp;
  const auto path = tmp / "host.der";
  auto stored = store_trusted_certificate(path, a->cert_der);
  ASSERT_TRUE(stored) << stored.error().chain_text();

  // The openssl command reads the stored file on its own, which proves plain DER on disk; 2>&1
  // puts its error text into the failure message.
  const std::string text =
      run_command("openssl x509 -inform der -in '" + path.string() + "' -noout -text 2>&1");
  EXPECT_NE(text.find("DNS:" + std::string(kHostServerName)), std::string::npos) << text;
  EXPECT_NE(text.find("Not Before: Jan  1 00:00:00 1975 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Not After : Jan  1 00:00:00 4096 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;

  // A different certificate is used, so that an overwrite would show up in the comparison below.
  auto again = store_trusted_certificate(path, b->cert_der);
  EXPECT_FALSE(again);
  auto loaded = load_trusted_certificate(path);
  ASSERT_TRUE(loaded) << loaded.error().chain_text();
  EXPECT_EQ(*loaded, a->cert_der);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST(TrustedCertificate, SizeLimitAndValidation) {
  auto a = generate_identity();
  ASSERT_TRUE(a);
  TempDir tmp;
  // At the limit the file is read and judged as a certificate; one byte
  // more is refused for its size.
  testing::write_file(tmp / "limit.der", std::string(65536, 'x'));
  auto at_limit = load_trusted_certificate(tmp / "limit.der");
  ASSERT_FALSE(at_limit);
  // rfind with position 0 only tests the start of the message; OpenSSL's own text may follow it.
  EXPECT_EQ(at_limit.error().message().rfind("Invalid trusted host certificate", 0), 0u)
      << at_limit.error().chain_text();
  testing::write_file(tmp / "over.der", std::string(65537, 'x'));
  auto over = load_trusted_certificate(tmp / "over.der");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Host certificate exceeds size limit");

  auto missing = load_trusted_certificate(tmp / "missing.der");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain_text().find("No such file"), std::string::npos);

  // A certificate with trailing bytes, a truncated one and a key are no
  // certificates.
  std::vector<std::uint8_t> trailing = a->cert_der;
  trailing.push_back(0);
  std::vector<std::uint8_t> truncated(a->cert_der.begin(), a->cert_der.end() - 1);
  for (const auto& bytes : {trailing, truncated, a->key_der}) {
    EXPECT_FALSE(pinned_client_config(bytes));
    EXPECT_FALSE(store_trusted_certificate(tmp / "bad.der", bytes));
    // Validation has to come before the file is created, or a refused certificate would leave a
    // file that blocks a later store.
    EXPECT_FALSE(std::filesystem::exists(tmp / "bad.der"));
  }
  // These bytes are no certificate either; the expected message shows that the size is checked
  // first.
  std::vector<std::uint8_t> huge(65537, 0);
  auto too_big = store_trusted_certificate(tmp / "huge.der", huge);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "Host certificate exceeds size limit");
}

}  // namespace
}  // namespace telvo::tls
