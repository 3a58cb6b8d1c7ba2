#pragma once
// IsWithin: the lexical test that one path lies at or below another, with the rules of Go's
// filepath.Rel.

#include <string_view>

namespace vorn::confined {

/// True when `target` lies at or below `base`, judged lexically on the cleaned paths: false
/// when no relative path from base to target exists (one absolute and one relative, or a base
/// that climbs above the target), when it is "..", or when it begins with "../".
/// IsWithin("/a", "/a") holds, IsWithin("/a", "/ab") does not, IsWithin("/a", "/a/..b") does.
bool IsWithin(std::string_view base, std::string_view target);

}  // namespace vorn::confined
