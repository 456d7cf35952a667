#include "client_cli/file_manager/tests/support/joined_engines.h"

#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telvo::file_browser::testing {

JoinedEngines::JoinedEngines(const std::filesystem::path& host_root, const std::filesystem::path& controller_root,
                             ApiOptions options) {
  auto [host_tx, host_rx] = common::make_channel<SessionMessage>(128);
  auto [controller_tx, controller_rx] = common::make_channel<SessionMessage>(128);
  host_out_ = std::move(host_rx);
  controller_out_ = std::move(controller_rx);
  files::FileTransferConfig host_config;
  host_config.receive_dir = host_root;
  files::FileTransferConfig controller_config;
  controller_config.receive_dir = controller_root;
  auto host = files::start_file_session(host_config, std::move(host_tx), true);
  auto controller = files::start_file_session(controller_config, std::move(controller_tx), false);
  if (!host || !controller) throw std::runtime_error("file engine did not start");
  host_ = std::make_shared<files::FileSession>(std::move(*host));
  controller_ = std::make_shared<files::FileSession>(std::move(*controller));
  host_pump_ = std::thread([this] { pump(host_out_, *controller_); });
  controller_pump_ = std::thread([this] { pump(controller_out_, *host_); });
  auto server = start_api(controller_, controller_root, std::move(options));
  if (!server) throw std::runtime_error("file API did not start: " + server.error().message());
  server_ = std::move(*server);
}

JoinedEngines::~JoinedEngines() {
  server_.reset();
  stop_ = true;
  host_pump_.join();
  controller_pump_.join();
}

void JoinedEngines::pump(common::Receiver<SessionMessage>& from, const files::FileSession& to) {
  while (!stop_) {
    auto message = from.recv_for(std::chrono::milliseconds(5));
    if (!message) continue;
    if (cut_) {
      if (message->file_transfer_message().has_file_operation_request()) operations_lost_.fetch_add(1);
      continue;
    }
    files::post_command(to, files::FileCommand::Peer{std::move(*message->mutable_file_transfer_message())});
  }
}

std::string JoinedEngines::origin() const { return server_->url.substr(0, server_->url.find("/#")); }

std::string JoinedEngines::token() const { return server_->url.substr(server_->url.find("/#") + 2); }

namespace {

// Runs argv, returning its standard output.
std::string run_capture(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

}  // namespace

HttpReply curl_post(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                    const std::string& method) {
  telvo::testing::TempDir dir;
  telvo::testing::write_file(dir / "body", body);
  std::vector<std::string> argv = {"curl", "-s", "-i", "-X", method, "--max-time", "80", "--data-binary",
                                   "@" + (dir / "body").string()};
  bool has_type = false;
  for (const auto& h : headers) {
    argv.push_back("-H");
    argv.push_back(h);
    if (h.starts_with("Content-Type")) has_type = true;
  }
  // curl would otherwise send its own form content type.
  if (!has_type) {
    argv.push_back("-H");
    argv.push_back("Content-Type:");
  }
  argv.push_back(url);
  std::string text = run_capture(argv);
  HttpReply reply;
  std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  std::istringstream head(text.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (line.size() > 12) reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers[name] = value;
  }
  reply.body = text.substr(end + 4);
  return reply;
}

std::string sha256sum(const std::filesystem::path& file) {
  std::string out = run_capture({"sha256sum", file.string()});
  return out.substr(0, out.find(' '));
}

}  // namespace telvo::file_browser::testing
