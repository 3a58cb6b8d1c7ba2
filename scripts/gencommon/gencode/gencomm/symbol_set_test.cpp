/*
 * Checks that SymbolSet refuses repeats with the exact quoted message, that copies are independent
 * and that Values is sorted. AddFailure turns the Panic of a repeated Add into a string, so that a
 * table can compare messages.
 */
#include "scripts/gencommon/gencode/gencomm/symbol_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gencomm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The message a repeated symbol raises, or "" when none is raised.
std::string AddFailure(SymbolSet& set, const Symbol& symbol) {
  // Only Panic is caught; any other exception passes through and fails the calling test.
  try {
    set.Add(symbol);
    return "";
  } catch (const Panic& p) {
    return p.message();
  }
}

TEST(SymbolSet, RepeatedSymbolRaisesWithTheQuotedSymbol) {
  const struct {
    Symbol symbol;
    std::string want;
  } cases[] = {
      {"a", R"(duplicate value detected: "a")"},
      {"", R"(duplicate value detected: "")"},
      {"say \"hi\"", R"(duplicate value detected: "say \"hi\"")"},
      {"tab\there", R"(duplicate value detected: "tab\there")"},
      {"\xFF", R"(duplicate value detected: "\xff")"},
      {"\xC3\xA9", "duplicate value detected: \"\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // A fresh set per row makes the first Add succeed; the second must fail and leave exactly one
    // symbol behind.
    SymbolSet set;
    EXPECT_EQ(set.Add(c.symbol), c.symbol);
    EXPECT_EQ(AddFailure(set, c.symbol), c.want);
    EXPECT_TRUE(set.Contains(c.symbol));
    EXPECT_THAT(set.Values(), ElementsAre(c.symbol));
  }
}

TEST(SymbolSet, NewAddsText) {
  SymbolSet set;
  EXPECT_EQ(set.New("title"), "title");
  EXPECT_TRUE(set.Contains("title"));
  // Symbols are compared byte for byte, so a different letter case is a different symbol.
  EXPECT_FALSE(set.Contains("Title"));
  try {
    set.New("title");
    ADD_FAILURE() << "no failure raised";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), R"(duplicate value detected: "title")");
  }
}

TEST(SymbolSet, CopyIsIndependent) {
  SymbolSet first;
  first.Add("a");
  SymbolSet copy = first.Copy();
  copy.Add("b");
  EXPECT_FALSE(first.Contains("b"));
  EXPECT_TRUE(copy.Contains("a"));
  // The earlier checks cover a change to the copy; this one covers a change to the source after
  // copying.
  first.Add("c");
  EXPECT_FALSE(copy.Contains("c"));
}

TEST(SymbolSet, ValuesHoldsEverySymbolOnceInByteOrder) {
  SymbolSet empty;
  EXPECT_THAT(empty.Values(), IsEmpty());
  SymbolSet set;
  for (const char* s : {"b", "\xC3\xA9", "B", "a"}) set.Add(s);
  // Order follows unsigned byte values: "B" is 0x42, "a" 0x61, "b" 0x62, and the two-byte letter
  // starts with 0xC3, so it comes last.
  EXPECT_THAT(set.Values(), ElementsAre("B", "a", "b", "\xC3\xA9"));
  // Values is a new list: changing it does not reach the set.
  std::vector<Symbol> values = set.Values();
  values.clear();
  EXPECT_EQ(set.Values().size(), 4u);
}

}  // namespace
}  // namespace vorn::gencomm
