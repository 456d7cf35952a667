// Two network namespaces joined by a veth pair, for route tests that need
// real, non-loopback addresses: the "host" side holds 10.77.0.1 (and the
// extra addresses 10.77.0.3 and 10.77.0.4), the "controller" side
// 10.77.0.2; each has its loopback up and a default route through the pair.
// Needs root (CI runs as root); create() says why when it cannot be made.
//
//   std::string why;
//   auto pair = VethNamespaces::create(why);
//   if (!pair) TELVO_SKIP_OR_FAIL(why);   // a failure where skips are refused (CI)
//   auto in_host = pair->enter(NetSide::Host);   // this thread, until it goes
//
// Threads started while a thread is inside a namespace start inside it too,
// and sockets belong to the namespace of the thread that made them.
#pragma once

#include <memory>
#include <string>

namespace telvo::direct::testing {

enum class NetSide { Host, Controller };

class VethNamespaces {
public:
  static std::unique_ptr<VethNamespaces> create(std::string& why);
  ~VethNamespaces();
  VethNamespaces(const VethNamespaces&) = delete;
  VethNamespaces& operator=(const VethNamespaces&) = delete;

  // Moves the calling thread into a side until the guard goes, then back.
  class Inside {
  public:
    Inside(Inside&& other) noexcept : previous_(other.previous_) { other.previous_ = -1; }
    ~Inside();

  private:
    friend class VethNamespaces;
    explicit Inside(int previous) : previous_(previous) {}
    int previous_;
  };
  Inside enter(NetSide side) const;

  static constexpr const char* kHostAddress = "10.77.0.1";
  static constexpr const char* kControllerAddress = "10.77.0.2";
  static constexpr const char* kHostExtraAddresses[2] = {"10.77.0.3", "10.77.0.4"};

private:
  VethNamespaces() = default;
  std::string host_;
  std::string controller_;
  int host_fd_ = -1;
  int controller_fd_ = -1;
};

}  // namespace telvo::direct::testing
