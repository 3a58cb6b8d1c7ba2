/*
 * Drives the query parser with text and compares the condition tree, or the error message, with an
 * expected string. Most tests hand a table of cases to Check, which calls Read, which parses
 * against one shared BlogPost entity and turns the result into one line through Describe. Tests
 * that vary by literal or date build their query and expected line from each row instead. The
 * location test calls ParseQueryAt directly, because Read has no script line to pass on. An
 * expected string thus pins the operator, operands and source as well as the exact wording of
 * failures.
 */
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "testing/expected_matchers.h"

namespace vorn::moduleaddc {
namespace {

using gentypes::EntityModuleQueryCondition;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Serves as the accepted ID in the relation and literal tables. The same digits in upper case also
// pass, while a row that changes the 9 opening the fourth group to c is refused, so an edit here
// has to keep the literal a valid ID.
constexpr std::string_view kUserID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

gentypes::Property Prop(std::string_view name, std::string_view type) {
  // A null result means the id is not a builtin type. The property then gets a fresh type that
  // carries nothing but its name, which is how "rank" of type "colour" ends up with a type that
  // accepts the literal "anything".
  const gentypes::Type* builtin = gentypes::LookupBuiltinType(type);
  return gentypes::Property{
      .Name = gencomm::NameFromUnderscore(name),
      .Type = builtin ? *builtin : gentypes::Type{.Name = gencomm::NameFromUnderscore(type)}};
}

// The target is a new structure made from its name alone, without properties. That is enough for
// these tests: a user.id context passes on "author", whose target is named "user", and fails on
// "category", whose error quotes "post_category".
gentypes::Relation Rel(std::string_view name, std::string_view target) {
  return gentypes::Relation{
      .Name = gencomm::NameFromUnderscore(name),
      .To = std::make_shared<const gentypes::Structure>(gentypes::NewStructure(target))};
}

// An entity with a property of every type the literal check knows (named after the type,
// except "title" for short text and "rank" for a model type of its own), a relation to the
// user entity and one to another entity.
gentypes::Structure BlogPost() {
  std::vector<gentypes::Property> properties = {Prop("title", "short_text"), Prop("rank", "colour"),
                                                Prop("password_hash", "password_hash")};
  for (const std::string_view type : gentypes::kBuiltinTypeIds) {
    // short_text is left out because "title" already stands for it. The other types become
    // properties named after themselves, so a table row can use one word, such as "quantity", both
    // as field name and as type.
    if (type != "short_text") properties.push_back(Prop(type, type));
  }
  gentypes::Structure entity = gentypes::NewStructure("blog_post", properties);
  entity.AddRelation(Rel("author", "user"));
  entity.AddRelation(Rel("category", "post_category"));
  return entity;
}

// Names pass through the same conversion as property names, so "Content Editor" is stored in a
// form that the query value content_editor matches and the value "Content Editor" does not.
std::vector<gentypes::Role> Roles(std::initializer_list<std::string_view> names) {
  std::vector<gentypes::Role> roles;
  for (const std::string_view name : names) {
    roles.push_back(gentypes::Role{.Name = gencomm::NameFromUnderscore(name)});
  }
  return roles;
}

// A condition tree in one line: op(field=..,relation=..,value=..,values=a|b,source){children}.
std::string Describe(const EntityModuleQueryCondition& c) {
  // Writes a node before its children and calls itself for each child, so nesting shows as nested
  // braces. The operator printed is the one stored in the tree: both where:and and andWhere come
  // out as "and".
  std::string out = c.Operator + "(";
  std::string sep;
  // Empty parts are dropped, and sep stays empty until a first part is written, so no stray comma
  // appears. An accepted empty literal therefore leaves no trace but its source: eq --field=title
  // --value= reads eq(field=title,source=literal).
  const auto part = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    out += sep + std::string(key) + "=" + value;
    sep = ",";
  };
  part("field", c.Field);
  part("relation", c.Relation);
  part("value", c.Value);
  std::string values;
  // The separator is added once something is in the string, so the list draft, active becomes
  // draft|active and a single value stays bare.
  for (const std::string& v : c.Values) values += (values.empty() ? "" : "|") + v;
  part("values", values);
  part("source", c.ValueSource);
  out += ")";
  // A leaf ends at its closing parenthesis. A combination has no operands of its own, so it prints
  // empty parentheses before the braces, as in and(){notnull(field=title)}.
  if (!c.Conditions.empty()) {
    out += "{";
    for (std::size_t i = 0; i < c.Conditions.size(); ++i) {
      out += (i ? "," : "") + Describe(c.Conditions[i]);
    }
    out += "}";
  }
  return out;
}

// The query `text` read for BlogPost: the tree described, "none" for no condition, or
// "error: " and the message.
std::string Read(std::string_view text, const std::vector<gentypes::Role>& roles = {}) {
  // Built on the first call and shared by later ones. It is const and outlives each parse, which
  // matters because the parser borrows the entity instead of owning it.
  static const gentypes::Structure entity = BlogPost();
  const auto root = ParseQueryForEntity(Context::Background(), entity, roles, text);
  // The result has two layers: the outer one tells failure from success, the inner one tells a
  // blank query from a condition. The error has to be ruled out before the inner layer is touched,
  // and the double dereference is reached only when both layers hold something.
  if (!root) return "error: " + root.error().message();
  return *root ? Describe(**root) : "none";
}

// Pairs a query with the line Read must give for it; want holds a described tree, "none", or a
// message behind "error: ".
struct Case {
  std::string query;
  std::string want;
};

// A want ending in "\n" is the first line of an error followed by the decoder's usage text.
void Check(const std::vector<Case>& cases, const std::vector<gentypes::Role>& roles = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string got = Read(c.query, roles);
    // For flag errors the first line is compared in full and the text after it just has to begin
    // with "Usage of ", so a change in the listed options does not break these cases. Other wants
    // must match the whole result.
    if (c.want.ends_with('\n')) {
      EXPECT_TRUE(got.starts_with(c.want + "Usage of ")) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// Blank text and a lone comment differ: the first is no query and gives "none", the second is a
// block that ran and left zero conditions, which is an error. Two eq statements side by side leave
// two conditions and fail too; they have to be wrapped in a where:and or where:or.
TEST(ParseQuery, RootCondition) {
  Check({
      {"", "none"},
      {"  \n\t\n", "none"},
      {"# only a comment\n", "error: query requires exactly one root condition, got 0"},
      {"eq --field=title --value=a\neq --field=title --value=b",
       "error: query requires exactly one root condition, got 2"},
      {"notnull --field=title", "notnull(field=title)"},
      {"gt --field=quantity --value=1", "error: Unknown command: gt"},
      // Each statement names itself, also the aliases and the statements of one shape.
      {"andWhere --conditions=x extra", "error: andWhere does not accept positional arguments"},
      {"where:or --conditions=x extra", "error: where:or does not accept positional arguments"},
      {"gte --field=quantity --value=1 extra", "error: gte does not accept positional arguments"},
      {"eq --field=title --value=a extra", "error: eq does not accept positional arguments"},
  });
}

// A nested block may hold one condition or several, but not none. Blank --conditions text and a
// block holding just a comment fail with different messages, since the first is caught before
// anything is run. These two errors name where:and or where:or even when the alias was typed,
// unlike the positional-argument errors, which repeat the typed word.
TEST(ParseQuery, Combinations) {
  Check({
      {"where:and --conditions=<<END\neq --field=title --value=a\nEND",
       "and(){eq(field=title,value=a,source=literal)}"},
      {"where:or --conditions=<<END\nnotnull --field=title\nnotnull --field=email\nEND",
       "or(){notnull(field=title),notnull(field=email)}"},
      {"andWhere --conditions=\"notnull --field=title\"", "and(){notnull(field=title)}"},
      {"orWhere --conditions=<<A\nwhere:and --conditions=<<B\nnotnull --field=title\n"
       "in --field=order_status --values=paid\nB\nnotnull --field=email\nA",
       "or(){and(){notnull(field=title),in(field=order_status,values=paid,source=literal)},"
       "notnull(field=email)}"},
      {"where:and", "error: where:and requires non-empty --conditions"},
      {"andWhere --conditions=\"  \"", "error: where:and requires non-empty --conditions"},
      {"where:or --conditions=<<END\n# nothing\nEND",
       "error: where:or requires at least one condition"},
      {"orWhere --conditions=<<END\n# nothing\nEND",
       "error: where:or requires at least one condition"},
      {"where:and --conditions=<<END\nnotnull --field=nope\nEND",
       "error: notnull references missing property \"nope\" on entity \"blog_post\""},
      {"where:and --conditions=x --values=y", "error: flag provided but not defined: -values\n"},
  });
}

// Presence and emptiness are separate questions here. An option written as --field= counts as
// given, so it clashes with --property and, alone, fails as empty; --value= is likewise given and
// yields an empty literal. Names are trimmed and converted, so " Title " finds title, while the
// literal " padded " keeps its blanks and an ID with a leading blank is refused. The clash between
// --field and --property is reported even when an unknown flag follows.
TEST(ParseQuery, EqOnProperties) {
  Check({
      {"eq --field=title --value=Hello", "eq(field=title,value=Hello,source=literal)"},
      {"eq --property=\" Title \" --value=\" padded \"",
       "eq(field=title,value= padded ,source=literal)"},
      {"eq --field=id --value:context=user.id", "eq(field=id,value=user.id,source=context)"},
      {"eq --field=id --value:context=\" user.id \"", "eq(field=id,value=user.id,source=context)"},
      {"eq --field=title --property=title --value=a",
       "error: eq accepts only one of --field and --property"},
      {"eq --field= --property=title --value=a",
       "error: eq accepts only one of --field and --property"},
      {"eq --field=title --property --value=a",
       "error: eq accepts only one of --field and --property"},
      // --property before --field is no repeat for the scan; the bare option takes the next
      // word as its value.
      {"eq --property --field=title --value=a",
       "error: command panic: name first char must be a letter for name '--field=title'"},
      {"eq --field=title --property=title --unknown=1",
       "error: eq accepts only one of --field and --property"},
      {"eq --field= --value=a", "error: eq --field cannot be empty"},
      {"eq --value=a", "error: eq requires exactly one of --field or --relation"},
      {"eq --field=title --relation=author --value=a",
       "error: eq requires exactly one of --field or --relation"},
      {"eq --field=title", "error: eq requires exactly one of --value or --value:context"},
      {"eq --field=id --value=x --value:context=user.id",
       "error: eq requires exactly one of --value or --value:context"},
      {"eq --field=id --value= --value:context=user.id",
       "error: eq requires exactly one of --value or --value:context"},
      {"eq --field=title --value=", "eq(field=title,source=literal)"},
      {"eq --field=id --value:context=", "error: eq property \"id\": unsupported context \"\""},
      {"eq --field=nope --value=a",
       "error: eq references missing property \"nope\" on entity \"blog_post\""},
      {"eq --field=author --value=a",
       "error: eq references missing property \"author\" on entity \"blog_post\""},
      {"eq --field=title --value:context=user.id",
       "error: eq property \"title\" cannot compare context user.id; expected ID"},
      {"eq --field=id --value:context=user.email",
       "error: eq property \"id\": unsupported context \"user.email\""},
      {"eq --field=id --value=\" 7c9e6679-7425-40de-944b-e07fc1f90ae7\"",
       "error: eq property \"id\": invalid ID literal"},
      {"eq --field=1st --value=a",
       "error: command panic: name first char must be a letter for name '1st'"},
      {"eq --Field=title --value=a", "error: flag provided but not defined: -Field\n"},
  });
}

// Relations and properties are looked up apart: --relation=title fails although a property title
// exists. A literal must be an ID, but blanks around it are trimmed, which is not so for an ID
// property: "  7c9e... " is accepted on category and stored without its blanks. The context
// user.id suits author, which targets user, and is refused on category.
TEST(ParseQuery, EqOnRelations) {
  const std::string id(kUserID);
  Check({
      {"eq --relation=author --value:context=user.id",
       "eq(relation=author,value=user.id,source=context)"},
      {"eq --relation=Author --value=" + id, "eq(relation=author,value=" + id + ",source=literal)"},
      {"eq --relation=category --value=\"  " + id + " \"",
       "eq(relation=category,value=" + id + ",source=literal)"},
      {"eq --relation= --value=" + id, "error: eq --relation cannot be empty"},
      {"eq --relation=editor --value=" + id,
       "error: eq references missing relation \"editor\" on entity \"blog_post\""},
      {"eq --relation=title --value=" + id,
       "error: eq references missing relation \"title\" on entity \"blog_post\""},
      {"eq --relation=category --value:context=user.id",
       "error: eq relation \"category\" cannot use user.id context; relation targets "
       "\"post_category\""},
      {"eq --relation=author --value:context=user",
       "error: eq relation \"author\": unsupported context \"user\""},
      {"eq --relation=author --value=42",
       "error: eq relation \"author\" requires a valid ID literal"},
      {"eq --relation=_x --value=42",
       "error: command panic: name first char must be a letter for name '_x'"},
  });
}

// A blank field counts as missing, so " " gives the same message as no option at all, where eq has
// a message of its own for an empty name. The name is trimmed and converted first: Created-At
// finds created_at.
TEST(ParseQuery, NotNull) {
  Check({
      {"notnull --field=\" Title \"", "notnull(field=title)"},
      {"notnull --field=Created-At", "notnull(field=created_at)"},
      {"notnull", "error: notnull requires --field"},
      {"notnull --field=\" \"", "error: notnull requires --field"},
      {"notnull --field=author",
       "error: notnull references missing property \"author\" on entity \"blog_post\""},
      {"notnull --field=title --value=x", "error: flag provided but not defined: -value\n"},
  });
}

// The list for in is cut at commas and each piece is trimmed before it is checked, so "draft,
// active" gives two values and "draft, " fails on its empty last piece. The field name is not
// trimmed here: " title" fails on its first character. For lt and gte the count of value options
// is checked before the type, so title with both --value and --values reports the count, not that
// the property is not numeric or date-time.
TEST(ParseQuery, InLtGte) {
  Check({
      {"in --field=product_status --values=\"draft, active\"",
       "in(field=product_status,values=draft|active,source=literal)"},
      {"in --field=product_status --values=draft",
       "in(field=product_status,values=draft,source=literal)"},
      {"in --field=product_status --values=\"draft,,active\"",
       "error: in values cannot contain empty value"},
      {"in --field=product_status --values=\"draft, \"",
       "error: in values cannot contain empty value"},
      {"in --field=product_status --values=draft --value=active", "error: in requires --values"},
      {"in --field=product_status", "error: in requires --values"},
      {"in --field=product_status --values=\"draft,gone\"",
       "error: in property \"product_status\": unknown product status \"gone\""},
      {"in --values=draft", "error: in requires --field"},
      {"in --field=nope --values=a",
       "error: in references missing property \"nope\" on entity \"blog_post\""},
      {"in --field=\" title\" --values=a",
       "error: command panic: name first char must be a letter for name ' title'"},
      {"lt --field=quantity --value=5", "lt(field=quantity,value=5,source=literal)"},
      {"lt --field=quantity --value=0",
       "error: lt property \"quantity\": invalid quantity literal"},
      {"lt --field=quantity --value=five",
       "error: lt property \"quantity\": invalid integer literal"},
      {"lt --field=title --value=1", "error: lt property \"title\" must be numeric or date-time"},
      {"lt --field=title --value=x --values=y", "error: lt requires exactly one --value"},
      {"lt --field=title", "error: lt requires exactly one --value"},
      {"lt --field=quantity --value=5 --values=6", "error: lt requires exactly one --value"},
      {"gte --field=stock_quantity --value=0", "gte(field=stock_quantity,value=0,source=literal)"},
      {"gte --field=stock_quantity --value=-1",
       "error: gte property \"stock_quantity\": invalid stock quantity literal"},
      {"gte --field=date_time --value=2024-05-01T10:00:00Z",
       "gte(field=date_time,value=2024-05-01T10:00:00Z,source=literal)"},
      {"gte --field=created_at --value=yesterday",
       "error: gte property \"created_at\": invalid date-time literal"},
      {"gte --field=modified_at --value=2024-05-01T10:00:00+02:00",
       "gte(field=modified_at,value=2024-05-01T10:00:00+02:00,source=literal)"},
      {"gte --field=email --value=1", "error: gte property \"email\" must be numeric or date-time"},
      {"gte --field=bool --value=1", "error: gte property \"bool\" must be numeric or date-time"},
      {"gte", "error: gte requires --field"},
  });
}

// Every row of the literal check, through eq on the property named after the type.
TEST(ParseQuery, LiteralsSuitTheirPropertyType) {
  struct Row {
    std::string field;
    std::string literal;
    std::string error;  // empty when accepted
  };
  // One string is 65 characters long and the other 129, the leading A plus 128 digits. Both
  // consist of characters their types accept, so it is the length that gets them refused.
  const std::string long_sku(65, 'A');
  const std::string long_reference = "A" + std::string(128, '1');
  // Number rows show two stages. Text that does not parse as a signed 64-bit integer is an integer
  // error: 9223372036854775807 passes and one more fails. A number that parses but lies out of
  // range is a quantity error, as with -3. Trimming differs by type: " PL " passes as a language,
  // while " PL" fails as a country. The role row accepts "anyone" because Read is called without
  // roles, which leaves no list to check against.
  const std::vector<Row> rows = {
      {"id", std::string(kUserID), ""},
      {"id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7", ""},
      {"id", "7c9e6679-7425-c0de-944b-e07fc1f90ae7", "invalid ID literal"},
      {"id", "user.id", "invalid ID literal"},
      {"bool", "true", ""},
      {"bool", "T", ""},
      {"bool", "False", ""},
      {"bool", "0", ""},
      {"bool", "yes", "invalid boolean literal"},
      {"bool", "tRUE", "invalid boolean literal"},
      {"quantity", "1", ""},
      {"quantity", "+7", ""},
      {"quantity", "9223372036854775807", ""},
      {"quantity", "9223372036854775808", "invalid integer literal"},
      {"quantity", " 5", "invalid integer literal"},
      {"quantity", "1_000", "invalid integer literal"},
      {"quantity", "0x10", "invalid integer literal"},
      {"quantity", "-3", "invalid quantity literal"},
      {"stock_quantity", "0", ""},
      {"stock_quantity", "-0", ""},
      {"stock_quantity", "", "invalid integer literal"},
      {"email", "Ann@Example.com", ""},
      {"email", "not-an-address", "invalid value: [incorrectnull]"},
      {"username", "anna", ""},
      {"username", "an-na", "invalid value: [incorrectnull]"},
      {"web_slug", "a-b", ""},
      {"web_slug", "a_b", "invalid value: [incorrectnull]"},
      {"nice_name", "Anna-Maria", ""},
      {"nice_name", "-x", "invalid value: [incorrectnull]"},
      {"web_title", "Hello world", ""},
      {"web_title", std::string(101, 'w'), "invalid value: [too_largenull]"},
      {"title", "anything at all", ""},
      {"seo_description", std::string(161, 's'), "invalid value: [too_largenull]"},
      {"language", " PL ", ""},
      {"language", "", ""},
      {"language", "pol", "invalid language literal"},
      {"country", "PL", ""},
      {"country", "US", ""},
      {"country", "pl", "unknown country \"pl\""},
      {"country", " PL", "unknown country \" PL\""},
      {"country", "JP", "unknown country \"JP\""},
      {"sku", " AB-12/x.y ", ""},
      {"sku", "-AB", "invalid SKU literal"},
      {"sku", long_sku, "invalid SKU literal"},
      {"order_number", "2024/0001", ""},
      {"order_number", "#1", "invalid order number literal"},
      {"payment_reference", "pi:123/abc", ""},
      {"payment_reference", long_reference, "invalid payment reference literal"},
      {"person_name", "  Anna   Maria  Lee ", ""},
      {"person_name", std::string(201, 'n'), "invalid person name literal"},
      {"postal_address", "Main St 1\nTown", ""},
      {"postal_address", "Main St 1\tTown", ""},
      {"postal_address", "Main St\x01", "invalid postal address literal"},
      {"parcel_locker", " waw01m ", ""},
      {"parcel_locker", "AB", "invalid parcel locker literal"},
      {"parcel_locker", "-AB1", "invalid parcel locker literal"},
      {"parcel_locker", std::string(33, 'A'), "invalid parcel locker literal"},
      {"order_status", "refunded", ""},
      {"order_status", "Paid", "unknown order status \"Paid\""},
      {"product_status", "archived", ""},
      {"product_status", "deleted", "unknown product status \"deleted\""},
      {"password", "x", "type \"password\" cannot be used in an equality query"},
      {"password_hash", "x", "type \"password_hash\" cannot be used in an equality query"},
      {"image", "x", "type \"image\" cannot be used in an equality query"},
      {"file_set", "x", "type \"file_set\" cannot be used in an equality query"},
      {"money", "100", "type \"money\" cannot be used in an equality query"},
      {"block_content", "x", "type \"block_content\" cannot be used in an equality query"},
      {"json_value", "{}", ""},
      {"rank", "anything", ""},
      {"role", "anyone", ""},
  };
  for (const Row& row : rows) {
    // The literal is passed as a block value, so blanks, tabs, quotes and line breaks reach the
    // check as they stand. The line break before END is not part of the value: the expected line
    // for quantity 1 has value=1 and nothing after it.
    const std::string query =
        "eq --field=" + row.field + " --value=<<END\n" + row.literal + "\nEND";
    SCOPED_TRACE(query);
    // An accepted literal must come back unchanged, blanks included, even where the check itself
    // ignores them. The value part is left out for an empty literal, to agree with Describe. For
    // quantity and -3 the expected line is: error: eq property "quantity": invalid quantity
    // literal.
    const std::string want = row.error.empty()
                                 ? "eq(field=" + row.field + "," +
                                       (row.literal.empty() ? "" : "value=" + row.literal + ",") +
                                       "source=literal)"
                                 : "error: eq property \"" + row.field + "\": " + row.error;
    EXPECT_EQ(Read(query), want);
  }
}

TEST(ParseQuery, CountryCodesAreTheListedOnes) {
  // Proves that these codes are accepted, not that others are refused; the JP row of the literal
  // table covers a refusal. A country added to the parser's list would go unnoticed here until it
  // is added to this one as well.
  for (const std::string_view code :
       {"AT", "BE", "BG", "CA", "CH", "CY", "CZ", "DE", "DK", "EE", "ES", "FI",
        "FR", "GB", "GR", "HR", "HU", "IE", "IS", "IT", "LI", "LT", "LU", "LV",
        "MT", "NL", "NO", "PL", "PT", "RO", "SE", "SI", "SK", "UA", "US"}) {
    SCOPED_TRACE(std::string(code));
    EXPECT_EQ(Read("in --field=country --values=" + std::string(code)),
              "in(field=country,values=" + std::string(code) + ",source=literal)");
  }
}

TEST(ParseQuery, RolesMatchBySnakeCaseExactly) {
  // With a list of roles present, values must equal the converted name letter for letter, so Admin
  // fails beside admin. In the list "admin, guest" the blank before guest is trimmed first, which
  // is why the error quotes guest without it.
  const auto roles = Roles({"admin", "Content Editor"});
  Check({{"eq --field=role --value=admin", "eq(field=role,value=admin,source=literal)"},
         {"eq --field=role --value=content_editor",
          "eq(field=role,value=content_editor,source=literal)"},
         {"eq --field=role --value=\"Content Editor\"",
          "error: eq property \"role\": unknown role \"Content Editor\""},
         {"eq --field=role --value=Admin", "error: eq property \"role\": unknown role \"Admin\""},
         {"in --field=role --values=\"admin, guest\"",
          "error: in property \"role\": unknown role \"guest\""}},
        roles);
}

TEST(ParseQuery, DateTimeLiteralsAsGoReadsThem) {
  // ok tells whether the literal must be accepted. The rows mark where the reader is lenient and
  // where strict: a one-digit hour, a comma before the fraction and an offset of +24:00 pass,
  // while second 60, hour 24, a missing zone and lower-case t and z fail. February 29 passes in
  // 2000, which is divisible by 400, and fails in 1900.
  struct Row {
    std::string literal;
    bool ok;
  };
  // Answers of Go 1.19's time.Parse(time.RFC3339, literal).
  const Row rows[] = {
      {"2024-02-29T12:00:00Z", true},      {"2023-02-29T12:00:00Z", false},
      {"2000-02-29T00:00:00Z", true},      {"1900-02-29T00:00:00Z", false},
      {"2024-06-30T23:59:60Z", false},     {"2024-01-02T24:00:00Z", false},
      {"2024-13-02T03:04:05Z", false},     {"2024-01-02T03:04:05+02:00", true},
      {"2024-01-02T03:04:05-07:30", true}, {"2024-01-02T03:04:05+24:00", true},
      {"2024-01-02T03:04:05+0200", false}, {"2024-01-02T03:04:05.123456789Z", true},
      {"2024-01-02T03:04:05,5Z", true},    {"2024-01-02T03:04:05.Z", false},
      {"2024-01-02T3:04:05Z", true},       {"2024-01-02 03:04:05Z", false},
      {"2024-01-02T03:04Z", false},        {"2024-01-02", false},
      {"2024-01-02T03:04:05", false},      {"2024-01-02t03:04:05z", false},
      {" 2024-01-02T03:04:05Z", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.literal);
    // Quotes keep a literal with a blank in one word. The leading blank of the last row thus
    // reaches the date check and makes it fail, which shows that lt does not trim its value.
    const std::string query = "lt --field=date_time --value=\"" + row.literal + "\"";
    EXPECT_EQ(Read(query), row.ok ? "lt(field=date_time,value=" + row.literal + ",source=literal)"
                                  : "error: lt property \"date_time\": invalid date-time literal");
  }
}

TEST(ParseQueryAt, ErrorsCarryTheInnermostLine) {
  const gentypes::Structure entity = BlogPost();
  const terminal::SourceLocation at{.Path = "herd/_model.vorn", .Line = 10};
  struct Row {
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      {"notnull --field=title\nlt --field=title --value=1",
       "herd/_model.vorn:11: lt property \"title\" must be numeric or date-time"},
      {"where:and --conditions=<<END\nnotnull --field=title\nlt --field=title --value=1\nEND",
       "herd/_model.vorn:12: lt property \"title\" must be numeric or date-time"},
      {"\n\nwhere:or --conditions=<<A\nwhere:and --conditions=<<B\nnotnull --field=x\nB\nA",
       "herd/_model.vorn:14: notnull references missing property \"x\" on entity \"blog_post\""},
      {"where:or --conditions=<<END\n# nothing\nEND",
       "herd/_model.vorn:10: where:or requires at least one condition"},
      {"notnull --field=title\nnotnull --field=title",
       "query requires exactly one root condition, got 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The entity is a local that lives past the call, as the borrowed reference requires. The
    // empty role list means that no role names are checked.
    EXPECT_THAT(ParseQueryAt(Context::Background(), row.text, at, entity, {}), ErrorIs(row.want));
  }
}

TEST(ParseQuery, DeepNestingIsRefusedNotOverflowed) {
  std::string query;
  constexpr int kLevels = 260;
  // Each level opens a block with a label of its own, L0 to L259. With one shared label, the first
  // closing line would end the outermost block and the text would no longer nest.
  for (int i = 0; i < kLevels; ++i)
    query += "where:and --conditions=<<L" + std::to_string(i) + "\n";
  query += "notnull --field=title\n";
  // Labels are closed from the innermost outwards, L259 first and L0 last, so each block ends
  // inside the one that holds it.
  for (int i = kLevels - 1; i >= 0; --i) query += "L" + std::to_string(i) + "\n";
  // The refusal must come back as an ordinary error. Matching a part of the message leaves the
  // rest of its wording free.
  EXPECT_THAT(Read(query), ::testing::HasSubstr("script nesting too deep"));
  // A plain query right after the refused one must still parse, which shows that the deep run
  // leaves no nesting count behind. The temporary entity lives until the end of the full
  // expression, long enough for the parse that borrows it.
  EXPECT_THAT(ParseQueryForEntity(Context::Background(), BlogPost(), {}, "notnull --field=title"),
              IsOk());
}

}  // namespace
}  // namespace vorn::moduleaddc
