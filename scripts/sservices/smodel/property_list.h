#pragma once
// The property list of an entity statement: one text in the compact syntax (one line of
// name:type[:flag...] specs separated by commas) or in the command syntax (a body of `add`,
// `def` and `group` lines), read into the ordered list of properties.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/gencommon/gencode/gentypes/type.h"
#include "scripts/sservices/smodel/smodelcommands/shared/property_sink.h"

namespace vorn::smodel {

/// A type lookup handed in by the caller (the model's types): the type named `name`, or
/// nullopt. Its answer alone counts where it is given.
using TypeResolver = std::function<std::optional<gentypes::Type>(std::string_view name)>;

/// The keyword table: the name trimmed of white space and lower-cased, then matched against
/// the snake names of the 31 built-in types, so "ID", "Id" and "id" all give the identifier
/// type and "Email" the e-mail type. A copy of the built-in type, or nullopt.
std::optional<gentypes::Type> LookupType(std::string_view name);

/// Whether a (trimmed) list text is in the command syntax: it holds a line feed, or begins
/// with "add" followed by a blank or a tab. Shared by property and relation lists.
bool UsesCommandSyntax(std::string_view text);

/// The pieces of `text` between every `sep`, each trimmed of white space.
std::vector<std::string> SplitAndTrim(std::string_view text, std::string_view sep);

/// How deep `group` statements may nest inside one property list.
inline constexpr std::size_t kMaxPropertyGroupNesting = 40;

/// Reads a property list. The text is trimmed; an empty one gives no properties. In the
/// command syntax (UsesCommandSyntax) it goes to ParsePropertiesCommandsLocal with every
/// default off. Otherwise each comma-separated spec is split at colons (SplitAndTrim):
///   - fewer than two parts: "invalid property spec %q,
///     expected name:type[:required][:unique][:system][:list]" (the spec as written);
///   - the type from LookupType, replaced by `resolver`'s answer when there is one; none:
///     "unknown property type %q" (the trimmed type);
///   - each further part, lower-cased, is "required", "unique", "system" or "list", or empty
///     (skipped); else "unknown property flag %q" (the trimmed part).
/// The name goes through NameFromUnderscore, which raises its failure for a name that does not
/// start with a letter. The first failure ends the read; no partial list is returned.
[[nodiscard]] Expected<std::vector<gentypes::Property>> ParsePropertiesLocal(
    const Context& ctx, std::string_view text, std::span<const gentypes::Role> roles,
    const TypeResolver& resolver = nullptr);

/// Runs `text` as a body of `add`, `def` and `group` lines (a declarations-only terminal with
/// exactly these statements, no location, the caller's context) over a fresh list whose
/// defaults start as `start`. Errors: the script and option decoder errors, "Unknown command:
/// %s" for any other statement, each statement's own errors ("command panic: %v" for a raised
/// failure). `group --name G --body B [--label L] [--checkbox C] [--optional]` fails with
/// "group name is required" and "group %q body is required" for a blank name or body and
/// with "group %q: %w" when its body fails; its properties are renamed G_<snake name> and
/// belong to the group, followed by the required bool property G_checkbox when C is given.
/// A group more than kMaxPropertyGroupNesting levels deep fails with "property groups nested
/// too deep (over 40 levels)".
[[nodiscard]] Expected<std::vector<gentypes::Property>> ParsePropertiesCommandsLocal(
    const Context& ctx, std::string_view text, std::span<const gentypes::Role> roles,
    const TypeResolver& resolver, const smodelcommands::shared::PropertyDefaults& start);

}  // namespace vorn::smodel
