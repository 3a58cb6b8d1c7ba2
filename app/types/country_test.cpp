/*
 * Checks the country table, the fold, the two lookups and the Country type built on them.
 * Table-driven loops cover spellings that must meet in one code, text that must stay unknown, and
 * the difference between the strict Valid and the lenient Clean. The last test runs one Country
 * through its JSON and SQL forms in sequence.
 */
#include "app/types/country.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/expected_matchers.h"

namespace vorn::types {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

TEST(Country, TableHoldsTheKnownCountriesInOrder) {
  const std::span<const CountryInfo> rows = Countries();
  ASSERT_EQ(rows.size(), 35u);
  EXPECT_EQ(rows.front().Code.String(), "AT");
  EXPECT_EQ(rows.back().Code.String(), "US");
  std::set<std::string> codes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Code.String());
    EXPECT_EQ(rows[i].Code.String().size(), 2u);
    EXPECT_EQ(rows[i].Alpha3.size(), 3u);
    // Compares addresses and not contents: the code index must lead to this very row of the table.
    EXPECT_EQ(CountryByCode(rows[i].Code.String()), &rows[i]);
    if (i > 0) {
      // Strictly rising codes also rule out duplicates; a new row has to go in at its sorted
      // place.
      EXPECT_LT(rows[i - 1].Code.String(), rows[i].Code.String());
    }
    codes.insert(rows[i].Code.String());
  }
  EXPECT_EQ(codes.size(), 35u);
}

// Covers letters that become two, such as "ß" to SS, and input that shrinks to nothing, such as
// Greek text. The byte 0xFF between "a" and "b" is no valid UTF-8 and is dropped.
TEST(Country, FoldKeepsLettersAndDigitsAndReplacesTheTableLetters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Czech Republic", "CZECHREPUBLIC"},
      {"\xc4\x8c" "esko", "CESKO"},                     // Česko folds as Cesko
      {" cz ", "CZ"},
      {"\xc3\x96sterreich", "OSTERREICH"},              // Österreich
      {"Gro\xc3\x9f" "britannien", "GROSSBRITANNIEN"},  // ß has no upper case: the table maps it
      {"GROSSBRITANNIEN", "GROSSBRITANNIEN"},
      {"\xe1\xba\x9e", "SS"},                           // ẞ
      {"\xc3\xa6\xc5\x93\xc3\xbe", "AEOETH"},           // æœþ upper-cased first
      {"\xc3\xbf\xc4\xb1", "YI"},                       // ÿ to Ÿ, dotless ı to I
      {"St. Kitts-Nevis's 2", "STKITTSNEVISS2"},
      {"\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1", ""},  // Ελλάδα: other script
      {"", ""},
      {"a\xff" "b", "AB"},
  };
  for (const Case& c : cases) {
    // Printing the text in quotes makes empty input and outer spaces visible in a failure message.
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(FoldCountry(c.in), c.want);
  }
}

TEST(Country, NameIndexFindsCodesNamesAndAliases) {
  struct Case {
    std::string name;
    std::optional<std::string> code;
  } cases[] = {
      {"Czech Republic", "CZ"},
      {"czech-republic", "CZ"},
      {"\xc4\x8c" "esk\xc3\xa1 republika", "CZ"},  // Česká republika
      {"cze", "CZ"},
      {"pl", "PL"},
      {"Polska", "PL"},
      {"Niemcy", "DE"},
      {"Espa\xc3\xb1" "a", "ES"},
      {"Vereinigtes K\xc3\xb6nigreich", "GB"},
      {"uk", "GB"},
      {"W\xc5\x82ochy", "IT"},
      {"United States of America", "US"},
      {"Atlantis", std::nullopt},
      {"", std::nullopt},
      {"...", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const std::optional<Country> found = CountryByName(c.name);
    // Both sides must agree on whether there is a code; only then may the expected one be read
    // below.
    ASSERT_EQ(found.has_value(), c.code.has_value());
    if (found) {
      EXPECT_EQ(found->String(), *c.code);
    }
  }
}

// Valid neither trims nor folds: "pl", " PL" and "POL" fail here, although Clean would turn each
// into "PL".
TEST(Country, ValidIsTheExactCodeOrEmpty) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true}, {"PL", true}, {"US", true}, {"pl", false}, {" PL", false},
      {"XX", false}, {"POL", false}, {"Poland", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const I18NErrors errors = Country(c.text).Valid();
    EXPECT_EQ(errors.empty(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(errors, I18NErrors{IncorrectErr()});
    }
  }
}

TEST(Country, CleanGivesTheCodeOfAKnownNameElseTheTextInUpperCase) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" pl ", "PL"}, {"Czech Republic", "CZ"}, {"Deutschland", "DE"}, {"\xc4\x8c" "esko", "CZ"},
      {" xx ", "XX"}, {"atlantis", "ATLANTIS"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    Country country(c.in);
    country.Clean();
    EXPECT_EQ(country.String(), c.want);
  }
}

TEST(Country, NameIsInTheAskedLanguageOrEnglish) {
  EXPECT_EQ(Country("DE").Name("pl"), "Niemcy");
  EXPECT_EQ(Country("DE").Name("de"), "Deutschland");
  EXPECT_EQ(Country("DE").Name("en"), "Germany");
  EXPECT_EQ(Country("DE").Name("fr"), "Germany");
  EXPECT_EQ(Country("XX").Name("pl"), "XX");
  EXPECT_EQ(CountryByCode("AT")->Name("de"), "\xc3\x96sterreich");
}

// An empty Country is written as an empty text and not as NULL, while NULL is read as an empty
// Country; a NULL that is read and stored again therefore changes its form. The value still holds
// "PL" before the NULL scan, so that step shows that it is cleared.
TEST(Country, JsonAndSqlFormsAreThoseOfTheTextTypes) {
  Country country;
  ASSERT_THAT(country.UnmarshalJSON(R"("PL")"), IsOk());
  EXPECT_EQ(country.MarshalJSON(), R"("PL")");
  EXPECT_EQ(country.Value(), sql::Value::Text("PL"));
  EXPECT_EQ(Country().Value(), sql::Value::Text(""));
  EXPECT_THAT(country.Scan(sql::Value::Int64(1)), ErrorIs("invalid type for Country"));
  ASSERT_THAT(country.Scan(sql::Value::Null()), IsOk());
  EXPECT_TRUE(country.Empty());
}

}  // namespace
}  // namespace vorn::types
