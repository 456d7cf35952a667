#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace telvo::testing {

std::string xvfb_display(int index) {
  const char* state = std::getenv("TELVO_XVFB_STATE");
  if (state == nullptr) {
    ADD_FAILURE() << "TELVO_XVFB_STATE is not set: run this test through ctest";
    return {};
  }
  std::ifstream in(state);
  std::vector<std::string> displays;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string display;
    fields >> display;
    if (!display.empty()) displays.push_back(display);
  }
  if (index < 0 || static_cast<size_t>(index) >= displays.size()) {
    ADD_FAILURE() << "Xvfb fixture has no display " << index << " in " << state;
    return {};
  }
  return displays[static_cast<size_t>(index)];
}

std::string use_xvfb_display(int index) {
  std::string display = xvfb_display(index);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  return display;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "telvo-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name); old != nullptr) saved_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace telvo::testing
