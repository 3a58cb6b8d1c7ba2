#pragma once
// Country codes: Country (a two-letter code with the operations of the full text types), the
// 35 known countries as CountryInfo rows, the fold that makes names comparable, and the two
// indexes built from the table (code to row, folded name to code).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/types/text_types.h"

namespace vorn::types {

/// A two-letter country code. Valid when empty or exactly one of the table's codes (upper
/// case, compared as it is), else "incorrect". Clean turns a known name, alias or code in any
/// case and spelling the fold accepts into its code ("Czech Republic" and "cz" give "CZ"), and
/// anything else into its trimmed upper-case text. JSON and SQL forms are those of the full
/// text types ("invalid type for Country").
class Country : public FullText<detail::CountryRules> {
 public:
  using FullText::FullText;

  /// The country's name in `language`: "pl" Polish, "de" German, any other English; the code
  /// itself when it is not in the table.
  std::string Name(std::string_view language) const;
};

/// One known country. The fields are in the order of the table.
struct CountryInfo {
  Country Code;
  std::string Alpha3;
  std::string NameEN;
  std::string NamePL;
  std::string NameDE;
  /// Further names, separated by commas; may be empty.
  std::string Aliases;

  /// NamePL for "pl", NameDE for "de", NameEN for any other language.
  const std::string& Name(std::string_view language) const;
};

/// The 35 rows, in the table's order. Built once, read-only.
std::span<const CountryInfo> Countries();

/// The row of an exact code ("PL"), or nullptr (the code index).
const CountryInfo* CountryByCode(std::string_view code);

/// The code whose row has a code, three-letter code, name or alias that folds to the same text
/// as `name`, or std::nullopt (the name index; for equal folds a later row wins).
std::optional<Country> CountryByName(std::string_view name);

/// The comparable form of a country name: trimmed, upper case; A to Z and 0 to 9 kept, the
/// letters of the fold table ("Č" to "C", "ß" to "SS", "Æ" to "AE" …) replaced, every other
/// character dropped (spaces, hyphens, dots, letters of other scripts). May be empty.
std::string FoldCountry(std::string_view text);

}  // namespace vorn::types
