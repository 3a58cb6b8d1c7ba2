/*
 * Drives the text types through tables of cases, comparing the error key from Valid, the result of
 * Clean, and the JSON and SQL forms with literal expectations. Function templates such as ValidKey
 * and OpsOf turn each type into plain function pointers, so that one loop can run over unrelated
 * C++ types. The types with JSON and SQL operations share one set of expectations, built from
 * inputs that Role's cleaning leaves unchanged. Role's own behaviour, Money and the scan targets
 * have separate tests.
 */
#include "app/types/text_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::types {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The key of the one error Valid gives ("" when valid), after Clean when `clean` is set.
template <class T>
std::string ValidKey(std::string_view text, bool clean) {
  // The constructors are explicit and take a std::string, so the view has to be converted by hand.
  T value{std::string(text)};
  if (clean) value.Clean();
  const I18NErrors errors = value.Valid();
  // Returning here keeps front() below from being called on an empty list.
  if (errors.empty()) return "";
  // A non-fatal check is needed because the ASSERT macros return void, which does not compile in a
  // function returning a string. If it fails, the first key is still returned and compared.
  EXPECT_EQ(errors.size(), 1u);
  return errors.front().Key.String();
}

// Repeats whole pieces, not bytes: a two-byte piece taken 101 times gives 202 bytes but 101
// characters. A count of zero gives the empty text.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr bool kAsIs = false;
constexpr bool kCleaned = true;

// Length limits are mostly probed from both sides, for example 160 and 161 bytes for
// SEODescription or 200 and 201 characters for PersonName, so an off-by-one in a rule changes a
// result.
TEST(TextTypes, ValidJudgesEachTypeByItsRule) {
  // Tells limits in characters from limits in bytes. One hundred of these are 100 characters and
  // 200 bytes: within WebTitle's 100 characters, but over SEODescription's 160 bytes.
  const std::string a_with_ogonek = "\xc4\x85";  // ą: one character, two bytes
  struct Case {
    const char* type;
    // Each instantiation of ValidKey has this same signature whatever its type, which lets rows
    // for different types sit in one array.
    std::string (*valid_key)(std::string_view, bool);
    // Some literals in the rows are split in two, as in "\xa3" "2", because a hex escape takes in
    // all hex digits that follow it; unsplit, the 2 would become part of the escape.
    std::string text;
    bool clean;
    std::string want;
  } cases[] = {
      {"Email", ValidKey<Email>, "", kAsIs, "incorrect"},
      {"Email", ValidKey<Email>, "Jan.Kowalski+x@Example.COM", kAsIs, ""},  // no Clean needed
      {"Email", ValidKey<Email>, "jan@example.c", kAsIs, "incorrect"},       // one-letter end
      {"Email", ValidKey<Email>, " Jan@Example.com ", kAsIs, "incorrect"},
      {"Email", ValidKey<Email>, " Jan@Example.com ", kCleaned, ""},
      {"Email", ValidKey<Email>, "jan@example.com\n", kAsIs, "incorrect"},   // $ is the end only
      {"Username", ValidKey<Username>, "", kAsIs, ""},
      {"Username", ValidKey<Username>, "jan_k", kAsIs, "incorrect"},
      {"Username", ValidKey<Username>, "Zo\xc3\xab\xd9\xa3" "2", kAsIs, ""},  // ë, Arabic-Indic 3
      {"Username", ValidKey<Username>, "jan\xff", kAsIs, "incorrect"},  // invalid UTF-8
      {"NiceName", ValidKey<NiceName>, "", kAsIs, ""},
      {"NiceName", ValidKey<NiceName>, Repeat("a", 351), kAsIs, "too_large"},
      {"NiceName", ValidKey<NiceName>, Repeat("a", 350), kAsIs, ""},
      {"NiceName", ValidKey<NiceName>, "-ab", kAsIs, "incorrect"},
      {"NiceName", ValidKey<NiceName>, "ab-", kAsIs, "incorrect"},
      {"NiceName", ValidKey<NiceName>, "a--b", kAsIs, "incorrect"},
      {"NiceName", ValidKey<NiceName>, "a-b", kAsIs, ""},
      {"NiceName", ValidKey<NiceName>, "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87-2024", kAsIs, ""},
      {"NiceName", ValidKey<NiceName>, "a b", kAsIs, "incorrect"},
      {"WebSlug", ValidKey<WebSlug>, "", kAsIs, ""},
      {"WebSlug", ValidKey<WebSlug>, Repeat("a", 351), kAsIs, "too_large"},
      {"WebSlug", ValidKey<WebSlug>, "-ab", kAsIs, "incorrect"},
      {"WebSlug", ValidKey<WebSlug>, "ab-", kAsIs, "incorrect"},
      {"WebSlug", ValidKey<WebSlug>, "a--b", kAsIs, "incorrect"},
      {"WebSlug", ValidKey<WebSlug>, "my-page-2", kAsIs, ""},
      {"WebSlug", ValidKey<WebSlug>, "My-page", kCleaned, "incorrect"},  // Clean keeps the case
      {"WebSlug", ValidKey<WebSlug>, "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", kAsIs, "incorrect"},
      {"WebTitle", ValidKey<WebTitle>, Repeat(a_with_ogonek, 100), kAsIs, ""},  // characters
      {"WebTitle", ValidKey<WebTitle>, Repeat(a_with_ogonek, 101), kAsIs, "too_large"},
      {"SEODescription", ValidKey<SEODescription>, Repeat(a_with_ogonek, 100), kAsIs,
       "too_large"},  // bytes
      {"SEODescription", ValidKey<SEODescription>, Repeat("a", 160), kAsIs, ""},
      {"SEODescription", ValidKey<SEODescription>, Repeat("a", 161), kAsIs, "too_large"},
      {"ShortText", ValidKey<ShortText>, Repeat("\x01", 10000), kAsIs, ""},
      {"Role", ValidKey<Role>, "", kAsIs, ""},
      {"Role", ValidKey<Role>, "Admin", kAsIs, "incorrect"},
      {"Role", ValidKey<Role>, " Admin ", kCleaned, ""},
      {"Role", ValidKey<Role>, "user", kAsIs, ""},
      {"Role", ValidKey<Role>, "root", kAsIs, "incorrect"},
      {"Language", ValidKey<Language>, "", kAsIs, ""},
      {"Language", ValidKey<Language>, "PL", kAsIs, "incorrect"},
      {"Language", ValidKey<Language>, " PL ", kCleaned, ""},
      {"Language", ValidKey<Language>, "pol", kAsIs, "incorrect"},
      {"SKU", ValidKey<SKU>, "", kAsIs, ""},
      {"SKU", ValidKey<SKU>, Repeat("a", 65), kAsIs, "too_large"},
      {"SKU", ValidKey<SKU>, "_" + Repeat("a", 64), kAsIs, "too_large"},  // before the pattern
      {"SKU", ValidKey<SKU>, "_abc", kAsIs, "incorrect"},
      {"SKU", ValidKey<SKU>, "AB-12.3/x_y", kAsIs, ""},
      {"SKU", ValidKey<SKU>, "AB:12", kAsIs, "incorrect"},
      {"OrderNumber", ValidKey<OrderNumber>, "ord-2024/17", kAsIs, ""},
      {"OrderNumber", ValidKey<OrderNumber>, " ord-1 ", kCleaned, ""},
      {"PaymentReference", ValidKey<PaymentReference>, "pi_3:abc/1", kAsIs, ""},
      {"PaymentReference", ValidKey<PaymentReference>, Repeat("a", 129), kAsIs, "too_large"},
      {"PaymentReference", ValidKey<PaymentReference>, ":abc", kAsIs, "incorrect"},
      {"PersonName", ValidKey<PersonName>, "Jan\tKowalski", kAsIs, "incorrect"},
      {"PersonName", ValidKey<PersonName>, "Jan\nKowalski", kAsIs, "incorrect"},
      {"PersonName", ValidKey<PersonName>, "  Jan \r\n Kowalski ", kCleaned, ""},
      {"PersonName", ValidKey<PersonName>, "Jan\x01", kAsIs, "incorrect"},
      {"PersonName", ValidKey<PersonName>, Repeat(a_with_ogonek, 200), kAsIs, ""},
      {"PersonName", ValidKey<PersonName>, Repeat(a_with_ogonek, 201), kAsIs, "too_large"},
      {"PostalAddress", ValidKey<PostalAddress>, "ul. Polna 1\r\n00-001\tWarszawa\rX", kAsIs,
       ""},
      {"PostalAddress", ValidKey<PostalAddress>, "ul. Polna 1\f", kAsIs, "incorrect"},
      {"PostalAddress", ValidKey<PostalAddress>, Repeat("a", 1001), kAsIs, "too_large"},
  };
  for (const Case& c : cases) {
    // Names the failing row. The text is cut to 40 bytes because some rows hold thousands, and it
    // is printed in quoted form so that control characters stay visible.
    SCOPED_TRACE(std::string(c.type) + " " + ::testing::PrintToString(c.text.substr(0, 40)) +
                 (c.clean ? " cleaned" : ""));
    EXPECT_EQ(c.valid_key(c.text, c.clean), c.want);
  }
}

template <class T>
std::string Cleaned(std::string_view text) {
  T value{std::string(text)};
  value.Clean();
  return value.String();
}

// Covers the less obvious steps of cleaning: Email lower-cases a non-ASCII letter and trims a
// no-break space, and PersonName collapses mixed white space to one space. In the PostalAddress
// row CR LF pairs become LF and the ends are trimmed, while the lone CR between b and c stays.
TEST(TextTypes, CleanNormalisesEachTypeByItsRule) {
  struct Case {
    const char* type;
    std::string (*clean)(std::string_view);
    std::string text, want;
  } cases[] = {
      {"Email", Cleaned<Email>, " \xc3\x89ric@Example.COM\xc2\xa0", "\xc3\xa9ric@example.com"},
      {"Username", Cleaned<Username>, "\t Jan \n", "Jan"},
      {"WebSlug", Cleaned<WebSlug>, " My-Page ", "My-Page"},
      {"ShortText", Cleaned<ShortText>, "  as is  ", "  as is  "},
      {"Role", Cleaned<Role>, " ADMIN ", "admin"},
      {"Language", Cleaned<Language>, " DE", "de"},
      {"PersonName", Cleaned<PersonName>, " Jan \r\n\t Maria  Kowalska ", "Jan Maria Kowalska"},
      {"PostalAddress", Cleaned<PostalAddress>, " a\r\nb\rc\n\r\n ", "a\nb\rc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + ::testing::PrintToString(c.text));
    EXPECT_EQ(c.clean(c.text), c.want);
  }
}

TEST(TextTypes, ShopStringRuleRunsItsStepsInOrder) {
  // The row with a zero byte passes its length of 3 explicitly, since a string built from the bare
  // literal would end at that byte. The empty text with limit 0 shows that emptiness is accepted
  // whatever the limit.
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"", 0, ""},
      {"abc", 3, ""},
      {"abcd", 3, "too_large"},
      {"\xc4\x85\xc4\x85\xc4\x85", 3, ""},  // the limit counts characters
      {"a\tb\nc\rd", 10, ""},
      {"a\x1f" "b", 10, "incorrect"},
      {std::string("a\0b", 3), 10, "incorrect"},
      {"a\x7f" "b", 10, ""},  // DEL is not below U+0020
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // With no pattern, the pattern step is skipped, so "incorrect" here can come only from the
    // check for control characters.
    const I18NErrors errors = ValidShopString(c.text, c.limit, nullptr);
    EXPECT_EQ(errors.empty() ? "" : errors.front().Key.String(), c.want);
  }
}

TEST(Money, OnlyTheCurrencyIsValidated) {
  // The parentheses around Money{...} are required: the preprocessor does not treat braces as
  // grouping, so the comma inside would split the macro argument.
  EXPECT_TRUE((Money{1250, "EUR"}).Valid().empty());
  // A negative amount passes, since the amount takes no part in validation.
  EXPECT_TRUE((Money{-5, "PLN"}).Valid().empty());
  EXPECT_EQ((Money{0, ""}).Valid(), I18NErrors{IncorrectErr()});
  EXPECT_EQ((Money{0, "eur"}).Valid(), I18NErrors{IncorrectErr()});
  EXPECT_EQ((Money{0, "EURO"}).Valid(), I18NErrors{IncorrectErr()});
}

// One row per full text type: its name in messages and its reading operations.
struct FullTextOps {
  std::string name;
  std::string (*marshal)(std::string_view);
  // `out` works both ways: it holds the text the value starts with and receives the text it ends
  // with. This lets a test see whether a failed read left the value alone.
  Status (*unmarshal)(std::string_view json, std::string& out);
  Status (*scan)(const sql::Value& value, std::string& out);
  sql::Value (*value)(std::string_view);
};

template <class T>
FullTextOps OpsOf(std::string name) {
  // The lambdas capture nothing, which is what allows them to convert to the plain function
  // pointers of FullTextOps.
  return FullTextOps{
      std::move(name),
      [](std::string_view text) { return T{std::string(text)}.MarshalJSON(); },
      [](std::string_view json, std::string& out) {
        T value{out};
        Status status = value.UnmarshalJSON(json);
        // Copied back on failure too; otherwise a value changed by a failed read would go
        // unnoticed.
        out = value.String();
        return status;
      },
      [](const sql::Value& column, std::string& out) {
        T value{out};
        Status status = value.Scan(column);
        out = value.String();
        return status;
      },
      [](std::string_view text) { return T{std::string(text)}.Value(); },
  };
}

// The types built on CleanText cannot be listed here, as they have no JSON or SQL operations.
std::vector<FullTextOps> AllFullTextTypes() {
  return {OpsOf<Email>("Email"),       OpsOf<Username>("Username"),
          OpsOf<NiceName>("NiceName"), OpsOf<WebSlug>("WebSlug"),
          OpsOf<WebTitle>("WebTitle"), OpsOf<SEODescription>("SEODescription"),
          OpsOf<ShortText>("ShortText"), OpsOf<Role>("Role")};
}

TEST(FullText, JsonFormWritesAStringAndReadsNullOrAString) {
  for (const FullTextOps& ops : AllFullTextTypes()) {
    SCOPED_TRACE(ops.name);
    EXPECT_EQ(ops.marshal(""), "\"\"");
    EXPECT_EQ(ops.marshal("a<b>&\"c\""), R"("a\u003cb\u003e\u0026\"c\"")");

    std::string text = "before";
    EXPECT_THAT(ops.unmarshal("null", text), IsOk());
    EXPECT_EQ(text, "");
    // Reading does not validate: Email takes "user" here, although its Valid would call that
    // "incorrect".
    EXPECT_THAT(ops.unmarshal(R"("user")", text), IsOk());
    EXPECT_EQ(text, "user");

    text = "kept";
    // The failing inputs run one after another on the same text, each starting from what the last
    // one left. Any change would therefore carry on to the single check at the end; storing "a"
    // before noticing the trailing x, for instance, would replace "kept".
    EXPECT_THAT(ops.unmarshal("12", text),
                ErrorIs("json: cannot unmarshal number into Go value of type string"));
    EXPECT_THAT(ops.unmarshal(R"({"a":1})", text),
                ErrorIs("json: cannot unmarshal object into Go value of type string"));
    EXPECT_THAT(ops.unmarshal(R"("a)", text), ErrorIs("unexpected end of JSON input"));
    EXPECT_THAT(ops.unmarshal(R"("a" x)", text),
                ErrorIs("invalid character 'x' after top-level value"));
    EXPECT_THAT(ops.unmarshal(R"("a"')", text),
                ErrorIs(R"(invalid character '\'' after top-level value)"));
    // A stray byte is reported as the code point of the same number: 0xff appears in the message
    // as U+00FF, which is the two bytes c3 bf in UTF-8.
    EXPECT_THAT(ops.unmarshal("\"a\"\xff", text),
                ErrorIs("invalid character '\xc3\xbf' after top-level value"));
    EXPECT_THAT(ops.unmarshal("\"a\"\x01", text),
                ErrorIs(R"(invalid character '\x01' after top-level value)"));
    EXPECT_THAT(ops.unmarshal("?", text),
                ErrorIs("invalid character '?' looking for beginning of value"));
    EXPECT_EQ(text, "kept");
  }
}

TEST(FullText, ScanTakesNullTextAndBytesOnly) {
  for (const FullTextOps& ops : AllFullTextTypes()) {
    SCOPED_TRACE(ops.name);
    std::string text = "before";
    EXPECT_THAT(ops.scan(sql::Value::Null(), text), IsOk());
    EXPECT_EQ(text, "");
    EXPECT_THAT(ops.scan(sql::Value::Text("user"), text), IsOk());
    EXPECT_EQ(text, "user");
    EXPECT_THAT(ops.scan(sql::Value::Bytes("admin"), text), IsOk());
    EXPECT_EQ(text, "admin");
    // One value of each kind that Scan must refuse. The contents do not matter, because the kind
    // alone decides.
    for (const sql::Value& wrong : {sql::Value::Int64(1), sql::Value::Bool(true),
                                    sql::Value::Float64(1), sql::Value::FromTime({}),
                                    sql::Value::FromUuid({})}) {
      SCOPED_TRACE(sql::DebugString(wrong));
      // Ties the name given to OpsOf to the kName of the type's rules, which is where the message
      // takes it from.
      EXPECT_THAT(ops.scan(wrong, text), ErrorIs("invalid type for " + ops.name));
      EXPECT_EQ(text, "admin");
    }
    // Uses a non-empty text because Role differs from the others on the empty one.
    EXPECT_EQ(ops.value("x"), sql::Value::Text("x"));
  }
}

TEST(FullText, RoleCleansWhatItReadsAndStoresEmptyAsNull) {
  Role role;
  ASSERT_THAT(role.UnmarshalJSON(R"(" Admin ")"), IsOk());
  EXPECT_EQ(role.String(), "admin");
  // Cleaning applies to bytes as well as text, and the trailing line feed goes with the leading
  // space.
  ASSERT_THAT(role.Scan(sql::Value::Bytes(" USER\n")), IsOk());
  EXPECT_EQ(role.String(), "user");
  EXPECT_EQ(Role().Value(), sql::Value::Null());
  EXPECT_EQ(Role("user").Values(), std::vector<sql::Value>{sql::Value::Text("user")});
  // Every other type keeps what it reads and stores the empty text as text.
  Email email;
  // Capitals and outer spaces survive the read, so a caller wanting the normalised address must
  // run Clean before Valid.
  ASSERT_THAT(email.UnmarshalJSON(R"(" Jan@X.com ")"), IsOk());
  EXPECT_EQ(email.String(), " Jan@X.com ");
  EXPECT_EQ(Email().Value(), sql::Value::Text(""));
}

TEST(FullText, PointersScanIntoTheValue) {
  Role role;
  // The target holds a pointer to `role`, so `role` must stay alive and in place while the target
  // is used; a copy of `role` would not receive the scanned text.
  std::vector<sql::ScanTarget> targets = role.Pointers();
  // Fatal, since the next lines index the first element.
  ASSERT_EQ(targets.size(), 1u);
  ASSERT_THAT(targets[0](sql::Value::Text("ADMIN")), IsOk());
  EXPECT_EQ(role.String(), "admin");
  // The error from Scan comes back through the target unchanged.
  EXPECT_THAT(targets[0](sql::Value::Int64(3)), ErrorIs("invalid type for Role"));
}

}  // namespace
}  // namespace vorn::types
