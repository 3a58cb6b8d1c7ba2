#pragma once
// The relation list of an entity statement (compact name:entity[:flag...] specs separated by
// commas, or a body of `add` and `def` lines) and how an entity is found by a written name.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::smodel {

/// `name` in lookup form: trimmed of white space, every run of characters other than ASCII
/// letters and digits removed, lower-cased.
std::string NormalizeEntityLookupName(std::string_view name);

/// The first entity of `entities` whose inner name, key or snake name, each in lookup form,
/// equals `name` in lookup form; nullptr when none does. The result points into `entities`:
/// a caller that keeps it copies it.
const gentypes::Structure* FindEntity(std::span<const gentypes::Structure> entities,
                                      std::string_view name);

/// Reads a relation list against the entities declared so far. The text is trimmed; an empty
/// one gives no relations. In the command syntax (UsesCommandSyntax) it goes to
/// ParseRelationsCommands. Otherwise each comma-separated spec is split at colons
/// (SplitAndTrim):
///   - fewer than two parts: "invalid relation spec %q, expected
///     name:entity[:onremove][:system]" (the spec as written);
///   - the target by FindEntity; none: "unknown relation entity %q" (the trimmed part);
///   - each further part, lower-cased, is "onremove", "system" or empty (skipped); else
///     "unknown relation flag %q" (the trimmed part).
/// Each relation's To is a copy of its target as it stands now. The name goes through
/// NameFromUnderscore, which raises its failure for a name that does not start with a letter.
/// The first failure ends the read; no partial list is returned.
[[nodiscard]] Expected<std::vector<gentypes::Relation>> ParseRelations(
    const Context& ctx, std::string_view text, std::span<const gentypes::Structure> entities,
    std::span<const gentypes::Role> roles);

/// Runs `text` as a body of relation `add` and `def` lines (a declarations-only terminal with
/// exactly these statements, no location, the caller's context) over a fresh list with every
/// default off. An `add` whose --to names no entity fails with "unknown relation entity %q"
/// (as written). Other errors: the script and option decoder errors, "Unknown command: %s",
/// "unknown role %q", "command panic: %v" for a raised failure.
[[nodiscard]] Expected<std::vector<gentypes::Relation>> ParseRelationsCommands(
    const Context& ctx, std::string_view text, std::span<const gentypes::Structure> entities,
    std::span<const gentypes::Role> roles);

/// Reads a constraints text: a body of `unique:add --fields A,B[,...]` lines, the only
/// statement (a declarations-only terminal, no location). The text is trimmed; an empty one
/// gives none. Each constraint is the names exactly as written between the commas. Errors:
/// "unique:add requires at least two --fields", the script and option decoder errors,
/// "Unknown command: %s".
[[nodiscard]] Expected<std::vector<std::vector<std::string>>> ParseUniqueConstraintsCommands(
    const Context& ctx, std::string_view text);

}  // namespace vorn::smodel
