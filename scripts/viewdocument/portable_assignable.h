#pragma once
// Whether a value of one contract type may be put where another contract type is expected.

#include <string_view>

#include "app/typecontract/registry.h"

namespace vorn::viewdocument {

/// The deepest level PortableAssignable compares at.
inline constexpr int kMaxPortableAssignableDepth = 40;

/// Whether a value of type `source` fits where type `target` is expected, comparing at `depth`
/// (callers pass 0; each base or field comparison goes one level deeper). The first rule that
/// decides wins: deeper than 40, no; the same identifier, yes (registered or not); a secret
/// source into a target that is not secret (SecretContractType), no; either not registered, no;
/// an enum into "short_text", yes; a source whose Base fits the target, yes (a type widens to its
/// bases, never the other way); then only an object into an object without Constraints or
/// NativeValidation may fit: each source field needs a target field of its name that is not
/// Required unless the source field is, Nullable when the source field is, and of a type its
/// type fits, and every Required target field a source field of its name. Only reads
/// `registry`. The answer is the rules' own, but each pair of types is decided once per depth,
/// so types that share fields cost no more than their number of pairs.
[[nodiscard]] bool PortableAssignable(const typecontract::Registry& registry,
                                      std::string_view source, std::string_view target, int depth);

}  // namespace vorn::viewdocument
