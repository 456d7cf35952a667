/*
 * Picks this computer's name from COMPUTERNAME or else the system's host name and cuts it to a
 * number of characters. The short overload collects the sources; the longer one holds the rule and
 * makes no system call.
 */
#include "connections/signaling/computer_name.h"

#include "common/utf8.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace telvo::signaling {
namespace {

// The first `count` scalar values of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes look like 10xxxxxx, so only lead bytes are counted. The cut falls just
    // before a lead byte and never splits a character: "né!" cut to 2 keeps three bytes.
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == count) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::optional<std::string> system_host_name() {
  // A host name is at most 64 bytes on Linux; one more keeps the end in view.
  std::array<char, 256> buffer{};
  // The last byte is never offered to the call, so it stays zero and ends the text.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace

std::optional<std::string> computer_name(const char* variable, std::optional<std::string_view> host_name,
                                         std::size_t max_characters) {
  if (variable != nullptr && common::is_valid_utf8(variable)) return first_characters(variable, max_characters);
  if (host_name && !host_name->empty() && common::is_valid_utf8(*host_name))
    return first_characters(*host_name, max_characters);
  return std::nullopt;
}

std::optional<std::string> computer_name(std::size_t max_characters) {
  const char* variable = std::getenv("COMPUTERNAME");
  // Tested here first so that the host name is read only when needed.
  if (variable != nullptr && common::is_valid_utf8(variable)) return computer_name(variable, std::nullopt, max_characters);
  auto host = system_host_name();
  return computer_name(nullptr, host ? std::optional<std::string_view>(*host) : std::nullopt, max_characters);
}

}  // namespace telvo::signaling
