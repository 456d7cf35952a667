#include "client_cli/cli/detail.h"

#include "common/utf8.h"

namespace telvo::main {

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

CLI::Validator decimal_validator(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& text) -> std::string {
        if (parse_decimal(text, max)) return {};
        std::string_view digits = text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
          return "'" + text + "' is not in 0.." + std::to_string(max);
        }
        return "invalid digit found in '" + text + "'";
      },
      "");
}

CLI::Validator unicode_text_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return common::is_valid_utf8(text) ? std::string{} : std::string("invalid UTF-8 was detected");
      },
      "");
}

void add_help_subcommand(CLI::App& app) {
  CLI::App* help =
      app.add_subcommand(kHelpSubcommand, "Print this message or the help of the given subcommand(s)");
  // The names of the nested commands are read back from the extras.
  help->allow_extras();
}

}  // namespace telvo::main
