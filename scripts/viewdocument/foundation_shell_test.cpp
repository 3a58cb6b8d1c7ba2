/*
 * Exercises FoundationShellSources, which turns resolved surfaces, managed surfaces and a
 * navigation map into view sources, a catalogue text and a navigation list, and
 * AddFoundationShellViews, which merges such views into an existing map. Inputs are built in
 * memory by Surface and Shop, with no model read from disk. Long outputs are compared with golden
 * files under Testdata, shorter ones by substring or exact value. The error cases fix the message
 * and also which fault is reported when an input has several.
 */
#include "scripts/viewdocument/foundation_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The path is built on the first call and kept for the rest of the run, so the returned reference
// can be held by callers. VORN_SOURCE_DIR has to be supplied from outside this file.
const std::filesystem::path& Testdata() {
  static const std::filesystem::path dir =
      std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation" / "shell";
  return dir;
}

// A surface as the shell reads it: kind, entity and the contract name formed from them.
FoundationSurface Surface(std::string_view entity, std::string_view kind = "crud") {
  FoundationSurface surface;
  surface.Entity = std::string(entity);
  surface.Kind = std::string(kind);
  surface.Module = kind == "crud" ? "crud" : std::string(kind);
  // Surface("order_item") gets the ID foundation.order_item.crud and Surface("product", "my_crud")
  // gets foundation.product.my_crud, so two surfaces of one entity stay distinct.
  surface.ID = "foundation." + surface.Entity + "." + surface.Module;
  surface.Structure = gentypes::NewStructure(entity);
  return surface;
}

// Returns the keys in the map's iteration order, so an ElementsAre check on the result fixes the
// order of the views as well as their names.
std::vector<std::string> Names(const FoundationViewMap& views) {
  std::vector<std::string> names;
  for (const auto& [name, source] : views) names.push_back(name);
  return names;
}

// Three CRUD entities (two managed, one opened in a third catalogue) and a my_crud surface that
// never enters the directory.
struct Shop {
  std::vector<FoundationSurface> resolved = {Surface("product"), Surface("order_item"),
                                             Surface("product", "my_crud"), Surface("customer")};
  std::vector<FoundationSurface> managed = {Surface("product"), Surface("order_item"),
                                            Surface("product", "my_crud")};
  // customer is resolved but not managed, so it depends on this entry. Without it
  // FoundationShellSources would refuse the shop, as the first case of the Errors test shows for
  // order.
  FoundationNavigationMap navigation = {{"customer", "crm.customer-list"}};
};

// The last argument, true, asks for the home view. The next test passes false with the same shop
// and gets one view fewer.
TEST(FoundationShellSources, WritesTheShellOfAnApplicationWithoutDashboard) {
  const Shop shop;
  const Expected<FoundationShell> shell =
      FoundationShellSources(shop.resolved, shop.managed, shop.navigation, true);
  ASSERT_THAT(shell, IsOk());
  EXPECT_THAT(Names(shell->Views), ElementsAre("foundation-shell-components.view.vorn",
                                               "foundation-shell-directory.view.vorn",
                                               "foundation-shell-home.view.vorn"));
  // Names, order and spacing of the generated commands all matter here, because the text is
  // compared as a whole and not by parts.
  vorn::testing::ExpectGolden(Testdata(), "catalogue.vorn", shell->Catalogue);
  vorn::testing::ExpectGolden(Testdata(), "home.view.vorn",
                              shell->Views.at("foundation-shell-home.view.vorn"));
  vorn::testing::ExpectGolden(Testdata(), "directory.view.vorn",
                              shell->Views.at("foundation-shell-directory.view.vorn"));
  vorn::testing::ExpectGolden(Testdata(), "components.view.vorn",
                              shell->Views.at("foundation-shell-components.view.vorn"));
  // Four resolved surfaces give three entries, since the my_crud surface of product adds none. The
  // entries are ordered by entity name and not by input order, which was product, order_item,
  // customer.
  ASSERT_EQ(shell->Navigation.size(), 3u);
  EXPECT_EQ(shell->Navigation[0].Entity, "customer");
  EXPECT_EQ(shell->Navigation[0].Destination, "crm.customer-list");
  EXPECT_EQ(shell->Navigation[1].Entity, "order_item");
  // No navigation entry exists for order_item, so its destination is derived from the entity name:
  // underscores become hyphens and "-list" is appended, giving order-item-list in the foundation
  // catalogue.
  EXPECT_EQ(shell->Navigation[1].Destination, "foundation.order-item-list");
  EXPECT_EQ(shell->Navigation[2].Entity, "product");
  EXPECT_EQ(shell->Navigation[2].Destination, "foundation.product-list");
}

// Runs the same shop with and without home and compares the two. The home view and its destination
// disappear, while the two home messages stay in the catalogue.
TEST(FoundationShellSources, WithoutHomeKeepsTheHomeMessagesOnly) {
  const Shop shop;
  const Expected<FoundationShell> with_home =
      FoundationShellSources(shop.resolved, shop.managed, shop.navigation, true);
  const Expected<FoundationShell> shell =
      FoundationShellSources(shop.resolved, shop.managed, shop.navigation, false);
  ASSERT_THAT(with_home, IsOk());
  ASSERT_THAT(shell, IsOk());
  EXPECT_THAT(Names(shell->Views), ElementsAre("foundation-shell-components.view.vorn",
                                               "foundation-shell-directory.view.vorn"));
  EXPECT_THAT(shell->Catalogue, Not(HasSubstr("shell-home")));
  EXPECT_THAT(shell->Catalogue, HasSubstr(R"(message:add --key="foundation_shell.home" )"));
  EXPECT_THAT(shell->Catalogue,
              HasSubstr(R"(message:add --key="foundation_shell.home_description" )"));
  // The catalogue differs by the home destination alone; the pages that remain are the same.
  std::string without = with_home->Catalogue;
  // This has to match the generated command byte for byte, including the order of the options and
  // the final line break, because it is searched for and cut out as one piece.
  const std::string home_destination =
      R"(destination:define --name="shell-home" --view="foundation-shell-home" --path="/" )"
      R"(--access="authenticated")"
      "\n";
  const size_t at = without.find(home_destination);
  // An ASSERT is needed, because going on with npos would make the erase below throw
  // std::out_of_range.
  ASSERT_NE(at, std::string::npos);
  without.erase(at, home_destination.size());
  EXPECT_EQ(shell->Catalogue, without);
  // Walks the smaller result and looks each name up in the larger one, so the home view, present
  // only in with_home, is not asked for.
  for (const auto& [name, source] : shell->Views) {
    SCOPED_TRACE(name);
    EXPECT_EQ(source, with_home->Views.at(name));
  }
}

// The only surface is of kind personal_row_crud. Although it is both resolved and managed, it
// yields no navigation entry, no caption field and no directory permission.
TEST(FoundationShellSources, AModelWithoutCrudEntitiesHasAnEmptyDirectory) {
  const std::vector<FoundationSurface> resolved = {Surface("profile", "personal_row_crud")};
  const Expected<FoundationShell> shell = FoundationShellSources(resolved, resolved, {}, true);
  ASSERT_THAT(shell, IsOk());
  EXPECT_TRUE(shell->Navigation.empty());
  vorn::testing::ExpectGolden(Testdata(), "directory_empty.view.vorn",
                              shell->Views.at("foundation-shell-directory.view.vorn"));
  // The captions type is still defined when there is nothing to caption. Its field list is then
  // empty, and the line break in the expected text shows that the command ends right there.
  EXPECT_THAT(shell->Catalogue, HasSubstr("type:object:add --name=\"shell-captions\" --fields=\"\"\n"));
  // The trailing p is the first letter of profile: directory permissions end in the entity name,
  // as in shell-directory-ek in the next test, so one for profile would match this text.
  EXPECT_THAT(shell->Catalogue, Not(HasSubstr("permission:define --name=\"shell-directory-p")));
}

// The eleven entities ea to ek get the indexes 0 to 10, just enough to reach two digits. In byte
// order manager10Description precedes manager1Description, because the character 0 sorts before D,
// whereas numeric order would put it last.
TEST(FoundationShellSources, CaptionMembersFollowByteOrderOfTheirNames) {
  std::vector<FoundationSurface> resolved;
  for (char c = 'a'; c <= 'k'; ++c) resolved.push_back(Surface(std::string("e") + c));
  const Expected<FoundationShell> shell = FoundationShellSources(resolved, resolved, {}, true);
  ASSERT_THAT(shell, IsOk());
  const std::string& directory = shell->Views.at("foundation-shell-directory.view.vorn");
  // The state's initial value is written as one quoted option value.
  EXPECT_THAT(directory,
              HasSubstr(R"(--initial-value="{\"manager0Description\":\"entity.ea.manager.description\",)"
                        R"(\"manager0Name\":\"entity.ea.manager.title\",)"
                        R"(\"manager10Description\":\"entity.ek.manager.description\",)"
                        R"(\"manager10Name\":\"entity.ek.manager.title\",)"
                        R"(\"manager1Description\":\"entity.eb.manager.description\",)"));
  // Sorting the member names does not renumber the entities: index 10 still belongs to ek, the
  // eleventh one.
  EXPECT_THAT(directory, HasSubstr(R"(access:use --name="manager10" --permission="foundation.shell-directory-ek")"));
}

// product is managed and would lead to foundation.product-list by itself, so this shows that an
// explicit navigation entry wins over the derived destination.
TEST(FoundationShellSources, ANavigationDestinationReplacesTheGeneratedList) {
  const std::vector<FoundationSurface> resolved = {Surface("product")};
  const Expected<FoundationShell> shell =
      FoundationShellSources(resolved, resolved, {{"product", "foundation.shell-components"}}, true);
  ASSERT_THAT(shell, IsOk());
  ASSERT_EQ(shell->Navigation.size(), 1u);
  EXPECT_EQ(shell->Navigation[0].Destination, "foundation.shell-components");
  // Neither core nor foundation is used a second time.
  const std::string& directory = shell->Views.at("foundation-shell-directory.view.vorn");
  // The first and the last occurrence share a position exactly when the text does not occur twice.
  // The case matters because the destination chosen above lies in the foundation catalogue itself.
  EXPECT_EQ(directory.find(R"(catalog:use --id="foundation")"),
            directory.rfind(R"(catalog:use --id="foundation")"));
}

TEST(FoundationShellSources, Errors) {
  struct Case {
    std::string name;
    std::vector<FoundationSurface> resolved;
    std::vector<FoundationSurface> managed;
    FoundationNavigationMap navigation;
    std::string want;
  };
  // Several inputs hold two faults to fix which one is named. In the first case order and invoice
  // both lack a destination, and order is reported because it is resolved first, although invoice
  // sorts first. In the last case alpha-list is reported although zeta is resolved first, so there
  // the order of the navigation entries decides.
  const std::vector<Case> cases = {
      {"an unmanaged entity without destination",
       {Surface("product"), Surface("order"), Surface("invoice")},
       {Surface("product")},
       {},
       "foundation directory order requires its generated manager or an explicit navigation:use "
       "destination"},
      {"a managed my_crud surface does not open a directory entry",
       {Surface("product"), Surface("product", "my_crud")},
       {Surface("product", "my_crud")},
       {},
       "foundation directory product requires its generated manager or an explicit "
       "navigation:use destination"},
      {"the directory check comes first",
       {Surface("order")},
       {},
       {{"zebra", "foundation.x"}},
       "foundation directory order requires its generated manager or an explicit navigation:use "
       "destination"},
      {"unknown entities are reported in byte order",
       {Surface("product")},
       {Surface("product")},
       {{"zebra", "foundation.x"}, {"apple", "foundation.y"}},
       "foundation navigation references unknown CRUD entity apple"},
      {"an entity of a my_crud surface only is no CRUD entity",
       {Surface("product"), Surface("note", "my_crud")},
       {Surface("product")},
       {{"note", "foundation.note-my-list"}},
       "foundation navigation references unknown CRUD entity note"},
      {"an unqualified destination, first in entry order",
       {Surface("zeta"), Surface("alpha")},
       {},
       {{"zeta", "zeta-list"}, {"alpha", "alpha-list"}},
       "foundation navigation requires a qualified destination: alpha-list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(FoundationShellSources(c.resolved, c.managed, c.navigation, true),
                ErrorIs(c.want));
  }
}

// Merging keeps the views of both maps, and a name present in both is an error, not an overwrite.
TEST(AddFoundationShellViews, AddsTheViewsAndRefusesANameTaken) {
  const FoundationViewMap shell = {{"foundation-shell-directory.view.vorn", "d"},
                                   {"foundation-shell-home.view.vorn", "h"}};
  const Expected<FoundationViewMap> added =
      AddFoundationShellViews({{"foundation-product-list.view.vorn", "l"}}, shell);
  ASSERT_THAT(added, IsOk());
  EXPECT_THAT(Names(*added), ElementsAre("foundation-product-list.view.vorn",
                                         "foundation-shell-directory.view.vorn",
                                         "foundation-shell-home.view.vorn"));
  // One clash is enough to fail the whole call, even though the directory view in the same shell
  // map has a free name.
  EXPECT_THAT(AddFoundationShellViews({{"foundation-shell-home.view.vorn", "x"}}, shell),
              ErrorIs("duplicate foundation shell view foundation-shell-home.view.vorn"));
}

}  // namespace
}  // namespace vorn::viewdocument
