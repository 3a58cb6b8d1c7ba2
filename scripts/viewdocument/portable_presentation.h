#pragma once
// The screens of a portable view and their content nodes: text roles, layouts, content trees,
// leave guards and screen events, read from a screen:add body. Only the form of each command
// is checked here; resolution checks what the ids, types and sources name.

#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// The deepest content level: a screen's content is level 0, each nested slot one deeper.
inline constexpr int kMaxPortableContentDepth = 40;

// Every failure below is a bare message (the callers add positions), the texts raised here with
// code kInvalidArgument; the first one ends the read, and no partial record is returned.
// Errors of the declaration reader ("command %s is unavailable in this subterminal", "%s:
// unknown argument %s", "duplicate --%s", the script reader's) and of the value, condition and
// command parsers of method_bindings.h pass through unchanged.

/// The screen `id` as its body declares it: text roles (a later one replaces the earlier),
/// layout, content, leave guard and the enter and leave events. Its own failures: "duplicate
/// content" (a second content:set once the screen has nodes), "duplicate leave guard", "guard
/// requires form or forms, not both", "guard requires at least one form", "invalid or
/// duplicate guard form %s", "duplicate screen event %s", and those of
/// ValidatePortableScreenLayout and ParsePortableContent.
[[nodiscard]] Expected<PortableScreen> ParsePortableScreen(std::string_view id,
                                                           std::string_view body);

/// The top-level nodes of a content body read at `depth` (an empty body gives none); each slot
/// of a node is read one level deeper. Failures: "component depth exceeds 40" (a depth past
/// kMaxPortableContentDepth); a node body that does not read as "ID: cause" (the node id);
/// then, without the node id, "field presentation comes from its type", "duplicate text role",
/// "field value is bound by from", "duplicate binding", "duplicate condition %s; combine
/// operands with all or any", "duplicate slot", "invalid event name", "duplicate event", "%s
/// requires --call" (the first call option written without --call, in the order request,
/// concurrency, arguments, refresh, apply-result, accept, close, navigate,
/// navigation-arguments, errors, error-prefix) and those of ValidatePortableLayout.
[[nodiscard]] Expected<PortableNodes> ParsePortableContent(std::string_view body, int depth);

/// Checks the options of a node's layout:set, visited in byte order of their names:
/// "unsupported layout %s=%s" (an option outside flow, spacing, width, grouping and align, or a
/// value it does not take), then "layout align=spread requires horizontal flow".
[[nodiscard]] Status ValidatePortableLayout(const NameMap<std::string>& layout);

/// Checks the options of a screen's layout:set. With variant "illustrated": "illustrated layout
/// requires a local raster image under /static/" (StaticImagePathPattern), "illustrated layout
/// manages %s" (the first other option in byte order), "invalid illustration focus %q" (a focus
/// other than upper, center and lower, an absent one included); otherwise the node rules.
[[nodiscard]] Status ValidatePortableScreenLayout(const NameMap<std::string>& layout);

}  // namespace vorn::viewdocument
