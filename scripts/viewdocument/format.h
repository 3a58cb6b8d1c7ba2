#pragma once
// The formatter of .vorn sources: indentation by nesting depth, trimmed lines, heredoc bodies
// that are not nested blocks kept byte for byte, one final line feed. Nothing is run.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::viewdocument {

/// The longest source the view languages take (2 MiB); exactly this size is accepted.
inline constexpr std::size_t kMaxVornSourceBytes = 2097152;
/// The deepest nesting of declaration blocks.
inline constexpr int kMaxVornNesting = 40;

/// `source` laid out again: every line that is not part of an opaque heredoc body trimmed of
/// blanks and tabs and, with `indent`, indented two blanks per nesting level (a line continued
/// from the one above one level more); blank lines at the end of nested blocks and of the
/// source dropped; one final line feed. An empty or all-blank source gives "". Errors, with no
/// partial result: "Vorn source exceeds 2 MiB"; "Vorn nesting exceeds 40"; "repeated heredoc
/// option --%s at line %d" (an option given twice where one is a heredoc); "cannot locate
/// heredoc --%s at line %d" (a heredoc body not found verbatim in the source lines, as with
/// CRLF line ends, or one written apart from its option, as in "--name <<X"); the script
/// reader's errors unchanged.
[[nodiscard]] Expected<std::string> FormatVornSource(std::string_view source, bool indent);

}  // namespace vorn::viewdocument
