#pragma once
// Lexical path operations with the rules of Go's path/filepath on Unix ("/" separator, no
// volume names). Nothing here touches the file system or follows links.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::gosem {

/// The shortest equivalent path: repeated slashes collapse, "." elements go, each ".." removes
/// the element before it (a ".." at the start of a rooted path is dropped), and a trailing
/// slash goes unless the result is "/". Empty input gives ".".
std::string Clean(std::string_view path);

/// The non-empty elements joined with "/" and cleaned; "" when every element is empty.
std::string Join(std::span<const std::string_view> elements);
/// Join for a list of strings.
std::string Join(std::span<const std::string> elements);
/// Join for a literal list: Join({"a", "b"}).
inline std::string Join(std::initializer_list<std::string_view> elements) {
  return Join(std::span<const std::string_view>(elements.begin(), elements.size()));
}

/// A relative path that, joined to `base`, gives `target` after cleaning. Both must be
/// absolute or both relative. Fails with kInvalidArgument and
/// `Rel: can't make TARGET relative to BASE` (the arguments as given) when they are not, or
/// when reaching `target` would need to know the name of a directory above `base` (base
/// "../a", target "b").
[[nodiscard]] Expected<std::string> Rel(std::string_view base, std::string_view target);

/// The last element, trailing slashes removed: "/" for a path of slashes, "." for "".
std::string Base(std::string_view path);

/// All but the last element, cleaned: "." when there is no slash, "/" for "/a".
std::string Dir(std::string_view path);

/// The extension of the last element including its dot ("a/b.tar.gz" gives ".gz"), or "".
std::string Ext(std::string_view path);

/// True when the path starts with "/".
bool IsAbs(std::string_view path);

/// `path` split after its last slash; dir keeps that slash, so dir + file == path.
struct SplitPath {
  std::string dir;
  std::string file;

  friend bool operator==(const SplitPath&, const SplitPath&) = default;
};
SplitPath Split(std::string_view path);

/// Whether all of `name` matches the shell pattern, as Go's path.Match (the same as
/// path/filepath's on Unix): "*" matches any run of bytes other than "/" (a leading "." too),
/// "?" one character other than "/", "[...]" one character of a class of characters and
/// ranges lo-hi, negated by a leading "^", and a backslash takes the next character
/// literally. Matching is case-sensitive and by UTF-8 character. Fails with kInvalidArgument
/// and Go's ErrBadPattern text `syntax error in pattern` for a malformed pattern (an empty or
/// unclosed class, a range bound missing, a trailing backslash), whatever the name: the part
/// of the pattern after a mismatch is still read.
[[nodiscard]] Expected<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace vorn::gosem
