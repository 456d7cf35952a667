#include "connections/identity/identity.h"

#include "connections/identity/data_dir.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace telvo::connections {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

class EnvGuard {
public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }

private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DataDirTest, PicksLocalAppDataThenXdgThenHome) {
  EnvGuard a("LOCALAPPDATA"), b("XDG_DATA_HOME"), c("HOME");
  ::setenv("LOCALAPPDATA", "/tmp/lad", 1);
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  ::setenv("HOME", "/tmp/home", 1);
  EXPECT_EQ(default_data_dir().value(), "/tmp/lad/Telvo");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(default_data_dir().value(), "/tmp/xdg/Telvo");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(default_data_dir().value(), "/tmp/home/.local/share/Telvo");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_data_dir().value(), "/tmp/home/.local/share/Telvo");
  ::unsetenv("HOME");
  auto none = default_data_dir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "LOCALAPPDATA is unavailable");
}

TEST(IdentityTest, FirstRunCreatesFileAndSecondRunReadsIt) {
  TempDir dir;
  auto first = load_or_create_identity(dir.path());
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_EQ(first->text().size(), 27u);
  const std::string text = read_file(dir / "config/identity.json");
  EXPECT_EQ(text, "{\n  \"schemaVersion\": 1,\n  \"deviceId\": \"" + first->text() + "\"\n}\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "config/identity.lock"));
  auto mtime = std::filesystem::last_write_time(dir / "config/identity.json");

  auto second = load_or_create_identity(dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(dir / "config/identity.json"), text);
  EXPECT_EQ(std::filesystem::last_write_time(dir / "config/identity.json"), mtime);
  // Nothing but the two files is left in the folder.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "config")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"identity.json", "identity.lock"}));
}

TEST(IdentityTest, AcceptsOtherFormsAndReturnsThemNormalized) {
  struct Case {
    std::string json;
    std::string id;
  } cases[] = {
      {R"({"schemaVersion":1,"deviceId":"123456789"})", "123456789"},
      {R"({"deviceId":"7zzzz-zzzzz-zzzzz-zzzzz-zzzzz-z*","schemaVersion":1})", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*"},
      // Exactly 4096 bytes, padded with spaces.
      {[] {
         std::string s = R"({"schemaVersion":1,"deviceId":"123456789"})";
         return s + std::string(4096 - s.size(), ' ');
       }(),
       "123456789"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "config");
    write_file(dir / "config/identity.json", c.json);
    auto id = load_or_create_identity(dir.path());
    ASSERT_TRUE(id) << c.json << ": " << id.error().chain_text();
    EXPECT_EQ(id->text(), c.id);
    EXPECT_EQ(read_file(dir / "config/identity.json"), c.json);
  }
}

TEST(IdentityTest, BadFilesFailAndKeepTheirBytes) {
  const std::string corrupt = "Identity is corrupt; restore your original identity file";
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"", corrupt},
      {"not json", corrupt},
      {R"({"schemaVersion":1,"deviceId":"123456789","extra":1})", corrupt},
      {R"({"schemaVersion":1})", corrupt},
      {R"({"schemaVersion":1,"deviceId":"123456789","deviceId":"123456789"})", corrupt},
      {R"({"schemaVersion":1,"deviceId":"00000000000000000000000010~"})", corrupt},
      {R"({"schemaVersion":"1","deviceId":"123456789"})", corrupt},
      {R"({"schemaVersion":1,"deviceId":"123456789"} {})", corrupt},
      {R"([1,"123456789"])", corrupt},
      {R"({"schemaVersion":2,"deviceId":"123456789"})", "Unsupported identity schema; do not overwrite this file"},
      {std::string(4097, ' '), "Identity file is too large"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "config");
    write_file(dir / "config/identity.json", c.json);
    auto id = load_or_create_identity(dir.path());
    ASSERT_FALSE(id) << c.json;
    EXPECT_EQ(id.error().message(), c.message) << c.json;
    if (c.message == corrupt) {
      EXPECT_TRUE(id.error().has_causes()) << c.json;
    }
    EXPECT_EQ(read_file(dir / "config/identity.json"), c.json);
  }
}

TEST(IdentityTest, EightProcessesRacingOnAFreshFolderShareOneId) {
  TempDir dir;
  constexpr int kProcesses = 8;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      auto id = load_or_create_identity(dir.path());
      std::string line = (id ? id->text() : "error: " + id.error().chain_text()) + "\n";
      // One short write per child: atomic on a pipe.
      ssize_t n = ::write(fds[1], line.data(), line.size());
      ::_exit(id && n == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  std::string all;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
  }
  std::set<std::string> ids;
  size_t lines = 0;
  for (size_t pos = 0, end; (end = all.find('\n', pos)) != std::string::npos; pos = end + 1, ++lines) {
    ids.insert(all.substr(pos, end - pos));
  }
  EXPECT_EQ(lines, static_cast<size_t>(kProcesses));
  ASSERT_EQ(ids.size(), 1u) << all;
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "config")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"identity.json", "identity.lock"}));
  EXPECT_NE(read_file(dir / "config/identity.json").find(*ids.begin()), std::string::npos);
}

}  // namespace
}  // namespace telvo::connections
