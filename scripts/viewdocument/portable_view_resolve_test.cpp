/*
 * Drives ResolvePortable through tables of small edits to one valid document and compares the
 * error text of each. Minimal builds a fresh document for every row, the row's function changes
 * it, and ExpectRows resolves it and checks the outcome. Since the starting document resolves
 * without error, a failure can be put down to the row's own change. The last test works on
 * documents directly, because it also looks at the catalogue after resolution.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_node_test.h"
#include "scripts/viewdocument/portable_view.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// The core catalogue with a destination, a secret type, an integer state type, a read and a
// write operation, a catalog and a permission.
PortableCatalogue ResolveCatalogue() {
  PortableCatalogue catalogue = NewPortableCatalogue();
  // The password type is the one that the persisted secret row relies on: a state of it may exist,
  // but not with Persist set.
  catalogue.Types.Put(
      {.ID = "password", .Kind = "simple", .Base = "short_text", .NativeValidation = "password"});
  catalogue.Types.Put({.ID = "people", .Kind = "list", .ElementType = "short_text"});
  // The two operations differ in Kind, which decides the resource rows: shop.list may back a
  // resource, shop.save may not.
  catalogue.Operations["shop.list"] = {.Access = "public", .Kind = "read", .Result = "people"};
  catalogue.Operations["shop.save"] = {
      .Access = "public", .Kind = "write", .Result = "short_text", .Idempotency = true};
  // The destination has no parameters, so it satisfies the context lookup and nothing more.
  catalogue.Destinations["home"] = {};
  catalogue.Catalogs = std::vector<std::string>{"shop"};
  catalogue.Permissions["shop.edit"] = std::vector<Field>{};
  return catalogue;
}

// A document of one empty screen against ResolveCatalogue, in context "home".
PortableDocument Minimal() {
  // Context and Catalogue must both be set: without the "home" destination the context lookup
  // would fail before any row's change is reached.
  PortableDocument document = testing::Document({testing::Screen("main", {})});
  document.Context = "home";
  document.Catalogue = ResolveCatalogue();
  return document;
}

// Without an initial binding the state starts from a literal null.
PortableState State(std::string name, std::string type, PortableBinding initial = {}) {
  return PortableState{.Name = std::move(name), .Type = std::move(type),
                       .Initial = std::move(initial)};
}

PortableBinding Text(std::string_view text) { return PortableBinding{.Value = json::Value(text)}; }

// An empty `error` means that the document must resolve; otherwise it is the full message
// expected.
struct Row {
  std::string_view name;
  std::function<void(PortableDocument&)> change;
  std::string_view error;
};

void ExpectRows(std::span<const Row> rows, PortableCatalogueCheck check) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built inside the loop so that one row's change cannot reach the next.
    PortableDocument document = Minimal();
    row.change(document);
    const Status status = ResolvePortable(document, check);
    if (row.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(std::string(row.error)));
      // Checked beside the text because each refusal in these tables must also carry the
      // invalid-argument code.
      EXPECT_THAT(status, HasError(ErrorCode::kInvalidArgument));
    }
  }
}

TEST(ResolvePortable, DocumentCatalogsAndContext) {
  // Returns a change that replaces the screens with `count` empty ones. Their ids run from s0
  // upwards, so the 101-screen row fails for its number and not for a repeated id.
  const auto screens = [](int count) {
    return [count](PortableDocument& document) {
      document.Screens.clear();
      for (int i = 0; i < count; ++i) {
        document.Screens.push_back(testing::Screen("s" + std::to_string(i), {}));
      }
    };
  };
  // The rows at 100 and 101 screens pin both sides of the limit. The catalog row lists the known
  // "shop" before "blog", so the error must name the entry that failed, not the first one. With
  // the context cleared, the message ends in the blank after "destination".
  const Row kRows[] = {
      {"one screen", [](PortableDocument&) {}, ""},
      {"another format", [](PortableDocument& d) { d.Format = "portable-ui/2.0"; },
       "invalid portable document"},
      {"no screens", screens(0), "invalid portable document"},
      {"100 screens", screens(100), ""},
      {"101 screens", screens(101), "invalid portable document"},
      {"a known catalog", [](PortableDocument& d) { d.Catalogs = std::vector<std::string>{"shop"}; },
       ""},
      {"an unknown catalog",
       [](PortableDocument& d) { d.Catalogs = std::vector<std::string>{"shop", "blog"}; },
       "unknown catalog blog"},
      {"no context", [](PortableDocument& d) { d.Context.clear(); }, "unknown destination "},
      {"an unknown context", [](PortableDocument& d) { d.Context = "away"; },
       "unknown destination away"},
      {"a known permission",
       [](PortableDocument& d) {
         d.Access = std::vector<PortableAccess>{{.Permission = "shop.edit", .Required = true}};
       },
       ""},
      {"an unknown permission",
       [](PortableDocument& d) {
         d.Access = std::vector<PortableAccess>{{.Permission = "shop.delete", .Required = true}};
       },
       "unknown permission shop.delete"},
  };
  ExpectRows(kRows, PortableCatalogueCheck::kRun);
}

TEST(ResolvePortable, StatesAndResources) {
  // The list is captured by value, because the returned function runs later, inside ExpectRows,
  // when the argument is gone.
  const auto states = [](std::vector<PortableState> list) {
    return [list](PortableDocument& document) { document.States = list; };
  };
  const auto resources = [](std::vector<PortableResource> list) {
    return [list](PortableDocument& document) { document.Resources = list; };
  };
  // Its initial text is empty and fits the type, so the persistence rule is the only one left to
  // refuse it.
  PortableState persisted = State("token", "password", Text(""));
  persisted.Persist = "session";
  PortableState sensitive = State("pin", "short_text", Text(""));
  sensitive.Sensitive = true;
  // The variants are copies of the accepted state and differ only in their initial binding, which
  // keeps the Sensitive flag set in each.
  PortableState sensitive_text = sensitive;
  sensitive_text.Initial = Text("1234");
  PortableState sensitive_path = sensitive;
  sensitive_path.Initial = PortableBinding{.From = "context.id"};
  PortableState sensitive_tree = sensitive;
  // The tree amounts to an empty text, yet it is refused: the rule asks for a literal binding, not
  // for a tree that would produce one.
  sensitive_tree.Initial = PortableBinding{
      .Tree = std::make_shared<PortableValue>(PortableValue{.Kind = "literal", .Value = ""})};
  // The type is integer so that the literal 1 passes the representation check and the row reaches
  // the rule for sensitive states.
  PortableState sensitive_number = State("pin", "integer", PortableBinding{.Value = json::Value(1)});
  sensitive_number.Sensitive = true;

  // Both rows with a repeated name use two entries that are valid by themselves, so the second is
  // refused only because the first is already in the table.
  const Row kRows[] = {
      {"a state", states({State("name", "short_text", Text("x"))}), ""},
      {"a capital first letter", states({State("Name", "short_text", Text(""))}),
       "invalid state Name"},
      {"an underscore", states({State("first_name", "short_text", Text(""))}),
       "invalid state first_name"},
      {"a repeated name",
       states({State("a", "short_text", Text("")), State("a", "short_text", Text(""))}),
       "invalid state a"},
      {"an unknown type", states({State("a", "shop.thing", Text(""))}),
       "unknown state type shop.thing"},
      {"a persisted secret", states({persisted}), "secret state token cannot be persisted"},
      {"a literal of the wrong shape", states({State("count", "integer", Text("many"))}),
       "invalid initial representation for count"},
      {"a sensitive empty text", states({sensitive}), ""},
      {"a sensitive text", states({sensitive_text}), "sensitive state requires empty initializer"},
      {"a sensitive path", states({sensitive_path}), "sensitive state requires empty initializer"},
      {"a sensitive tree", states({sensitive_tree}), "sensitive state requires empty initializer"},
      {"a sensitive number", states({sensitive_number}),
       "sensitive state requires empty initializer"},
      {"a resource over a read", resources({{.Name = "people", .Operation = "shop.list"}}), ""},
      {"a resource over a write", resources({{.Name = "saved", .Operation = "shop.save"}}),
       "invalid resource saved"},
      {"a resource over an unknown operation",
       resources({{.Name = "other", .Operation = "shop.other"}}), "invalid resource other"},
      {"a repeated resource",
       resources({{.Name = "people", .Operation = "shop.list"},
                  {.Name = "people", .Operation = "shop.list"}}),
       "invalid resource people"},
  };
  ExpectRows(kRows, PortableCatalogueCheck::kRun);
}

TEST(ResolvePortable, LocalAnchorsNameANodeOfAnyScreen) {
  // The anchor sits on the first screen and the "intro" node on the second, so resolving "intro"
  // needs the nodes of both screens before targets are checked.
  const auto anchored = [](std::string target) {
    return [target](PortableDocument& document) {
      document.Screens = {
          testing::Screen("main", {testing::TestNode("jump", "core.anchor")
                                       .Prop("target", json::Value(target))}),
          testing::Screen("other", {testing::TestNode("intro", "core.stack")})};
    };
  };
  // "other" is the id of a screen and not of a node, which shows that screen ids are not accepted
  // as targets.
  const Row kRows[] = {
      {"a node on another screen", anchored("intro"), ""},
      {"the anchor itself", anchored("jump"), ""},
      {"no such node", anchored("outro"), "unknown local anchor target outro"},
      {"a screen id", anchored("other"), "unknown local anchor target other"},
  };
  ExpectRows(kRows, PortableCatalogueCheck::kRun);
}

TEST(ResolvePortable, TheCatalogueCheckRunsUnlessSkipped) {
  // An operation whose result type the registry lacks: the catalogue's own check refuses it.
  const auto broken = [](PortableDocument& document) {
    document.Catalogue.Edit().Operations["shop.broken"] = {
        .Access = "public", .Kind = "read", .Result = "shop.missing"};
  };
  PortableDocument checked = Minimal();
  broken(checked);
  // Called without a second argument, which runs the catalogue's check.
  const Status refused = ResolvePortable(checked);
  EXPECT_THAT(refused, ErrorIs("unknown result for shop.broken"));
  // A refused check leaves the contract set id empty.
  EXPECT_EQ(checked.Catalogue->ContractSetID, "");

  // The same broken operation passes when the check is skipped, since nothing in the document uses
  // it.
  const Row kRows[] = {{"a broken catalogue used as it is", broken, ""}};
  ExpectRows(kRows, PortableCatalogueCheck::kSkip);

  // A checked catalogue gets its contract set id, and only the document's copy does.
  const PortableCatalogue original = ResolveCatalogue();
  PortableDocument document = Minimal();
  ASSERT_THAT(ResolvePortable(document), IsOk());
  EXPECT_THAT(document.Catalogue->ContractSetID, ::testing::SizeIs(::testing::Gt(0u)));
  EXPECT_EQ(original.ContractSetID, "");
}

}  // namespace
}  // namespace vorn::viewdocument
