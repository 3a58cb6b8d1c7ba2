#pragma once
// Identifier names of the generation model: one declared identifier in every letter case the
// generators need (Go, SQL, TypeScript, routes), computed once by NameFromUnderscore.

#include <span>
#include <string>
#include <string_view>

#include "platform/gotemplate/binding.h"

namespace vorn::gencomm {

/// A text used as a unique key.
using Symbol = std::string;

/// One identifier in all its forms. A plain value; a default-constructed Name has all seven
/// forms empty. Templates read the members by these names.
struct Name {
  /// The identifier lower-cased, every character other than an ASCII letter or digit removed.
  Symbol Key;
  /// Always equal to Key; the map key of properties, relations and types.
  std::string InnerName;
  /// First word lower-cased, later words with their first character upper-cased.
  std::string CamelCase;
  /// Every word with its first character upper-cased.
  std::string PascalCase;
  /// The words joined by "_", lower-cased.
  std::string SnakeCase;
  /// SnakeCase with "-" for "_".
  std::string KebabCase;
  /// SnakeCase upper-cased.
  std::string ScreamingSnakeCase;

  friend bool operator==(const Name&, const Name&) = default;
};

/// Templates see a Name as gencomm.Name with the seven forms in record order.
void BindRecord(gotemplate::Binding<Name>& b);

/// All forms of `identifier`. Words are the pieces between runs of characters other than
/// ASCII letters and digits, so "web slug-Title" has the words web, slug and Title; an
/// identifier that starts with a non-ASCII letter keeps an empty first word and one that ends
/// in separators an empty last word (both show only in the snake forms).
///
/// Raises vorn::Panic carrying the error "name first char must be a letter for name '<id>'"
/// when the identifier is empty or its first character is not a Unicode letter. Callers that
/// must refuse such input with an error of their own test StartsWithLetter first.
Name NameFromUnderscore(std::string_view identifier);

/// The first word wholly lower-cased, then every further non-empty word with its first
/// character upper-cased and the rest unchanged, joined without separator.
std::string ToCamelCase(std::span<const std::string> words);
/// Every non-empty word with its first character upper-cased and the rest unchanged, joined
/// without separator.
std::string ToPascalCase(std::span<const std::string> words);
/// The words (empty ones included) joined by "_", lower-cased.
std::string ToSnakeCase(std::span<const std::string> words);

/// Whether the first character of `text` is a Unicode letter; false for empty text and for
/// text that does not start with valid UTF-8.
bool StartsWithLetter(std::string_view text);

}  // namespace vorn::gencomm

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gencomm::Name);
