#pragma once
// The errors of env files, each built here: Parse puts "<file>:<line>: " before them (AtLine),
// Format returns them as they are. The bounds are the limits of dotenv.h.

#include <string_view>

#include "platform/base/error.h"

namespace vorn::dotenv {

/// `<path>:<line>: <message>` (`line <line>: <message>` without a path) with the code of
/// `error`: a parse error placed on the line where its assignment starts.
Error AtLine(std::string_view path, int line, const Error& error);

// ---- names (kInvalidArgument) ------------------------------------------------------------------

/// `missing variable name before "="`.
Error MissingName();
/// `invalid variable name "<key>"`: a name that is not [A-Za-z_][A-Za-z0-9_]*.
Error InvalidName(std::string_view key);
/// `duplicate variable name "<key>"`: Format given one name twice.
Error DuplicateName(std::string_view key);
/// `expected "=" after variable name "<key>"`.
Error ExpectedEquals(std::string_view key);

// ---- values (kInvalidArgument) -----------------------------------------------------------------

/// `unterminated single-quoted value`.
Error UnterminatedSingleQuoted();
/// `unterminated double-quoted value`.
Error UnterminatedDoubleQuoted();
/// `unexpected text after closing quote`.
Error TextAfterClosingQuote();
/// `invalid variable reference "<shown>"`: a "${" not followed by a name and "}"; `shown` is
/// the text from "$" up to its closing brace when there is one on the line.
Error InvalidReference(std::string_view shown);

// ---- bounds (kResourceExhausted) ---------------------------------------------------------------

/// `expanded value of "<key>" too large (over <kMaxValueBytes> bytes)`.
Error ValueTooLarge(std::string_view key);
/// `expanded values too large in total at "<key>" (over <kMaxExpandedBytes> bytes)`.
Error TotalTooLarge(std::string_view key);
/// `too many variables at "<key>" (over <kMaxEntries>)`.
Error TooManyNames(std::string_view key);

}  // namespace vorn::dotenv
