// The settings form language over an in-memory model: fields, links, the role lists carried
// from one text into the other, and every refusal in its order.

#include "scripts/sservices/smodel/smodelcommands/appmodulec/settings_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripts/sservices/smodel/smodelcommands/appmodulec/test_model.h"
#include "testing/expected_matchers.h"

namespace vorn::appmodulec {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Keeps order and repeats, so the expectations below can check the role lists exactly.
std::vector<std::string> Names(const std::vector<gentypes::Role>& roles) {
  std::vector<std::string> out;
  for (const gentypes::Role& role : roles) out.push_back(role.Name.SnakeCase);
  return out;
}

// One form that covers both texts: a "def" in the middle of each shows which fields and links get
// the old lists and which the new ones.
TEST(SettingsFormTest, FieldsLinksAndRoleLists) {
  testing::FakeSink sink;
  Expected<gentypes::Structure> form = ParseSettingsForm(sink.model, R"(
# the site
def --read=admin,editor,,admin --write=admin
add --name=site_title --type=web_title --required --doc="Site title"
def --read=editor
add --name=Tags --type=short_text --list
)",
                                                         R"(
add --name=home --to=Product --onremove
def --write=editor
add --name=buyer --to=customer --required
)");
  ASSERT_THAT(form, IsOk());
  EXPECT_EQ(form->Name.SnakeCase, "settings_form");
  EXPECT_TRUE(form->Label.empty());
  // Properties are looked up by inner name, where site_title has lost its underscore.
  const gentypes::Property& title = form->Properties.at("sitetitle");
  EXPECT_EQ(title.Type.Name.SnakeCase, "web_title");
  // The quoted text was "Site title", but an option value ends at the first blank.
  EXPECT_EQ(title.Doc, "Site");
  EXPECT_TRUE(title.Flags.Required);
  EXPECT_FALSE(title.Flags.List);
  // The empty item between the commas is gone, while the repeated admin stays.
  EXPECT_THAT(Names(title.Perms.R), ElementsAre("admin", "editor", "admin"));
  EXPECT_THAT(Names(title.Perms.RW), ElementsAre("admin"));
  const gentypes::Property& tags = form->Properties.at("tags");
  EXPECT_TRUE(tags.Flags.List);
  EXPECT_THAT(Names(tags.Perms.R), ElementsAre("editor"));
  // The second "def" gives only --read, which empties the write list set by the first.
  EXPECT_THAT(Names(tags.Perms.RW), ElementsAre());
  // The lists of the last "def" of the properties text carry on into the relations text.
  const gentypes::Relation& home = form->Relations.at("home");
  // The link was written with --to=Product, so the target is found despite the capital letter.
  EXPECT_EQ(home.To->Name.SnakeCase, "product");
  EXPECT_TRUE(home.Flags.OnRemove);
  EXPECT_THAT(Names(home.Perms.R), ElementsAre("editor"));
  const gentypes::Relation& buyer = form->Relations.at("buyer");
  EXPECT_TRUE(buyer.Flags.Required);
  // The "def" between the two links gives only --write, so the read list carried over from the
  // properties text is gone.
  EXPECT_THAT(Names(buyer.Perms.R), ElementsAre());
  EXPECT_THAT(Names(buyer.Perms.RW), ElementsAre("editor"));
}

// Each row pairs a properties text and a relations text with the first error they must give. Rows
// with an empty properties text show that the relations text is read even when no field was added.
TEST(SettingsFormTest, Refusals) {
  const struct {
    std::string properties;
    std::string relations;
    std::string want;
  } cases[] = {
      {"", "", "settings form requires at least one property or relation"},
      {"# only\ndef --read=admin", "def --write=admin",
       "settings form requires at least one property or relation"},
      {"def --read=Admin", "", "unknown role \"Admin\""},
      {"def --read=admin --write=admin,owner", "", "unknown role \"owner\""},
      {"add --name=a --to=product", "", "add requires --name and --type"},
      {"add --type=money", "", "add requires --name and --type"},
      {"add --name=a --type=nosuch", "", "unknown property type \"nosuch\""},
      {"add --name=site_title --type=money\nadd --name=SiteTitle --type=money", "",
       "field \"SiteTitle\" is duplicated"},
      {"ADD --name=a --type=money", "", "expected def or add, got \"ADD\""},
      {"set --name=a", "", "expected def or add, got \"set\""},
      {"", "add --name=a", "relation add requires --name and --to"},
      {"", "add --name=a --to=nosuch", "relation \"a\" references unknown entity \"nosuch\""},
      {"", "add --name=a --to=order", "relation \"a\" target \"order\" needs a label property"},
      {"", "add --name=a --to=product\nadd --name=A --to=product", "relation \"A\" is duplicated"},
      {"add --name=home --type=money", "add --name=home --to=product",
       "relation \"home\" conflicts with a property"},
      {"", "def --read=admin\nlink --name=a", "expected def or add, got \"link\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties + " | " + c.relations);
    // A new model for each row keeps the cases independent of one another.
    testing::FakeSink sink;
    EXPECT_THAT(ParseSettingsForm(sink.model, c.properties, c.relations), ErrorIs(c.want));
  }
}

TEST(SettingsFormTest, LabelMustNameAProperty) {
  testing::FakeSink sink;
  // The order's label names its relation: no property to show.
  gentypes::Structure& order = sink.model.Entities[2];
  // Setting a relation as label succeeds, which is why the form parser has to check the label
  // against the properties itself.
  ASSERT_THAT(order.SetLabel("customer"), IsOk());
  EXPECT_THAT(ParseSettingsForm(sink.model, "", "add --name=a --to=order"),
              ErrorIs("relation \"a\" target \"order\" has an unknown label property"));
}

TEST(SettingsFormTest, NamesMustBeginWithALetter) {
  testing::FakeSink sink;
  // Such a name raises Panic instead of coming back as an error status. IgnoreError takes the
  // result, which must not be discarded silently.
  EXPECT_THROW(IgnoreError(ParseSettingsForm(sink.model, "add --name=1a --type=money", ""),
                           "raises"),
               Panic);
}

}  // namespace
}  // namespace vorn::appmodulec
