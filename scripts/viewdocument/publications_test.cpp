/*
 * Exercises the release of a project, the joint check of published views and the copying of
 * portable node trees. Small builders make views and tree documents in memory, and the cases put
 * them in a map under file paths, because the paths settle the order and appear in the errors.
 * Only the portable view is compiled from commands, as its case needs portable screens to change.
 */
#include "scripts/viewdocument/publications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripts/viewdocument/shop_view_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vorn::testing::IsOk;

// Access is given because the registry fills it in only for unnamed built-in paths; a named route
// such as "a" at /a would be refused without it.
PublishedRoute Route(std::string name, std::string path) {
  return PublishedRoute{.Name = std::move(name), .Path = std::move(path), .Access = "public"};
}

// A one-screen tree document whose root holds `children`.
Document TreeDocument(std::vector<Node> children, std::string root_type = "page") {
  // Published views keep the root type "page", while the component documents below pass "section".
  Node root{.ID = "r", .Type = std::move(root_type)};
  root.Slots["children"] = std::move(children);
  return Document{.Version = 1, .Screens = {{.ID = "s", .Title = "S", .Root = std::move(root)}}};
}

Node Instance(const std::string& component) {
  // The id is built from the component's name, so two instances in one document get distinct ids,
  // such as "iz-holder" and "ia-holder".
  return Node{.ID = "i" + component,
              .Type = "instance",
              .Props = {{"component_id", json::Value(component)}}};
}

Node Outlet() {
  return Node{.ID = "o", .Type = "outlet", .Props = {{"name", json::Value("orders")}}};
}

// Having a Publication is what makes a view published for ValidatePublications; the kind "mockup"
// plays no part in that.
View Published(std::string id, Document document, std::vector<PublishedRoute> routes) {
  return View{.ID = std::move(id),
              .Kind = "mockup",
              .Title = "T",
              .Document = std::move(document),
              .Publication = Publication{.Routes = std::move(routes)}};
}

// The kind is what ComponentsOf selects by. Without a Publication the view is passed over by
// ValidatePublications.
View Component(std::string id, Document document) {
  return View{
      .ID = std::move(id), .Kind = "component", .Title = "C", .Document = std::move(document)};
}

// A text node below a stack.
PortableNodes StackWithText() {
  auto text = std::make_shared<PortableNode>(PortableNode{.ID = "t", .Type = "core.text"});
  auto stack = std::make_shared<PortableNode>(PortableNode{.ID = "k", .Type = "core.stack"});
  stack->Slots["children"] = {text};
  // Only the stack is in the returned list; the text is reached through its slot, so a copy that
  // stopped at the first level would still share it.
  return {stack};
}

// The portable view "home" compiled against the shop catalogue of the compiler's cases, its
// one screen holding the text node "greeting", published at /home.
View CompiledPortableView() {
  // The marks S, C and T nest: the screen's body holds the content's, which holds the component's,
  // so the inner marks must be closed first.
  View view = testing::CompileShopView("shop.home",
                                       "screen:add --id=main --body=<<S\n"
                                       "text:set --role=title --key=core.action.save\n"
                                       "content:set --body=<<C\n"
                                       "component:add --id=greeting --type=core.text --body=<<T\n"
                                       "text:set --role=content --key=core.action.save\n"
                                       "T\n"
                                       "C\n"
                                       "S\n");
  view.Publication = Publication{.Routes = {Route("home", "/home")}};
  return view;
}

// Order and duplicates are kept, so ElementsAre on the result checks both.
std::vector<std::string> IDs(const std::vector<View>& views) {
  std::vector<std::string> ids;
  for (const View& view : views) ids.push_back(view.ID);
  return ids;
}

// Takes a node tree apart without recursion, so that a deep one is destroyed safely.
void Dismantle(PortableNodes nodes) {
  while (!nodes.empty()) {
    std::shared_ptr<PortableNode> node = std::move(nodes.back());
    nodes.pop_back();
    if (node == nullptr) continue;
    for (auto& [name, children] : node->Slots) {
      for (auto& child : children) nodes.push_back(std::move(child));
    }
    node->Slots.clear();
  }
}

TEST(Publications, ListsPublishedViewsByPathAndEveryComponent) {
  Project project;
  // An empty catalogue is enough to get past the first check of Publications.
  project.Runtime.emplace();
  // The ids run against the path order: sorting by id would give "alpha" before "zeta", so the
  // expected order can only come from the paths. The draft has no publication and must be missing
  // from both results.
  project.Files = {
      {"herd/views/a.view.vorn", Published("zeta", TreeDocument({}), {Route("a", "/a")})},
      {"herd/views/b.view.vorn", Published("alpha", TreeDocument({}), {Route("b", "/b")})},
      {"herd/views/c.view.vorn",
       View{.ID = "draft", .Kind = "mockup", .Title = "D", .Document = TreeDocument({})}},
      {"herd/views/unused.view.vorn", Component("unused", TreeDocument({}, "section"))},
  };
  Expected<Release> release = Publications(project);
  ASSERT_THAT(release, IsOk());
  EXPECT_THAT(IDs(release->Views), ElementsAre("zeta", "alpha"));
  ASSERT_EQ(release->Components.size(), 1u);
  EXPECT_TRUE(release->Components.contains("unused"));
}

TEST(Publications, RequiresARuntimeCatalogue) {
  // The project has no views either, so the missing catalogue is all that can fail here.
  Expected<Release> release = Publications(Project{});
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message(), "publication requires a runtime catalogue");
}

TEST(Publications, ReleaseNodesAreCopies) {
  Project project;
  project.Runtime.emplace();
  project.Files = {{"herd/views/home.view.vorn", CompiledPortableView()}};
  Expected<Release> release = Publications(project);
  ASSERT_THAT(release, IsOk());
  ASSERT_EQ(release->Views.size(), 1u);
  PortableDocument& copy = *release->Views[0].Document.Portable;
  // Both levels of the copy are tried. The screen's id would survive a plain copy of the document,
  // but the node's type would not, because that copy still shares its nodes.
  copy.Screens[0].Content->at(0)->Type = "core.changed";
  copy.Screens[0].ID = "changed";

  const PortableDocument& original =
      *project.Files.at("herd/views/home.view.vorn").Document.Portable;
  EXPECT_EQ(original.Screens[0].ID, "main");
  EXPECT_EQ(original.Screens[0].Content->at(0)->Type, "core.text");
}

TEST(ValidatePublications, OutletsBelongInThePublishedView) {
  struct Case {
    const char* name;
    Document published;
    std::string error;  // empty: passes
  };
  // The wrapper holds no outlet itself and reaches one only through "z-holder", so its case shows
  // that components inside components are checked too.
  const NameMap<Document> components = {
      {"a-holder", TreeDocument({Outlet()}, "section")},
      {"plain", TreeDocument({}, "section")},
      {"z-holder", TreeDocument({Outlet()}, "section")},
      {"wrapper", TreeDocument({Instance("z-holder")}, "section")},
  };
  // The last case places "z-holder" before "a-holder" in the document, so naming "a-holder" shows
  // that byte order decides and not the order of use.
  const std::vector<Case> cases = {
      {"the outlet in the published view", TreeDocument({Outlet()}), ""},
      {"a component without outlets", TreeDocument({Instance("plain")}), ""},
      {"a component with an outlet", TreeDocument({Instance("z-holder")}),
       "herd/views/v.view.vorn: place registered outlets in the published view, not in component "
       "\"z-holder\""},
      {"an outlet two components down", TreeDocument({Instance("wrapper")}),
       "not in component \"z-holder\""},
      {"of two, the first id in byte order",
       TreeDocument({Instance("z-holder"), Instance("a-holder")}), "not in component \"a-holder\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, View, std::less<>> views = {
        {"herd/views/v.view.vorn", Published("v", c.published, {Route("v", "/v")})}};
    Expected<std::vector<View>> published = ValidatePublications(views, components, false);
    if (c.error.empty()) {
      EXPECT_THAT(published, IsOk());
    } else {
      ASSERT_FALSE(published);
      // A substring match lets the later cases give only the end of the message; the third case
      // pins the whole wording with the path.
      EXPECT_THAT(published.error().message(), HasSubstr(c.error));
    }
  }
}

TEST(ValidatePublications, OneRouteRegistryOverAllViews) {
  struct Case {
    const char* name;
    PublishedRoute second;
    std::string error;  // empty: passes
  };
  // Each failing case breaks one rule only: the same path comes with different names, and the same
  // name with different paths. Otherwise the name check, which runs before the path comparison,
  // would hide the other error.
  const std::vector<Case> cases = {
      {"distinct", Route("b", "/b"), ""},
      {"the same path", Route("b", "/a"),
       "overlapping publication paths \"/a\" (herd/views/a.view.vorn) and \"/a\" "
       "(herd/views/b.view.vorn)"},
      {"the same name", Route("a", "/b"), "duplicate route name a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, View, std::less<>> views = {
        {"herd/views/a.view.vorn", Published("a", TreeDocument({}), {Route("a", "/a")})},
        {"herd/views/b.view.vorn", Published("b", TreeDocument({}), {c.second})}};
    Expected<std::vector<View>> published = ValidatePublications(views, {}, false);
    if (c.error.empty()) {
      EXPECT_THAT(published, IsOk());
    } else {
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error().message(), c.error);
    }
  }
}

TEST(ValidatePublications, HierarchyFaultsNameTheView) {
  // The fault is a page nested in the root page.
  const std::map<std::string, View, std::less<>> views = {
      {"herd/views/v.view.vorn",
       Published("v", TreeDocument({Node{.ID = "x", .Type = "page"}}), {Route("v", "/v")})}};
  Expected<std::vector<View>> published = ValidatePublications(views, {}, false);
  ASSERT_FALSE(published);
  // Only the path prefix is matched, since the rest of the text belongs to ValidateHierarchy.
  EXPECT_THAT(published.error().message(), HasSubstr("herd/views/v.view.vorn: "));
}

TEST(MapPortableNodes, CopiesEveryNodeAndRunsTheHook) {
  const PortableNodes given = StackWithText();
  // Collecting the ids checks the hook's order as well as its reach: the stack "k" must come
  // before its child "t".
  std::vector<std::string> seen;
  const PortableNodes copy =
      MapPortableNodes(given, [&seen](PortableNode& node) { seen.push_back(node.ID); });
  ASSERT_EQ(copy.size(), 1u);
  // Comparing addresses at both levels shows that the nodes are new and not merely equal.
  EXPECT_NE(copy[0].get(), given[0].get());
  EXPECT_NE(copy[0]->Slots.at("children")[0].get(), given[0]->Slots.at("children")[0].get());
  EXPECT_EQ(copy[0]->Slots.at("children")[0]->ID, "t");
  EXPECT_THAT(seen, ElementsAre("k", "t"));
  EXPECT_TRUE(MapPortableNodes({}).empty());
}

TEST(MapPortableNodes, CopiesDeepTreesWithoutRecursion) {
  auto root = std::make_shared<PortableNode>(PortableNode{.ID = "n"});
  // A raw pointer is enough to track the end of the chain, since each new child is owned by its
  // parent's slot.
  PortableNode* last = root.get();
  for (int i = 0; i < 20000; ++i) {
    auto child = std::make_shared<PortableNode>(PortableNode{.ID = "n"});
    last->Slots["children"] = {child};
    last = child.get();
  }
  std::size_t count = 0;
  PortableNodes copy = MapPortableNodes({root}, [&count](PortableNode&) { ++count; });
  // The root and its 20000 descendants make 20001 calls of the hook.
  EXPECT_EQ(count, 20001u);
  // The copy and the given chain are separate trees of the same depth, so each has to be taken
  // apart before its last owner goes.
  Dismantle(std::move(copy));
  Dismantle({std::move(root)});
}

}  // namespace
}  // namespace vorn::viewdocument
