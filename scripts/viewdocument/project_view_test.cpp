/*
 * Checks how one view file's text is compiled, from a plain tree view through refused input to
 * published and portable views. Most tests start from a small valid view:add, change one or two
 * options and pass the text to a local Parse helper, so the changed option is what decides the
 * outcome. The helper passes no model types and no reader, which means that a named type such as
 * Order can only come from the runtime catalogue. Error texts are mostly compared in full,
 * including the option prefix such as "--data: ", so rewording a message means editing the rows
 * here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/project.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// A page with one outlet named map and nothing bound to it. It compiles without a runtime
// catalogue, but a published view using it is refused, because the map outlet of kRuntime expects
// an Order.
constexpr std::string_view kLayout =
    "node:add --id=r --type=page\n"
    "node:add --id=o --type=outlet --parent=r --slot=children\n"
    "prop:set --node=o --name=name --value-json='\"map\"'\n"
    "screen:add --id=main --title=Main --root=r\n";

// The options of one view:add; each row changes some before the file is written.
struct ViewFile {
  // The options are kept as an ordered list. Those set later for the first time go to the end,
  // which is why options.back() on the result of Published() is its publish option.
  std::vector<Option> options = {{"id", "home"}, {"version", "1"}, {"title", "Home"},
                                 {"layout", std::string(kLayout)}};

  // Replaces the value when the key is already there and otherwise appends, so the written command
  // does not repeat an option. Returning the object itself lets calls be chained, also on a
  // temporary.
  ViewFile& Set(std::string key, std::string value) {
    for (Option& option : options) {
      if (option.key == key) {
        option.value = std::move(value);
        return *this;
      }
    }
    options.push_back({std::move(key), std::move(value)});
    return *this;
  }
  std::string Text() const { return Command("view:add", options) + "\n"; }
};

// The tag O is used twice in a row: the line "O --outlets=<<O" closes the operations and opens the
// outlets under the same tag. Inside the types, F closes the nested field list before T closes the
// block. No portable catalogue is declared, and one refusal case below depends on that.
constexpr std::string_view kRuntime = R"(runtime:add --types=<<T
type:object:add --name=Order --fields='add --name=id --type=short_text --required=true'
type:object:add --name=Ctx --fields=<<F
add --name=id --type=short_text
add --name=count --type=stock_quantity
F
T --operations=<<O
operation:add --name=load --kind=read --result=Order
O --outlets=<<O
outlet:add --name=map --input=Order --context=shop
outlet:add --name=plain --input=Order
O --contexts='context:add --name=shop --type=Ctx'
)";

// A parse failure is recorded against the running test and an empty catalogue is returned, so the
// caller goes on without touching an Expected that has no value.
RuntimeCatalogue Runtime() {
  Expected<RuntimeCatalogue> runtime = ParseRuntimeCatalogue(kRuntime);
  EXPECT_THAT(runtime, IsOk());
  return runtime ? *runtime : RuntimeCatalogue{};
}

// A published view: a route with the shop context and an outlet bound to an Order sample.
ViewFile Published() {
  ViewFile file;
  // The three options depend on each other and on kRuntime. The data block declares the route type
  // Ctx and a source called first, the layout binds $.first to the outlet's data, and the
  // publication names the context shop, whose type is Ctx. The tests below break one of these
  // links at a time.
  file.Set("data",
           "route:use --type=Ctx\n"
           "source:add --name=first --type=Order --sample-json='{\"id\":\"a\"}'\n")
      .Set("layout", std::string(kLayout) + "bind:add --node=o --prop=data --from=$.first\n")
      .Set("publish",
           "route:add --name=shop --path=/shop/:id --context=shop --access=public\n");
  return file;
}

Expected<View> Parse(const std::string& text, const RuntimeCatalogue* runtime = nullptr,
                     ViewLoadFlags flags = {}) {
  // With an empty model type list, the difference between passing a runtime catalogue and passing
  // none is easy to see in the results.
  return ParseView(text, {}, nullptr, runtime, flags);
}

// An empty format counts as none and leads to the tree compiler. The kind is not given, so the
// "mockup" seen here is the default.
TEST(ParseView, CompilesATreeView) {
  Expected<View> view = Parse(ViewFile().Set("format", "").Text());
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->ID, "home");
  EXPECT_EQ(view->Kind, "mockup");
  EXPECT_EQ(view->Title, "Home");
  EXPECT_EQ(view->Document.Version, 1);
  EXPECT_TRUE(view->Document.Format.empty());
  ASSERT_EQ(view->Document.Screens.size(), 1u);
  // No data, route or actions were given, so the behaviour is left unset and not stored as an
  // empty record.
  EXPECT_FALSE(view->Document.Behavior.has_value());
  EXPECT_FALSE(view->Publication.has_value());

  // The version is read as a signed decimal number, not compared as text, so "+1" is as good as
  // "1".
  Expected<View> signed_version = Parse(ViewFile().Set("version", "+1").Text());
  EXPECT_THAT(signed_version, IsOk());
  Expected<View> component = Parse(ViewFile().Set("kind", "component").Text());
  ASSERT_THAT(component, IsOk());
  EXPECT_FALSE(component->Document.Behavior.has_value());
}

// The rows follow the order in which the parser works: the number of commands, the choice of
// compiler, metadata, publication, data, layout, actions and final validation. A row has to be
// valid in the earlier steps, or it would fail with another step's message.
TEST(ParseView, RefusesBadFiles) {
  // This catalogue was read without a portable part, so it separates "no runtime catalogue" from
  // "a runtime catalogue without the portable one". Both give the same message.
  const RuntimeCatalogue no_portable = Runtime();
  struct Case {
    std::string name;
    std::string text;
    const RuntimeCatalogue* runtime;
    std::string want;
  };
  // The length rows sit just past a limit: an id of 101 characters, and a title of 241 bytes where
  // 240 are allowed. The published component and template borrow the route line from Published(),
  // so the publication itself is well formed and the kind is what gets refused.
  const std::vector<Case> cases = {
      {"two view:add", ViewFile().Text() + ViewFile().Text(), nullptr, "expected one view:add"},
      {"no view:add", "", nullptr, "expected one view:add"},
      {"another command", "page:add --id=x\n", nullptr,
       "command page:add is unavailable in this subterminal"},
      {"an unknown option", "view:add --id=x --route=/x\n", nullptr,
       "view:add: unknown argument --route=/x"},
      {"a portable view without a catalogue", ViewFile().Set("format", "portable-ui/1.0").Text(),
       nullptr, "portable view requires portable.catalog.vorn"},
      {"a portable view with a runtime catalogue alone",
       ViewFile().Set("format", "portable-ui/1.0").Text(), &no_portable,
       "portable view requires portable.catalog.vorn"},
      {"version 2", ViewFile().Set("version", "2").Text(), nullptr, "invalid view metadata"},
      {"no version", ViewFile().Set("version", "").Text(), nullptr, "invalid view metadata"},
      {"a version that is no number", ViewFile().Set("version", "1x").Text(), nullptr,
       "invalid view metadata"},
      {"an id of 101 characters", ViewFile().Set("id", std::string(101, 'a')).Text(), nullptr,
       "invalid view metadata"},
      {"an id starting with a hyphen", ViewFile().Set("id", "-a").Text(), nullptr,
       "invalid view metadata"},
      {"a blank title", ViewFile().Set("title", "  \t").Text(), nullptr, "invalid view metadata"},
      {"a title of 241 bytes", ViewFile().Set("title", std::string(241, 't')).Text(), nullptr,
       "invalid view metadata"},
      {"a page kind", ViewFile().Set("kind", "page").Text(), nullptr, "invalid view metadata"},
      {"a published component",
       ViewFile().Set("kind", "component").Set("publish", Published().options.back().value).Text(),
       nullptr, "only views can be published"},
      {"a published template",
       ViewFile().Set("kind", "template").Set("publish", Published().options.back().value).Text(),
       nullptr, "only views can be published"},
      {"a bad publication", ViewFile().Set("publish", "labels:set --nav-label=x\n").Text(),
       nullptr, "publication needs routes and a concrete navigation target"},
      {"a bad data block", ViewFile().Set("data", "state:add --name=Q\n").Text(), nullptr,
       R"(--data: invalid state "Q")"},
      {"a bad layout", ViewFile().Set("layout", "node:add --id=r --type=page\n").Text(), nullptr,
       "--layout: layout contains unattached nodes"},
      {"a bad action block", ViewFile().Set("actions", "action:add --name=Go\n").Text(), nullptr,
       R"(--actions: invalid or repeated action "Go")"},
      {"a component with state",
       ViewFile()
           .Set("kind", "component")
           .Set("data", "state:add --name=q --type=short_text --initial-json='\"\"'\n")
           .Text(),
       nullptr, "define state and actions in the containing view"},
      {"an outlet without a name",
       ViewFile().Set("layout", "node:add --id=r --type=page\n"
                                "node:add --id=o --type=outlet --parent=r --slot=children\n"
                                "screen:add --id=main --title=Main --root=r\n")
           .Text(),
       nullptr, "outlet_name_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Parse(c.text, c.runtime), ErrorIs(c.want));
  }
  // A text of spaces holds no view:add either, so getting the size error shows that the length is
  // tested before anything is parsed.
  EXPECT_THAT(Parse(std::string(kMaxViewFileBytes + 1, ' ')), ErrorIs("view exceeds 2 MiB"));
}

// The flag skips a tree view that has neither a publication nor the kind component, and a skip is
// reported as success with an empty View.
TEST(ParseView, PublishedOnlySkipsUnpublishedViewsButNotComponents) {
  const ViewLoadFlags flags{.published_only = true};
  Expected<View> skipped = Parse(ViewFile().Text(), nullptr, flags);
  // A skipped view is not an error, so the empty ID checked next is how it differs from a compiled
  // view.
  ASSERT_THAT(skipped, IsOk());
  EXPECT_TRUE(skipped->ID.empty());
  EXPECT_TRUE(skipped->Kind.empty());
  EXPECT_TRUE(skipped->Document.Screens.empty());
  // Skipped before its metadata is read.
  EXPECT_THAT(Parse(ViewFile().Set("version", "2").Text(), nullptr, flags), IsOk());

  // A component cannot be published itself, so it is compiled under this flag too, and the wrong
  // version two lines on is still caught.
  Expected<View> component = Parse(ViewFile().Set("kind", "component").Text(), nullptr, flags);
  ASSERT_THAT(component, IsOk());
  EXPECT_EQ(component->ID, "home");
  EXPECT_THAT(Parse(ViewFile().Set("kind", "component").Set("version", "2").Text(), nullptr,
                    flags),
              ErrorIs("invalid view metadata"));
}

// A published view must agree with the catalogue in three ways: its route context, the name of
// each outlet, and the type bound to that outlet. The valid case runs first, so the failures after
// it can be put down to the one part changed.
TEST(ParseView, APublishedTreeViewIsCheckedAgainstTheRuntimeCatalogue) {
  const RuntimeCatalogue runtime = Runtime();
  Expected<View> view = Parse(Published().Text(), &runtime);
  ASSERT_THAT(view, IsOk());
  ASSERT_TRUE(view->Publication.has_value());
  EXPECT_EQ(view->Publication->Routes[0].Path, "/shop/:id");
  ASSERT_TRUE(view->Document.Behavior.has_value());
  // Behavior is present here because the data block sets a route type; that type is the one the
  // shop context has in the catalogue.
  EXPECT_EQ(view->Document.Behavior->Route, "Ctx");

  struct Case {
    std::string name;
    ViewFile file;
    std::string want;
  };
  // The first row keeps the data block with the route type Ctx but drops --context, so the error
  // quotes an empty context. The second row writes the layout out in full because the outlet's
  // name sits inside it; the binding is kept, so the unknown name is the one fault.
  const std::vector<Case> cases = {
      {"a route without the context",
       Published().Set("publish", "route:add --name=shop --path=/shop --access=public\n"),
       R"(path /shop: incompatible route context "")"},
      {"an outlet the catalogue lacks",
       Published().Set("layout", std::string("node:add --id=r --type=page\n"
                                             "node:add --id=o --type=outlet --parent=r "
                                             "--slot=children\n"
                                             "prop:set --node=o --name=name "
                                             "--value-json='\"atlas\"'\n"
                                             "screen:add --id=main --title=Main --root=r\n"
                                             "bind:add --node=o --prop=data --from=$.first\n")),
       R"(node o: unknown outlet "atlas")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Parse(c.file.Text(), &runtime), ErrorIs(c.want));
  }
  // The outlet row: an outlet whose input is not what the node binds.
  ViewFile unbound = Published();
  // Puts back the layout without its bind:add line. The outlet exists in the catalogue, but the
  // node no longer supplies an Order, so the input is what gets reported.
  unbound.Set("layout", std::string(kLayout));
  EXPECT_THAT(Parse(unbound.Text(), &runtime),
              ErrorIs(R"(node o: incompatible outlet input "map")"));
  // Without a runtime catalogue the published view compiles against the model types, which
  // here declare no Ctx.
  EXPECT_THAT(Parse(Published().Text()), HasError(ErrorCode::kInvalidArgument));
}

// The same text is parsed twice. Order is found in the first run because an unpublished view gets
// the runtime types as extras, and is unknown in the second, where neither the model nor a
// catalogue declares it.
TEST(ParseView, AnUnpublishedViewSeesTheRuntimeTypesBesideTheModel) {
  const RuntimeCatalogue runtime = Runtime();
  ViewFile file;
  file.Set("data", "source:add --name=first --type=Order --sample-json='{\"id\":\"a\"}'\n");
  EXPECT_THAT(Parse(file.Text(), &runtime), IsOk());
  EXPECT_THAT(Parse(file.Text()), ErrorIs(R"(--data: unknown or unresolved type "Order")"));
}

// The destination shop.home and the id probe have to match the catalogue built in the next test,
// which defines home with --view=probe under the id shop.
constexpr std::string_view kPortableView =
    "view:add --id=probe --format=portable-ui/1.0 --body=<<B\n"
    "context:use --destination=shop.home\n"
    "screen:add --id=main --body='text:set --role=title --key=core.action.save'\nB\n";

// Sets up the portable part directly, without runtime types or outlets, since the portable path
// reads nothing else from the runtime catalogue.
TEST(ParseView, APortableViewIsCompiledAgainstTheProjectCatalogue) {
  RuntimeCatalogue runtime;
  runtime.Portable.emplace();
  // Portable must already hold a value here, because the parser fills the object it is handed and
  // does not return a new one.
  ASSERT_THAT(ParsePortableCatalogue(
                  "catalog:define --id=shop --body='destination:define --name=home --view=probe'\n",
                  {}, nullptr, true, *runtime.Portable),
              IsOk());
  Expected<View> view = Parse(std::string(kPortableView), &runtime);
  // Only the "unimplemented" code leads to a skip. Any other error falls through to the assertion
  // below and fails the test.
  if (!view && view.error().code() == ErrorCode::kUnimplemented) {
    GTEST_SKIP() << "needs the portable compiler";
  }
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->ID, "probe");
  EXPECT_NE(view->Document.Portable, nullptr);
  EXPECT_FALSE(view->ArtifactID.empty());
  // Both flags are turned on together. The empty artifact id shows the effect of skip_artifact_id;
  // for the catalogue check this proves no more than that the view still compiles without it.
  Expected<View> bare = Parse(std::string(kPortableView), &runtime,
                              {.skip_catalogue_check = true, .skip_artifact_id = true});
  ASSERT_THAT(bare, IsOk());
  EXPECT_TRUE(bare->ArtifactID.empty());
  // Published-only keeps portable views for the loader to judge by their destinations.
  EXPECT_THAT(Parse(std::string(kPortableView), &runtime, {.published_only = true}), IsOk());
}

}  // namespace
}  // namespace vorn::viewdocument
