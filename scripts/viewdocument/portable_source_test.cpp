/*
 * Exercises the portable view compiler with view texts written as string literals and compares
 * line maps, debounce texts, compiled views and error messages with fixed expectations. The
 * source-line and debounce functions are called directly. Compilation tests mostly wrap a body
 * with ViewWith, pass it through Compile and inspect either the error or the resulting View and
 * its portable document. They share one lazily built shop catalogue, which has to be copied before
 * a test changes it. Many expectations are file line numbers, so adding or removing a newline in a
 * literal shifts the numbers expected from it.
 */
#include "scripts/viewdocument/portable_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_node_test.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using Lines = std::map<std::string, int>;

// Flattens the result into an ordered std::map from key to line, so a whole map can be compared
// with a braced list in one expectation. An additional key in the result therefore fails a test
// just as a missing one does.
Lines LinesOf(std::string_view text) {
  Lines lines;
  for (const auto& [key, position] : PortableSourceLocations(text)) lines[key] = position.Line;
  return lines;
}

TEST(PortableSourceLocations, HeredocBodiesKeepTheirFileLines) {
  const std::string source =
      "# a view\n"                                                                        // 1
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"                        // 2
      "state:add --name=count --type=core.int --initial-value=0\n"                        // 3
      "resource:add --name=items --operation=shop.list --load=on-enter\n"                 // 4
      "screen:add --id=main --body=<<S\n"                                                 // 5
      "\n"                                                                                // 6
      "component:add --id=box --type=core.stack --content=<<C\n"                          // 7
      "field:add --id=name --path=user.name\n"                                            // 8
      "C\n"                                                                               // 9
      "S\n"                                                                               // 10
      "action:define --name=save --body=<<A\n"                                            // 11
      "invoke --operation=shop.save --success=<<OK\n"                                     // 12
      "navigate --to=home\n"                                                              // 13
      "OK\n"                                                                              // 14
      "A\n"                                                                               // 15
      "EOF\n";
  EXPECT_EQ(LinesOf(source), (Lines{{"action:define:save", 11},
                                    {"component:box", 7},
                                    {"component:name", 8},
                                    {"resource:add:items", 4},
                                    {"screen:main", 5},
                                    {"state:add:count", 3}}));
}

// Tries each option name on a command that yields no key itself, so whatever appears in the map
// must come from the nested text. "Body" with a capital shows that the names are matched by case.
TEST(PortableSourceLocations, WalksTheEightNestedOptions) {
  struct Case {
    std::string option;
    bool walked;
  };
  const Case cases[] = {
      {"body", true},      {"content", true}, {"success", true},
      {"error", true},     {"unknown", true}, {"condition", true},
      {"then", true},      {"else", true},    {"fields", false},
      {"initial", false},  {"Body", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string source = "\nwhen --" + c.option + "=<<B\n\ncomponent:add --id=c\nB\n";
    const Lines want = c.walked ? Lines{{"component:c", 4}} : Lines{};
    EXPECT_EQ(LinesOf(source), want);
  }
}

// Covers the reading rules that depend on how an option is spelled. With "--id main" no word holds
// "=", so the id stays empty and the key is just "screen:", while the heredoc body of the same
// command is still walked. An unclosed quote discards its whole level, including good declarations
// before it, but leaves the enclosing level intact.
TEST(PortableSourceLocations, ReadsOptionsAsWritten) {
  struct Case {
    std::string name;
    std::string source;
    Lines want;
  };
  const Case cases[] = {
      {"inline body on the declaration's line",
       "\n\nscreen:add --id=main --body=\"component:add --id=a\"\n",
       {{"component:a", 3}, {"screen:main", 3}}},
      {"inline body on a continued line, numbered from the declaration",
       "screen:add --id=main \\\n --body='component:add --id=a'\nstate:add --name=s\n",
       {{"component:a", 1}, {"screen:main", 1}, {"state:add:s", 3}}},
      {"later declaration replaces an earlier one",
       "screen:add --id=main\nstate:add --name=s\nscreen:add --id=main\n",
       {{"screen:main", 3}, {"state:add:s", 2}}},
      {"nested declaration replaces its parent's key",
       "screen:add --id=a --body=<<S\nscreen:add --id=a\nS\n",
       {{"screen:a", 2}}},
      {"later option value counts",
       "screen:add --id=a --id=b\n",
       {{"screen:b", 1}}},
      {"option as a separate word is not seen",
       "screen:add --id main --body=<<S\ncomponent:add --id=c\nS\n",
       {{"component:c", 2}, {"screen:", 1}}},
      {"empty nested option is not walked", "screen:add --id=a --body=\n", {{"screen:a", 1}}},
      {"unnamed commands give no key", "catalog:use --id=shop\ncontext:use --destination=x\n",
       {}},
      {"text that does not read", "screen:add --id=a\nscreen:add --id=\"b\n", {}},
      {"nested text that does not read stops only its level",
       "screen:add --id=a --body='component:add --id=\"x'\nscreen:add --id=b\n",
       {{"screen:a", 1}, {"screen:b", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinesOf(c.source), c.want);
  }
}

TEST(PortableSourceLocations, StopsPastDepthForty) {
  // Level d holds component c<d> on file line d + 1, whose body is level d + 1.
  constexpr int kLevels = kMaxSourceLocationDepth + 2;
  std::string source;
  for (int d = 0; d < kLevels; ++d) {
    source += "component:add --id=c" + std::to_string(d) + " --body=<<D" + std::to_string(d) + "\n";
  }
  source += "component:add --id=deepest\n";
  // The terminators are written from the innermost label D41 out to D0, and each level has its own
  // label. With one shared label the first terminator would close the outermost heredoc and the
  // nesting would be lost.
  for (int d = kLevels - 1; d >= 0; --d) source += "D" + std::to_string(d) + "\n";

  Lines want;
  for (int d = 0; d <= kMaxSourceLocationDepth; ++d) want["component:c" + std::to_string(d)] = d + 1;
  EXPECT_EQ(LinesOf(source), want);
}

// The range is tested on the exact duration, before it is cut to milliseconds. One nanosecond
// above 24 hours is refused although it would round down to 86400000ms, and "-1ns" is refused
// although it would shrink to zero. "-0s" passes because zero is not negative, and "999us" becomes
// "0ms", a stored delay and not an absent one.
TEST(PortableDebounce, StoresWholeMilliseconds) {
  struct Case {
    std::string text;
    std::string want;  // empty: fails with "invalid debounce <text>"
  };
  // The last row overflows: 9999999999 hours is about 3.6e22 nanoseconds, beyond the 9.2e18 a
  // signed 64-bit count can hold, and has to end in the same error as unreadable text. A bare "1"
  // lacks a unit and fails, whereas a bare "0" is accepted.
  const Case cases[] = {
      {"24h", "86400000ms"},
      {"250ms", "250ms"},
      {"1.5s", "1500ms"},
      {"0s", "0ms"},
      {"0", "0ms"},
      {"-0s", "0ms"},
      {"1m30s", "90000ms"},
      {"1.9999ms", "1ms"},
      {"999us", "0ms"},
      {"1500µs", "1ms"},
      {"23h59m59.999999999s", "86399999ms"},
      {"86400000000000ns", "86400000ms"},
      {"24h1ms", ""},
      {"86400000000001ns", ""},
      {"-1s", ""},
      {"-1ns", ""},
      {"1", ""},
      {"1d", ""},
      {"fast", ""},
      {" 1s", ""},
      {"9999999999h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty expected text can stand for failure here because no successful row yields one; the
    // single input that does has its own test below.
    if (c.want.empty()) {
      EXPECT_THAT(PortableDebounce(c.text), ErrorIs("invalid debounce " + c.text));
    } else {
      EXPECT_THAT(PortableDebounce(c.text), HasValue(c.want));
    }
  }
}

// Absent and zero debounce remain distinct: the empty text stays empty, while "0s" is stored as
// "0ms".
TEST(PortableDebounce, EmptyTextIsNoDebounce) {
  EXPECT_THAT(PortableDebounce(""), HasValue(std::string()));
}

}  // namespace
}  // namespace vorn::viewdocument

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// VORN_SOURCE_DIR is a macro that has to be defined wherever this file is compiled. Building the
// path from it keeps the fixtures independent of the directory the tests are started in.
std::filesystem::path Testdata() {
  return std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "portable_view";
}

std::string Fixture(std::string_view name) { return vorn::testing::ReadFile(Testdata() / name); }

// The checked catalogue of the catalogue source fixture `name`.
PortableCatalogue CatalogueOf(std::string_view name) {
  // The parser fills this object through its last argument. The check is an EXPECT because ASSERT
  // macros cannot be used in a function that returns a value, so after a failure the caller
  // carries on with whatever was filled in; the fixture name in the message tells which catalogue
  // was at fault.
  PortableCatalogue catalogue;
  EXPECT_THAT(ParsePortableCatalogue(Fixture(name), {}, nullptr, true, catalogue), IsOk()) << name;
  return catalogue;
}

// Parsed once, on the first call, and then shared by the tests that use it in the same process. It
// is handed out as const, so a test that needs a variation takes a copy first.
const PortableCatalogue& ShopCatalogue() {
  static const PortableCatalogue catalogue = CatalogueOf("shop_catalogue.vorn");
  return catalogue;
}

// Reports a failed conversion as a test failure and then returns an empty text, so the error value
// is never dereferenced and the comparison in the caller fails as well.
std::string JsonText(const Expected<json::Value>& value) {
  EXPECT_THAT(value, IsOk());
  return value ? DigestText(*value) : std::string();
}

// A view "home" in the context shop.home holding `body` after its context:use.
std::string ViewWith(std::string_view body) {
  return "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"
         "context:use --destination=shop.home\n" +
         std::string(body) + "EOF\n";
}

// One screen "main" titled with the core message core.action.save.
constexpr std::string_view kScreen =
    "screen:add --id=main --body=<<S\ntext:set --role=title --key=core.action.save\nS\n";

// The default options give the label "<view>", no import reader, a checked catalogue and an
// artifact id. Tests override a single member with a designated initializer, such as
// {.skip_artifact_id = true}, and leave the others at these defaults.
Expected<View> Compile(std::string_view source, const PortableCatalogue& catalogue,
                       PortableCompileOptions options = {}) {
  return ParsePortable(source, catalogue, options);
}

// One row of a compilation table: the source and the error it fails with (empty: it compiles).
struct CompileRow {
  std::string name;
  std::string source;
  std::string error;
};

// Compiles every row against the shop catalogue.
void ExpectCompileRows(std::span<const CompileRow> rows) {
  // The trace adds the row's name to a failure message, and since the checks are EXPECTs, a
  // failing row does not keep the later ones from running.
  for (const CompileRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Expected<View> view = Compile(row.source, ShopCatalogue());
    if (row.error.empty()) {
      EXPECT_THAT(view, IsOk());
    } else {
      EXPECT_THAT(view, ErrorIs(row.error));
    }
  }
}

// Follows one fixture through the whole compiler and then varies one condition at a time: the same
// input again, a shifted line, and compilation without an artifact id. The view's title is the
// English text "Save", whereas the compatibility screen keeps the message key core.action.save.
TEST(ParsePortable, CompilesTheHomeView) {
  const PortableCatalogue catalogue = CatalogueOf("home_catalogue.vorn");
  // A full copy taken before compiling, compared at the end of the first run to prove that the
  // compiler worked on its own copy of the catalogue.
  const PortableCatalogue before = catalogue;
  const std::string source = Fixture("home.view.vorn");

  const Expected<View> view = ParsePortableWithReader(source, SourceReader(), catalogue);
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->ID, "home");
  EXPECT_EQ(view->Kind, "mockup");
  EXPECT_EQ(view->Title, "Save");
  // The id is 64 characters of lowercase hexadecimal. Its value is not pinned here; the checks
  // further down require it to repeat for equal input and to change when a recorded line moves.
  EXPECT_EQ(view->ArtifactID.size(), 64u);
  EXPECT_EQ(view->ArtifactID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(view->Document.Format, kPortableFormat);
  EXPECT_EQ(view->Document.Version, 1);
  ASSERT_EQ(view->Document.Screens.size(), 1u);
  EXPECT_EQ(JsonText(ToJson(view->Document.Screens.front())),
            R"({"id":"main","title":"core.action.save",)"
            R"("root":{"id":"main-root","type":"page","props":{},"slots":{}}})");
  ASSERT_NE(view->Document.Portable, nullptr);
  const PortableDocument& document = *view->Document.Portable;
  EXPECT_EQ(document.Source, Fixture("home.source.vorn"));
  EXPECT_EQ(document.Context, "shop.home");
  EXPECT_TRUE(document.DefinitionDependencies.empty());
  EXPECT_FALSE(document.Catalogue->ContractSetID.empty());
  EXPECT_EQ(catalogue, before) << "the caller's catalogue is never changed";

  // Compiling unchanged input twice has to give the same id, so nothing that varies between runs,
  // such as an address or the time, may enter it.
  const Expected<View> again = ParsePortableWithReader(source, SourceReader(), catalogue);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->ArtifactID, view->ArtifactID);

  // A blank line moves the screen's recorded line: another id, the same canonical source.
  std::string moved = source;
  moved.insert(moved.find("screen:add"), "\n");
  const Expected<View> shifted = ParsePortableWithReader(moved, SourceReader(), catalogue);
  ASSERT_THAT(shifted, IsOk());
  EXPECT_NE(shifted->ArtifactID, view->ArtifactID);
  EXPECT_EQ(shifted->Document.Portable->Source, document.Source);

  // Leaving out the id must change nothing else, which is why the whole document is compared as
  // JSON and the title separately.
  const Expected<View> unnamed = Compile(source, catalogue, {.skip_artifact_id = true});
  ASSERT_THAT(unnamed, IsOk());
  EXPECT_EQ(unnamed->ArtifactID, "");
  EXPECT_EQ(JsonText(ToJson(*unnamed->Document.Portable)), JsonText(ToJson(document)));
  EXPECT_EQ(unnamed->Title, view->Title);
}

// The canonical source has to be a fixed point: compiling it again must return it byte for byte. A
// writer that quoted or ordered arguments differently on a second pass would break this.
TEST(ParsePortable, TheCanonicalSourceCompilesToTheSameView) {
  const PortableCatalogue catalogue = CatalogueOf("home_catalogue.vorn");
  const Expected<View> view = Compile(Fixture("home.view.vorn"), catalogue);
  ASSERT_THAT(view, IsOk());
  const std::string& canonical = view->Document.Portable->Source;
  const Expected<View> again = Compile(canonical, catalogue);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->Document.Portable->Source, canonical);
  EXPECT_EQ(JsonText(ToJson(*again->Document.Portable)).find("\"sourceLocations\""),
            JsonText(ToJson(*view->Document.Portable)).find("\"sourceLocations\""));
}

// Built without ViewWith, because that helper inserts a context:use. The missing context shows up
// as a destination with an empty name, so the expected message ends in a space that must not be
// trimmed.
TEST(ParsePortable, AViewWithoutContextHasAnUnknownDestination) {
  const std::string source =
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n" + std::string(kScreen) + "EOF\n";
  EXPECT_THAT(Compile(source, CatalogueOf("home_catalogue.vorn")),
              ErrorIs("unknown destination "));
}

// Checks that the debounce rule reaches the stored resource and that its error leaves the compiler
// without a prefix. The screen is appended to each body because a view without one is refused with
// "invalid portable document", which would hide the result under test.
TEST(ParsePortable, StoresTheDebounceInWholeMilliseconds) {
  struct Case {
    std::string debounce;
    std::string want;  // the resource's JSON member, or the error
  };
  const Case cases[] = {
      {"24h", R"("debounce":"86400000ms")"}, {"1.5s", R"("debounce":"1500ms")"},
      {"0s", R"("debounce":"0ms")"},         {"250ms", R"("debounce":"250ms")"},
      {"24h1ms", "invalid debounce 24h1ms"}, {"-1s", "invalid debounce -1s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debounce);
    const Expected<View> view =
        Compile(ViewWith("resource:add --name=items --operation=shop.list --load=on-enter "
                         "--concurrency=latest --debounce=" +
                         c.debounce + "\n" + std::string(kScreen)),
                ShopCatalogue());
    // The first character tells the two kinds of expectation apart: a JSON member starts with a
    // quote, an error message does not.
    if (!c.want.starts_with('"')) {
      EXPECT_THAT(view, ErrorIs(c.want));
      continue;
    }
    ASSERT_THAT(view, IsOk());
    const auto& resources = view->Document.Portable->Resources;
    // The resource list is optional, so its presence is asserted before it is dereferenced; the
    // ASSERT ends the test instead of reading an empty optional.
    ASSERT_TRUE(resources.has_value());
    ASSERT_EQ(resources->size(), 1u);
    // The leading :: is needed to reach the matcher of GoogleTest, since a plain testing:: inside
    // this namespace finds a nested namespace of the project first.
    EXPECT_THAT(JsonText(ToJson(resources->front())), ::testing::HasSubstr(c.want));
  }
}

// Fixes the limits of an id: 100 characters pass and 101 fail, a digit may come first, but an
// underscore or a hyphen may not, although both are accepted further on, as in "9-a_b".
TEST(ParsePortable, ViewIdsAreIdentifiers) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {std::string(100, 'a'), true}, {std::string(101, 'a'), false}, {"_x", false},
      {"-x", false},                 {"9-a_b", true},                 {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string source = ViewWith(kScreen);
    // The 9 is the length of "--id=home" and has to change with that text. The search hits the
    // view's own id, as the screen below it is named main.
    source.replace(source.find("--id=home"), 9, "--id=" + c.id);
    const Expected<View> view = Compile(source, ShopCatalogue());
    if (c.valid) {
      ASSERT_THAT(view, IsOk());
      EXPECT_EQ(view->ID, c.id);
    } else {
      EXPECT_THAT(view, ErrorIs("invalid view id"));
    }
  }
}

// The edge cases of compilation, each through ParsePortable against the shop catalogue with the
// error it fails with (empty: it compiles).
TEST(ParsePortable, RefusesFaultyViews) {
  // An owned string, because a string literal cannot be joined to a string_view with +, and the
  // rows below build their sources that way.
  const std::string screen(kScreen);
  // Some rows also fix the order of the checks: the view of another format has no context either,
  // yet the format is what gets reported. Initializers are counted by presence, not content, so an
  // empty --initial-from compiles and an empty --initial-value gets the sensitive state as far as
  // the persistence check. One context:use in a body is already the second, since ViewWith
  // supplies the first.
  const CompileRow cases[] = {
      // the view:add
      {"no format",
       "view:add --id=home --body=<<EOF\ncontext:use --destination=shop.home\n" + screen + "EOF\n",
       "expected portable-ui/1.0"},
      {"another format",
       "view:add --id=home --format=portable-ui/2.0 --body=<<EOF\n" + screen + "EOF\n",
       "expected portable-ui/1.0"},
      {"two views", ViewWith(kScreen) + ViewWith(kScreen), "expected portable-ui/1.0"},
      {"no view", "# nothing\n", "expected portable-ui/1.0"},
      {"an unknown top-level option", "view:add --id=home --kind=x\n",
       "view:add: unknown argument --kind=x"},
      {"an unknown body command", ViewWith("screen:remove --id=main\n"),
       "command screen:remove is unavailable in this subterminal"},
      {"no screen", ViewWith(""), "invalid portable document"},

      // states
      {"a state with two initializers",
       ViewWith("state:add --name=s --type=short_text --initial-value=a --initial=<<I\n"
                "literal --value=b\nI\n" + screen),
       "state s needs one initializer"},
      {"a state without initializer", ViewWith("state:add --name=s --type=short_text\n" + screen),
       "state s needs one initializer"},
      {"an empty initial-from counts as an initializer",
       ViewWith("state:add --name=s --type=short_text --initial-from=\n" + screen), ""},
      {"a sensitive state persisted for the session",
       ViewWith("state:add --name=s --type=short_text --initial-value= --sensitive=true "
                "--persist=session\n" + screen),
       "state s: only non-sensitive session persistence is allowed"},
      {"a state persisted elsewhere",
       ViewWith("state:add --name=s --type=short_text --initial-value=a --persist=local\n" +
                screen),
       "state s: only non-sensitive session persistence is allowed"},
      {"a state persisted for the session",
       ViewWith("state:add --name=s --type=short_text --initial-value=a --persist=session\n" +
                screen),
       ""},
      {"an initializer that is neither a value nor a tree",
       ViewWith("state:add --name=s --type=short_text --initial=<<I\nliteral --value=a\n"
                "literal --value=b\nI\n" + screen),
       "one value required"},
      {"a model value behind the label",
       ViewWith("state:add --name=s --type=integer --initial-from=model.missing\n" + screen),
       "<view>: unknown model value model.missing"},

      // resources
      {"a resource with --from and --operation",
       ViewWith("resource:add --name=r --from=orders.recent --operation=shop.list --load=manual "
                "--concurrency=latest\n" + screen),
       "resource cannot combine --from and --operation"},
      {"a resource from an unknown method",
       ViewWith("resource:add --name=r --from=a.b --load=manual --concurrency=latest\n" + screen),
       "resource references unpublished method a.b"},
      {"a resource from a method not published",
       ViewWith("resource:add --name=r --from=orders.draft --load=manual --concurrency=latest\n" +
                screen),
       "resource references unpublished method orders.draft"},
      {"a resource from a published method",
       ViewWith("resource:add --name=r --from=orders.recent --load=manual --concurrency=latest\n" +
                screen),
       ""},
      {"a cached resource",
       ViewWith("resource:add --name=r --operation=shop.list --cache=memory --load=manual "
                "--concurrency=latest\n" + screen),
       "unsupported resource cache memory"},
      {"a resource without a cache",
       ViewWith("resource:add --name=r --operation=shop.list --cache=none --load=manual "
                "--concurrency=latest\n" + screen),
       ""},
      {"a resource loaded eagerly",
       ViewWith("resource:add --name=r --operation=shop.list --load=eager "
                "--concurrency=latest\n" + screen),
       "resource requires on-enter, on-arguments or manual load"},
      {"a resource without concurrency",
       ViewWith("resource:add --name=r --operation=shop.list --load=on-arguments\n" + screen),
       "resource requires latest concurrency"},
      {"a resource whose arguments do not read",
       ViewWith("resource:add --name=r --operation=shop.list --load=manual --concurrency=latest "
                "--arguments=\"bind --name=1x --from=state.a\"\n" + screen),
       "invalid argument \"1x\""},

      // context, actions, catalogs, access and screens
      {"a second context naming the same destination",
       ViewWith("context:use --destination=shop.home\n" + screen), "duplicate context"},
      {"a second action of one name",
       ViewWith("action:define --name=a --body=feedback:clear\n"
                "action:define --name=a --body=feedback:clear\n" + screen),
       "duplicate action"},
      {"an unknown catalog", ViewWith("catalog:use --id=billing\n" + screen),
       "unknown catalog billing"},
      {"a known catalog", ViewWith("catalog:use --id=shop\n" + screen), ""},
      {"an unknown permission", ViewWith("access:require --permission=shop.write\n" + screen),
       "unknown permission shop.write"},
      {"a known permission", ViewWith("access:use --name=reader --permission=shop.read\n" + screen),
       ""},
      {"a screen that does not read",
       ViewWith("screen:add --id=main --body=<<S\nleave:guard\nleave:guard\nS\n"),
       "duplicate leave guard"},
  };
  ExpectCompileRows(cases);
}

TEST(ParsePortable, TitlesTheViewAfterItsFirstScreen) {
  // A copy, so that emptying the message below does not leak into other tests through the shared
  // catalogue.
  PortableCatalogue without_english = ShopCatalogue();
  // The chain uses at(), which throws when an entry is missing, so a fixture that lost this
  // message or its "other" form stops the test here instead of gaining a new entry silently.
  without_english.Messages.at("shop.title").Locales.at("en").at("other") = "";
  struct Case {
    std::string name;
    std::string body;
    // Held by reference to avoid copying the catalogue into each row. The object it names must
    // outlive the table, which is why the changed copy is declared before it.
    const PortableCatalogue& catalogue;
    std::string want;
  };
  // The title falls back to the message key when the English text is empty. A first screen without
  // a title gives an empty view title, even though the second screen has one.
  const Case cases[] = {
      {"the English text of the title",
       "screen:add --id=main --body=\"text:set --role=title --key=shop.title\"\n"
       "screen:add --id=next --body=\"text:set --role=title --key=core.action.save\"\n",
       ShopCatalogue(), "Shop front"},
      {"an empty English text leaves the key",
       "screen:add --id=main --body=\"text:set --role=title --key=shop.title\"\n", without_english,
       "shop.title"},
      {"only the first screen counts",
       "screen:add --id=main\n"
       "screen:add --id=next --body=\"text:set --role=title --key=core.action.save\"\n",
       ShopCatalogue(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipping the catalogue check lets the emptied English text get as far as the title step
    // without the catalogue itself being examined.
    const Expected<View> view =
        Compile(ViewWith(c.body), c.catalogue, {.catalogue_check = PortableCatalogueCheck::kSkip});
    ASSERT_THAT(view, IsOk());
    EXPECT_EQ(view->Title, c.want);
  }
}

// Without definition syntax the body is written anew: the commands keep their order, so the
// resource still precedes the context, but their arguments are sorted by name and quoted, and the
// comment line disappears. The screen's heredoc turns into a quoted argument. The view:add line
// has its own fixed order, id before format, whatever the file had.
TEST(ParsePortable, RebuildsTheBodyOfAViewWithoutDefinitions) {
  const std::string source =
      "view:add --format=portable-ui/1.0 --id=home --body=<<EOF\n"
      "resource:add --load=manual --name=items --concurrency=latest --operation=shop.list\n"
      "context:use --destination=shop.home\n"
      "# the only screen\n"
      "state:add --type=integer --name=limit --initial-from=model.shop.limit\n"
      "screen:add --id=main --body=<<S\n"
      "text:set --role=title --key=core.action.save\n"
      "S\n"
      "EOF\n";
  const Expected<View> view = Compile(source, ShopCatalogue());
  ASSERT_THAT(view, IsOk());
  const PortableDocument& document = *view->Document.Portable;
  EXPECT_EQ(document.Source,
            "view:add --id=\"home\" --format=\"portable-ui/1.0\" --body=<<VORN_VIEW\n"
            "resource:add --concurrency=\"latest\" --load=\"manual\" --name=\"items\" "
            "--operation=\"shop.list\"\n"
            "context:use --destination=\"shop.home\"\n"
            "state:add --initial-from=\"model.shop.limit\" --name=\"limit\" --type=\"integer\"\n"
            "screen:add --body=\"text:set --role=title --key=core.action.save\" --id=\"main\"\n"
            "VORN_VIEW\n");
  // The syntax keeps the model reference; the state holds its value.
  ASSERT_EQ(document.Syntax.size(), 4u);
  // Index 2 is the state:add, as the syntax follows the source: resource, context, state, screen.
  // The 5 expected below is the catalogue fixture's value for shop.limit, so a change to that
  // fixture has to be matched there.
  EXPECT_EQ(document.Syntax[2].Arguments.at("initial-from"), "model.shop.limit");
  ASSERT_TRUE(document.States.has_value());
  EXPECT_EQ(JsonText(ToJson(document.States->front())),
            R"({"name":"limit","type":"integer","initial":{"value":5}})");
}

// With an import in the body, the text between the view's heredoc marks is kept as written, down
// to the run of spaces after context:use; just the line that opens the view and its closing mark
// are rewritten. The imported path is recorded as a dependency even though no command uses the
// condition it defines.
TEST(ParsePortable, KeepsTheBodyOfAViewWithDefinitions) {
  const std::string body =
      "definitions:import --path=herd/shared/conds.vorn --as=shared\n"
      "context:use    --destination=shop.home\n"
      "screen:add --id=main --body=<<S\n"
      "text:set --role=title --key=core.action.save\n"
      "S";
  // The body has no final newline, so the one before the closing mark is added here and again in
  // the expected source. That lets the same string serve as input and as expectation.
  const std::string source =
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n" + body + "\nEOF\n";
  // Answers for exactly one path and fails for others, so a successful compilation also proves
  // that the path was passed on as written in the import.
  const SourceReader reader = [](std::string_view path) -> Expected<std::string> {
    if (path != "herd/shared/conds.vorn") return FailInvalid("no file {}", path);
    return std::string(
        "condition:define --name=ready --parameters=\"parameter:add --name=p --kind=state "
        "--type=bool\" --body=\"equals --from=parameter.p --value=true\"\n");
  };
  // The reader has to be supplied, since the default options carry none and every import would be
  // refused.
  const Expected<View> view = Compile(source, ShopCatalogue(), {.reader = reader});
  ASSERT_THAT(view, IsOk());
  const PortableDocument& document = *view->Document.Portable;
  EXPECT_EQ(document.Source,
            "view:add --id=\"home\" --format=\"portable-ui/1.0\" --body=<<VORN_VIEW\n" + body +
                "\nVORN_VIEW\n");
  EXPECT_EQ(document.DefinitionDependencies, std::vector<std::string>{"herd/shared/conds.vorn"});
  EXPECT_EQ(document.Context, "shop.home");
  // The syntax holds the commands as expanded: the import is gone.
  ASSERT_EQ(document.Syntax.size(), 2u);
  EXPECT_EQ(document.Syntax[0].Name, "context:use");
}

// The limit is inclusive: 2097152 bytes compile and 2097153 do not. The padding stands after the
// view's closing mark, which shows that the whole text is measured and not just the view.
TEST(ParsePortable, RefusesSourcesBeyondTwoMebibytes) {
  const std::string view = ViewWith(kScreen);
  for (const std::size_t size : {kMaxPortableSourceBytes, kMaxPortableSourceBytes + 1}) {
    SCOPED_TRACE(size);
    std::string source = view;
    source += '#';
    // Fills up to one byte short of the target, leaving room for the newline. For a view of V
    // bytes the source is V + 1 long after the '#', so size - V - 2 spaces are added and the
    // newline completes the size. Being a comment line, the padding adds no command that could
    // fail on its own.
    source.append(size - source.size() - 1, ' ');
    source += '\n';
    ASSERT_EQ(source.size(), size);
    const Expected<View> compiled = Compile(source, ShopCatalogue());
    if (size == kMaxPortableSourceBytes) {
      EXPECT_THAT(compiled, IsOk());
    } else {
      EXPECT_THAT(compiled, ErrorIs("portable source exceeds 2 MiB"));
    }
  }
}

// The same faulty state fails behind "<view>: " in the table above; here the caller's label takes
// that place, which shows that the prefix comes from the options and not from the view's id.
TEST(ParsePortable, PrefixesModelValueErrorsWithTheLabel) {
  const std::string source =
      ViewWith("state:add --name=s --type=integer --initial-from=model.missing\n" +
               std::string(kScreen));
  EXPECT_THAT(Compile(source, ShopCatalogue(), {.label = "herd/views/home.view.vorn"}),
              ErrorIs("herd/views/home.view.vorn: unknown model value model.missing"));
}

TEST(ParsePortable, LocatesTheDeclarationsOfTheFile) {
  const std::string source =
      "# the home view\n"                                                       // 1
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"              // 2
      "context:use --destination=shop.home\n"                                   // 3
      "state:add --name=count --type=integer --initial-value=0\n"               // 4
      "screen:add --id=main --body=<<S\n"                                       // 5
      "text:set --role=title --key=core.action.save\n"                          // 6
      "content:set --body=<<C\n"                                                // 7
      "\n"                                                                      // 8
      "component:add --id=greeting --type=core.text --body=<<T\n"               // 9
      "text:set --role=content --key=core.action.save\n"                        // 10
      "T\n"                                                                     // 11
      "C\n"                                                                     // 12
      "S\n"                                                                     // 13
      "EOF\n";
  const Expected<View> view = Compile(source, ShopCatalogue());
  ASSERT_THAT(view, IsOk());
  Lines lines;
  for (const auto& [key, position] : view->Document.Portable->SourceLocations) {
    lines[key] = position.Line;
  }
  EXPECT_EQ(lines, (Lines{{"component:greeting", 9}, {"screen:main", 5}, {"state:add:count", 4}}));
}

// The node and command rules of resolution, each through ParsePortable with the message it
// fails with, the position of every enclosing node with a file line in front.
TEST(ParsePortable, ResolvesNodesAndCommands) {
  const std::string title = "text:set --role=title --key=core.action.save\n";
  // A screen "main" titled Save whose content holds `nodes`.
  const auto content = [&](const std::string& nodes) {
    return "screen:add --id=main --body=<<S\n" + title + "content:set --body=<<C\n" + nodes +
           "C\nS\n";
  };
  // The body is quoted inline so that a component takes a single line, which keeps the line of the
  // nth node at n + 5.
  const std::string text =
      "--type=core.text --body=\"text:set --role=content --key=core.action.save\"";
  std::string many_nodes;
  for (int i = 0; i < 5000; ++i) {
    many_nodes += "component:add --id=n" + std::to_string(i) + " " + text + "\n";
  }
  // Ids are unique across the whole view, not per screen, as the second row shows with x on two
  // screens. Errors that do not arise inside a component, such as the missing navigation target,
  // come without a position. The last row writes its own view:add because ViewWith would fix the
  // context to shop.home, and this case runs in shop.front.
  const CompileRow cases[] = {
      {"the 5001st node",
       ViewWith(content(many_nodes + "component:add --id=x " + text + "\n")),
       "component x at line 5006: invalid or duplicate component x"},
      {"an id repeated on another screen",
       ViewWith(content("component:add --id=x " + text + "\n") +
                "screen:add --id=next --body=<<S\ncontent:set --body=<<C\n"
                "component:add --id=x " + text + "\nC\nS\n"),
       // The recorded line of an id is that of its last declaration.
       "component x at line 11: invalid or duplicate component x"},
      {"a tab outside tabs",
       ViewWith(content("component:add --id=t --type=core.tab\n")),
       "component t at line 6: tab requires a direct tabs parent"},
      {"a navigation without target",
       ViewWith("screen:add --id=main --body=<<S\n" + title + "on:enter --body=navigate\nS\n"),
       "navigation requires exactly one target"},
      {"actions that use each other",
       ViewWith("action:define --name=a --body=\"action:use --name=b\"\n"
                "action:define --name=b --body=\"action:use --name=a\"\n"
                "screen:add --id=main --body=<<S\n" + title +
                "on:enter --body=\"action:use --name=a\"\nS\n"),
       "action cycle"},
      {"a link without navigation",
       ViewWith(content("component:add --id=a --type=core.action --body=<<A\n"
                        "prop:set --name=intent --value=link\n"
                        "text:set --role=label --key=core.action.save\nA\n")),
       "link action a requires one destination or parameter navigation"},
      {"a parameter transition that invokes",
       "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"
       "context:use --destination=shop.front\n" +
           content("component:add --id=a --type=core.action --body=<<A\n"
                   "prop:set --name=intent --value=parameter-transition\n"
                   "text:set --role=label --key=core.action.save\n"
                   "on:activate --body=<<B\nnavigation:replace-parameters\n"
                   "invoke --operation=shop.list --request=load\nB\nA\n") +
           "EOF\n",
       "parameter transition a forbids effect invoke"},
  };
  ExpectCompileRows(cases);
}

TEST(ParsePortable, PositionsNodeErrorsOnEveryEnclosingLevel) {
  const std::string source =
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"                     // 1
      "screen:add --id=main --body=<<S\n"                                              // 2
      "content:set --body=<<C\n"                                                       // 3
      "component:add --id=g --type=core.group --body=<<G\n"                            // 4
      "content:set --body=\"field:add --id=f --from=state.s --mode=bad\"\n"            // 5
      "G\n"
      "C\n"
      "S\n"
      "context:use --destination=shop.home\n"
      "state:add --name=s --type=short_text --initial-value=a\n"
      "EOF\n";
  EXPECT_THAT(Compile(source, ShopCatalogue()),
              ErrorIs("component g at line 4: component f at line 5: invalid field mode"));
}

// Calls the resolver on a document built in memory. A chain depth of 40 passes and 41 fails, with
// the same message as a repeated id. There is no source text here and so no recorded lines, which
// is why the message has no "at line" part.
TEST(ResolvePortable, RefusesNodesBelowFortyLevels) {
  for (const int depth : {40, 41}) {
    SCOPED_TRACE(depth);
    PortableDocument document = testing::Document(
        {testing::Screen("main", {testing::Chain(depth, "core.stack",
                                                 testing::TestNode("leaf", "core.stack"))})});
    // Declared after the document so that it is destroyed before it, while the document it was
    // given still exists.
    const testing::NodeRelease release(document);
    // Parsing would have set the context and the catalogue; here both are filled in by hand before
    // resolution, which needs a known destination.
    document.Context = "shop.home";
    document.Catalogue = ShopCatalogue();
    const Status status = ResolvePortable(document);
    if (depth == 40) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs("invalid or duplicate component leaf"));
    }
  }
}

}  // namespace
}  // namespace vorn::viewdocument
