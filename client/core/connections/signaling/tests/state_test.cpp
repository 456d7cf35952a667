// The client's state: first start, older files, the machine binding, the
// installed address, and saves of several clients and processes that meet.
#include "connections/identity/credential_seal.h"
#include "connections/signaling/client.h"
#include "connections/signaling/stored_state.h"
#include "connections/signaling/tests/support/service.h"
#include "connections/store/local_store.h"
#include "connections/store/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace telvo::signaling {
namespace {

namespace fs = std::filesystem;
using testing::kUser;
using testing::ScopedEnv;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

constexpr const char* kBinding = "windows:0b3f-test";

class StateTest : public ::testing::Test {
protected:
  TempDir data;
  ScopedEnv url{"TELVO_SIGNALING_URL", std::nullopt};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};

  fs::path state_file() const { return data / "config/signaling.json"; }
  std::optional<std::string> setting(const char* key) const {
    return sqlite::get_setting(sqlite::LocalStore::create(data.path()), key).value();
  }
  StoredSignaling on_disk() const {
    auto sealer = connections::CredentialSealer::for_current_user();
    EXPECT_TRUE(sealer);
    auto state = read_state_file(data.path(), *sealer);
    EXPECT_TRUE(state && *state) << (state ? "no file" : state.error().chain_text());
    return state && *state ? **state : StoredSignaling{};
  }
  void write_state(const std::string& json) {
    fs::create_directories(data / "config");
    write_file(state_file(), json);
  }
};

TEST_F(StateTest, FirstStartWritesAFreshState) {
  auto c = load_state(data.path(), kBinding);
  ASSERT_TRUE(c) << c.error().chain_text();
  EXPECT_EQ(c->address, "127.0.0.1:8080");
  EXPECT_THAT(c->token, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_TRUE(c->auth_session.empty());
  EXPECT_FALSE(c->id);
  EXPECT_FALSE(c->user);
  EXPECT_EQ(c->machine_binding, kBinding);
  EXPECT_EQ(setting("signaling.address"), "127.0.0.1:8080");
  EXPECT_EQ(setting("account.last_name"), "");
  EXPECT_EQ(setting("account.last_email"), "");
  const StoredSignaling disk = on_disk();
  EXPECT_EQ(disk.token, c->token);
  EXPECT_EQ(disk.machine_binding, kBinding);
  // The token is sealed on disk, never in the clear.
  EXPECT_EQ(read_file(state_file()).find(c->token), std::string::npos);
  EXPECT_NE(load_state(data.path(), kBinding).value().token, new_device_token());
  EXPECT_EQ(load_state(data.path(), kBinding).value().token, c->token);
}

TEST_F(StateTest, OlderFileMovesItsAddressAndAccountIntoTheSettings) {
  const std::string token(64, 'e');
  write_state(R"({"address":"https://old.example/","token":")" + token +
              R"(","last_account_name":"Ann","last_account_email":"ann@x.org","auth_session":"s","id":"123456789"})");
  auto c = load_state(data.path(), kBinding);
  ASSERT_TRUE(c) << c.error().chain_text();
  EXPECT_EQ(c->address, "https://old.example");
  EXPECT_EQ(c->token, token);
  EXPECT_EQ(c->auth_session, "s");
  EXPECT_EQ(c->id->text(), "123456789");
  EXPECT_EQ(setting("signaling.address"), "https://old.example");
  EXPECT_EQ(setting("account.last_name"), "Ann");
  EXPECT_EQ(setting("account.last_email"), "ann@x.org");
  const std::string text = read_file(state_file());
  auto doc = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  for (auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("auth_session", "id", "machine_binding", "token", "user"));
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // A non-empty address setting wins over the file's.
  write_state(R"({"address":"https://file.example"})");
  ASSERT_TRUE(sqlite::put_settings(sqlite::LocalStore::create(data.path()), {{"signaling.address", "https://set.example"}}));
  EXPECT_EQ(load_state(data.path(), kBinding).value().address, "https://set.example");
}

TEST_F(StateTest, AnotherMachinesStateGetsANewIdentity) {
  const std::string token(64, 'a');
  write_state(R"({"token":")" + token + R"(","id":"123456789","auth_session":"s","machine_binding":"windows:other",)" +
              R"("user":{"id":"u-1","name":"Ann Lee","email":"ann@example.com","provider":"otp"},"last_account_name":"Ann"})");
  auto moved = load_state(data.path(), kBinding);
  ASSERT_TRUE(moved) << moved.error().chain_text();
  EXPECT_NE(moved->token, token);
  EXPECT_FALSE(moved->id);
  EXPECT_TRUE(moved->auth_session.empty());
  EXPECT_FALSE(moved->user);
  EXPECT_EQ(moved->last_account_name, "Ann");
  EXPECT_EQ(on_disk().machine_binding, kBinding);

  write_state(R"({"token":")" + token + R"(","auth_session":"s"})");
  auto adopted = load_state(data.path(), kBinding);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->token, token);
  EXPECT_EQ(adopted->auth_session, "s");
  EXPECT_EQ(adopted->machine_binding, kBinding);
}

TEST_F(StateTest, RefusedStatesChangeNothing) {
  EXPECT_EQ(load_state(data.path(), "").error().message(), "Invalid device binding");
  EXPECT_EQ(load_state(data.path(), std::string(513, 'b')).error().message(), "Invalid device binding");
  EXPECT_TRUE(load_state(data.path(), std::string(512, 'b')));

  const std::string big = R"({"token":")" + std::string(kMaxStateFileBytes, 'a') + "\"}";
  write_state(big);
  EXPECT_EQ(load_state(data.path(), kBinding).error().message(), "Signaling configuration too large");
  EXPECT_EQ(read_file(state_file()), big);
  write_state(R"({"token":5})");
  EXPECT_FALSE(load_state(data.path(), kBinding));
  EXPECT_EQ(read_file(state_file()), R"({"token":5})");
}

// The file holds the sealed credentials, a third longer than the plain
// ones: a state the reader accepts is written, and one it would refuse is
// never written over a readable file.
TEST_F(StateTest, SavesStayWithinWhatTheReaderAccepts) {
  auto c = load_state(data.path(), kBinding).value();
  c.auth_session = std::string(7900, 's');  // a long sign-in session token
  ASSERT_TRUE(save_state(c));
  auto back = load_state(data.path(), kBinding);  // loading writes the state back
  ASSERT_TRUE(back) << back.error().chain_text();
  EXPECT_EQ(back->auth_session, c.auth_session);
  const std::string kept = read_file(state_file());
  EXPECT_GT(kept.size(), kMaxPlainStateFileBytes) << "the sealed form is the longer one";

  back->auth_session = std::string(kMaxStateFileBytes, 's');
  auto refused = save_state(*back);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Signaling configuration too large");
  EXPECT_EQ(read_file(state_file()), kept);
  EXPECT_EQ(load_state(data.path(), kBinding).value().auth_session, c.auth_session);
}

TEST_F(StateTest, InstalledAddressWinsOverTheStoredOne) {
  ScopedEnv env("TELVO_SIGNALING_URL", "https://Ovra.Example/");
  auto c = load_state(data.path(), kBinding);
  ASSERT_TRUE(c) << c.error().chain_text();
  EXPECT_EQ(c->address, "https://ovra.example");
  ASSERT_TRUE(set_address(*c, "https://other.example"));
  EXPECT_EQ(load_state(data.path(), kBinding).value().address, "https://ovra.example");
  ScopedEnv bad("TELVO_SIGNALING_URL", "https://ovra.example/path");
  EXPECT_FALSE(load_state(data.path(), kBinding));
}

TEST_F(StateTest, AClientThatWasNeverLoadedIsNotSaved) {
  SignalingClient blank;
  blank.token = new_device_token();
  EXPECT_EQ(save_state(blank).error().message(), "Signaling client has no data folder");
  EXPECT_FALSE(fs::exists("config/signaling.json"));
}

TEST_F(StateTest, SetAddressForgetsTheRemoteId) {
  auto c = load_state(data.path(), kBinding).value();
  c.id = connections::parse_device_id("123456789").value();
  ASSERT_TRUE(save_state(c));
  EXPECT_EQ(set_address(c, "https://x.example/path").error().message(),
            "Use an HTTP or HTTPS signaling origin without credentials, path, query, or fragment");
  EXPECT_TRUE(c.id);
  EXPECT_EQ(c.address, "127.0.0.1:8080");
  ASSERT_TRUE(set_address(c, " HTTPS://X.example/ "));
  EXPECT_EQ(c.address, "https://x.example");
  EXPECT_FALSE(c.id);
  auto back = load_state(data.path(), kBinding).value();
  EXPECT_EQ(back.address, "https://x.example");
  EXPECT_FALSE(back.id);
}

TEST_F(StateTest, TwoClientsSavingKeepEachOthersChanges) {
  auto launcher = load_state(data.path(), kBinding).value();
  auto worker = load_state(data.path(), kBinding).value();
  launcher.auth_session = "signed-in";
  launcher.user = kUser;
  launcher.last_account_name = "Ann Lee";
  ASSERT_TRUE(save_state(launcher));
  worker.id = connections::parse_device_id("987654321").value();
  worker.address = "https://w.example";
  ASSERT_TRUE(save_state(worker));

  auto seen = load_state(data.path(), kBinding).value();
  EXPECT_EQ(seen.auth_session, "signed-in");
  EXPECT_EQ(seen.user, kUser);
  EXPECT_EQ(seen.id->text(), "987654321");
  EXPECT_EQ(seen.address, "https://w.example");
  EXPECT_EQ(seen.last_account_name, "Ann Lee");
  // The later saver took in the earlier one's sign-in.
  EXPECT_EQ(worker.auth_session, "signed-in");

  // A field that this client changed back is still its change.
  launcher.auth_session.clear();
  launcher.user.reset();
  ASSERT_TRUE(save_state(launcher));
  auto out = load_state(data.path(), kBinding).value();
  EXPECT_TRUE(out.auth_session.empty());
  EXPECT_EQ(out.id->text(), "987654321");
}

// Children that open their clients, wait until all have, then each change
// one field and save at once.
TEST_F(StateTest, EightProcessesSavingDifferentFields) {
  ASSERT_TRUE(load_state(data.path(), kBinding));  // the credential key and a first state
  constexpr int kChildren = 8;
  int opened[2];
  int go[2];
  ASSERT_EQ(::pipe(opened), 0);
  ASSERT_EQ(::pipe(go), 0);
  const std::string token(64, '7');
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(opened[0]);
      ::close(go[1]);
      auto c = load_state(data.path(), kBinding);
      const char byte = c ? 'o' : 'x';
      (void)::write(opened[1], &byte, 1);
      char wait;
      (void)::read(go[0], &wait, 1);
      if (!c) ::_exit(2);
      switch (i) {
        case 0: c->address = "https://field0.example"; break;
        case 1: c->token = token; break;
        case 2: c->id = connections::parse_device_id("222333444").value(); break;
        case 3: c->auth_session = "session-3"; break;
        case 4: c->user = kUser; break;
        case 5: c->last_account_name = "name-5"; break;
        case 6: c->last_account_email = "mail-6@example.com"; break;
        case 7: c->machine_binding = "windows:field-7"; break;
      }
      ::_exit(save_state(*c) ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(opened[1]);
  ::close(go[0]);
  int ready = 0;
  for (char byte; ready < kChildren && ::read(opened[0], &byte, 1) == 1;) {
    EXPECT_EQ(byte, 'o');
    ++ready;
  }
  ASSERT_EQ(ready, kChildren);
  ::close(go[1]);  // all children save now

  // While they save, the file always parses.
  int reads = 0;
  std::size_t running = children.size();
  std::vector<int> codes;
  while (running > 0) {
    auto bytes = read_file(state_file());
    EXPECT_TRUE(deserialize_stored_signaling(bytes)) << bytes;
    ++reads;
    for (pid_t& pid : children) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
        pid = -1;
        --running;
      }
    }
  }
  ::close(opened[0]);
  EXPECT_THAT(codes, ::testing::Each(0));
  EXPECT_GT(reads, 0);

  const StoredSignaling disk = on_disk();
  EXPECT_EQ(disk.token, token);
  EXPECT_EQ(disk.id->text(), "222333444");
  EXPECT_EQ(disk.auth_session, "session-3");
  EXPECT_EQ(disk.user, kUser);
  EXPECT_EQ(disk.machine_binding, "windows:field-7");
  EXPECT_EQ(setting("signaling.address"), "https://field0.example");
  EXPECT_EQ(setting("account.last_name"), "name-5");
  EXPECT_EQ(setting("account.last_email"), "mail-6@example.com");
}

TEST(MachineBindingTest, MachineIdFileOrHostName) {
  TempDir dir;
  write_file(dir / "machine-id", "4c4c4544004d3510\n");
  {
    ScopedEnv file("TELVO_MACHINE_ID_FILE", (dir / "machine-id").string());
    EXPECT_EQ(machine_binding(), "windows:4c4c4544004d3510");
  }
  ScopedEnv missing("TELVO_MACHINE_ID_FILE", (dir / "absent").string());
  {
    ScopedEnv name("COMPUTERNAME", "DESK-1");
    EXPECT_EQ(machine_binding(), "fallback:windows:DESK-1");
  }
  ScopedEnv no_name("COMPUTERNAME", std::nullopt);
  {
    ScopedEnv host("HOSTNAME", "box");
    EXPECT_EQ(machine_binding(), "fallback:windows:box");
  }
  ScopedEnv no_host("HOSTNAME", std::nullopt);
  EXPECT_EQ(machine_binding(), "fallback:windows:unknown-host");
}

}  // namespace
}  // namespace telvo::signaling
