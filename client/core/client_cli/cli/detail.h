// Pieces of the command-line declaration shared by its two source files:
// value checks that CLI11 does not offer in the wanted form, and the `help`
// subcommand. Includes CLI11; only the command-line sources include it.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::main {

// Decimal digits with an optional leading '+', at most `max`. Unlike
// strtoull this refuses blanks, signs other than '+', and the 0x/0o/0b
// prefixes that CLI11's own integer conversion would accept.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

// Validators for unsigned values up to `max` and for text arguments.
CLI::Validator decimal_validator(std::uint64_t max);
CLI::Validator unicode_text_validator();

// Adds `help [COMMAND]...`, which prints the help of this command or of the
// named nested command. parse_arguments acts on it.
void add_help_subcommand(CLI::App& app);

inline constexpr const char* kHelpSubcommand = "help";

}  // namespace telvo::main
