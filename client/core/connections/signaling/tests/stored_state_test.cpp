/*
 * Checks the stored signaling state as JSON text and as config/signaling.json on disk. The text
 * tests go through deserialize_stored_signaling and write_stored_signaling. The disk tests save
 * with write_state_file, then read back with the key through read_state_file or without it through
 * read_state_file_sealed. Sealing uses fixed test keys, so a file saved under one fill byte can be
 * read back under the same byte or refused under another. The last test changes process-wide
 * environment variables to steer where the credential key is kept.
 */
#include "connections/signaling/stored_state.h"

#include "connections/records/tests/support/decode_table.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace telvo::signaling {
namespace {

namespace fs = std::filesystem;
using connections::CredentialSealer;
using telvo::testing::read_file;
using telvo::testing::run_decode_table;
using telvo::testing::TempDir;
using telvo::testing::write_file;

const std::string kData = std::string(TELVO_TEST_DATA_DIR) + "/signaling/";
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The key is one byte repeated, so equal fills give sealers that open each other's values, while
// different fills stand for different users.
CredentialSealer sealer(std::uint8_t fill) {
  connections::CredentialKey key;
  key.fill(fill);
  return CredentialSealer(key);
}

unsigned mode_of(const fs::path& p) {
  // Zeroed first, so that a failed stat yields mode 0 and the comparisons with 0600 and 0700 fail.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits: a regular file's 0100600 becomes 0600.
  return st.st_mode & 0777;
}

TEST(StoredSignalingTest, FileFormRoundTripsByteForByte) {
  for (const char* name : {"state_signed_in.json", "state_signed_out.json"}) {
    const std::string text = read_file(kData + name);
    auto state = deserialize_stored_signaling(text);
    ASSERT_TRUE(state) << name << ": " << state.error().message();
    // Comparing text with text also catches a changed field order, escape or blank, which
    // comparing two decoded states would miss.
    std::string out;
    write_stored_signaling(out, *state);
    EXPECT_EQ(out, text) << name;
  }
  auto in = deserialize_stored_signaling(read_file(kData + "state_signed_in.json")).value();
  EXPECT_EQ(in.user->name, "Ann \"A\" Lee");
  EXPECT_EQ(in.id->text(), "123456789");
  auto out = deserialize_stored_signaling(read_file(kData + "state_signed_out.json")).value();
  // Signed out is the default state, so a field with a new default must still match this data
  // file.
  EXPECT_EQ(out, StoredSignaling{});
}

TEST(StoredSignalingTest, DecoderTable) {
  // Each row holds a label, the input and the expected error text, which is empty where decoding
  // must succeed. In the duplicate row both values are null, which is valid for `id`, so only the
  // repeated key can cause the error.
  run_decode_table(
      {
          {"empty object", "{}", ""},
          {"older fields", R"({"address":"https://a","last_account_name":"n","last_account_email":"e","token":"t"})", ""},
          {"null user", R"({"user":null})", ""},
          {"empty user", R"({"user":{}})", "missing field `id`"},
          {"null token", R"({"token":null})", "invalid type: null, expected a string"},
          {"bad id", R"({"id":"12345678"})", "Device ID must contain 26 identity characters and a check character"},
          {"duplicate", R"({"id":null,"id":null})", "duplicate field `id`"},
          {"unknown key", R"({"future":{"a":[1]}})", ""},
          {"two objects", "{}{}", "parse error"},
          {"final line feed", "{}\n", ""},
          {"array form, short", R"(["https://a","t"])", ""},
      },
      deserialize_stored_signaling);
  // The address and the last_account fields are still read from older files but not written again,
  // so one load and save drops them from the text.
  auto older = deserialize_stored_signaling(
      R"({"address":"https://a","last_account_name":"n","last_account_email":"e","token":"t"})");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->address, "https://a");
  EXPECT_EQ(older->last_account_email, "e");
  std::string written;
  write_stored_signaling(written, *older);
  // Only the five fields, in byte order.
  EXPECT_EQ(written, R"({"auth_session":"","id":null,"machine_binding":"","token":"t","user":null})");
  EXPECT_EQ(stored_signaling_field("machine_binding"), StoredSignalingField::MachineBinding);
  // Field names match by exact case.
  EXPECT_FALSE(stored_signaling_field("Token"));
}

TEST(StoredSignalingTest, CredentialsAreSealedOnDiskAndPlainValuesAreSealedAtTheNextSave) {
  TempDir dir;
  fs::create_directories(dir / "config");
  // A file written without protection.
  write_file(dir / "config/signaling.json",
             R"({"address":"https://old","token":")" + kToken + R"(","auth_session":"session-secret","id":"123456789"})");
  const auto key = sealer(7);
  // Values without the sealed prefix come through the read unchanged, which is how an unprotected
  // file still loads.
  auto state = read_state_file(dir.path(), key);
  ASSERT_TRUE(state) << state.error().chain_text();
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ((*state)->token, kToken);
  EXPECT_EQ((*state)->auth_session, "session-secret");

  ASSERT_TRUE(write_state_file(dir.path(), **state, key));
  const std::string on_disk = read_file(dir / "config/signaling.json");
  // Both secrets are searched for in the raw file text, so a copy under any field name would be
  // found too.
  EXPECT_EQ(on_disk.find(kToken), std::string::npos) << on_disk;
  EXPECT_EQ(on_disk.find("session-secret"), std::string::npos) << on_disk;
  EXPECT_EQ(on_disk.find("https://old"), std::string::npos) << "address lives in the settings now";
  // rfind with position 0 tests only the start of the text, so this is a "starts with" check. It
  // relies on auth_session being the first field in byte order.
  EXPECT_EQ(on_disk.rfind(R"({"auth_session":"sealed:v1:)", 0), 0u) << on_disk;
  EXPECT_EQ(mode_of(dir / "config/signaling.json"), 0600u);

  auto back = read_state_file(dir.path(), key);
  ASSERT_TRUE(back) << back.error().chain_text();
  EXPECT_EQ((*back)->token, kToken);
  EXPECT_EQ((*back)->auth_session, "session-secret");
  EXPECT_EQ((*back)->id->text(), "123456789");

  // Another user's key cannot open the values; the error names the field only.
  auto foreign = read_state_file(dir.path(), sealer(8));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), "Cannot unseal `token` of signaling.json");
  // The whole error chain is checked, since a lower-level cause could carry the value even when
  // the top message does not.
  EXPECT_EQ(foreign.error().chain_text().find(kToken), std::string::npos);
}

TEST(StoredSignalingTest, PlainFieldsReadWithoutTheKey) {
  TempDir dir;
  StoredSignaling state;
  state.token = kToken;
  state.auth_session = "session-secret";
  state.id = connections::parse_device_id("123456789").value();
  state.machine_binding = "binding";
  ASSERT_TRUE(write_state_file(dir.path(), state, sealer(7)));

  // Without the key, the ID and the machine binding are readable as they stand, while the token
  // and the session stay in their sealed form.
  auto plain = read_state_file_sealed(dir.path());
  ASSERT_TRUE(plain) << plain.error().chain_text();
  ASSERT_TRUE(plain->has_value());
  EXPECT_EQ((*plain)->id->text(), "123456789");
  EXPECT_EQ((*plain)->machine_binding, "binding");
  EXPECT_TRUE(CredentialSealer::is_sealed((*plain)->token));
  EXPECT_TRUE(CredentialSealer::is_sealed((*plain)->auth_session));
  EXPECT_FALSE(read_state_file(dir.path(), sealer(8))) << "the tokens still need the key";
  EXPECT_EQ(read_state_file(dir.path(), sealer(7)).value()->token, kToken);
  TempDir fresh;
  // A missing file is a success holding an empty optional, not an error. Callers must check both
  // layers.
  EXPECT_FALSE(read_state_file_sealed(fresh.path()).value().has_value());
}

TEST(StoredSignalingTest, SealedValuesAreBoundToTheirField) {
  const auto key = sealer(1);
  auto sealed = key.seal("secret", "token");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(CredentialSealer::is_sealed(*sealed));
  EXPECT_EQ(key.unseal(*sealed, "token").value(), "secret");
  // The field name is part of sealing, so a value copied from `token` into `auth_session` must not
  // open.
  EXPECT_FALSE(key.unseal(*sealed, "auth_session"));
  EXPECT_NE(key.seal("secret", "token").value(), *sealed) << "a fresh nonce each time";
  // Empty text stays empty instead of becoming a sealed value, so an absent credential still looks
  // absent on disk.
  EXPECT_EQ(key.seal("", "token").value(), "");
  // The prefix marks this as sealed, so a broken body must be an error and must not fall back to
  // being read as plain text.
  EXPECT_FALSE(key.unseal("sealed:v1:@@@@", "token"));
  EXPECT_EQ(key.unseal("plain", "token").value(), "plain");
}

TEST(StoredSignalingTest, UnreadableFileIsNeverOverwritten) {
  TempDir dir;
  fs::create_directories(dir / "config");
  // Valid JSON with a wrong type: the token is a number, so decoding fails although the file
  // itself can be read.
  write_file(dir / "config/signaling.json", R"({"token":1})");
  auto read = read_state_file(dir.path(), sealer(1));
  ASSERT_FALSE(read);
  // The write has to examine the existing file first; replacing one it cannot decode would destroy
  // data that may still be recoverable.
  auto written = write_state_file(dir.path(), StoredSignaling{}, sealer(1));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("refusing to overwrite"), std::string::npos);
  EXPECT_EQ(read_file(dir / "config/signaling.json"), R"({"token":1})");
  TempDir fresh;
  EXPECT_FALSE(read_state_file(fresh.path(), sealer(1)).value().has_value());
}

TEST(StoredSignalingTest, KeyFileFallbackWithoutASessionBus) {
  TempDir config;
  const char* saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because changing the environment may invalidate the pointer from getenv. Later the
  // pointer serves only to tell whether the variable was set.
  std::string bus = saved_bus ? saved_bus : "";
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  std::string xdg = saved_xdg ? saved_xdg : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

  auto first = connections::current_user_credential_key();
  auto second = connections::current_user_credential_key();
  ASSERT_TRUE(first) << first.error().chain_text();
  ASSERT_TRUE(second);
  // Two calls must agree: a key generated anew on the second call could not open values sealed
  // under the first.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(mode_of(config / "telvo/credential.key"), 0600u);
  EXPECT_EQ(mode_of(config / "telvo"), 0700u);
  auto sealer = CredentialSealer::for_current_user();
  ASSERT_TRUE(sealer);
  EXPECT_EQ(sealer->unseal(sealer->seal("x", "token").value(), "token").value(), "x");

  // This variable was only removed, so there is nothing to undo if it was unset before.
  // XDG_CONFIG_HOME was overwritten and needs the else branch.
  if (saved_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace telvo::signaling
