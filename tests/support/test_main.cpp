// The main of every test program: the tests, and every process they start,
// run with HOME, the XDG folders, LOCALAPPDATA and TMPDIR pointed into one
// private folder, so that nothing they write lands in the user's own folders.
// The folder is removed when the program ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::filesystem::path make_private_root() {
  const char* outer = std::getenv("TMPDIR");
  std::string base = outer != nullptr && *outer != '\0' ? outer : "/tmp";
  std::string pattern = base + "/telvo-home-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("telvo test: cannot create the private home folder");
    std::exit(2);
  }
  return buffer.data();
}

void point_into(const std::filesystem::path& root) {
  const std::pair<const char*, const char*> folders[] = {
      {"HOME", "home"},           {"XDG_DATA_HOME", "home/.local/share"},
      {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_CACHE_HOME", "home/.cache"},
      {"XDG_STATE_HOME", "home/.local/state"}, {"LOCALAPPDATA", "localappdata"},
      {"TMPDIR", "tmp"}};
  for (const auto& [name, relative] : folders) {
    std::filesystem::path folder = root / relative;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "telvo test: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
      std::exit(2);
    }
    ::setenv(name, folder.c_str(), 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path root = make_private_root();
  point_into(root);
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
