#include "client_cli/routes/tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace telvo::direct::testing {

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

std::unique_ptr<VethNamespaces> VethNamespaces::create(std::string& why) {
  static std::atomic<int> counter = 0;
  std::unique_ptr<VethNamespaces> pair(new VethNamespaces);
  const std::string stem = "telvo-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  pair->host_ = stem + "-h";
  pair->controller_ = stem + "-c";
  if (!run("ip netns add " + pair->host_)) {
    why = "network namespaces cannot be made here (`ip netns add` failed; it needs root)";
    pair->host_.clear();
    pair->controller_.clear();
    return nullptr;
  }
  const std::string h = "ip -n " + pair->host_ + " ";
  const std::string c = "ip -n " + pair->controller_ + " ";
  const std::vector<std::string> steps = {
      "ip netns add " + pair->controller_,
      "ip link add tvh netns " + pair->host_ + " type veth peer name tvc netns " + pair->controller_,
      h + "link set lo up",
      c + "link set lo up",
      h + "addr add 10.77.0.1/24 dev tvh",
      h + "addr add 10.77.0.3/24 dev tvh",
      h + "addr add 10.77.0.4/24 dev tvh",
      c + "addr add 10.77.0.2/24 dev tvc",
      h + "link set tvh up",
      c + "link set tvc up",
      h + "route add default via 10.77.0.2",
      c + "route add default via 10.77.0.1",
  };
  for (const auto& step : steps) {
    if (!run(step)) {
      why = "network namespaces were made but could not be joined: " + step;
      return nullptr;  // the destructor removes what was made
    }
  }
  pair->host_fd_ = ::open(("/run/netns/" + pair->host_).c_str(), O_RDONLY | O_CLOEXEC);
  pair->controller_fd_ = ::open(("/run/netns/" + pair->controller_).c_str(), O_RDONLY | O_CLOEXEC);
  if (pair->host_fd_ < 0 || pair->controller_fd_ < 0) {
    why = "the namespaces' files in /run/netns cannot be opened";
    return nullptr;
  }
  return pair;
}

VethNamespaces::~VethNamespaces() {
  if (host_fd_ >= 0) ::close(host_fd_);
  if (controller_fd_ >= 0) ::close(controller_fd_);
  // Deleting a namespace also removes its end of the veth pair, and so the
  // pair.
  if (!host_.empty()) run("ip netns del " + host_);
  if (!controller_.empty()) run("ip netns del " + controller_);
}

VethNamespaces::Inside VethNamespaces::enter(NetSide side) const {
  const int previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous < 0) throw std::runtime_error("cannot open this thread's network namespace");
  if (::setns(side == NetSide::Host ? host_fd_ : controller_fd_, CLONE_NEWNET) != 0) {
    ::close(previous);
    throw std::runtime_error("cannot enter the network namespace");
  }
  return Inside(previous);
}

VethNamespaces::Inside::~Inside() {
  if (previous_ < 0) return;
  if (::setns(previous_, CLONE_NEWNET) != 0) std::abort();  // a test thread left in a test namespace
  ::close(previous_);
}

}  // namespace telvo::direct::testing
