#pragma once
// The errors of the option parser, each built here, in the words of Go's flag package. Parse
// prints the reason line before the usage listing and returns it; the value types' Set
// returns the value texts, which Parse's reasons quote. (HelpRequested(), the sentinel for
// -h and -help, is declared in flagset.h.)

#include <string_view>

#include "platform/base/error.h"

namespace vorn::flagset {

// ---- values (what Value::Set returns) ----------------------------------------------------------

/// `parse error` (kInvalidArgument): a text that is not a value of the option's type; Go's flag
/// values hide the strconv details behind it.
Error ParseErrorText();
/// `value out of range` (kOutOfRange): an integer beyond 64 bits.
Error ValueOutOfRange();

// ---- Parse's reasons (kInvalidArgument) ------------------------------------------------------

/// `bad flag syntax: <arg>`: "-" or "--" followed by "-" or "=".
Error BadFlagSyntax(std::string_view arg);
/// `flag provided but not defined: -<name>`.
Error NotDefined(std::string_view name);
/// `flag needs an argument: -<name>`: a non-boolean option that ends the arguments.
Error NeedsArgument(std::string_view name);
/// `invalid value "<value>" for flag -<name>: <cause>`, `cause` kept in the chain.
Error InvalidValue(std::string_view value, std::string_view name, const Error& cause);
/// `invalid boolean value "<value>" for -<name>: <cause>`, `cause` kept in the chain.
Error InvalidBooleanValue(std::string_view value, std::string_view name, const Error& cause);
/// `invalid boolean flag <name>: <cause>`: a boolean option's own Set refused "true".
Error InvalidBooleanFlag(std::string_view name, const Error& cause);

// ---- setting by name ---------------------------------------------------------------------------

/// `no such flag -<name>` (kNotFound): FlagSet::Set with an undeclared name.
Error NoSuchFlag(std::string_view name);

}  // namespace vorn::flagset
