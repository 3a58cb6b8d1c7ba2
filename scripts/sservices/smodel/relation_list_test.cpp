/*
 * Runs the readers of relation lists and unique constraints over tables of texts and compares the
 * parsed result or the error message. Describe first flattens parsed relations into Got rows, so
 * that a case can be written as plain strings and a mismatch prints readably. The two relation
 * tables share TestRoles and TestEntities. The tests on check order, copying and lookup use
 * smaller inputs of their own, chosen so that a single result shows which rule was applied.
 */
#include "scripts/sservices/smodel/relation_list.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripts/gencommon/gencode/gencomm/name.h"
#include "testing/expected_matchers.h"

namespace vorn::smodel {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;

// The two-word role tells spellings apart: the tables below resolve contenteditor to it but expect
// content_editor to be an unknown role.
std::vector<gentypes::Role> TestRoles() {
  return {gentypes::Role{.Name = gencomm::NameFromUnderscore("Admin")},
          gentypes::Role{.Name = gencomm::NameFromUnderscore("content_editor")}};
}

std::vector<gentypes::Structure> TestEntities() {
  return {gentypes::NewStructure("customer"), gentypes::NewStructure("order_item"),
          gentypes::NewStructure("Blog Post")};
}

// One expected relation. A row may leave off trailing fields, which then stay empty and are still
// compared, so {"buyer", "customer", ""} also asserts that there are no roles and no doc.
struct Got {
  std::string name;
  std::string to;
  std::string flags;  // o(nremove) s(ystem) r(equired)
  std::vector<std::string> read;
  std::vector<std::string> write;
  std::string doc;

  friend bool operator==(const Got&, const Got&) = default;
  // GoogleTest prints a value through this operator when a comparison fails; without it the report
  // would show raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Got& g) {
    os << g.name << "->" << g.to << ":" << g.flags << " R[";
    for (const auto& r : g.read) os << r << " ";
    os << "] RW[";
    for (const auto& r : g.write) os << r << " ";
    return os << "] doc=" << g.doc;
  }
};

// Keeps order and duplicates, which the admin,,admin case depends on: it expects the role twice.
std::vector<std::string> RoleNames(const std::vector<gentypes::Role>& roles) {
  std::vector<std::string> names;
  for (const auto& role : roles) names.push_back(role.Name.SnakeCase);
  return names;
}

std::vector<Got> Describe(const std::vector<gentypes::Relation>& relations) {
  std::vector<Got> got;
  for (const auto& r : relations) {
    // Letters are appended in a fixed order, so the order in which a text writes its flags does
    // not affect the comparison.
    std::string flags;
    if (r.Flags.OnRemove) flags += "o";
    if (r.Flags.System) flags += "s";
    if (r.Flags.Required) flags += "r";
    // To is a pointer and may be null; the placeholder turns that into an ordinary mismatch
    // instead of a crash.
    got.push_back(Got{r.Name.SnakeCase, r.To ? r.To->Name.SnakeCase : "<none>", flags,
                      RoleNames(r.Perms.R), RoleNames(r.Perms.RW), r.Doc});
  }
  return got;
}

TEST(RelationList, ReadsBothSyntaxes) {
  const auto roles = TestRoles();
  const auto entities = TestEntities();
  // In post:blog_post::onremove: the split gives post, blog_post, an empty part, onremove and
  // another empty part, and the empty ones are skipped. In the last case an empty --read-for=
  // overrides the default admin with no role at all, while admin,,admin loses only its empty
  // entry.
  struct {
    const char* text;
    std::vector<Got> want;
  } cases[] = {
      {"", {}},
      {" \n ", {}},
      {"buyer:customer, items : Order Item : OnRemove : SYSTEM",
       {{"buyer", "customer", ""}, {"items", "order_item", "os"}}},
      {"post:blog_post::onremove:", {{"post", "blog_post", "o"}}},
      {"post:BLOGPOST", {{"post", "blog_post", ""}}},
      {"add --name=buyer --to=customer --doc=Who", {{"buyer", "customer", "", {}, {}, "Who"}}},
      {"add --name=buyer --to=\" Customer \" --onremove --system", {{"buyer", "customer", "os"}}},
      // A def line replaces the defaults whole; written flags beat them, with one dash too.
      {"def --onremove\nadd --name=a --to=customer\nadd --name=b --to=customer --onremove=false\n"
       "add --name=c --to=customer -onremove=false",
       {{"a", "customer", "o"}, {"b", "customer", ""}, {"c", "customer", ""}}},
      {"def --onremove --system\ndef --read=admin\nadd --name=a --to=customer",
       {{"a", "customer", "", {"admin"}}}},
      {"def --system\nadd --name=a --to=customer --system=false", {{"a", "customer", ""}}},
      {"def --read=admin --write=contenteditor\nadd --name=a --to=customer\n"
       "add --name=b --to=customer --read-for= --write-for=admin,,admin",
       {{"a", "customer", "", {"admin"}, {"content_editor"}},
        {"b", "customer", "", {}, {"admin", "admin"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseRelations(Context::Background(), c.text, entities, roles);
    // Stops the whole test at the first text that fails to parse, since *got below needs a value.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(Describe(*got), c.want);
  }
}

TEST(RelationList, Errors) {
  const auto roles = TestRoles();
  const auto entities = TestEntities();
  // A trailing comma makes a second, empty spec, which fails the list although the first spec is
  // good. The compact syntax quotes the trimmed entity name, the add line quotes it with its
  // blanks, hence the two Supplier messages.
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"buyer:customer,", "invalid relation spec \"\", expected name:entity[:onremove][:system]"},
      {"buyer", "invalid relation spec \"buyer\", expected name:entity[:onremove][:system]"},
      {"buyer:supplier", "unknown relation entity \"supplier\""},
      {"buyer: Supplier ", "unknown relation entity \"Supplier\""},
      {"buyer:customer:required", "unknown relation flag \"required\""},
      {"buyer:customer: Later ", "unknown relation flag \"Later\""},
      {"add --name=buyer --to=\" Supplier \"", "unknown relation entity \" Supplier \""},
      {"add --name=buyer --to=customer --read-for=content_editor",
       "unknown role \"content_editor\""},
      {"def --write=ghost\nadd --name=a --to=customer", "unknown role \"ghost\""},
      {"add --name=1st --to=customer",
       "command panic: name first char must be a letter for name '1st'"},
      {"add --name=a --to=customer\nunique:add --fields=a,b", "Unknown command: unique:add"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseRelations(Context::Background(), c.text, entities, roles),
                ErrorIs(std::string(c.want)));
  }
}

// Both lines break several rules at once, so the message shows which is checked first: roles, then
// the target, and the name 1a last.
TEST(RelationList, PermissionsAreResolvedBeforeTheTarget) {
  const auto roles = TestRoles();
  EXPECT_THAT(ParseRelations(Context::Background(), "add --name=1a --to=nowhere --read-for=ghost",
                             {}, roles),
              ErrorIs(std::string("unknown role \"ghost\"")));
  EXPECT_THAT(ParseRelations(Context::Background(), "add --name=1a --to=nowhere", {}, roles),
              ErrorIs(std::string("unknown relation entity \"nowhere\"")));
}

TEST(RelationList, TargetIsACopyOfTheEntityAsItStood) {
  std::vector<gentypes::Structure> entities = {gentypes::NewStructure("customer")};
  entities[0].Doc = "before";
  const auto got = ParseRelations(Context::Background(), "buyer:customer", entities, {});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Overwrites the element in place, so a To that still pointed into entities would now read
  // "after".
  entities[0] = gentypes::NewStructure("customer");
  entities[0].Doc = "after";
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].To->Doc, "before");
}

TEST(RelationList, FindEntity) {
  // The first two entities share the lookup form orderitem, so index 0 in the cases proves that
  // the earlier one wins.
  const std::vector<gentypes::Structure> entities = {gentypes::NewStructure("order_item"),
                                                     gentypes::NewStructure("OrderItem"),
                                                     gentypes::NewStructure("customer")};
  struct {
    const char* name;
    int want;  // index into entities; -1 for none
  } cases[] = {
      {"order_item", 0}, {"Order Item", 0}, {" ORDER-ITEM ", 0}, {"orderitem", 0},
      {"customer", 2},   {"Customer!", 2},  {"customers", -1},   {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const gentypes::Structure* got = FindEntity(entities, c.name);
    // Subtracting data() yields an index only because the result points into entities; a pointer
    // to a copy would make this meaningless.
    EXPECT_EQ(got == nullptr ? -1 : static_cast<int>(got - entities.data()), c.want);
  }
  // Trimming leaves Blog_Post 2, dropping the underscore and the inner blank leaves BlogPost2, and
  // lower-casing comes last.
  EXPECT_EQ(NormalizeEntityLookupName("  Blog_Post 2 "), "blogpost2");
}

TEST(UniqueConstraints, ReadsUniqueAddLines) {
  // When --fields is written twice on a line the later value replaces the earlier, so a followed
  // by b,c gives only b and c and still meets the minimum of two.
  struct {
    const char* text;
    std::vector<std::vector<std::string>> want;
  } cases[] = {
      {"", {}},
      {"  \n", {}},
      {"unique:add --fields=sku,shop\nunique:add --fields=a,b,c",
       {{"sku", "shop"}, {"a", "b", "c"}}},
      // Entries are kept as written, empty ones and blanks included.
      {"unique:add --fields=\"sku, shop,\"", {{"sku", " shop", ""}}},
      {"unique:add --fields=a --fields=b,c", {{"b", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseUniqueConstraintsCommands(Context::Background(), c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(UniqueConstraints, Errors) {
  // A missing --fields and a single name give the same message. The last two texts are forms that
  // a relation list or another body may use, but here unique:add is the only known word.
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"unique:add --fields=sku", "unique:add requires at least two --fields"},
      {"unique:add", "unique:add requires at least two --fields"},
      {"sku:short_text", "Unknown command: sku:short_text"},
      {"add --name=a", "Unknown command: add"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseUniqueConstraintsCommands(Context::Background(), c.text),
                ErrorIs(std::string(c.want)));
  }
}

// The misspelt --field must produce an error that carries the option's help text; only that part
// is matched, as the rest of the wording belongs to the decoder.
TEST(UniqueConstraints, DecoderNamesPropertyNames) {
  const auto got = ParseUniqueConstraintsCommands(Context::Background(), "unique:add --field=a,b");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(),
              ::testing::HasSubstr("comma-separated property names forming the unique constraint"));
}

}  // namespace
}  // namespace vorn::smodel
