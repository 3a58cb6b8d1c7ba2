#pragma once
// Go sources written from the method contracts of the project's runtime catalogue.

#include <string>
#include <string_view>

namespace vorn::commands {

/// The Go identifier of a dotted, hyphenated or underscored name: the name split at every
/// ".", "-" and "_" (empty pieces dropped), the first byte of each piece upper-cased, the
/// pieces joined ("foundation.blog-post" gives "FoundationBlogPost").
[[nodiscard]] std::string MethodGoName(std::string_view name);

}  // namespace vorn::commands
