// Generation of the Host identity and its file "host-tls.json".
#include "transport/openssl_handles.h"
#include "transport/tls.h"

#include "common/atomic_file.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

namespace telvo::tls {
namespace {

using detail::take_openssl_error;

// Adds OpenSSL's reason to the text, so it should be called right after the failing call, before
// the error queue changes.
std::unexpected<TlsError> cert_gen(const std::string& what) {
  return std::unexpected(TlsError(TlsError::Kind::CertGen, take_openssl_error(what)));
}

// Holds only the validity bounds; the rest of the certificate is fixed.
constexpr const char* kNotBefore = "19750101000000Z";
constexpr const char* kNotAfter = "40960101000000Z";
constexpr const char* kCommonName = "Telvo Host";

// ASN1_TIME_set_string_X509 picks UTCTime up to 2049 and GeneralizedTime
// after, as certificates require.
bool set_validity(X509* cert) {
  // The getm functions return the certificate's own time fields, so the strings are written in
  // place and nothing has to be freed.
  return ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), kNotBefore) == 1 &&
         ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), kNotAfter) == 1;
}

// The first i2d_X509 call only measures, the second writes. It advances the pointer it is given,
// hence the separate p. An empty vector signals failure.
std::vector<std::uint8_t> der_of_cert(X509* cert) {
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

// Wraps the key in an unencrypted PKCS#8 structure and encodes it in the same two passes as
// der_of_cert. Empty again means failure.
std::vector<std::uint8_t> pkcs8_of_key(EVP_PKEY* key) {
  detail::Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  if (!info) return {};
  int len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (len <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p);
  return out;
}

common::Error json_error(const std::string& detail) {
  return common::Error("Invalid TLS identity file: " + detail);
}

// Converts one JSON array and stops at the first element that is not a byte. An empty array is
// accepted here and fails later, when server_config decodes it.
common::Result<std::vector<std::uint8_t>> byte_array(const nlohmann::json& value, const char* name) {
  if (!value.is_array()) return std::unexpected(json_error(std::string(name) + " is not an array"));
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // The parser stores -1 as signed and 1.5 as floating point, so neither counts as unsigned. The
    // value is compared at 64 bits before it is narrowed; otherwise 256 would turn into 0.
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) {
      return std::unexpected(
          json_error(std::string(name) + " holds an element that is not a byte 0 to 255"));
    }
    out.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
  }
  return out;
}

// Expects the caller to hold the folder lock. The identity is handed out only once it is on disk,
// so a failed write never yields a key that the next start would not find.
common::Result<SelfSignedIdentity> create_identity_file(const std::filesystem::path& file) {
  auto identity = generate_identity();
  if (!identity) return std::unexpected(identity.error().to_error());
  // The key is a secret: the file is readable by its owner only.
  if (auto written = common::write_file_new(file, identity_to_json(*identity), 0600); !written) {
    return std::unexpected(written.error());
  }
  return std::move(*identity);
}

}  // namespace

std::string TlsError::display() const {
  return (kind_ == Kind::CertGen ? "Certificate generation error: " : "TLS config error: ") + text_;
}

std::string TlsError::debug() const {
  return (kind_ == Kind::CertGen ? "CertGen(" : "Config(") + text_ + ")";
}

std::expected<SelfSignedIdentity, TlsError> generate_identity() {
  ERR_clear_error();
  detail::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return cert_gen("cannot generate a P-256 key");

  detail::X509Ptr cert(X509_new());
  // Version 3 is needed because the host name is carried in an extension.
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return cert_gen("cannot create a certificate");

  // A random positive 63-bit serial number.
  std::uint64_t serial_value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial_value), sizeof serial_value) != 1) {
    return cert_gen("cannot draw a serial number");
  }
  // The shift clears the top bit and the final OR rules out zero: a draw of 0 becomes 1, and a
  // draw with all bits set becomes 2^63 - 1.
  serial_value = (serial_value >> 1) | 1;
  detail::BignumPtr serial(BN_new());
  if (!serial || BN_set_word(serial.get(), serial_value) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return cert_gen("cannot set the serial number");
  }

  // This name belongs to the certificate and must not be freed. Using it as issuer as well makes
  // the certificate name itself as its signer.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kCommonName), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return cert_gen("cannot set the certificate name");
  }
  if (!set_validity(cert.get())) return cert_gen("cannot set the validity");
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return cert_gen("cannot set the public key");

  std::string san = "DNS:" + std::string(kHostServerName);
  // X509_add_ext stores a copy, so ext is still released by its own handle.
  detail::ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str()));
  if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) {
    return cert_gen("cannot add the subject alternative name");
  }
  // Signing comes after all other fields are set, because the signature covers them and a later
  // change would break it. The call returns the signature length, so 0 or less is a failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return cert_gen("cannot sign the certificate");

  SelfSignedIdentity identity{der_of_cert(cert.get()), pkcs8_of_key(key.get())};
  // The encoders report failure as an empty vector; without this check an unusable identity could
  // be written to disk.
  if (identity.cert_der.empty() || identity.key_der.empty()) return cert_gen("cannot encode the identity");
  return identity;
}

std::string identity_to_json(const SelfSignedIdentity& identity) {
  std::string out;
  // A byte takes at most three digits and a comma, so four characters per byte is a close upper
  // estimate. The string still grows if the fixed text needs more room.
  out.reserve(16 + 4 * (identity.cert_der.size() + identity.key_der.size()));
  // Writes one member without any whitespace: the bytes 1 and 255 under key_der become
  // "key_der":[1,255].
  auto append = [&out](const char* key, const std::vector<std::uint8_t>& bytes) {
    out += '"';
    out += key;
    out += "\":[";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(bytes[i]);
    }
    out += ']';
  };
  out += '{';
  append("cert_der", identity.cert_der);
  out += ',';
  append("key_der", identity.key_der);
  out += '}';
  return out;
}

common::Result<SelfSignedIdentity> parse_identity_json(std::string_view text) {
  std::string repeated;
  std::set<std::string> keys;
  // The parsed document keeps one value per key, so a repetition would vanish unnoticed. The
  // callback sees each key as it is read. Depth 1 is the outermost object; deeper objects are
  // refused later, as they are not byte arrays. Returning true keeps every value.
  auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      auto key = parsed.get<std::string>();
      if (!keys.insert(key).second && repeated.empty()) repeated = key;
    }
    return true;
  };
  nlohmann::json doc;
  try {
    // Parsing must use up the whole text, so trailing words, a cut-off file and empty input all
    // throw here and become an ordinary error.
    doc = nlohmann::json::parse(text.begin(), text.end(), watch_keys);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_error(e.what()));
  }
  // Comes before the other key checks, so a file with a repeated key is reported as such even if
  // it has further faults.
  if (!repeated.empty()) return std::unexpected(json_error("repeated key \"" + repeated + "\""));

  // These point into doc, which must stay alive and unchanged until the bytes have been copied out
  // below.
  const nlohmann::json* cert = nullptr;
  const nlohmann::json* key = nullptr;
  if (doc.is_object()) {
    for (const auto& [name, value] : doc.items()) {
      if (name == "cert_der") cert = &value;
      else if (name == "key_der") key = &value;
      else return std::unexpected(json_error("unknown key \"" + name + "\""));
    }
    if (!cert) return std::unexpected(json_error("missing key \"cert_der\""));
    if (!key) return std::unexpected(json_error("missing key \"key_der\""));
  } else if (doc.is_array()) {
    if (doc.size() != 2) return std::unexpected(json_error("expected an array of two byte arrays"));
    // Without keys the order decides: certificate first, then key.
    cert = &doc[0];
    key = &doc[1];
  } else {
    return std::unexpected(json_error("expected an object"));
  }
  auto cert_bytes = byte_array(*cert, "cert_der");
  if (!cert_bytes) return std::unexpected(cert_bytes.error());
  auto key_bytes = byte_array(*key, "key_der");
  if (!key_bytes) return std::unexpected(key_bytes.error());
  return SelfSignedIdentity{std::move(*cert_bytes), std::move(*key_bytes)};
}

// Every path that returns an identity, new or loaded, ends in the same server_config check. The
// lock is taken after the folder exists, because the lock file lives in it.
common::Result<SelfSignedIdentity> load_or_create_host_identity(const std::filesystem::path& folder) {
  if (auto made = common::create_directories(folder, 0700); !made) return std::unexpected(made.error());
  // Held in scope until the function returns, so looking for the file and creating it act as one
  // step: a process that waited here finds the file the first one wrote.
  auto lock = common::FileLock::acquire(folder / kIdentityLockName);
  if (!lock) return std::unexpected(lock.error());

  const auto file = folder / kIdentityFileName;
  SelfSignedIdentity identity;
  struct stat st {};
  // Only a file that is certainly absent leads to creation. If stat fails for another reason, such
  // as missing permission, st stays zeroed, the size check is skipped and the read below has to
  // report the problem.
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) {
    auto created = create_identity_file(file);
    if (!created) return std::unexpected(created.error());
    identity = std::move(*created);
  } else {
    // The size is checked before anything is read, so a huge file costs
    // nothing; read_file_limited checks again against a file that grew.
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > kIdentityFileLimit) {
      // Exactly 65536 bytes still pass; 65537 do not.
      return common::fail("TLS identity file exceeds size limit");
    }
    auto text = common::read_file_limited(file, kIdentityFileLimit);
    if (!text) return std::unexpected(text.error());
    // A successful read can still hold no text. That is treated as an error and not as a reason to
    // create a new identity.
    if (!*text) return common::fail("Cannot read " + file.string() + ": the file disappeared");
    auto parsed = parse_identity_json(**text);
    if (!parsed) return std::unexpected(parsed.error());
    identity = std::move(*parsed);
  }
  // Proves that certificate and key decode and belong together, which the JSON parser cannot tell.
  // The configuration is dropped, and on failure the file stays as it is.
  if (auto config = server_config(identity); !config) return std::unexpected(config.error());
  return identity;
}

}  // namespace telvo::tls
