#pragma once
// The TypeScript expressions the generated Angular client evaluates in place of the
// conditions, values and bindings of a portable view. A code reads its literals from the
// serialized descriptor at run time (the free name `declaration`), so it embeds only paths and
// form ids; `runtime`, `scope`, `portableEqual` and `compiledIncludes` are names the
// evaluating context of the generated client provides.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::commands {

/// The code of `value`, addressed through `base` (the code text of its serialized descriptor,
/// "declaration" at the top): a literal reads base.value, a "from" value its path, a list and
/// a record the codes of their items and fields (record keys in byte order). Fails with
/// "unsupported portable value %q" for any other kind, at any depth. Pure.
[[nodiscard]] Expected<std::string> AngularValueCode(std::string_view base,
                                                     const viewdocument::PortableValue& value);

/// The code of `condition` addressed through `base`: "all", "any" and "not" over their
/// sub-conditions, "equals", "includes", "present" and the three form tests. Fails with
/// "unsupported portable condition %q" for an unknown kind at any depth and for "not" without
/// exactly one sub-condition. The literal operand is read from the descriptor. Pure.
[[nodiscard]] Expected<std::string> AngularConditionCode(
    std::string_view base, const viewdocument::PortableCondition& condition);

/// The code of `binding`: its tree (addressed as "declaration.tree!"), its source path, or
/// its constant, followed by " ?? declaration.fallback" in parentheses when it has a fallback.
/// Fails only where the tree's code fails. Pure.
[[nodiscard]] Expected<std::string> AngularBindingCode(
    const viewdocument::PortableBinding& binding);

}  // namespace vorn::commands
