/*
 * Checks how ParsePropertiesLocal turns property text into typed properties, both in the compact
 * `name:type:flag` form and in the line-based `add`, `def` and `group` form. Table rows go through
 * ExpectParses, which flattens the parsed properties into Got values with Describe and compares
 * them, or through ExpectFails, which matches the error. The roles come from TestRoles, and a
 * resolver may be passed in to decide type names; with none, a keyword table decides them. Other
 * tests cover shared group records, cancellation inside a body, nesting depth and the small text
 * helpers.
 */
#include "scripts/sservices/smodel/property_list.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "testing/expected_matchers.h"

namespace vorn::smodel {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

std::vector<gentypes::Role> TestRoles() {
  // Role options in the tests match the lower-case form without underscores: `contenteditor` finds
  // the second role while `content_editor` is refused, and `admin` matches where `Admin` does not.
  // The expected values show the snake-case name instead.
  return {gentypes::Role{.Name = gencomm::NameFromUnderscore("Admin")},
          gentypes::Role{.Name = gencomm::NameFromUnderscore("content_editor")},
          gentypes::Role{.Name = gencomm::NameFromUnderscore("reader")}};
}

// What a property came out as, in a form a table can state.
struct Got {
  std::string name;
  std::string type;
  std::string flags;  // the set flags' initials: r(equired) u(nique) s(ystem) l(ist)
  // Role names in the order written, repeats included. A row that stops after the flags, such as
  // {"a", "bool", "l"}, still asserts that the role lists, doc and group are empty, because
  // aggregate initialization leaves them so.
  std::vector<std::string> read;
  std::vector<std::string> write;
  std::string doc;
  std::string group;

  friend bool operator==(const Got&, const Got&) = default;
  // GoogleTest prints both sides of a failed comparison through this operator.
  friend std::ostream& operator<<(std::ostream& os, const Got& g) {
    os << g.name << ":" << g.type << ":" << g.flags << " R[";
    for (const auto& r : g.read) os << r << " ";
    os << "] RW[";
    for (const auto& r : g.write) os << r << " ";
    return os << "] doc=" << g.doc << " group=" << g.group;
  }
};

std::vector<std::string> RoleNames(const std::vector<gentypes::Role>& roles) {
  std::vector<std::string> names;
  for (const auto& role : roles) names.push_back(role.Name.SnakeCase);
  return names;
}

std::vector<Got> Describe(const std::vector<gentypes::Property>& properties) {
  std::vector<Got> got;
  for (const auto& p : properties) {
    // The letters are appended in a fixed order, so a row's expected flags don't depend on how the
    // text orders them: `REQUIRED : Unique : LIST : system` comes out as "rusl".
    std::string flags;
    if (p.Flags.Required) flags += "r";
    if (p.Flags.Unique) flags += "u";
    if (p.Flags.System) flags += "s";
    if (p.Flags.List) flags += "l";
    // Group is null for a property outside any group, which shows as an empty group name.
    got.push_back(Got{p.Name.SnakeCase, p.Type.Name.SnakeCase, flags, RoleNames(p.Perms.R),
                      RoleNames(p.Perms.RW), p.Doc, p.Group ? p.Group->Name.SnakeCase : ""});
  }
  return got;
}

// The lookup the entity statements hand in: the model's exact one.
TypeResolver ModelResolver(const appdef::Model& model) {
  // The closure holds the model by reference, so the model has to outlive the resolver. A null
  // pointer from the model becomes nullopt, which the parser reports as an unknown type.
  return [&model](std::string_view name) -> std::optional<gentypes::Type> {
    const gentypes::Type* type = model.LookupType(name);
    if (type == nullptr) return std::nullopt;
    return *type;
  };
}

struct Case {
  const char* text;
  std::vector<Got> want;
};

void ExpectParses(const std::vector<Case>& cases, const TypeResolver& resolver = nullptr) {
  const auto roles = TestRoles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParsePropertiesLocal(Context::Background(), c.text, roles, resolver);
    // A fatal assertion, since dereferencing the result below needs a value. It returns from this
    // helper, so the rows after a failed parse are not run.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(Describe(*got), c.want);
  }
}

struct ErrorCase {
  const char* text;
  const char* want;
};

void ExpectFails(const std::vector<ErrorCase>& cases, const TypeResolver& resolver = nullptr) {
  const auto roles = TestRoles();
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Non-fatal, so one wrong message doesn't hide the results of the later rows.
    EXPECT_THAT(ParsePropertiesLocal(Context::Background(), c.text, roles, resolver),
                ErrorIs(std::string(c.want)));
  }
}

// Blank text is a valid, empty list. Empty flag segments are skipped and a repeated flag changes
// nothing, so `a:bool::list:` and `a:bool:list:list` both give just the list flag. Names are
// normalized too: `Nick Name` becomes nick_name.
TEST(PropertyList, CompactSyntax) {
  ExpectParses({
      {"", {}},
      {"  \n\t ", {}},
      {"title:short_text:required:list, email:email:unique",
       {{"title", "short_text", "rl"}, {"email", "email", "u"}}},
      {"Nick Name : Short_Text : REQUIRED : Unique : LIST : system",
       {{"nick_name", "short_text", "rusl"}}},
      {"a:bool::list:", {{"a", "bool", "l"}}},
      {"a:bool:list:list", {{"a", "bool", "l"}}},
      {"key:Id, other:ID, third:id", {{"key", "id", ""}, {"other", "id", ""}, {"third", "id", ""}}},
      {"mail:Email", {{"mail", "email", ""}}},
      // Only "add" followed by a blank or a tab switches to the command syntax.
      {"added:bool", {{"added", "bool", ""}}},
  });
}

// A trailing comma leaves an empty spec, which is refused although wholly blank text is accepted.
// The spec message quotes the piece untrimmed (" b"), while type and flag messages quote the
// trimmed word. A single line starting with `def` or `group` is still read as a compact spec.
TEST(PropertyList, CompactSyntaxErrors) {
  ExpectFails({
      {"title:short_text,",
       "invalid property spec \"\", expected name:type[:required][:unique][:system][:list]"},
      {"a:bool, b ",
       "invalid property spec \" b\", expected name:type[:required][:unique][:system][:list]"},
      {"def --required",
       "invalid property spec \"def --required\", expected "
       "name:type[:required][:unique][:system][:list]"},
      {"group --name=x",
       "invalid property spec \"group --name=x\", expected "
       "name:type[:required][:unique][:system][:list]"},
      {"a:nope", "unknown property type \"nope\""},
      {"a: Fancy ", "unknown property type \"Fancy\""},
      {"a:bool: Bogus ", "unknown property flag \"Bogus\""},
      {"a:bool:required, b:bool:optional", "unknown property flag \"optional\""},
  });
}

// In the compact form the bad name reaches the caller as a thrown Panic. The command form returns
// the same kind of failure as a "command panic: ..." error, as CommandSyntaxErrors shows.
TEST(PropertyList, CompactNameThatIsNoLetterRaises) {
  const auto roles = TestRoles();
  EXPECT_THROW(static_cast<void>(ParsePropertiesLocal(Context::Background(), "1st:bool", roles)),
               Panic);
}

// Once a resolver is given its answer is final, with no fallback to the keyword table. The empty
// model knows `id` and `ID` but not `Id` or `Email`, both of which parse when no resolver is
// passed.
TEST(PropertyList, ResolverDecidesTheType) {
  appdef::Model model;
  const TypeResolver resolver = ModelResolver(model);
  ExpectParses(
      {{"a:id, b:ID", {{"a", "id", ""}, {"b", "id", ""}}},
       {"add --name=a --type=id\nadd --name=b --type=ID", {{"a", "id", ""}, {"b", "id", ""}}}},
      resolver);
  ExpectFails({{"a:Id", "unknown property type \"Id\""},
               {"a:Email", "unknown property type \"Email\""},
               {"add --name=a --type=Id", "unknown property type \"Id\""},
               {"add --name=a --type=Email", "unknown property type \"Email\""}},
              resolver);
}

TEST(PropertyList, CommandSyntax) {
  // A bare word ends the reading of options: in the last row `--required` comes after `extra`, so
  // the property gets no flags.
  ExpectParses({
      {"add --name=title --type=short_text", {{"title", "short_text", ""}}},
      {"add\t--name=title --type=short_text --doc=Title --list --required",
       {{"title", "short_text", "rl", {}, {}, "Title"}}},
      // Without a resolver the builder's keyword table decides, so any letter case works.
      {"add --name=a --type=Id\nadd --name=b --type=\" Email \"",
       {{"a", "id", ""}, {"b", "email", ""}}},
      // A def line replaces the defaults whole.
      {"def --required\ndef --list\nadd --name=a --type=bool", {{"a", "bool", "l"}}},
      {"def --required --unique --system --list\ndef\nadd --name=a --type=bool",
       {{"a", "bool", ""}}},
      // A written flag beats the default, also written with one dash.
      {"def --required\nadd --name=a --type=bool\nadd --name=b --type=bool --required=false\n"
       "add --name=c --type=bool -required=false\nadd --name=d --type=bool -required",
       {{"a", "bool", "r"}, {"b", "bool", ""}, {"c", "bool", ""}, {"d", "bool", "r"}}},
      {"def --unique --system\nadd --name=a --type=bool --unique=false --system=false",
       {{"a", "bool", ""}}},
      {"def --list\nadd --name=a --type=bool --list=false\nadd --name=b --type=bool",
       {{"a", "bool", ""}, {"b", "bool", "l"}}},
      // Words after the options are ignored.
      {"add --name=a --type=bool extra --required", {{"a", "bool", ""}}},
  });
}

// An `add` line names its roles with --read-for and --write-for, a `def` line with --read and
// --write. Items are trimmed and empty ones dropped, so `admin,,contenteditor` gives two roles,
// but repeats are kept.
TEST(PropertyList, Permissions) {
  ExpectParses({
      {"add --name=a --type=bool --read-for=admin,,contenteditor --write-for=\" admin \"",
       {{"a", "bool", "", {"admin", "content_editor"}, {"admin"}}}},
      {"add --name=a --type=bool --read-for=reader,reader --write-for=reader",
       {{"a", "bool", "", {"reader", "reader"}, {"reader"}}}},
      // Defaults apply to the lists a line does not write; a written empty list beats them.
      {"def --read=admin --write=reader\nadd --name=a --type=bool\n"
       "add --name=b --type=bool --read-for=\nadd --name=c --type=bool -write-for=admin",
       {{"a", "bool", "", {"admin"}, {"reader"}},
        {"b", "bool", "", {}, {"reader"}},
        {"c", "bool", "", {"admin"}, {"admin"}}}},
  });
  // The read list is resolved before the write list: with `ghost` and `nobody` both unknown, the
  // error names `ghost`.
  ExpectFails({
      {"add --name=a --type=bool --read-for=content_editor", "unknown role \"content_editor\""},
      {"add --name=a --type=bool --read-for=admin --write-for=nobody", "unknown role \"nobody\""},
      {"add --name=a --type=bool --read-for=ghost --write-for=nobody", "unknown role \"ghost\""},
      {"def --write=Admin\nadd --name=z --type=bool", "unknown role \"Admin\""},
  });
}

// `--body=<<EOF` takes the lines up to the EOF line as the group's body, and the group name
// prefixes the properties in it: address plus street gives address_street. A checkbox label adds
// one more required bool after the body's properties, named address_checkbox here, which takes the
// enclosing default permissions as well.
TEST(PropertyList, Groups) {
  ExpectParses({
      {"group --name=address --label=Address --body=<<EOF\nadd --name=street "
       "--type=short_text\nEOF",
       {{"address_street", "short_text", "", {}, {}, "", "address"}}},
      {"def --read=admin\ngroup --name=address --checkbox=\"Ship elsewhere\" --body=<<EOF\n"
       "add --name=street --type=short_text\nEOF",
       {{"address_street", "short_text", "", {"admin"}, {}, "", "address"},
        {"address_checkbox", "bool", "r", {"admin"}, {}, "", "address"}}},
      // Nested groups carry both prefixes, the outer first, and end in the outer group.
      {"group --name=outer --body=<<EOF\nadd --name=a --type=bool\n"
       "group --name=inner --body=<<END\nadd --name=b --type=bool\nEND\nEOF",
       {{"outer_a", "bool", "", {}, {}, "", "outer"},
        {"outer_inner_b", "bool", "", {}, {}, "", "outer"}}},
      // A body starts from the enclosing defaults; its def lines stay inside it.
      {"def --list\ngroup --name=g --body=<<EOF\nadd --name=a --type=bool\ndef --required\n"
       "add --name=b --type=bool\nEOF\nadd --name=c --type=bool",
       {{"g_a", "bool", "l", {}, {}, "", "g"},
        {"g_b", "bool", "r", {}, {}, "", "g"},
        {"c", "bool", "l"}}},
  });
}

TEST(PropertyList, GroupRecordIsShared) {
  const auto roles = TestRoles();
  const auto got = ParsePropertiesLocal(
      Context::Background(),
      "group --name=address --label=Where --checkbox=Other --optional --body=<<EOF\n"
      "add --name=street --type=short_text\nadd --name=city --type=short_text\nEOF",
      roles);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Two add lines plus the property made for the checkbox.
  ASSERT_EQ(got->size(), 3u);
  // The comparisons below are between pointers, so they prove that the properties point at one
  // record and not at equal copies.
  const auto& group = (*got)[0].Group;
  ASSERT_NE(group, nullptr);
  EXPECT_EQ((*got)[1].Group, group);
  EXPECT_EQ((*got)[2].Group, group);
  EXPECT_EQ(group->Label, "Where");
  EXPECT_EQ(group->Checkbox, "Other");
  EXPECT_TRUE(group->Optional);
}

// The caller's context reaches the bodies: cancelled while a group body runs, it stops that
// body before its next line, where a fresh context lets the same text finish.
TEST(PropertyList, ACancelledContextStopsANestedBody) {
  const auto roles = TestRoles();
  const std::string text =
      "add --name=outer --type=bool\n"
      "group --name=g --body=<<B\n"
      "add --name=first --type=bool\n"
      "add --name=second --type=bool\n"
      "B\n";
  const auto [ctx, cancel] = Context::Background().WithCancel();
  // The uncancelled run uses a context of its own, so `ctx` is still live when the second run
  // starts with it. That run cancels during the look-up for `first`; the line in progress finishes
  // and `second` is not reached.
  for (const bool cancelling : {false, true}) {
    SCOPED_TRACE(cancelling ? "cancelled in the body" : "never cancelled");
    std::vector<std::string> looked_up;
    const TypeResolver resolver = [&](std::string_view name) {
      looked_up.emplace_back(name);
      // The second look-up is the body's first line.
      if (cancelling && looked_up.size() == 2) cancel.Cancel();
      return LookupType(name);
    };
    const auto got =
        ParsePropertiesLocal(cancelling ? ctx : Context::Background(), text, roles, resolver);
    if (!cancelling) {
      EXPECT_THAT(got, IsOk());
      // One look-up per add line, `outer`, `first` and `second`; the group line makes none.
      EXPECT_EQ(looked_up.size(), 3u);
      continue;
    }
    EXPECT_THAT(got, HasError(ErrorCode::kCancelled));
    EXPECT_EQ(looked_up.size(), 2u);  // the body's second line never ran
  }
}

// `levels` groups, each the only line of the body around it, around one add line.
std::string NestedGroups(int levels) {
  std::string text = "add --name=a --type=bool";
  // Built from the inside out, with a distinct end marker per level so that an inner end line
  // can't close an outer body. For two levels the add line is first wrapped between `<<E2` and
  // `E2`, and that text then between `<<E1` and `E1`.
  for (int i = levels; i >= 1; --i) {
    const std::string end = "E" + std::to_string(i);
    text = "group --name=g --body=<<" + end + "\n" + text + "\n" + end;
  }
  return text;
}

// Pins both sides of the limit: 40 levels parse and 41 are refused. The innermost add line is the
// one source of properties, hence a single result whose name carries the prefix of the groups
// around it.
TEST(PropertyList, GroupNestingIsBounded) {
  const auto roles = TestRoles();
  const auto deepest = ParsePropertiesLocal(Context::Background(), NestedGroups(40), roles);
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
  ASSERT_EQ(deepest->size(), 1u);
  EXPECT_TRUE((*deepest)[0].Name.SnakeCase.starts_with("g_g_g_"));
  EXPECT_THAT(ParsePropertiesLocal(Context::Background(), NestedGroups(41), roles),
              ::vorn::testing::ErrorContains("property groups nested too deep (over 40 levels)"));
}

TEST(PropertyList, CommandSyntaxErrors) {
  // The group rows with a blank name or body carry a second `add` line for a reason: its newline
  // makes the text command syntax, where a lone group line would be read as a compact spec. Errors
  // inside a body are prefixed by the enclosing groups, the outermost first.
  ExpectFails({
      // "add" and a blank before the colon: a line without options.
      {"add :short_text", "unknown property type \"\""},
      {"add --name=a --type=nope", "unknown property type \"nope\""},
      {"add --name=a --type=bool\nlabel --name=x", "Unknown command: label"},
      {"add --name=1st --type=bool",
       "command panic: name first char must be a letter for name '1st'"},
      {"add --type=bool", "command panic: name first char must be a letter for name ''"},
      {"group --name=\" \" --body=x\nadd --name=z --type=bool", "group name is required"},
      {"group --name=g --body=\" \"\nadd --name=z --type=bool", "group \"g\" body is required"},
      {"group --name=g\nadd --name=z --type=bool", "group \"g\" body is required"},
      {"group --name=g --body=<<EOF\nadd --name=a --type=nope\nEOF",
       "group \"g\": unknown property type \"nope\""},
      {"group --name=g --body=<<EOF\ngroup --name=h --body=<<END\nadd --name=a "
       "--type=nope\nEND\nEOF",
       "group \"g\": group \"h\": unknown property type \"nope\""},
      {"group --name=9g --body=<<EOF\nadd --name=a --type=bool\nEOF",
       "command panic: name first char must be a letter for name '9g'"},
  });
}

// The message has to name the rejected option and also list the statement's own options, which the
// help text of one of them stands for here.
TEST(PropertyList, UnknownOptionListsTheStatementsOptions) {
  const auto roles = TestRoles();
  const auto got =
      ParsePropertiesLocal(Context::Background(), "add --name=a --type=bool --color=red", roles);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), ::testing::HasSubstr("color"));
  EXPECT_THAT(
      got.error().message(),
      ::testing::HasSubstr("comma-separated roles allowed to read and write this property"));
}

// Look-up trims the name and ignores letter case, but doesn't turn an inner blank into an
// underscore, so `short text` finds nothing.
TEST(PropertyList, KeywordTable) {
  struct {
    const char* name;
    const char* want;  // the type's snake name; empty for none
  } cases[] = {
      {"id", "id"},
      {"ID", "id"},
      {"Id", "id"},
      {" Email ", "email"},
      {"stock_quantity", "stock_quantity"},
      {"PAYMENT_REFERENCE", "payment_reference"},
      {"short text", ""},
      {"created_at", "created_at"},
      {"", ""},
      {"uuid", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = LookupType(c.name);
    EXPECT_EQ(got ? got->Name.SnakeCase : "", c.want);
  }
}

// A newline anywhere in these samples is enough for command syntax, even with no `add` in the
// text, whereas `def` on a single line is not.
TEST(PropertyList, SyntaxTestAndSplit) {
  EXPECT_TRUE(UsesCommandSyntax("add --name=a"));
  EXPECT_TRUE(UsesCommandSyntax("add\t--name=a"));
  EXPECT_TRUE(UsesCommandSyntax("a:bool\nb:bool"));
  EXPECT_FALSE(UsesCommandSyntax("add:bool"));
  EXPECT_FALSE(UsesCommandSyntax("def --required"));
  // Empty pieces are kept: three separators give four pieces, the last two empty.
  EXPECT_THAT(SplitAndTrim(" a : b ::", ":"), ElementsAre("a", "b", "", ""));
}

}  // namespace
}  // namespace vorn::smodel
