/*
 * Checks the naming rules with tables of literal cases, one row per input. NameFromUnderscore is
 * tested from a whole identifier to its seven forms, while the joining functions are called
 * directly with word lists, including some that splitting an identifier cannot yield. Failure
 * cases check both the message of the Panic and the error it carries. Non-ASCII input is mostly
 * written as byte escapes, so the exact UTF-8, valid or broken, is visible.
 */
#include "scripts/gencommon/gencode/gencomm/name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gencomm {
namespace {

// Each expected Name is filled by position, in the member order Key, InnerName, CamelCase,
// PascalCase, SnakeCase, KebabCase, ScreamingSnakeCase; reordering the struct would shift every
// row.
TEST(NameFromUnderscore, ComputesEveryForm) {
  const struct {
    std::string identifier;
    Name want;
  } cases[] = {
      {"user_name",
       {"username", "username", "userName", "UserName", "user_name", "user-name", "USER_NAME"}},
      {"created_at",
       {"createdat", "createdat", "createdAt", "CreatedAt", "created_at", "created-at",
        "CREATED_AT"}},
      {"ID", {"id", "id", "id", "ID", "id", "id", "ID"}},
      {"userID", {"userid", "userid", "userid", "UserID", "userid", "userid", "USERID"}},
      {"JSONValue_list",
       {"jsonvaluelist", "jsonvaluelist", "jsonvalueList", "JSONValueList", "jsonvalue_list",
        "jsonvalue-list", "JSONVALUE_LIST"}},
      {"order2_item",
       {"order2item", "order2item", "order2Item", "Order2Item", "order2_item", "order2-item",
        "ORDER2_ITEM"}},
      {"web slug-Title",
       {"webslugtitle", "webslugtitle", "webSlugTitle", "WebSlugTitle", "web_slug_title",
        "web-slug-title", "WEB_SLUG_TITLE"}},
      {"x__y", {"xy", "xy", "xY", "XY", "x_y", "x-y", "X_Y"}},
      {"title_", {"title", "title", "title", "Title", "title_", "title-", "TITLE_"}},
      // A leading non-ASCII letter passes the letter test but is no word character, so the
      // first word is empty.
      {"\xC3\xA9mile_x", {"milex", "milex", "MileX", "MileX", "_mile_x", "-mile-x", "_MILE_X"}},
      {"\xC3\x89lan", {"lan", "lan", "Lan", "Lan", "_lan", "-lan", "_LAN"}},
      {"a", {"a", "a", "a", "A", "a", "a", "A"}},
      // Separators in the middle may be any run of non-word characters, UTF-8 included.
      {"a\xE2\x80\x94\xC3\xA9-b", {"ab", "ab", "aB", "AB", "a_b", "a-b", "A_B"}},
      {"payment_reference",
       {"paymentreference", "paymentreference", "paymentReference", "PaymentReference",
        "payment_reference", "payment-reference", "PAYMENT_REFERENCE"}},
  };
  // A change of case does not split words: "userID" is one word, so CamelCase lowers it whole to
  // "userid" while PascalCase touches only the first letter and gives "UserID". In "title_" the
  // trailing separator opens an empty last word, which the join turns into "title_".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    const Name got = NameFromUnderscore(c.identifier);
    // Comparing form by form, rather than with the struct's operator==, shows which form differs.
    EXPECT_EQ(got.Key, c.want.Key);
    EXPECT_EQ(got.InnerName, c.want.InnerName);
    EXPECT_EQ(got.CamelCase, c.want.CamelCase);
    EXPECT_EQ(got.PascalCase, c.want.PascalCase);
    EXPECT_EQ(got.SnakeCase, c.want.SnakeCase);
    EXPECT_EQ(got.KebabCase, c.want.KebabCase);
    EXPECT_EQ(got.ScreamingSnakeCase, c.want.ScreamingSnakeCase);
  }
}

// Only Key is compared, since the other forms keep the word boundaries: "user_name" has the
// SnakeCase "user_name", but "UserName" has "username".
TEST(NameFromUnderscore, SpellingsOfOneIdentifierShareTheKey) {
  const std::string spellings[] = {"user_name", "UserName", "user-name", "USER NAME", "userName"};
  for (const std::string& s : spellings) {
    SCOPED_TRACE(s);
    EXPECT_EQ(NameFromUnderscore(s).Key, "username");
  }
}

TEST(NameFromUnderscore, RaisesForAnIdentifierNotStartingWithALetter) {
  // The literal "\xFF" is closed before "abc" because a hex escape takes in every hex digit that
  // follows, and a, b and c are hex digits.
  const std::string cases[] = {"",
                               "1st_item",
                               "_id",
                               " name",
                               "-x",
                               "$",
                               "\xFF"
                               "abc",
                               "\xE2\x82\xAC"
                               "uro"};
  for (const std::string& identifier : cases) {
    SCOPED_TRACE(identifier);
    try {
      NameFromUnderscore(identifier);
      // Reached only when the call returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no failure raised";
    } catch (const Panic& p) {
      const std::string want = "name first char must be a letter for name '" + identifier + "'";
      EXPECT_EQ(p.message(), want);
      // The ASSERT form leaves the test here on null, so the next line never dereferences a null
      // pointer.
      ASSERT_NE(p.error(), nullptr);
      EXPECT_EQ(p.error()->message(), want);
    }
  }
}

TEST(StartsWithLetter, AcceptsAnyUnicodeLetter) {
  const struct {
    std::string text;
    bool want;
  } cases[] = {
      {"", false},
      {"a", true},
      {"Z9", true},
      {"9a", false},
      {"_a", false},
      {" a", false},
      {"\xC3\xA9", true},       // é
      {"\xCE\xA9", true},       // Ω
      {"\xE4\xB8\xAD", true},   // 中
      {"\xE2\x82\xAC", false},  // €
      {"\xC3", false},          // truncated sequence
      {"\xEF\xBF\xBD", false},  // U+FFFD itself is a symbol
  };
  // The last two rows are refused for different reasons: "\xC3" decodes to the error rune with
  // size 1 and counts as invalid, while an encoded U+FFFD is three bytes long, passes that check
  // and is then turned down by IsLetter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StartsWithLetter(c.text), c.want);
  }
}

// An empty word vanishes in the camel and pascal forms but still gets its separator in the snake
// form, so {"a", "", "b"} gives "aB", "AB" and "a__b". NameFromUnderscore never yields an empty
// middle word, because a run of separators counts as one.
TEST(JoiningRules, JoinGivenWords) {
  const struct {
    std::vector<std::string> words;
    std::string camel, pascal, snake;
  } cases[] = {
      {{}, "", "", ""},
      {{""}, "", "", ""},
      {{"Order", "ID"}, "orderID", "OrderID", "order_id"},
      {{"a", "", "b"}, "aB", "AB", "a__b"},
      {{"", "x"}, "X", "X", "_x"},
      // Words from other callers may carry non-ASCII letters: their first rune is mapped.
      {{"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ, été
       "\xC3\xA9t\xC3\xA9\xC3\x89t\xC3\xA9",
       "\xC3\x89T\xC3\x89\xC3\x89t\xC3\xA9",
       "\xC3\xA9t\xC3\xA9_\xC3\xA9t\xC3\xA9"},
      // Bytes that are not UTF-8 are kept, never replaced.
      {{"\xFFx", "\xFEY"}, "\xFFx\xFEY", "\xFFx\xFEY", "\xFFx_\xFEy"},
  };
  for (const auto& c : cases) {
    // The label is the expected pascal form, so the first two rows both trace as an empty string.
    SCOPED_TRACE(c.pascal);
    EXPECT_EQ(ToCamelCase(c.words), c.camel);
    EXPECT_EQ(ToPascalCase(c.words), c.pascal);
    EXPECT_EQ(ToSnakeCase(c.words), c.snake);
  }
}

TEST(Name, DefaultHasEveryFormEmpty) {
  const Name name;
  EXPECT_EQ(name, (Name{"", "", "", "", "", "", ""}));
}

}  // namespace
}  // namespace vorn::gencomm
