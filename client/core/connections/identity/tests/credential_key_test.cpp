#include "connections/identity/credential_key.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace telvo::connections {
namespace {

namespace fs = std::filesystem;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

// A keyring that can be switched between reachable and not, and remembers
// what was stored in it.
class FakeKeyring final : public CredentialKeyring {
public:
  bool reachable = true;
  std::optional<CredentialKey> held;
  int stores = 0;

  Lookup lookup() override {
    if (!reachable) return {State::Unreachable, {}};
    if (!held) return {State::Absent, {}};
    return {State::Found, *held};
  }
  bool store(const CredentialKey& key) override {
    if (!reachable) return false;
    ++stores;
    held = key;
    return true;
  }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 01000;
  return st.st_mode & 0777;
}

CredentialKey filled(std::uint8_t b) {
  CredentialKey k;
  k.fill(b);
  return k;
}

TEST(CredentialKeyTest, KeyFileFirstStaysTheKeyWhenTheKeyringAppearsLater) {
  TempDir dir;
  const fs::path file = dir / "telvo/credential.key";
  FakeKeyring keyring;
  keyring.reachable = false;
  auto first = choose_credential_key(file, keyring);
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_EQ(read_file(dir / "telvo/credential.place"), "file\n");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "telvo/credential.place"), 0600u);
  EXPECT_EQ(mode_of(dir / "telvo"), 0700u);

  keyring.reachable = true;
  auto later = choose_credential_key(file, keyring);
  ASSERT_TRUE(later) << later.error().chain_text();
  EXPECT_EQ(*later, *first);
  EXPECT_EQ(keyring.stores, 0) << "the keyring is not used once the file was recorded";
}

TEST(CredentialKeyTest, KeyringFirstThenNoKeyringFailsWithoutRekeying) {
  TempDir dir;
  const fs::path file = dir / "telvo/credential.key";
  FakeKeyring keyring;
  auto first = choose_credential_key(file, keyring);
  ASSERT_TRUE(first) << first.error().chain_text();
  ASSERT_TRUE(keyring.held);
  EXPECT_EQ(*keyring.held, *first);
  EXPECT_EQ(read_file(dir / "telvo/credential.place"), "keyring\n");
  EXPECT_FALSE(fs::exists(file));

  keyring.reachable = false;
  auto unreachable = choose_credential_key(file, keyring);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message(),
            "The credential key is kept in the desktop keyring, which cannot be reached; stored credentials stay "
            "sealed until it can");
  EXPECT_FALSE(fs::exists(file)) << "no key file may take over";
  EXPECT_EQ(read_file(dir / "telvo/credential.place"), "keyring\n");

  keyring.reachable = true;
  auto back = choose_credential_key(file, keyring);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *first);
  EXPECT_EQ(keyring.stores, 1);
}

TEST(CredentialKeyTest, RecordedPlaceThatLostItsKeyFails) {
  struct Case {
    const char* name;
    std::string place;
    bool keyring_holds;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"keyring emptied", "keyring\n", false,
       "The desktop keyring no longer holds the credential key; stored credentials cannot be unsealed"},
      {"key file removed", "file\n", true, "is missing; stored credentials cannot be unsealed"},
      {"damaged record", "somewhere\n", true, "credential.place is damaged"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir / "telvo/credential.key";
    fs::create_directories(dir / "telvo");
    write_file(dir / "telvo/credential.place", c.place);
    FakeKeyring keyring;
    if (c.keyring_holds) keyring.held = filled(3);
    auto key = choose_credential_key(file, keyring);
    ASSERT_FALSE(key) << c.name;
    EXPECT_NE(key.error().message().find(c.message), std::string::npos) << c.name << ": " << key.error().message();
    EXPECT_FALSE(fs::exists(file)) << c.name;
    EXPECT_EQ(keyring.stores, 0) << c.name;
    EXPECT_EQ(read_file(dir / "telvo/credential.place"), c.place) << c.name;
  }
}

TEST(CredentialKeyTest, UnrecordedKeysOfEarlierRunsAreAdopted) {
  // An earlier run left a key file: it wins even with a keyring at hand.
  {
    TempDir dir;
    const fs::path file = dir / "telvo/credential.key";
    fs::create_directories(dir / "telvo");
    write_file(file, std::string(64, 'a') + "\n");
    FakeKeyring keyring;
    auto key = choose_credential_key(file, keyring);
    ASSERT_TRUE(key) << key.error().chain_text();
    EXPECT_EQ(*key, filled(0xaa));
    EXPECT_EQ(read_file(dir / "telvo/credential.place"), "file\n");
    EXPECT_EQ(keyring.stores, 0);
  }
  // An earlier run kept its key in the keyring.
  {
    TempDir dir;
    const fs::path file = dir / "telvo/credential.key";
    FakeKeyring keyring;
    keyring.held = filled(5);
    auto key = choose_credential_key(file, keyring);
    ASSERT_TRUE(key) << key.error().chain_text();
    EXPECT_EQ(*key, filled(5));
    EXPECT_EQ(read_file(dir / "telvo/credential.place"), "keyring\n");
    EXPECT_EQ(keyring.stores, 0);
  }
}

TEST(CredentialKeyTest, DamagedKeyFileIsNeitherUsedNorReplaced) {
  TempDir dir;
  const fs::path file = dir / "telvo/credential.key";
  fs::create_directories(dir / "telvo");
  write_file(file, "not a key\n");
  FakeKeyring keyring;
  auto key = choose_credential_key(file, keyring);
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().message().find("is damaged"), std::string::npos);
  EXPECT_EQ(read_file(file), "not a key\n");
  EXPECT_FALSE(fs::exists(dir / "telvo/credential.place"));
}

TEST(CredentialKeyTest, HexFormRoundTrips) {
  CredentialKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37);
  const std::string hex = credential_key_to_hex(key);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(credential_key_from_hex(hex + "\n"), key);
  EXPECT_FALSE(credential_key_from_hex(hex.substr(1)));
  std::string upper = hex;
  upper[0] = 'G';
  EXPECT_FALSE(credential_key_from_hex(upper));
}

}  // namespace
}  // namespace telvo::connections
