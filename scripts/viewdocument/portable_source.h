#pragma once
// Pieces of the portable view compiler that stand on their own: the map from the named
// declarations of a view file to their file lines, and the reading of a resource's debounce
// delay.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// How deep PortableSourceLocations walks: the whole text is depth 0, each nested option text
/// one more; texts below depth 40 are not read.
inline constexpr int kMaxSourceLocationDepth = 40;

/// The longest debounce delay a resource may have: 24 hours, in nanoseconds.
inline constexpr std::int64_t kMaxDebounceNanoseconds = 86'400'000'000'000;

/// The file line of every named declaration of a view source, never failing.
///
/// The text is read with terminal::ParseDeclarationsString under the label "<view>" from
/// line 1. A declaration's options are its words after the command name, one leading "--"
/// dropped, split at the first "="; a word without "=" names no option, and of an option
/// written twice the later value counts. Keys: `screen:add` gives "screen:" and its --id,
/// `component:add` and `field:add` give "component:" and their --id, `state:add`,
/// `resource:add` and `action:define` give the command name, ":" and their --name; the value
/// is the declaration's line, and a later declaration with the same key replaces an earlier
/// one. The non-empty values of the options body, content, success, error, unknown,
/// condition, then and else, in that order, are walked again one level deeper, numbered from
/// the line the reader recorded for the option (the first body line of a heredoc, else the
/// declaration's line), or from the declaration's line when it recorded none. A text that
/// does not read, and every text deeper than kMaxSourceLocationDepth, adds nothing.
[[nodiscard]] NameMap<PortableSourcePosition> PortableSourceLocations(std::string_view text);

/// The stored form of a resource's --debounce: the delay read as gosem::ParseDuration reads it,
/// written as its whole number of milliseconds, rounded down, followed by "ms" ("1.5s" gives
/// "1500ms", "0s" "0ms"). The empty text (no debounce) stays empty.
/// Error (kInvalidArgument): "invalid debounce <text>" (the text as written) when it does not
/// read as a duration, is negative or is longer than kMaxDebounceNanoseconds.
[[nodiscard]] Expected<std::string> PortableDebounce(std::string_view text);

}  // namespace vorn::viewdocument
