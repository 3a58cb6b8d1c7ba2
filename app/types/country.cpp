/*
 * Recognises 35 countries by code or by name in several languages and spellings. The rows live in
 * one static table, from which two indexes are built on first use: exact code to row, and folded
 * name to code. FoldCountry makes both the keys of the name index and the text looked up in it, so
 * the two sides stay comparable when the fold changes. Clean goes through the name index and Valid
 * through the code index, so a name or a lower-case code has to be cleaned before it can be valid.
 */
#include "app/types/country.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"

namespace vorn::types {
namespace {

// Built on the first call and not changed afterwards, so pointers to its rows stay good. An alias
// is needed where the fold of a name differs: "Ö" folds to O, so "Oesterreich" would not match the
// German name. Some literals are split after a hex escape, as before "britannien", because the
// escape would otherwise take the "b" as a further hex digit.
const std::vector<CountryInfo>& Table() {
  static const NoDestructor<std::vector<CountryInfo>> table(std::vector<CountryInfo>{
      {Country("AT"), "AUT", "Austria", "Austria", "\xc3\x96sterreich", "Osterreich,Oesterreich"},
      {Country("BE"), "BEL", "Belgium", "Belgia", "Belgien", "Belgie,Belgique"},
      {Country("BG"), "BGR", "Bulgaria", "Bu\xc5\x82garia", "Bulgarien", ""},
      {Country("CA"), "CAN", "Canada", "Kanada", "Kanada", ""},
      {Country("CH"), "CHE", "Switzerland", "Szwajcaria", "Schweiz", "Suisse,Svizzera"},
      {Country("CY"), "CYP", "Cyprus", "Cypr", "Zypern", ""},
      {Country("CZ"), "CZE", "Czechia", "Czechy", "Tschechien",
       "Czech Republic,Cesko,Ceska republika"},
      {Country("DE"), "DEU", "Germany", "Niemcy", "Deutschland", ""},
      {Country("DK"), "DNK", "Denmark", "Dania", "D\xc3\xa4nemark", "Danemark,Danmark"},
      {Country("EE"), "EST", "Estonia", "Estonia", "Estland", "Eesti"},
      {Country("ES"), "ESP", "Spain", "Hiszpania", "Spanien", "Espana,Espa\xc3\xb1" "a"},
      {Country("FI"), "FIN", "Finland", "Finlandia", "Finnland", "Suomi"},
      {Country("FR"), "FRA", "France", "Francja", "Frankreich", ""},
      {Country("GB"), "GBR", "United Kingdom", "Wielka Brytania", "Vereinigtes K\xc3\xb6nigreich",
       "UK,Great Britain,Grossbritannien,Gro\xc3\x9f" "britannien,Vereinigtes Konigreich,"
       "Zjednoczone Krolestwo,Zjednoczone Kr\xc3\xb3lestwo"},
      {Country("GR"), "GRC", "Greece", "Grecja", "Griechenland", "Hellas"},
      {Country("HR"), "HRV", "Croatia", "Chorwacja", "Kroatien", "Hrvatska"},
      {Country("HU"), "HUN", "Hungary", "W\xc4\x99gry", "Ungarn", "Wegry,Magyarorszag"},
      {Country("IE"), "IRL", "Ireland", "Irlandia", "Irland", "Eire"},
      {Country("IS"), "ISL", "Iceland", "Islandia", "Island", ""},
      {Country("IT"), "ITA", "Italy", "W\xc5\x82ochy", "Italien", "Wlochy,Italia"},
      {Country("LI"), "LIE", "Liechtenstein", "Liechtenstein", "Liechtenstein", ""},
      {Country("LT"), "LTU", "Lithuania", "Litwa", "Litauen", "Lietuva"},
      {Country("LU"), "LUX", "Luxembourg", "Luksemburg", "Luxemburg", ""},
      {Country("LV"), "LVA", "Latvia", "\xc5\x81otwa", "Lettland", "Lotwa,Latvija"},
      {Country("MT"), "MLT", "Malta", "Malta", "Malta", ""},
      {Country("NL"), "NLD", "Netherlands", "Holandia", "Niederlande", "Holland,Nederland"},
      {Country("NO"), "NOR", "Norway", "Norwegia", "Norwegen", "Norge"},
      {Country("PL"), "POL", "Poland", "Polska", "Polen", ""},
      {Country("PT"), "PRT", "Portugal", "Portugalia", "Portugal", ""},
      {Country("RO"), "ROU", "Romania", "Rumunia", "Rum\xc3\xa4nien", "ROM,Rumanien"},
      {Country("SE"), "SWE", "Sweden", "Szwecja", "Schweden", "Sverige"},
      {Country("SI"), "SVN", "Slovenia", "S\xc5\x82owenia", "Slowenien", "Slowenia,Slovenija"},
      {Country("SK"), "SVK", "Slovakia", "S\xc5\x82owacja", "Slowakei", "Slowacja,Slovensko"},
      {Country("UA"), "UKR", "Ukraine", "Ukraina", "Ukraine", ""},
      {Country("US"), "USA", "United States", "Stany Zjednoczone", "Vereinigte Staaten",
       "United States of America"},
  });
  return *table;
}

// The letters the fold replaces (after upper-casing), 57 entries.
const std::unordered_map<char32_t, std::string_view>& FoldLetters() {
  // The keys are compared after upper-casing, so a lower-case key is of use only for a letter that
  // upper-casing leaves alone, as with "ß".
  static const NoDestructor<std::unordered_map<char32_t, std::string_view>> letters(
      std::unordered_map<char32_t, std::string_view>{
          {U'Á', "A"}, {U'À', "A"}, {U'Â', "A"}, {U'Ä', "A"}, {U'Ã', "A"}, {U'Å', "A"},
          {U'Ą', "A"}, {U'Æ', "AE"},
          {U'Ć', "C"}, {U'Č', "C"}, {U'Ç', "C"},
          {U'Ď', "D"}, {U'Đ', "D"}, {U'Ð', "D"},
          {U'É', "E"}, {U'È', "E"}, {U'Ê', "E"}, {U'Ë', "E"}, {U'Ę', "E"}, {U'Ě', "E"},
          {U'Ğ', "G"},
          {U'Í', "I"}, {U'Ì', "I"}, {U'Î', "I"}, {U'Ï', "I"}, {U'İ', "I"},
          {U'Ĺ', "L"}, {U'Ľ', "L"}, {U'Ł', "L"},
          {U'Ń', "N"}, {U'Ň', "N"}, {U'Ñ', "N"},
          {U'Ó', "O"}, {U'Ò', "O"}, {U'Ô', "O"}, {U'Ö', "O"}, {U'Õ', "O"}, {U'Ø', "O"},
          {U'Œ', "OE"},
          {U'Ř', "R"},
          {U'Ś', "S"}, {U'Š', "S"}, {U'Ş', "S"},
          {U'ß', "SS"}, {U'ẞ', "SS"},
          {U'Ť', "T"},
          {U'Þ', "TH"},
          {U'Ú', "U"}, {U'Ù', "U"}, {U'Û', "U"}, {U'Ü', "U"}, {U'Ů', "U"},
          {U'Ý', "Y"}, {U'Ÿ', "Y"},
          {U'Ź', "Z"}, {U'Ż', "Z"}, {U'Ž', "Z"},
      });
  return *letters;
}

// by_code points into the rows of Table() and owns none of them; by_name holds its own copies of
// the folded names and codes.
struct Indexes {
  std::unordered_map<std::string, const CountryInfo*> by_code;
  std::unordered_map<std::string, std::string> by_name;
};

// Building the indexes calls Table() and FoldCountry, so neither may come to use CountryIndexes:
// entering the initialiser of a static again while it runs is undefined behaviour.
const Indexes& CountryIndexes() {
  static const NoDestructor<Indexes> indexes([] {
    Indexes built;
    for (const CountryInfo& row : Table()) {
      built.by_code.insert_or_assign(row.Code.String(), &row);
      std::vector<std::string_view> names = {row.Code.String(), row.Alpha3, row.NameEN,
                                             row.NamePL, row.NameDE};
      if (!row.Aliases.empty()) {
        for (std::string_view alias : gosem::SplitString(row.Aliases, ",")) {
          names.push_back(alias);
        }
      }
      for (std::string_view name : names) {
        std::string folded = FoldCountry(name);
        // A name without any usable character folds to nothing. Stored under an empty key, it
        // would make inputs such as "" or "..." match a country.
        if (!folded.empty()) built.by_name.insert_or_assign(std::move(folded), row.Code.String());
      }
    }
    return built;
  }());
  return *indexes;
}

}  // namespace

std::string FoldCountry(std::string_view text) {
  const std::string upper = gosem::ToUpperString(gosem::TrimSpace(text));
  std::string folded;
  // This is enough for the whole result: each letter in the fold table takes at least two bytes in
  // UTF-8 and gives at most two.
  folded.reserve(upper.size());
  // Steps by whole characters, since the letters to replace are several bytes long. " Česko " is
  // trimmed and upper-cased to "ČESKO", then "Č" gives C through the table and the rest is copied,
  // which makes "CESKO".
  for (std::string_view rest = upper; !rest.empty();) {
    const gosem::DecodedRune d = gosem::DecodeRune(rest);
    rest.remove_prefix(static_cast<std::size_t>(d.size));
    if ((d.rune >= 'A' && d.rune <= 'Z') || (d.rune >= '0' && d.rune <= '9')) {
      folded.push_back(static_cast<char>(d.rune));
      continue;
    }
    const auto letter = FoldLetters().find(d.rune);
    if (letter != FoldLetters().end()) folded += letter->second;
  }
  return folded;
}

std::span<const CountryInfo> Countries() { return Table(); }

const CountryInfo* CountryByCode(std::string_view code) {
  const auto& by_code = CountryIndexes().by_code;
  const auto found = by_code.find(std::string(code));
  return found == by_code.end() ? nullptr : found->second;
}

std::optional<Country> CountryByName(std::string_view name) {
  const auto& by_name = CountryIndexes().by_name;
  const auto found = by_name.find(FoldCountry(name));
  if (found == by_name.end()) return std::nullopt;
  return Country(found->second);
}

// The language is compared exactly, so "PL" gets the English name. The result refers to a field of
// this object and lives only as long as it does.
const std::string& CountryInfo::Name(std::string_view language) const {
  if (language == "pl") return NamePL;
  if (language == "de") return NameDE;
  return NameEN;
}

std::string Country::Name(std::string_view language) const {
  const CountryInfo* info = CountryByCode(String());
  return info == nullptr ? String() : info->Name(language);
}

namespace detail {

// The name index comes first, so "Deutschland" and "deu" both give "DE". Unknown text is kept in
// upper case, as "atlantis" becomes "ATLANTIS", which Valid then refuses.
std::string CountryRules::Clean(std::string_view text) {
  if (std::optional<Country> code = CountryByName(text)) return code->String();
  return gosem::ToUpperString(gosem::TrimSpace(text));
}

// Empty text passes, so a caller that needs a country has to check for that itself.
I18NErrors CountryRules::Valid(std::string_view text) {
  if (text.empty() || CountryByCode(text) != nullptr) return {};
  return {IncorrectErr()};
}

}  // namespace detail

}  // namespace vorn::types
