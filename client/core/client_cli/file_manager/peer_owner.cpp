#include "client_cli/file_manager/peer_owner.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace telvo::file_browser {
namespace {

constexpr const char* kTcpTable = "/proc/net/tcp";

template <typename T>
bool hex_value(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel prints its network-order
// word, a colon, the port in host order.
bool same_end(std::string_view text, std::uint32_t address, std::uint16_t port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint32_t word = 0;
  std::uint16_t p = 0;
  if (!hex_value(text.substr(0, colon), word) || !hex_value(text.substr(colon + 1), p)) return false;
  return word == htonl(address) && p == port;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The uid of one table line when it is the peer's socket.
std::optional<uid_t> owner_of_line(std::string_view line, const LoopbackPair& pair) {
  auto f = fields(line);
  // sl, local, remote, state, tx:rx, tr:when, retransmits, uid, ...
  if (f.size() < 8) return std::nullopt;
  if (!same_end(f[1], pair.peer_address, pair.peer_port) || !same_end(f[2], pair.local_address, pair.local_port)) {
    return std::nullopt;
  }
  uid_t uid = 0;
  auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
  if (ec != std::errc() || end != f[7].data() + f[7].size()) return std::nullopt;
  return uid;
}

}  // namespace

std::optional<uid_t> find_peer_owner(std::string_view table, const LoopbackPair& pair) {
  while (!table.empty()) {
    const auto eol = table.find('\n');
    const std::string_view line = table.substr(0, eol);
    if (auto uid = owner_of_line(line, pair)) return uid;
    if (eol == std::string_view::npos) break;
    table.remove_prefix(eol + 1);
  }
  return std::nullopt;
}

std::optional<uid_t> loopback_peer_owner(const LoopbackPair& pair) {
  std::ifstream in(kTcpTable);
  std::string line;
  while (std::getline(in, line)) {
    if (auto uid = owner_of_line(line, pair)) return uid;
  }
  return std::nullopt;
}

}  // namespace telvo::file_browser
