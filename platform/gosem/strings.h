#pragma once
// The string helpers of Go's strings package that vorn's texts need: TrimSpace with Go's
// Unicode white-space set, Split on a separator, Fields, Join, ReplaceAll and the Unicode case
// mappings of whole texts. The one implementation of each for the whole tree; anything that trims,
// splits, joins or changes the case of text as Go does calls these.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::gosem {

/// `s` without leading and trailing Unicode white space (the set of IsSpace), as Go's
/// strings.TrimSpace gives it: an invalid UTF-8 byte is not space. The view points into `s`.
std::string_view TrimSpace(std::string_view s);

/// The pieces of `s` between the occurrences of `sep`, as Go's strings.Split: "" gives one
/// empty piece, a separator at either end gives an empty piece there. An empty `sep` splits
/// after each UTF-8 sequence ("" then gives none); as in Go, an invalid byte before the last
/// piece becomes "\uFFFD" while the last piece is the rest of `s` as it is. The views point
/// into `s` (or at a constant U+FFFD).
std::vector<std::string_view> SplitString(std::string_view s, std::string_view sep);

/// The elements with `sep` between each two, as Go's strings.Join.
std::string JoinStrings(std::span<const std::string_view> elements, std::string_view sep);
std::string JoinStrings(std::span<const std::string> elements, std::string_view sep);
/// JoinStrings for a literal list: JoinStrings({"a", "b"}, ", ").
inline std::string JoinStrings(std::initializer_list<std::string_view> elements,
                               std::string_view sep) {
  return JoinStrings(std::span<const std::string_view>(elements.begin(), elements.size()), sep);
}

/// `s` with every non-overlapping occurrence of `old` replaced by `replacement`, left to right,
/// as Go's strings.ReplaceAll: replaced text is not searched again. An empty `old` matches at
/// the start and after each UTF-8 sequence (an invalid byte counts as one).
std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view replacement);

/// The pieces of `s` between runs of Unicode white space (the set of IsSpace), as Go's
/// strings.Fields: no empty pieces, none at all for a text of only white space. An invalid
/// UTF-8 byte is not space and stays in its piece as it is. The views point into `s`.
std::vector<std::string_view> Fields(std::string_view s);
/// `s` with every code point mapped by ToLower (the simple Unicode mapping), as Go's
/// strings.ToLower: each byte that is not valid UTF-8 becomes U+FFFD.
std::string ToLowerString(std::string_view s);
/// `s` with every code point mapped by ToUpper, as Go's strings.ToUpper ("ß" stays "ß": it
/// has no one-code-point upper case); each byte that is not valid UTF-8 becomes U+FFFD.
std::string ToUpperString(std::string_view s);

}  // namespace vorn::gosem
