/*
 * Checks the shared patterns and the two functions built on them through the public accessors,
 * using inputs paired with the answers wanted. Accepted texts stand beside near misses, so a
 * pattern that is loosened or tightened tends to fail on a row that shows where. The tests share
 * nothing but the read-only patterns and can run in any order.
 */
#include "scripts/viewdocument/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Patterns, BoundaryCases) {
  // 1 + 99 = 100 characters, the longest identifier; the row that appends "c" has 101 and must
  // fail. The route segment rows do the same with 64 and 65 characters, and the long message key
  // has 129, one past its limit of 128.
  const std::string id100 = "a" + std::string(99, 'b');
  const struct {
    // A reference, because an RE2 cannot be copied; it stays valid since the accessors return
    // fields of a static object.
    const RE2& pattern;
    std::string text;
    bool want;
  } cases[] = {
      {IdentifierPattern(), "1a", true},
      {IdentifierPattern(), "a-b_c", true},
      {IdentifierPattern(), id100, true},
      {IdentifierPattern(), id100 + "c", false},
      {IdentifierPattern(), "", false},
      {IdentifierPattern(), "-a", false},
      {IdentifierPattern(), "a.b", false},
      {IdentifierPattern(), "a\n", false},
      {LowerCamelPattern(), "fooBar1", true},
      {LowerCamelPattern(), "FooBar", false},
      {LowerCamelPattern(), "foo_bar", false},
      {DataKeyPattern(), "foo_bar", true},
      {DataKeyPattern(), "_foo", false},
      {TypeNamePattern(), "Entity_1", true},
      {TypeNamePattern(), "entity:x", false},
      {LanguageCodePattern(), "en", true},
      {LanguageCodePattern(), "EN", false},
      {LanguageCodePattern(), "eng", false},
      {StaticImagePathPattern(), "/static/img/hero-1.webp", true},
      {StaticImagePathPattern(), "/static/a.jpeg", true},
      {StaticImagePathPattern(), "/static/a.jpg", true},
      {StaticImagePathPattern(), "/static/a.gif", false},
      {StaticImagePathPattern(), "/static/../a.png", false},
      {StaticImagePathPattern(), "static/a.png", false},
      {RouteSegmentPattern(), "orders_2-x", true},
      {RouteSegmentPattern(), "a" + std::string(63, 'b'), true},
      {RouteSegmentPattern(), "a" + std::string(64, 'b'), false},
      {RouteSegmentPattern(), "Orders", false},
      {MessageKeyPattern(), "nav.orders_title", true},
      {MessageKeyPattern(), "1nav", false},
      {MessageKeyPattern(), "a" + std::string(128, 'b'), false},
      {DottedNamePattern(), "core.values.today", true},
      {DottedNamePattern(), "core..today", false},
      {DottedNamePattern(), "core.", false},
  };
  for (const auto& c : cases) {
    // The rows share one EXPECT_EQ, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.pattern.pattern() + " on " + c.text);
    EXPECT_EQ(Matches(c.pattern, c.text), c.want);
  }
}

TEST(Patterns, EveryPatternCompiles) {
  // The list is kept by hand, so a new accessor has to be added to it.
  for (const RE2* pattern :
       {&IdentifierPattern(), &LowerCamelPattern(), &DataKeyPattern(), &TypeNamePattern(),
        &LanguageCodePattern(), &MessagePlaceholderPattern(), &StaticImagePathPattern(),
        &RouteSegmentPattern(), &MessageKeyPattern(), &DottedNamePattern()}) {
    SCOPED_TRACE(pattern->pattern());
    EXPECT_TRUE(pattern->ok()) << pattern->error();
  }
}

TEST(MessagePlaceholders, CollectsEveryLowerCamelName) {
  EXPECT_THAT(MessagePlaceholders("Hi {{name}}, {{ count }} new, {{\tlastSeen\n}}"),
              ElementsAre("name", "count", "lastSeen"));
  // Refused in turn: a capital first letter, a hyphen in the name, single braces, and braces
  // without a name.
  EXPECT_THAT(MessagePlaceholders("{{Name}} {{first-name}} {name} {{ }}"), IsEmpty());
}

// "constructor" and "prototype" fit DataKeyPattern and test the explicit comparisons, while
// "Items" fails on the pattern itself.
TEST(SafeDataKey, RefusesPrototypeKeys) {
  const struct {
    std::string key;
    bool want;
  } cases[] = {
      {"items", true},      {"item_count", true}, {"constructor", false},
      {"prototype", false}, {"__proto__", false}, {"Items", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(SafeDataKey(c.key), c.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
