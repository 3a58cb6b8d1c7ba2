#pragma once
// The one writer of view declaration text (Command), and the rule every reader and re-encoder
// of declaration text consults to know which option values are nested blocks of declarations
// (DeclarationBlock, refined for options named "value" by DeclarationSubterminal).

#include <span>
#include <string>
#include <string_view>

namespace vorn::viewdocument {

/// The heredoc delimiter Command starts from.
inline constexpr std::string_view kViewHeredocMarker = "VORN_VIEW";

/// One option handed to Command: its name without "--" and its raw value.
struct Option {
  std::string key;
  std::string value;

  friend bool operator==(const Option&, const Option&) = default;
};

/// The declaration `name` with `options` in the order given (never sorted): each single-line
/// value double-quoted with backslashes and double quotes escaped, a value holding a carriage
/// return or line feed as a heredoc under "VORN_VIEW" (with one more "_" while the value holds
/// it), the next option on the delimiter's line. No final line feed; no options give the bare
/// name.
[[nodiscard]] std::string Command(std::string_view name, std::span<const Option> options);

/// Whether option `option` of command `command` holds a nested block of declarations, by the
/// command's table row, the definition commands, the use commands and the option name.
[[nodiscard]] bool DeclarationBlock(std::string_view command, std::string_view option);

/// Whether this value of the option is to be read as a nested block: DeclarationBlock, except
/// that an option named "value" is a block only when its value holds a line feed, does not
/// begin with "parameter." and is not valid JSON.
[[nodiscard]] bool DeclarationSubterminal(std::string_view command, std::string_view option,
                                          std::string_view value);

}  // namespace vorn::viewdocument
