/*
 * Tests foundation compilation at two depths. The first group compiles small foundation.vorn texts
 * against a model written to a temporary directory and examines the returned structure or the
 * error. The second group goes on to lay the generated views and catalogue over a views directory
 * and loads it, so that the generated text itself is put through the view compilers. Both build
 * the project by hand, from a model document they write and read back, and both assemble their
 * input from string pieces that start with a blank and are appended to one foundation:generate
 * line.
 */
#include "scripts/viewdocument/foundation_compile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/modeldocument/document.h"
#include "scripts/viewdocument/generated_views.h"
#include "scripts/viewdocument/model_documents.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// What every model below starts with: the application, its one role and the module types.
constexpr std::string_view kPrelude = R"(app --name=shop --go-prefix=example.com/shop --terminal-prefix=SHOP
role:add --name=admin --super
entity:module:def --type=crud --property:list:list= --property:list:persist= \
  --relation:list:list= --relation:list:persist= --children=
entity:module:def --type=my_crud --owner:relation="def --required" --property:list:list= \
  --property:list:persist=
entity:module:def --type=read_only
entity:add --name=user --label=email --properties=id:id,email:email:required:unique \
  --system="module:add --name=crud --property:list:list=email --property:list:persist=email"
entity:add --name=product --properties="id:id, title:short_text, note:short_text" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title,note"
)";

// Entities that exercise one field check each.
constexpr std::string_view kChecks = R"(entity:add --name=account --relations=owner:user \
  --properties="id:id, email:email, secret:password" --system=<<END
module:add --name=crud --property:list:list=email --property:list:persist=email,secret
module:add --name=mine --type=my_crud --owner:relation=owner --property:list:list=email \
  --property:list:persist=email,secret
END
entity:add --name=keyring --properties="id:id, secret:password" \
  --system="module:add --name=crud --property:list:list=secret --property:list:persist=secret"
entity:add --name=ledger --properties="id:id, code:short_text, secret:password" --system=<<END
module:add --name=crud --property:list:list=code --property:list:persist=code,secret
module:add --name=read_only
END
entity:add --name=review --relations=author:user --properties="id:id, text:short_text" \
  --system="module:add --name=crud --property:list:list=text --relation:list:persist=author"
entity:add --name=gallery --properties="id:id, title:short_text, photo:image" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title,photo"
entity:add --name=page --properties="id:id, title:short_text, story:block_content" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title,story"
entity:add --name=parcel --properties="id:id, address:postal_address" \
  --system="module:add --name=crud --property:list:list=id --property:list:persist=address"
entity:add --name=order --properties="id:id, number:short_text" --system=<<END
module:add --name=crud --property:list:list=number --property:list:persist=number --children=<<KIDS
add --name=lines --entity=order_line --relation=order --property:list:list=quantity \
  --property:list:persist=quantity
KIDS
END
entity:add --name=order_line --relations=order:order --properties="id:id, quantity:quantity"
entity:add --name=post --properties="id:id, title:short_text" --system=<<END
module:add --name=crud --property:list:list=title --property:list:persist=title --children=<<KIDS
add --name=notes --entity=note --relation=post --property:list:list=story \
  --property:list:persist=story
KIDS
END
entity:add --name=note --relations=post:post --properties="id:id, story:block_content"
)";

// The leading blank lets it follow another option directly. The catalogue name becomes the prefix
// of the editor's types, as in "blocks.body".
constexpr std::string_view kEditor =
    R"( --block-editor="editor:use --catalogue=blocks --service=blockEditor")";
// Its catalogue name likewise gives the prefix of "media.reference", which the provider test
// expects on an image field.
constexpr std::string_view kMedia = R"( --media="media:use --catalogue=media --service=files")";

// A foundation.vorn with both bridges and `options`.
std::string Generate(std::string_view options) {
  // The options are appended without a separator, so a non-empty argument has to begin with a
  // blank. The closing newline ends the declaration and lets two results be joined into a text
  // with two declarations.
  return "foundation:generate --web-module=web --mock-module=mock" + std::string(options) + "\n";
}

// A body option of one manager:use line per item, as a here-document.
std::string Body(std::initializer_list<std::string_view> lines) {
  // Starts with a blank, like the other option strings, so it can follow them on the same line.
  std::string body = " --body=<<BODY\n";
  // A line is taken over verbatim after the command name, which lets a test put a quoted argument
  // with trailing blanks into it.
  for (std::string_view line : lines) body += "manager:use " + std::string(line) + "\n";
  // No newline after the closing word: callers append further options to that same line, such as a
  // navigation or translations option, and Generate adds the newline at the end.
  return body + "BODY";
}

// Gives a test a project made from model text. Tests choose kPrelude alone when two plain
// entities, user and product, are enough, and add kChecks when they need entities that trip a
// particular field check or carry nested children.
class CompileFoundationTest : public ::testing::Test {
 protected:
  // The project of `model` as the loader builds it: its model documents and their paths.
  Project ProjectOf(std::string_view model) {
    // The model goes through a real file because ReadModelDocuments reads from a confined file
    // system, not from a string.
    vorn::testing::WriteFile(dir_.path() + "/herd/_model.vorn", model);
    Project project;
    auto tree = fs::ConfinedFileSystem::Open(dir_.path());
    EXPECT_THAT(tree, IsOk());
    // An ASSERT macro cannot be used in a function that returns a value, so a failed step is
    // recorded by the EXPECT above and the function leaves early, before the failed result would
    // be dereferenced.
    if (!tree) return project;
    auto documents = ReadModelDocuments(Context::Background(), **tree, "herd/_model.vorn", false);
    EXPECT_THAT(documents, IsOk());
    if (!documents) return project;
    // Sets just the three members that compilation reads; the type catalogue, which loading views
    // needs, is left out here and filled in by the matrix fixture further down.
    project.ResolvedModels = std::move(*documents);
    project.LocalModelPaths = {"herd/_model.vorn"};
    // Repeats the --go-prefix of kPrelude; the two have to be changed together.
    project.GoPrefix = "example.com/shop";
    return project;
  }

  // Keeps the order of the surfaces, so a test can compare the processing order and not only the
  // set of managers.
  std::vector<std::string> Ids(const GeneratedFoundation& foundation) {
    std::vector<std::string> ids;
    for (const FoundationSurface& s : foundation.Surfaces) ids.push_back(s.ID);
    return ids;
  }

  // Belongs to the fixture object, which the framework creates anew for every test, so the model
  // file of one test is not seen by another.
  vorn::testing::ScopedTempDir dir_;
};

// A table of inputs, each with one fault, and the message it must end in. It follows the stages of
// the compiler: reading options, selecting managers, checking fields, matching lookups, then shell
// and navigation.
TEST_F(CompileFoundationTest, EveryRefusalEndsCompilation) {
  // One project serves all cases, as compilation takes it by const reference and a refused case
  // leaves nothing behind in it.
  const Project project = ProjectOf(std::string(kPrelude) + std::string(kChecks));
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // Valid in itself, but it targets the user manager while its case selects only product. The
  // entry therefore stays in the pending table and is reported after the selection is complete.
  const std::string lookup_user =
      R"( --field-lookups="field:lookup --entity=user --module=crud --field=email )"
      R"(--type=shop.user --operation=users.search")";
  // Targets a selected manager but names a field that product does not have, so it is taken from
  // the pending table and then fails its own validation.
  const std::string lookup_missing =
      R"( --field-lookups="field:lookup --entity=product --module=crud --field=missing )"
      R"(--type=shop.thing --operation=things.search")";
  // Some cases hinge on more than their text. The keyring has memory credentials and is still
  // refused, since listing a password is checked first. The post surface passes, but its notes
  // child does not, because block content needs kind crud even with an editor. For "a child its
  // parent selects already" the queue grows to order.crud, order.crud.lines, order.crud.lines, and
  // the third entry is the duplicate. Quotes around a whole --module argument keep its trailing
  // blanks in the value.
  const std::vector<Case> cases = {
      {"no declaration", "", "expected one foundation:generate declaration"},
      {"two declarations", Generate("") + Generate(""),
       "expected one foundation:generate declaration"},
      {"an option foundation:generate does not take", Generate(" --colour=red"),
       "foundation:generate: unknown argument --colour=red"},
      {"a command the body does not take",
       Generate(" --body=\"manager:add --entity=product --module=crud\""),
       "command manager:add is unavailable in this subterminal"},
      {"no mock bridge", "foundation:generate --web-module=web\n",
       "foundation requires registered live and mock Web bridges"},
      {"a manager without module", Generate(Body({"--entity=product"})),
       "manager:use requires entity and module"},
      {"other credentials",
       Generate(Body({"--entity=product --module=crud --credentials=file"})),
       "foundation foundation.product.crud credentials must use memory"},
      {"unknown manager", Generate(Body({"--entity=product --module=mine"})),
       "unknown foundation manager foundation.product.mine"},
      {"a manager twice",
       Generate(Body({"--entity=product --module=crud", "--entity=product --module=crud"})),
       "duplicate foundation manager foundation.product.crud"},
      {"a manager twice, once with trailing blanks",
       Generate(Body({"--entity=product --module=crud", "--entity=product \"--module=crud  \""})),
       "duplicate foundation manager foundation.product.crud"},
      {"a child its parent selects already",
       Generate(Body({"--entity=order --module=crud", "--entity=order --module=crud.lines"})),
       "duplicate foundation manager foundation.order.crud.lines"},
      {"a listed password", Generate(Body({"--entity=keyring --module=crud --credentials=memory"})),
       "foundation foundation.keyring.crud cannot list credential secret"},
      {"a relation", Generate(Body({"--entity=review --module=crud"})),
       "foundation foundation.review.crud requires a relation resource provider for authorId"},
      {"media without provider", Generate(Body({"--entity=gallery --module=crud"})),
       "foundation foundation.gallery.crud field photo requires an explicit record media provider"},
      {"block content without editor", Generate(Body({"--entity=page --module=crud"})),
       "foundation foundation.page.crud field story requires an explicit portable block editor "
       "and media provider"},
      {"block content of a nested surface",
       Generate(std::string(kEditor) + Body({"--entity=post --module=crud"})),
       "foundation foundation.post.crud.notes field story requires an explicit portable block "
       "editor and media provider"},
      {"a type without portable control", Generate(Body({"--entity=parcel --module=crud"})),
       "foundation foundation.parcel.crud field address requires an explicit portable "
       "type/control for postal_address"},
      {"a password without credential provider",
       Generate(Body({"--entity=account --module=crud"})),
       "foundation foundation.account.crud requires an ephemeral credential provider"},
      {"a password of a my_crud surface",
       Generate(Body({"--entity=account --module=mine --credentials=memory"})),
       "foundation foundation.account.mine requires an ephemeral credential provider"},
      {"a password of a read-only surface",
       Generate(Body({"--entity=ledger --module=crud --credentials=memory"})),
       "foundation foundation.ledger.crud requires an ephemeral credential provider"},
      {"memory credentials without password",
       Generate(Body({"--entity=product --module=crud --credentials=memory"})),
       "foundation foundation.product.crud has no credential fields"},
      {"a lookup of a manager not selected",
       Generate(lookup_user + Body({"--entity=product --module=crud"})),
       "field:lookup targets a manager outside foundation generation"},
      {"a lookup's own check passes through",
       Generate(lookup_missing + Body({"--entity=product --module=crud"})),
       "foundation foundation.product.crud lookup missing requires an optional, writable scalar "
       "field"},
      {"a provider's error passes through", Generate(R"( --media="media:use --catalogue=media")"),
       "media requires a catalogue and service"},
      {"shell in capitals", Generate(" --shell=TRUE"), "foundation shell must be true or false"},
      {"navigation without shell",
       Generate(R"( --navigation="navigation:use --entity=product --destination=x.y")"),
       "foundation navigation requires shell=true"},
      {"navigation with shell false",
       Generate(R"( --shell=false --navigation="navigation:use --entity=product --destination=x.y")"),
       "foundation navigation requires shell=true"},
      {"a navigation line without destination",
       Generate(R"( --shell=true --navigation="navigation:use --entity=product")"),
       "navigation:use requires one unique entity and qualified destination"},
      {"an entity navigated twice",
       Generate(" --shell=true --navigation=<<NAV\nnavigation:use --entity=product --destination=a.b\n"
                "navigation:use --entity=product --destination=c.d\nNAV"),
       "navigation:use requires one unique entity and qualified destination"},
      {"the shell's error passes through", Generate(" --shell=true"),
       "foundation directory account requires its generated manager or an explicit "
       "navigation:use destination"},
  };
  // Uses EXPECT, so a wrong message in one case does not keep the later ones from running; the
  // trace names the case that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(CompileFoundation(project, c.text), ErrorIs(c.want));
  }
}

// Here the shell's own checks of the navigation are meant to speak, so the lines are well formed
// and pass ReadNavigation.
TEST_F(CompileFoundationTest, ShellNavigationErrorsComeThroughUnchanged) {
  const Project project = ProjectOf(kPrelude);
  // Both entities of kPrelude have a generated manager, so the shell has a destination for each of
  // them and the faulty navigation line is the one thing left to refuse.
  const std::string managed = Body({"--entity=product --module=crud", "--entity=user --module=crud"});
  // The entity ghost is not in the model. ReadNavigation accepts it, as it looks at presence and
  // repetition only; the shell compares it with the entities it knows.
  EXPECT_THAT(
      CompileFoundation(project, Generate(" --shell=true" + managed +
                                          R"( --navigation="navigation:use --entity=ghost --destination=a.b")")),
      ErrorIs("foundation navigation references unknown CRUD entity ghost"));
  // The entity exists this time, but "users" has no catalogue prefix, unlike a destination such as
  // "crm.users".
  EXPECT_THAT(
      CompileFoundation(project, Generate(" --shell=true" + managed +
                                          R"( --navigation="navigation:use --entity=user --destination=users")")),
      ErrorIs("foundation navigation requires a qualified destination: users"));
}

// The bridges alone make a valid declaration. With no manager:use line the work queue is empty, so
// no surface is checked and no view is generated.
TEST_F(CompileFoundationTest, AnEmptyBodySelectsNothing) {
  const Project project = ProjectOf(kPrelude);
  // Kept in a variable because the expected hash is computed from exactly the same bytes.
  const std::string text = Generate("");
  const Expected<GeneratedFoundation> foundation = CompileFoundation(project, text);
  ASSERT_THAT(foundation, IsOk());
  EXPECT_THAT(foundation->Surfaces, IsEmpty());
  EXPECT_THAT(foundation->Views, IsEmpty());
  EXPECT_THAT(foundation->Navigation, IsEmpty());
  EXPECT_EQ(foundation->WebModule, "web");
  EXPECT_EQ(foundation->MockModule, "mock");
  // The first two paths are fixed by the compiler and the third comes from LocalModelPaths; the
  // order is part of the expectation.
  EXPECT_THAT(foundation->Sources,
              ElementsAre("herd/views/foundation.vorn", "herd/_modules.vorn", "herd/_model.vorn"));
  EXPECT_EQ(foundation->ConfigHash, modeldocument::Hash(text));
  // The shared types and messages are there all the same.
  EXPECT_THAT(foundation->Catalogue, HasSubstr(R"(type:object:add --name="query")"));
  EXPECT_THAT(foundation->Catalogue, HasSubstr(R"(message:add --key="foundation.search")"));
  // An absent shell with an empty navigation is no shell.
  const Expected<GeneratedFoundation> again =
      CompileFoundation(project, Generate(R"( --navigation="")"));
  ASSERT_THAT(again, IsOk());
  EXPECT_THAT(again->Views, IsEmpty());
}

// The hash covers the text as written while the output depends on the parsed declaration. A
// comment line must therefore change the first and leave the second alone.
TEST_F(CompileFoundationTest, AChangedCommentChangesTheConfigHash) {
  const Project project = ProjectOf(kPrelude);
  const Expected<GeneratedFoundation> plain = CompileFoundation(project, Generate(""));
  const Expected<GeneratedFoundation> commented =
      CompileFoundation(project, "# the generated interface\n" + Generate(""));
  ASSERT_THAT(plain, IsOk());
  ASSERT_THAT(commented, IsOk());
  // Fails if the hash were ever taken from parsed options instead of the raw text.
  EXPECT_NE(plain->ConfigHash, commented->ConfigHash);
  // The counterpart: the comment may not leave a trace in what is generated.
  EXPECT_EQ(plain->Catalogue, commented->Catalogue);
}

// Turns on the shell, two managers and project translations together, so that the merged catalogue
// has several sources. Both managers are needed because the shell asks for a destination for each
// of the two entities.
TEST_F(CompileFoundationTest, TheCatalogueIsOneFoundationDefinitionThenTheRestInNameOrder) {
  const Project project = ProjectOf(kPrelude);
  const Expected<GeneratedFoundation> foundation = CompileFoundation(
      project, Generate(" --shell=true" + Body({"--entity=product --module=crud",
                                                "--entity=user --module=crud"}) +
                        R"( --translations="message:add --key=shop.title")"));
  ASSERT_THAT(foundation, IsOk());
  const std::string& catalogue = foundation->Catalogue;
  // The merged definition has to open the text, ahead of the other declarations that were
  // collected from the sources.
  EXPECT_THAT(catalogue, StartsWith(R"(catalog:define --id="foundation" --body=)"));
  // Counts occurrences by searching on from one character past the last hit. More than one would
  // mean that a source's definition had been copied through instead of having its body merged.
  size_t defines = 0;
  for (size_t at = catalogue.find("catalog:define"); at != std::string::npos;
       at = catalogue.find("catalog:define", at + 1)) {
    ++defines;
  }
  // One definition is expected although the shared part, the shell and the two surfaces all
  // contribute to the catalogue.
  EXPECT_EQ(defines, 1u);
  // The shell's and the shared types share the one definition.
  EXPECT_THAT(catalogue, HasSubstr(R"(permission:define --name="shell-directory-any")"));
  EXPECT_THAT(catalogue, HasSubstr(R"(type:object:add --name="record-id")"));
  // Translations written again carry their body first; the project's own come last, as given.
  EXPECT_THAT(catalogue, HasSubstr("translations:define --body=<<"));
  // The languages-first form with a here-document is what the generators emit, as the role
  // catalogue's expected text shows. Finding it here would mean that a declaration had skipped
  // normalisation. The project's own translations do not match, because their one-line body is
  // written in quotes.
  EXPECT_THAT(catalogue, Not(HasSubstr(R"(translations:define --languages="pl,en,de,zh" --body=<<)")));
  // The project's text is appended after normalisation and so keeps languages before body. Being
  // at the very end also shows that nothing is added after it.
  EXPECT_THAT(catalogue, EndsWith("translations:define --languages=\"pl,en,de,zh\" "
                                  "--body=\"message:add --key=shop.title\"\n"));
}

TEST_F(CompileFoundationTest, ChildrenFollowEveryNamedManagerBreadthFirst) {
  const Project project = ProjectOf(std::string(kPrelude) + std::string(kChecks));
  // Order is named before product and has a nested child, so the two possible walks give different
  // results: depth first would put the lines between them.
  const Expected<GeneratedFoundation> foundation = CompileFoundation(
      project, Generate(Body({"--entity=order --module=crud", "--entity=product --module=crud"})));
  ASSERT_THAT(foundation, IsOk());
  // The queue starts as order, product and becomes order, product, order.lines once order has been
  // handled.
  EXPECT_THAT(Ids(*foundation), ElementsAre("foundation.order.crud", "foundation.product.crud",
                                            "foundation.order.crud.lines"));
  // Selecting only the child selects the child.
  const Expected<GeneratedFoundation> child =
      CompileFoundation(project, Generate(Body({"--entity=order --module=crud.lines"})));
  ASSERT_THAT(child, IsOk());
  EXPECT_THAT(Ids(*child), ElementsAre("foundation.order.crud.lines"));
}

// The quotes make the trailing blank part of the module value. Without trimming, the identifier
// would end in a blank and the look-up would report an unknown manager.
TEST_F(CompileFoundationTest, TheIdentifierIsTrimmedOnce) {
  const Project project = ProjectOf(kPrelude);
  const Expected<GeneratedFoundation> foundation =
      CompileFoundation(project, Generate(Body({"--entity=product \"--module=crud \""})));
  ASSERT_THAT(foundation, IsOk());
  // The surface carries the model's identifier, without the blank from the body.
  EXPECT_THAT(Ids(*foundation), ElementsAre("foundation.product.crud"));
}

// Offers both providers, a lookup and memory credentials to four managers at once, and checks that
// each reaches only the surface it belongs to.
TEST_F(CompileFoundationTest, ProvidersAndLookupsLandOnTheirSurfaces) {
  const Project project = ProjectOf(std::string(kPrelude) + std::string(kChecks));
  // The note field is a plain, optional, persisted field of product, which is what the lookup's
  // validation asks for.
  const std::string lookup =
      R"( --field-lookups="field:lookup --entity=product --module=crud --field=note )"
      R"(--type=shop.note --operation=notes.search")";
  const Expected<GeneratedFoundation> foundation = CompileFoundation(
      project, Generate(std::string(kEditor) + std::string(kMedia) + lookup +
                        Body({"--entity=page --module=crud", "--entity=gallery --module=crud",
                              "--entity=account --module=crud --credentials=memory",
                              "--entity=product --module=crud"})));
  ASSERT_THAT(foundation, IsOk());
  // Asserted rather than expected, because the lines below index into the vector. None of the four
  // managers has children, so the positions follow the order of the body.
  ASSERT_EQ(foundation->Surfaces.size(), 4u);
  const FoundationSurface& page = foundation->Surfaces[0];
  ASSERT_TRUE(page.BlockEditor.has_value());
  EXPECT_EQ(page.BlockEditor->Catalogue, "blocks");
  // A media provider was configured, yet the page has no image or file_set field, so its surface
  // must not carry one.
  EXPECT_FALSE(page.Media.has_value());
  ASSERT_EQ(page.Persist.size(), 2u);
  // Index 1 is the story field, since the model persists title and then story. Its portable type
  // is built from the editor's catalogue name.
  EXPECT_EQ(page.Persist[1].PortableType, "blocks.body");
  // The field counts as nullable after the editor's rewriting.
  EXPECT_TRUE(page.Persist[1].Nullable);
  const FoundationSurface& gallery = foundation->Surfaces[1];
  ASSERT_TRUE(gallery.Media.has_value());
  // The mirror image of the page: the gallery takes the media provider and leaves the editor
  // alone.
  EXPECT_FALSE(gallery.BlockEditor.has_value());
  ASSERT_EQ(gallery.Persist.size(), 2u);
  // Index 1 is the photo field, whose type now comes from the media catalogue.
  EXPECT_EQ(gallery.Persist[1].PortableType, "media.reference");
  const FoundationSurface& account = foundation->Surfaces[2];
  // Needs both the credentials option in the body and the persisted secret field.
  EXPECT_TRUE(account.CredentialWrites);
  const FoundationSurface& product = foundation->Surfaces[3];
  // One lookup was declared, and it must have been moved from the pending table to this surface.
  ASSERT_EQ(product.Lookups.size(), 1u);
  EXPECT_EQ(product.Lookups[0].Type, "shop.note");
  // The product has no password, so the account's credentials must not spill over to it.
  EXPECT_FALSE(product.CredentialWrites);
}

TEST_F(CompileFoundationTest, TheShellJoinsTheGeneratedViews) {
  const Project project = ProjectOf(kPrelude);
  // Only product gets a generated manager. The user entity is given a destination of its own,
  // without which the shell would refuse to compile.
  const Expected<GeneratedFoundation> foundation = CompileFoundation(
      project, Generate(" --shell=true" + Body({"--entity=product --module=crud"}) +
                        R"( --navigation="navigation:use --entity=user --destination=crm.users")"));
  ASSERT_THAT(foundation, IsOk());
  // The shell's views share one map with those of the managers and are found there by file name.
  EXPECT_TRUE(foundation->Views.contains("foundation-shell-home.view.vorn"));
  EXPECT_TRUE(foundation->Views.contains("foundation-shell-directory.view.vorn"));
  // The two entries show both sources of a destination: the generated list view for product, and
  // the navigation line for user.
  ASSERT_EQ(foundation->Navigation.size(), 2u);
  EXPECT_EQ(foundation->Navigation[0].Entity, "product");
  // Derived from the generated manager, with no navigation line for product.
  EXPECT_EQ(foundation->Navigation[0].Destination, "foundation.product-list");
  EXPECT_EQ(foundation->Navigation[1].Entity, "user");
  // Taken over from the navigation line as it was written.
  EXPECT_EQ(foundation->Navigation[1].Destination, "crm.users");
}

TEST_F(CompileFoundationTest, AnApplicationDashboardTakesThePlaceOfTheHomePage) {
  // Adds a dashboard module to the model, with a navigation value of its own, so that HasDashboard
  // finds both the type and the Dashboard value it asks for.
  const Project project = ProjectOf(std::string(kPrelude) + R"(app:module:def --type=dashboard
app:module:add --name=board --type=dashboard --route=/board \
  --navigation="group:add --name=main --label=Main --roles=admin"
)");
  const Expected<GeneratedFoundation> foundation = CompileFoundation(
      project, Generate(" --shell=true" +
                        Body({"--entity=product --module=crud", "--entity=user --module=crud"})));
  ASSERT_THAT(foundation, IsOk());
  // The home page is dropped because CompileFoundation passes the negated dashboard result to the
  // shell.
  EXPECT_FALSE(foundation->Views.contains("foundation-shell-home.view.vorn"));
  // Shows that the rest of the shell is still generated and only the home page has given way.
  EXPECT_TRUE(foundation->Views.contains("foundation-shell-components.view.vorn"));
  // The destination must go together with the view; a catalogue that still declared it would point
  // at a page that does not exist.
  EXPECT_THAT(foundation->Catalogue, Not(HasSubstr(R"(destination:define --name="shell-home")")));
}


// ---- the matrix: every generated text through the view compilers ---------------------------------
// Each fixture project is compiled, its views and catalogue laid over its views directory, and
// the whole directory loaded, which compiles every generated view against the merged catalogue.

constexpr std::string_view kApp = R"(app --name=shop --go-prefix=example.com/shop --terminal-prefix=SHOP
role:add --name=admin --super
role:add --name=clerk
entity:module:def --type=crud --property:list:list= --property:list:persist= \
  --relation:list:list= --relation:list:persist= --children=
)";

// The smallest crud entity used here, one title besides the id. Two fixtures share it, with and
// without the shell, so a failure in just one of them points to the shell.
constexpr std::string_view kProduct = R"(entity:add --name=product --properties="id:id, title:short_text" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title"
)";

// The type and operation of a tag picker.
constexpr std::string_view kLookupCatalogue = R"(catalog:define --id=shop --body=<<EOF
permission:define --name=tags
type:simple:add --name=tag --base=short_text \
  --body="component:use --mode=edit --name=shop.tag-picker --value-property=value"
type:object:add --name=lookup-query --fields=<<FIELDS
add --name=entity --type=short_text --required
add --name=query --type=short_text --required
add --name=current --type=shop.tag --nullable
FIELDS
type:object:add --name=lookup-option --fields=<<FIELDS
add --name=value --type=shop.tag --required
add --name=label --type=short_text --required
FIELDS
type:list:add --name=lookup-options --element-type=shop.lookup-option
type:object:add --name=lookup-page --fields="add --name=items --type=shop.lookup-options --required"
component:define --name=tag-picker --value-type=shop.tag --properties=value \
  --text-roles=label --web-module=@shop/tags --web-name=TagPicker --inputs=<<INPUTS
input:add --name=options --type=shop.lookup-options
input:add --name=loading --type=bool
input:add --name=failed --type=bool
INPUTS --events="event:add --name=search --type=short_text"
EOF
service:define --name=lookups --doc=Lookups --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/lookups --go-name=Lookups --web-module=./lookups --web-name=lookups --mock-module=./lookups.mock --mock-name=lookupsMock
method:add --name=search --kind=read --input=shop.lookup-query --output=shop.lookup-page --doc="Tags" \
  --body="web:publish --access=authenticated --permission=shop.tags --adapter=json"
EOF
)";

// What the media and block editor providers offer.
constexpr std::string_view kProviderCatalogue = R"(catalog:define --id=media --body=<<EOF
permission:define --name=files
type:simple:add --name=reference --base=uploads.selection \
  --body="component:use --mode=edit --name=media.editor --value-property=value"
type:object:add --name=file --fields=<<FIELDS
add --name=id --type=short_text --required
add --name=name --type=short_text --required
FIELDS
type:list:add --name=files --element-type=media.file
type:object:add --name=file-page --fields="add --name=items --type=media.files --required"
type:object:add --name=upload-file --fields="add --name=name --type=short_text --required"
type:object:add --name=file-event --fields="add --name=fileId --type=short_text --required"
type:object:add --name=list-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=context --type=uploads.context --required
FIELDS
type:object:add --name=upload-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=file --type=media.upload-file --required
FIELDS
type:object:add --name=remove-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=selection --type=uploads.remove-request --required
FIELDS
type:object:add --name=download-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=context --type=uploads.context --required
add --name=fileId --type=short_text --required
FIELDS
type:object:add --name=download-reply --fields="add --name=url --type=short_text --required"
component:define --name=editor --value-type=media.reference --properties=value,busy \
  --text-roles=label --web-module=@shop/media --web-name=MediaEditor --inputs=<<INPUTS
input:add --name=target --type=short_text
input:add --name=imageOnly --type=bool
input:add --name=items --type=media.files
INPUTS --events=<<EVENTS
event:add --name=prepare --type=media.file-event
event:add --name=upload --type=media.upload-file
event:add --name=remove --type=media.file-event
event:add --name=download --type=media.file-event
EVENTS
EOF
catalog:define --id=uploads --body=<<EOF
type:object:add --name=context --fields=<<FIELDS
add --name=recordId --type=id
add --name=tmpId --type=short_text
FIELDS
type:object:add --name=selection --fields=<<FIELDS
add --name=tmpId --type=short_text --required
add --name=revision --type=integer
FIELDS
type:object:add --name=remove-request --fields=<<FIELDS
add --name=tmpId --type=short_text --required
add --name=revision --type=integer --required
add --name=fileId --type=short_text --required
FIELDS
EOF
catalog:define --id=blocks --body=<<EOF
permission:define --name=edit
type:simple:add --name=body --base=json_value --body=<<BODY
component:use --mode=edit --name=blocks.editor --value-property=value
component:use --mode=display --name=blocks.view --value-property=value
BODY
type:object:add --name=upload-reply --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=value --type=short_text --required
add --name=failed --type=bool --required
FIELDS
type:list:add --name=hits --element-type=short_text
type:object:add --name=search-reply --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=value --type=blocks.hits --required
add --name=failed --type=bool --required
FIELDS
type:object:add --name=upload-request --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=name --type=short_text --required
add --name=size --type=integer --required
add --name=sha256 --type=short_text --required
FIELDS
type:object:add --name=search-request --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=query --type=short_text --required
FIELDS
component:define --name=editor --value-type=blocks.body --properties=value --text-roles=label \
  --web-module=@shop/blocks --web-name=BlockEditor --inputs=<<INPUTS
input:add --name=uploadResult --type=blocks.upload-reply
input:add --name=searchResult --type=blocks.search-reply
INPUTS --events=<<EVENTS
event:add --name=upload --type=blocks.upload-request
event:add --name=search --type=blocks.search-request
EVENTS
component:define --name=view --value-type=blocks.body --properties=value --text-roles=label \
  --web-module=@shop/blocks --web-name=BlockView
EOF
translations:define --body=<<EOF
message:add --key=models.download --body=<<LOCALES
locale:add --language=en --text=Download
locale:add --language=pl --text=Pobierz
locale:add --language=de --text=Herunterladen
locale:add --language=zh --text=下载
LOCALES
EOF
service:define --name=files --doc=Files --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/files --go-name=Files --web-module=./files --web-name=files --mock-module=./files.mock --mock-name=filesMock
method:add --name=list --kind=read --input=media.list-request --output=media.file-page --doc=List \
  --body="web:publish --access=authenticated --permission=media.files --adapter=json"
method:add --name=download --kind=read --input=media.download-request --output=media.download-reply \
  --doc=Download --body="web:publish --access=authenticated --permission=media.files --adapter=json"
method:add --name=prepare --kind=write --input=media.list-request --output=media.reference \
  --doc=Prepare --body="web:publish --access=authenticated --permission=media.files --adapter=json --attempts=memory"
method:add --name=upload --kind=write --input=media.upload-request --output=media.reference \
  --doc=Upload --body="web:publish --access=authenticated --permission=media.files --adapter=json --attempts=memory"
method:add --name=remove --kind=write --input=media.remove-request --output=media.reference \
  --doc=Remove --body="web:publish --access=authenticated --permission=media.files --adapter=json --attempts=memory"
EOF
service:define --name=blockEditor --doc=Blocks --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/blocks --go-name=Blocks --web-module=./blocks --web-name=blocks --mock-module=./blocks.mock --mock-name=blocksMock
method:add --name=upload --kind=write --input=blocks.upload-request --output=blocks.upload-reply \
  --doc=Upload --body="web:publish --access=authenticated --permission=blocks.edit --adapter=json --attempts=memory"
method:add --name=search --kind=read --input=blocks.search-request --output=blocks.search-reply \
  --doc=Search --body="web:publish --access=authenticated --permission=blocks.edit --adapter=json"
EOF
)";

// One project: its model after kApp, its portable catalogue (none when empty) and the options
// of its foundation:generate line after the bridges.
struct Fixture {
  std::string name;
  // Appended to kApp, which defines the crud module type and two roles. Other module types, such
  // as my_crud or read_only, have to be declared by the fixture that uses them.
  std::string model;
  // Declares the types, components and services the generated views refer to but foundation
  // compilation does not produce, such as a tag picker or a media service.
  std::string catalogue;
  // Has to start with a blank, as it is appended directly to the mock bridge option.
  std::string options;
};

// Carries a fixture through the whole way from model text to loaded views. The steps return a
// status instead of asserting, so the test can run the next fixture after a failure and report the
// error under the fixture's name.
class FoundationMatrixTest : public ::testing::Test {
 protected:
  // Compiles the fixture, overlays its views and loads the views directory; the first failure
  // is the result.
  Status Load(const Fixture& fixture) {
    // Created per call, so the model or portable catalogue of one fixture cannot be picked up by
    // the next.
    vorn::testing::ScopedTempDir dir;
    const std::string root = dir.path();
    vorn::testing::WriteFile(root + "/herd/_model.vorn", std::string(kApp) + fixture.model);
    // Made explicitly because a fixture without a catalogue writes nothing below it, and the
    // directory is opened as a root further down.
    std::filesystem::create_directories(root + "/herd/views");
    // An empty string means that no file is written, so the generated catalogue has to stand on
    // its own.
    if (!fixture.catalogue.empty()) {
      vorn::testing::WriteFile(root + "/herd/views/portable.catalog.vorn", fixture.catalogue);
    }
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ConfinedFileSystem> tree,
                          fs::ConfinedFileSystem::Open(root), "");
    Project project;
    VORN_ASSIGN_OR_RETURN(
        project.ResolvedModels,
        ReadModelDocuments(Context::Background(), *tree, "herd/_model.vorn", false), "model");
    project.LocalModelPaths = {"herd/_model.vorn"};
    project.GoPrefix = "example.com/shop";
    // Not needed to compile the foundation, but the view loader takes these types. They are
    // derived from the same documents, so they have to be built after the models have been read.
    VORN_ASSIGN_OR_RETURN(project.Types,
                          modeldocument::Catalogue(Context::Background(), project.ResolvedModels),
                          "types");
    // Runs once models and prefix are set. The declaration has the same shape as the one Generate
    // builds for the tests above.
    VORN_ASSIGN_OR_RETURN(
        project.Foundation,
        CompileFoundation(project, "foundation:generate --web-module=web --mock-module=mock" +
                                       fixture.options + "\n"),
        "foundation.vorn");
    // A second root, at the views directory itself, because the overlay and the loader work on
    // that directory and not on the project.
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ConfinedFileSystem> views,
                          fs::ConfinedFileSystem::Open(root + "/herd/views"), "");
    // Generated files are handed over in memory and not written to disk; the overlay presents them
    // together with whatever the directory holds, here at most the portable catalogue.
    VORN_ASSIGN_OR_RETURN(
        std::shared_ptr<const fs::FileReader> overlay,
        WithGeneratedViews(std::move(views), project.Foundation.Catalogue,
                           project.Foundation.Views, project.Foundation.Sources),
        "overlay");
    // The step the matrix exists for: a type, operation or message that a generated view uses and
    // no catalogue declares surfaces as an error here.
    VORN_ASSIGN_OR_RETURN(const ViewDirectory loaded,
                          LoadViewDirectory(*overlay, project.Types, {}, nullptr, {}), "");
    // Guards against a load that succeeds by passing over some generated views. The numbers can be
    // compared directly because the fixtures add no view of their own.
    if (loaded.Views.size() != project.Foundation.Views.size()) {
      return FailInvalid("loaded {} of {} generated views", loaded.Views.size(),
                         project.Foundation.Views.size());
    }
    return Ok();
  }
};

TEST_F(FoundationMatrixTest, EveryGeneratedTextCompiles) {
  // Each entry turns on another branch of the generator. The first five cover the scoped kinds,
  // crud with and without the shell; the rest vary a crud surface by read-only access, summary
  // counters, a role, a password, a lookup, or provider fields. The last fixture puts image,
  // file_set and block_content on one surface, so its fields go through the editor's rewriting and
  // then the media rewriting. A new kind of surface or special field needs an entry here to have
  // its text compiled.
  const std::vector<Fixture> fixtures = {
      {"crud", std::string(kProduct), "", Body({"--entity=product --module=crud"})},
      {"crud with shell", std::string(kProduct), "",
       " --shell=true" + Body({"--entity=product --module=crud"})},
      {"nested child", R"(entity:add --name=order --properties="id:id, number:short_text" --system=<<END
module:add --name=crud --property:list:list=number --property:list:persist=number --children=<<KIDS
add --name=lines --entity=order_line --relation=order --property:list:list=quantity \
  --property:list:persist=quantity
KIDS
END
entity:add --name=order_line --relations=order:order --properties="id:id, quantity:quantity"
)",
       "", " --shell=true" + Body({"--entity=order --module=crud"})},
      {"my_crud", R"(entity:module:def --type=my_crud --owner:relation="def --required" \
  --property:list:list= --property:list:persist=
entity:add --name=user --label=email --properties=id:id,email:email:required:unique
entity:add --name=note --relations=author:user --properties="id:id, text:short_text" \
  --system="module:add --name=mine --type=my_crud --owner:relation=author --property:list:list=text --property:list:persist=text"
)",
       "", Body({"--entity=note --module=mine"})},
      {"personal_row_crud", R"(entity:module:def --type=personal_row_crud --query:for="def --required" \
  --property:list:persist=
entity:add --name=user --label=email --properties=id:id,email:email:required:unique
entity:add --name=profile --relations=owner:user --properties="id:id, nick:short_text" \
  --system="module:add --name=personal_row_crud --for=\"eq --relation=owner --value:context=user.id\" --property:list:persist=nick"
)",
       "", Body({"--entity=profile --module=personal_row_crud"})},
      {"read-only", R"(entity:module:def --type=read_only
entity:add --name=rate --properties="id:id, code:short_text, value:quantity" --system=<<END
module:add --name=crud --property:list:list=code,value --property:list:persist=code,value
module:add --name=read_only
END
)",
       "", " --shell=true" + Body({"--entity=rate --module=crud"})},
      {"summary counters", R"(entity:module:def --type=top_box_counter
entity:module:def --type=top_box_time_bucket_counter \
  --property:map:time="def --name=timestamp --type=date_time --default=opened"
entity:module:def --type=summary_cards \
  --modules:counters="def --types=top_box_counter,top_box_time_bucket_counter"
entity:add --name=ticket --properties="id:id, title:short_text, opened:date_time" --system=<<END
module:add --name=crud --property:list:list=title,opened --property:list:persist=title,opened
module:add --name=summary_cards --modules:counters=<<C
module:add --name=open_count --type=top_box_counter
module:add --name=per_day --type=top_box_time_bucket_counter
C
END
)",
       "", Body({"--entity=ticket --module=crud"})},
      {"role field", R"(role:add --name=user
entity:add --name=member --properties="id:id, name:short_text, level:role" \
  --system="module:add --name=crud --property:list:list=name,level --property:list:persist=name,level"
)",
       "", Body({"--entity=member --module=crud"})},
      {"password with memory credentials", R"(entity:add --name=login --properties="id:id, email:email, secret:password" \
  --system="module:add --name=crud --property:list:list=email --property:list:persist=email,secret"
)",
       "", Body({"--entity=login --module=crud --credentials=memory"})},
      {"lookup", R"(entity:add --name=item --properties="id:id, title:short_text, tag:short_text" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title,tag"
)",
       std::string(kLookupCatalogue),
       R"( --field-lookups="field:lookup --entity=item --module=crud --field=tag )"
       R"(--type=shop.tag --operation=lookups.search")" +
           Body({"--entity=item --module=crud"})},
      {"media and block editor fields", R"(entity:add --name=story --properties="id:id, title:short_text, cover:image, files:file_set, text:block_content" \
  --system="module:add --name=crud --property:list:list=title --property:list:persist=title,cover,files,text"
)",
       std::string(kProviderCatalogue),
       R"( --media="media:use --catalogue=media --service=files")"
       R"( --block-editor="editor:use --catalogue=blocks --service=blockEditor")" +
           Body({"--entity=story --module=crud"})},
  };
  for (const Fixture& fixture : fixtures) {
    // Names the fixture in the report, since the error itself comes from a view or catalogue and
    // need not tell which project it belongs to.
    SCOPED_TRACE(fixture.name);
    // EXPECT rather than ASSERT, so one run shows every fixture that fails.
    EXPECT_THAT(Load(fixture), IsOk());
  }
}

}  // namespace
}  // namespace vorn::viewdocument
