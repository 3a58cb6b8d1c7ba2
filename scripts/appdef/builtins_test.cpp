/*
 * Checks the built-in structures and roles first as C++ values and then through rendered
 * templates. Expected properties are tables that extend one shared base list, and a single helper
 * compares a structure with such a table, also for the structure a relation points to. The
 * template tests read the same content structure that the value tests check, so their expected
 * texts follow from those tables.
 */
#include "scripts/appdef/builtins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gotemplate/template.h"
#include "platform/gotemplate/testing/render.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "testing/expected_matchers.h"

namespace vorn::appdef {
namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::Structure;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

struct WantProperty {
  std::string key;
  BuiltinType type;
  bool required = false, unique = false;
};

// The size is compared first, so an extra property in the structure fails as well as a missing
// one. A failed ASSERT leaves only this helper; the calling test carries on with its next check.
void ExpectProperties(const Structure& s, const std::vector<WantProperty>& want) {
  ASSERT_EQ(s.Properties.size(), want.size());
  for (const WantProperty& w : want) {
    SCOPED_TRACE(w.key);
    // Properties is keyed by InnerName, while Keys below is asked for Name.Key.
    const auto it = s.Properties.find(gencomm::NameFromUnderscore(w.key).InnerName);
    ASSERT_NE(it, s.Properties.end());
    const gentypes::Property& p = it->second;
    EXPECT_EQ(p.Name, gencomm::NameFromUnderscore(w.key));
    EXPECT_EQ(p.Type, Builtin(w.type));
    EXPECT_EQ(p.Flags.Required, w.required);
    EXPECT_EQ(p.Flags.Unique, w.unique);
    EXPECT_FALSE(p.Flags.System);
    EXPECT_FALSE(p.Flags.List);
    EXPECT_EQ(p.Group, nullptr);
    EXPECT_TRUE(s.Keys.Contains(p.Name.Key));
  }
}

const std::vector<WantProperty> kBase = {{"ID", BuiltinType::kID},
                                         {"created_at", BuiltinType::kCreatedAt},
                                         {"modified_at", BuiltinType::kModifiedAt}};

std::vector<WantProperty> Plus(std::vector<WantProperty> more) {
  std::vector<WantProperty> all = kBase;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// Must stay below kBase: Plus reads that vector, and dynamic initialisation within one file runs
// in order of definition. Three base entries and these four give the seven properties counted for
// the user entity; flags left out stay false.
const std::vector<WantProperty> kUser = Plus({{"password", BuiltinType::kPassword, true},
                                              {"email", BuiltinType::kEmail, true, true},
                                              {"name", BuiltinType::kUsername, true, true},
                                              {"role", BuiltinType::kRole, true}});

TEST(BuiltinStructures, HoldTheirPropertiesAndRelations) {
  const struct {
    const Structure* s;
    std::string name;
    std::vector<WantProperty> props;
  } cases[] = {{&UnnamedEntity(), "unnamedEntity", kBase},
               {&ExtendedUnnamedEntity(), "unnamedEntity", kUser},
               {&UserEntity(), "user", kUser},
               {&ContentEntity(), "content",
                Plus({{"title", BuiltinType::kNiceName, true, true},
                      {"name", BuiltinType::kNiceName, true, true}})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s->Name, gencomm::NameFromUnderscore(c.name));
    ExpectProperties(*c.s, c.props);
    EXPECT_EQ(c.s->Label, "");
    EXPECT_TRUE(c.s->UniqueConstraints.empty());
    EXPECT_TRUE(c.s->Modules.empty());
    // Compared by address, which relies on the accessor returning the same object at each call.
    if (c.s != &ContentEntity()) {
      EXPECT_TRUE(c.s->Relations.empty());
    }
  }
  EXPECT_EQ(UserEntity().Properties.size(), 7u);

  const Structure& content = ContentEntity();
  ASSERT_EQ(content.Relations.size(), 1u);
  const gentypes::Relation& owner = content.Relations.at("owner");
  EXPECT_TRUE(owner.Flags.OnRemove);
  EXPECT_FALSE(owner.Flags.System);
  EXPECT_FALSE(owner.Flags.Required);
  EXPECT_EQ(owner.Doc, "");
  EXPECT_TRUE(owner.Perms.R.empty());
  EXPECT_TRUE(owner.Perms.RW.empty());
  ASSERT_NE(owner.To, nullptr);
  EXPECT_EQ(owner.To->Name.InnerName, "user");
  ExpectProperties(*owner.To, kUser);
  EXPECT_TRUE(content.Keys.Contains("owner"));
}

TEST(BuiltinStructures, NamesAreHeldOnce) {
  // Four accessors are tested above but only three names exist, because the plain and the extended
  // unnamed entity share one.
  const std::vector<gencomm::Symbol> want = {"content", "unnamedEntity", "user"};
  EXPECT_EQ(BuiltinStructureNames().Values(), want);
  // A name given a second time is refused, so the set is the guard against
  // repeats.
  gencomm::SymbolSet copy = BuiltinStructureNames().Copy();
  EXPECT_THROW(copy.New("user"), Panic);
}

TEST(BuiltinRoles, SuperAdminThenUser) {
  const auto& roles = BuiltinRoles();
  EXPECT_EQ(roles[0].Name, gencomm::NameFromUnderscore("super_admin"));
  EXPECT_TRUE(roles[0].Flags.Super);
  EXPECT_EQ(roles[1].Name, gencomm::NameFromUnderscore("user"));
  EXPECT_FALSE(roles[1].Flags.Super);
}

using ::vorn::gotemplate::testing::Render;

TEST(BuiltinStructuresTemplate, ReadContent) {
  // Ranging over a map goes in key order, not in order of declaration: name comes before title.
  // Property types are listed once each, so five properties give four types, title and name both
  // being nice_name.
  const struct {
    std::string text, want;
  } cases[] = {
      {"{{range .Properties}}{{.Name.SnakeCase}} {{end}}", "created_at id modified_at name title "},
      {R"({{(index .Relations "owner").To.Name.PascalCase}})", "User"},
      {R"({{.HasType "title"}})", "true"},
      {"{{range .UniquePropertyTypes}}{{.Name.SnakeCase}} {{end}}",
       "created_at id modified_at nice_name "},
      {R"({{printf "%T" .}})", "gentypes.Structure"},
      {R"({{(index .Properties "title").Group}})", "<nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = Render(c.text, gotemplate::Value::Borrow(ContentEntity()));
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  // The content structure has an empty Label, and asking for the label property is then an error,
  // not an empty text.
  EXPECT_THAT(Render("{{.LabelProperty}}", gotemplate::Value::Borrow(ContentEntity())),
              ErrorContains("Label is not defined for entity content"));
}

}  // namespace
}  // namespace vorn::appdef
