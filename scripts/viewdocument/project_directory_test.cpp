/*
 * Drives LoadViewDirectory over real files in a temporary directory and compares results, or full
 * error texts, with what the loader promises. A typical test writes files through the fixture,
 * loads them, then changes the directory and loads again, since Load opens the directory anew. The
 * portable tests first ask a probe whether the portable compiler is there and skip if not.
 * Generated views are tested through an overlay placed over the opened directory. The last test
 * needs no files and walks component references in documents built in memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/generated_views.h"
#include "scripts/viewdocument/project.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The bound is written out here instead of being taken from kMaxViewFileBytes or
// kMaxViewCatalogueBytes, so a change to either constant shows up as a failing test. The loader
// refuses only sizes greater than the bound: 2097152 bytes load and 2097153 do not.
constexpr std::size_t kTwoMiB = 2'097'152;

// A tree view file with the given id and further options.
std::string TreeView(std::string id, std::vector<Option> more = {}) {
  std::vector<Option> options = {{"id", std::move(id)},
                                 {"version", "1"},
                                 {"title", "Home"},
                                 {"layout",
                                  "node:add --id=r --type=page\n"
                                  "screen:add --id=main --title=Main --root=r\n"}};
  // The further options come after the fixed ones, so a test adds a kind, data or a publish block
  // without repeating the layout.
  options.insert(options.end(), more.begin(), more.end());
  return Command("view:add", options) + "\n";
}

// `text` followed by a comment line that brings it to exactly `size` bytes.
std::string Padded(std::string text, std::size_t size) {
  text += "#";
  // The mark and the closing newline take two bytes. For an empty text and 2097152 bytes, the text
  // holds 1 byte here, 2097150 fill bytes follow, and the newline completes the size. `size` must
  // be at least the text's length plus 2, or the unsigned subtraction wraps. A text that is not
  // empty must end in a newline, so that the comment starts its own line.
  text += std::string(size - text.size() - 1, 'x');
  text += "\n";
  return text;
}

// As the publish option this gives a view a Publication. Such a view needs a runtime catalogue to
// load, and it is kept when published_only is set.
const std::string kPublish = "route:add --name=home --path=/home --access=public\n";

// The helpers are public because table cases call them through a const ViewDirectoryTest&. A test
// body belongs to a derived class, which could not reach protected members through a reference to
// the base. They are const for the same reason.
class ViewDirectoryTest : public ::testing::Test {
 public:
  std::filesystem::path Views() const { return std::filesystem::path(dir_.path()); }
  void Write(const std::string& name, std::string_view text) const {
    // Lets a name such as data/item.json be written without preparing its directory.
    std::filesystem::create_directories((Views() / name).parent_path());
    vorn::testing::WriteFile(Views() / name, text);
  }
  void Link(const std::string& name, const std::string& target) const {
    // The target is stored as given, and a relative one is resolved from the directory that holds
    // the link, so "real.txt" means the neighbour of a link at the top of the directory.
    std::filesystem::create_symlink(target, Views() / name);
  }
  void Fifo(const std::string& name) const {
    // Opening a FIFO for reading normally waits for a writer, and no test supplies one. The loader
    // therefore has to refuse it by its type, before any read. A failed assertion here returns
    // from this helper only, not from the calling test.
    ASSERT_EQ(::mkfifo((Views() / name).c_str(), 0644), 0);
  }
  std::unique_ptr<fs::ConfinedFileSystem> Open() const {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> opened =
        fs::ConfinedFileSystem::Open(dir_.path());
    // EXPECT is used since the ASSERT macros can only return from functions that return void.
    EXPECT_THAT(opened, IsOk());
    return opened ? std::move(*opened) : nullptr;
  }
  Expected<ViewDirectory> Load(ViewLoadFlags flags = {}, const SourceReader* project = nullptr,
                               std::vector<std::string> extra = {}) const {
    // The opened file system and the empty list of model types are temporaries that last until
    // this full expression ends. That covers the whole load, during which the loader holds
    // references to both.
    return LoadViewDirectory(*Open(), {}, flags, project, std::move(extra));
  }

  vorn::testing::ScopedTempDir dir_{"views"};
};

TEST_F(ViewDirectoryTest, WithoutCataloguesThereIsNoRuntimeCatalogue) {
  Write("a.view.vorn", TreeView("a"));
  // A name without one of the known endings is passed over, so this file neither fails the load
  // nor counts as a view.
  Write("notes.txt", "not a view");
  Expected<ViewDirectory> loaded = Load();
  ASSERT_THAT(loaded, IsOk());
  EXPECT_FALSE(loaded->Runtime.has_value());
  ASSERT_EQ(loaded->Views.size(), 1u);
  // Views are keyed by project path, the fixed prefix plus the file name, not by ID.
  EXPECT_EQ(loaded->Views.begin()->first, "herd/views/a.view.vorn");

  // The first view still compiles, but one refused file fails the whole load; no partial directory
  // is returned.
  Write("b.view.vorn", TreeView("b", {{"publish", kPublish}}));
  EXPECT_THAT(Load(), ErrorIs("herd/views/b.view.vorn: publication requires runtime.vorn"));
}

// Reading the portable catalogue creates the runtime catalogue when runtime.vorn is absent. That
// is enough for the check on publications, so the published view loads here although the same view
// is refused when both catalogues are missing.
TEST_F(ViewDirectoryTest, APortableCatalogueAloneMakesAnEmptyRuntimeCatalogue) {
  Write("portable.catalog.vorn", "catalog:define --id=shop\n");
  Write("b.view.vorn", TreeView("b", {{"publish", kPublish}}));
  Expected<ViewDirectory> loaded = Load();
  ASSERT_THAT(loaded, IsOk());
  ASSERT_TRUE(loaded->Runtime.has_value());
  EXPECT_THAT(loaded->Runtime->Types, IsEmpty());
  EXPECT_THAT(loaded->Runtime->Operations, IsEmpty());
  EXPECT_THAT(loaded->Runtime->Outlets, IsEmpty());
  EXPECT_THAT(loaded->Runtime->Contexts, IsEmpty());
  ASSERT_TRUE(loaded->Runtime->Portable.has_value());
  EXPECT_EQ(loaded->Views.size(), 1u);
}

TEST_F(ViewDirectoryTest, CatalogueFilesAreBoundedAtTwoMiB) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string want;
  };
  // Without a portable catalogue the translation text is read and measured but not parsed, so a
  // lone comment line will do for it. The other files are parsed as well, so their padding follows
  // a valid declaration. An empty `want` means that the load succeeds.
  const std::vector<Case> cases = {
      {"a translation catalogue of 2 MiB", "a.translations.vorn", Padded("", kTwoMiB), ""},
      {"a translation catalogue of one byte more", "a.translations.vorn",
       Padded("", kTwoMiB + 1), "invalid translation catalogue file a.translations.vorn"},
      {"runtime.vorn of 2 MiB", "runtime.vorn", Padded("runtime:add\n", kTwoMiB), ""},
      {"runtime.vorn of one byte more", "runtime.vorn", Padded("runtime:add\n", kTwoMiB + 1),
       "invalid view runtime catalogue"},
      {"a catalogue of 2 MiB", "portable.catalog.vorn",
       Padded("catalog:define --id=shop\n", kTwoMiB), ""},
      {"a catalogue of one byte more", "portable.catalog.vorn",
       Padded("catalog:define --id=shop\n", kTwoMiB + 1), "invalid portable catalogue file"},
      {"a view file of 2 MiB", "a.view.vorn", Padded(TreeView("a"), kTwoMiB), ""},
      {"a view file of one byte more", "a.view.vorn", Padded(TreeView("a"), kTwoMiB + 1),
       "herd/views/a.view.vorn: view exceeds 2 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases must not see each other's files. A translation catalogue left over the bound would be
    // refused first and hide the result of every later case.
    std::filesystem::remove_all(Views());
    std::filesystem::create_directory(Views());
    Write(c.file, c.text);
    // The cases differ by a single byte, so the size on disk is confirmed before the load is
    // judged.
    ASSERT_EQ(std::filesystem::file_size(Views() / c.file), c.text.size());
    if (c.want.empty()) {
      EXPECT_THAT(Load(), IsOk());
    } else {
      EXPECT_THAT(Load(), ErrorIs(c.want));
    }
  }
}

TEST_F(ViewDirectoryTest, RefusesCatalogueFilesThatAreNoRegularFiles) {
  struct Case {
    std::string name;
    // A plain function pointer suffices because the lambdas capture nothing; the fixture reaches
    // them as the argument.
    void (*make)(const ViewDirectoryTest&);
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a directory named like a translation catalogue",
       [](const ViewDirectoryTest& t) { std::filesystem::create_directory(t.Views() / "a.translations.vorn"); },
       "invalid translation catalogue file a.translations.vorn"},
      {"a link named like a translation catalogue",
       [](const ViewDirectoryTest& t) {
         t.Write("real.txt", "");
         t.Link("a.translations.vorn", "real.txt");
       },
       "invalid translation catalogue file a.translations.vorn"},
      {"a linked runtime.vorn",
       [](const ViewDirectoryTest& t) {
         // The target would be a valid runtime catalogue, so the refusal can only come from the
         // link. The loader looks with Lstat, which describes the link and not what it points to.
         t.Write("real.txt", "runtime:add\n");
         t.Link("runtime.vorn", "real.txt");
       },
       "invalid view runtime catalogue"},
      {"a FIFO as the portable catalogue",
       [](const ViewDirectoryTest& t) { t.Fifo("portable.catalog.vorn"); },
       "invalid portable catalogue file"},
      {"a FIFO named like a view", [](const ViewDirectoryTest& t) { t.Fifo("x.view.vorn"); },
       "herd/views/x.view.vorn: invalid view file or project limit exceeded"},
      {"a directory named like a view",
       [](const ViewDirectoryTest& t) { std::filesystem::create_directory(t.Views() / "x.view.vorn"); },
       "herd/views/x.view.vorn: invalid view file or project limit exceeded"},
      {"two runtime:add",
       [](const ViewDirectoryTest& t) { t.Write("runtime.vorn", "runtime:add\nruntime:add\n"); },
       "runtime.vorn: expected one runtime:add"},
      {"a bad catalogue",
       [](const ViewDirectoryTest& t) { t.Write("portable.catalog.vorn", "catalog:define\n"); },
       "portable.catalog.vorn: catalog id required"},
      {"a bad translation catalogue behind a good one",
       [](const ViewDirectoryTest& t) {
         // Translation texts are appended to the portable catalogue's source and parsed with it.
         // An error in a.translations.vorn is therefore reported under portable.catalog.vorn, and
         // the valid portable catalogue is needed for the translation text to be parsed at all.
         t.Write("portable.catalog.vorn", "catalog:define --id=shop\n");
         t.Write("a.translations.vorn", "catalog:define\n");
       },
       "portable.catalog.vorn: catalog id required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Views());
    std::filesystem::create_directory(Views());
    c.make(*this);
    EXPECT_THAT(Load(), ErrorIs(c.want));
  }
}

TEST_F(ViewDirectoryTest, HoldsAtMostAThousandViewFiles) {
  char name[32];
  for (int i = 0; i < 1000; ++i) {
    // Four digits with leading zeros make name order equal number order, so v1000, added below,
    // sorts after v0999. The expected error depends on that, as it names the file at which the
    // count is exceeded.
    std::snprintf(name, sizeof(name), "v%04d", i);
    Write(std::string(name) + ".view.vorn", TreeView(name));
  }
  Expected<ViewDirectory> loaded = Load();
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->Views.size(), 1000u);
  Write("v1000.view.vorn", TreeView("v1000"));
  EXPECT_THAT(Load(), ErrorIs("herd/views/v1000.view.vorn: invalid view file or project limit "
                              "exceeded"));
}

TEST_F(ViewDirectoryTest, TheBoundsOfTheViewFilesComeBeforeAnyCompile) {
  // The first file in name order would fail to compile; a later one breaks a bound, which is
  // what the load reports, and before it compiles anything.
  Write("a.view.vorn", TreeView("a", {{"kind", "page"}}));
  const struct {
    const char* name;
    std::function<void(const ViewDirectoryTest&)> setup;
    std::string want;
  } cases[] = {
      {"the 1001st view file",
       [](const ViewDirectoryTest& t) {
         char name[32];
         for (int i = 0; i < 1000; ++i) {
           std::snprintf(name, sizeof(name), "v%04d", i);
           // The text is not valid, which does no harm as long as the listing is refused before
           // any view is parsed. With a.view.vorn in front, v0000 to v0998 bring the count to
           // 1000, so v0999 is the file refused.
           t.Write(std::string(name) + ".view.vorn", "not even a declaration \"\n");
         }
       },
       "herd/views/v0999.view.vorn: invalid view file or project limit exceeded"},
      {"a view file over 2 MiB",
       [](const ViewDirectoryTest& t) {
         t.Write("b.view.vorn", Padded(TreeView("b"), kTwoMiB + 1));
       },
       "herd/views/b.view.vorn: view exceeds 2 MiB"},
      {"a directory named like a view",
       [](const ViewDirectoryTest& t) {
         std::filesystem::create_directory(t.Views() / "b.view.vorn");
       },
       "herd/views/b.view.vorn: invalid view file or project limit exceeded"},
      {"a portable catalogue over 2 MiB",
       [](const ViewDirectoryTest& t) {
         // Catalogue files are read and measured even before the view files are listed, so this
         // bound also wins over the error in a.view.vorn.
         t.Write("portable.catalog.vorn", Padded("catalog:define --id=shop\n", kTwoMiB + 1));
       },
       "invalid portable catalogue file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Views());
    std::filesystem::create_directory(Views());
    // The faulty view is written again for every case because the directory has just been emptied.
    // Its metadata error must lose against the bound that the case breaks.
    Write("a.view.vorn", TreeView("a", {{"kind", "page"}}));
    c.setup(*this);
    EXPECT_THAT(Load(), ErrorIs(c.want));
  }
  // Within the bounds, the first file's own error is the one reported.
  std::filesystem::remove_all(Views());
  std::filesystem::create_directory(Views());
  Write("a.view.vorn", TreeView("a", {{"kind", "page"}}));
  // Exactly at the bound, so the listing accepts both files and compiling starts with a.view.vorn.
  Write("b.view.vorn", Padded(TreeView("b"), kTwoMiB));
  EXPECT_THAT(Load(), ErrorIs("herd/views/a.view.vorn: invalid view metadata"));
}

TEST_F(ViewDirectoryTest, IdsAreUniqueAmongTheViewsKept) {
  Write("a.view.vorn", TreeView("home"));
  Write("b.view.vorn", TreeView("home"));
  // Files are handled in listing order, so the later one is reported and the one already kept is
  // named as the other place.
  EXPECT_THAT(Load(),
              ErrorIs("herd/views/b.view.vorn: ID home also declared in herd/views/a.view.vorn"));

  Write("runtime.vorn", "runtime:add\n");
  // With published_only the first view is dropped before IDs are compared, as it has no
  // publication and is not a component. Its ID stays free, and the published view with the same ID
  // is kept. runtime.vorn is needed for that publication.
  Write("b.view.vorn", TreeView("home", {{"publish", kPublish}}));
  Expected<ViewDirectory> published = Load({.published_only = true});
  ASSERT_THAT(published, IsOk());
  EXPECT_EQ(published->Views.size(), 1u);
  EXPECT_TRUE(published->Views.contains("herd/views/b.view.vorn"));
}

TEST_F(ViewDirectoryTest, ViewErrorsNameTheFile) {
  Write("home.view.vorn", TreeView("home", {{"kind", "page"}}));
  EXPECT_THAT(Load(), ErrorIs("herd/views/home.view.vorn: invalid view metadata"));
}

TEST_F(ViewDirectoryTest, SamplesAreRegularFilesReachedWithoutLinks) {
  // Builds a view with one object type and one source whose sample is read from `path`. The path
  // is looked up from the views directory unless it begins with herd/shared/.
  auto with_sample = [](const std::string& path) {
    return TreeView("a", {{"data", "type:object:add --name=Item --fields='add --name=name "
                                   "--type=short_text'\n"
                                   "source:add --name=item --type=Item --sample-file=" +
                                       path + "\n"}});
  };
  Write("data/item.json", R"({"name":"x"})");
  Write("a.view.vorn", with_sample("data/item.json"));
  EXPECT_THAT(Load(), IsOk());

  struct Case {
    std::string name;
    std::string path;
    std::string want;
  };
  // linked/item.json leads to a regular file that loads under its real path. It is refused because
  // each parent in the path is looked at without following links, and "linked" is not a directory.
  std::filesystem::create_directory_symlink(Views() / "data", Views() / "linked");
  Link("item-link.json", "data/item.json");
  Fifo("pipe.json");
  const std::vector<Case> cases = {
      {"below a linked directory", "linked/item.json",
       "herd/views/a.view.vorn: --data: sample linked/item.json: sample must be a regular file"},
      {"a linked file", "item-link.json",
       "herd/views/a.view.vorn: --data: sample item-link.json: sample must be a regular file"},
      {"a FIFO", "pipe.json",
       "herd/views/a.view.vorn: --data: sample pipe.json: sample must be a regular file"},
      {"a directory", "data.json",
       "herd/views/a.view.vorn: --data: sample data.json: sample must be a regular file"},
      {"a shared file without a project reader", "herd/shared/item.json",
       "herd/views/a.view.vorn: --data: sample herd/shared/item.json: definition imports "
       "require an authorized project reader"},
  };
  std::filesystem::create_directory(Views() / "data.json");
  // The directory is not emptied between these cases, since they share the links and the FIFO made
  // above; only the view file is overwritten.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.view.vorn", with_sample(c.path));
    EXPECT_THAT(Load(), ErrorIs(c.want));
  }

  // The project reader receives the full name with its herd/shared/ prefix, and the views
  // directory is not consulted for it.
  const SourceReader project = [](std::string_view path) -> Expected<std::string> {
    EXPECT_EQ(path, "herd/shared/item.json");
    return std::string(R"({"name":"shared"})");
  };
  Write("a.view.vorn", with_sample("herd/shared/item.json"));
  EXPECT_THAT(Load({}, &project), IsOk());
  // The project reader's bytes are held to the bound the sample reader asks for.
  const SourceReader large = [](std::string_view) -> Expected<std::string> {
    // A project reader is given no size limit, so the view reader can measure the content only
    // after it has been returned.
    return std::string(kMaxSampleBytes + 2, ' ');
  };
  EXPECT_THAT(Load({}, &large), ErrorIs("herd/views/a.view.vorn: --data: sample "
                                        "herd/shared/item.json exceeds 512 KiB"));
}

TEST_F(ViewDirectoryTest, TheOverlayShowsTheCombinedCatalogue) {
  Write("portable.catalog.vorn", "catalog:define --id=shop\n");
  std::shared_ptr<const fs::FileReader> views = Open();
  // The overlay adds the generated catalogue text to the file on disk, and the loader reads the
  // result like any other directory. Both catalogue ids must appear, which shows that neither text
  // replaced the other.
  Expected<std::shared_ptr<const fs::FileReader>> overlay =
      WithGeneratedViews(views, "catalog:define --id=foundation\n", {}, {});
  ASSERT_THAT(overlay, IsOk());
  Expected<ViewDirectory> loaded = LoadViewDirectory(**overlay, {}, {}, nullptr, {});
  ASSERT_THAT(loaded, IsOk());
  ASSERT_TRUE(loaded->Runtime && loaded->Runtime->Portable);
  ASSERT_TRUE(loaded->Runtime->Portable->Catalogs.has_value());
  const std::vector<std::string>& catalogs = *loaded->Runtime->Portable->Catalogs;
  EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), "foundation"), catalogs.end());
  EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), "shop"), catalogs.end());
}

// Whether the portable compiler is in place: a trivial portable view compiles, or fails with
// anything but kUnimplemented.
bool PortableCompilerAvailable() {
  RuntimeCatalogue runtime;
  runtime.Portable = NewPortableCatalogue();
  // Only the error code matters. A probe refused for another reason still proves that a compiler
  // answered, so the tests run and report the real failure instead of being skipped.
  const Expected<View> view = ParseView(
      "view:add --id=probe --format=portable-ui/1.0 --body=<<B\n"
      "context:use --destination=shop.home\n"
      "screen:add --id=main --body='text:set --role=title --key=core.action.save'\nB\n",
      {}, nullptr, &runtime, {});
  return view || view.error().code() != ErrorCode::kUnimplemented;
}

// Three destinations lead to shop-home (their labels must agree); c has no path.
constexpr std::string_view kShopCatalogue =
    "catalog:define --id=shop --body=<<C\n"
    "destination:define --name=b --view=shop-home --access=public --path=/b "
    "--title-key=core.action.save --nav-key=core.action.save --nav-label=B\n"
    "destination:define --name=a --view=shop-home --access=public --path=/a "
    "--title-key=core.action.save --nav-key=core.action.save --nav-label=B\n"
    "destination:define --name=c --view=shop-home --access=public "
    "--title-key=core.action.save --nav-key=core.action.save --nav-label=B\n"
    "C\n";

TEST_F(ViewDirectoryTest, PortableViewsArePublishedFromTheirDestinations) {
  if (!PortableCompilerAvailable()) GTEST_SKIP() << "needs the portable compiler";
  Write("portable.catalog.vorn", kShopCatalogue);
  Write("shop.view.vorn",
        "view:add --id=shop-home --format=portable-ui/1.0 --body=<<B\n"
        "context:use --destination=shop.b\n"
        "screen:add --id=main --body='text:set --role=title --key=core.action.save'\nB\n");
  Expected<ViewDirectory> loaded = Load();
  ASSERT_THAT(loaded, IsOk());
  const View& view = loaded->Views.at("herd/views/shop.view.vorn");
  ASSERT_TRUE(view.Publication.has_value());
  std::vector<std::string> paths;
  for (const PublishedRoute& route : view.Publication->Routes) paths.push_back(route.Path);
  // The destinations are found in name order as shop.a, shop.b and shop.c. The view's context,
  // shop.b, is then rotated to the front, giving b, a, c, and c is left out because it has no
  // path.
  EXPECT_THAT(paths, ElementsAre("/b", "/a"));
  EXPECT_EQ(view.Publication->Routes[0].Name, "shop.b");
  // A destination that is no alias is its own context; an alias would carry the name it stands
  // for.
  EXPECT_EQ(view.Publication->Routes[1].Context, "shop.a");
  // Title and navigation values are taken from the destination of the first published route, here
  // shop.b.
  EXPECT_EQ(view.Publication->TitleKey, "core.action.save");
  EXPECT_EQ(view.Publication->NavLabel, "B");
  EXPECT_THAT(view.GeneratedFrom, IsEmpty());
}

TEST_F(ViewDirectoryTest, PortableViewsShareOneCatalogue) {
  if (!PortableCompilerAvailable()) GTEST_SKIP() << "needs the portable compiler";
  Write("portable.catalog.vorn", kShopCatalogue);
  for (const char* name : {"one", "two"}) {
    // These IDs differ from shop-home, the view the destinations lead to, so neither view gets a
    // publication. They are kept because published_only is off.
    Write(std::string(name) + ".view.vorn",
          "view:add --id=shop-home-" + std::string(name) +
              " --format=portable-ui/1.0 --body=<<B\n"
              "context:use --destination=shop.b\n"
              "screen:add --id=main --body='text:set --role=title --key=core.action.save'\nB\n");
  }
  Expected<ViewDirectory> loaded = Load();
  ASSERT_THAT(loaded, IsOk());
  const SharedPortableCatalogue& one =
      loaded->Views.at("herd/views/one.view.vorn").Document.Portable->Catalogue;
  const SharedPortableCatalogue& two =
      loaded->Views.at("herd/views/two.view.vorn").Document.Portable->Catalogue;
  // Equal contents would not be enough here: the views must hold one catalogue between them, not a
  // copy each. The runtime's own catalogue is compared below by value.
  EXPECT_TRUE(one.SharesWith(two));
  // Each view sees the catalogue the runtime holds.
  EXPECT_EQ(*one, *loaded->Runtime->Portable);
}

TEST_F(ViewDirectoryTest, AGeneratedPortableViewNamesItsSource) {
  if (!PortableCompilerAvailable()) GTEST_SKIP() << "needs the portable compiler";
  std::shared_ptr<const fs::FileReader> views = Open();
  Expected<std::shared_ptr<const fs::FileReader>> overlay = WithGeneratedViews(
      views, "catalog:define --id=foundation --body='destination:define --name=gen --view=gen'\n",
      {{"foundation-x.view.vorn",
        "view:add --id=gen --format=portable-ui/1.0 --body=<<B\n"
        "context:use --destination=foundation.gen\n"
        "screen:add --id=main --body='text:set --role=title --key=core.action.save'\nB\n"}},
      {});
  ASSERT_THAT(overlay, IsOk());
  Expected<ViewDirectory> loaded = LoadViewDirectory(**overlay, {}, {}, nullptr, {});
  ASSERT_THAT(loaded, IsOk());
  // The loader asks the reader itself for the sources, by a dynamic cast to GeneratedSourceLister,
  // and does so only for portable views. A wrapper that hid this interface would leave the list
  // empty.
  EXPECT_THAT(loaded->Views.at("herd/views/foundation-x.view.vorn").GeneratedFrom,
              ElementsAre("herd/views/foundation.vorn"));
}

Document UsingComponents(std::vector<std::string> ids) {
  Node root{.ID = "r", .Type = "page"};
  for (std::string& id : ids) {
    // One instance node is added per entry, and its component_id property names the component
    // used. Repeated ids give nodes with equal IDs, which is fine as these documents are never
    // parsed.
    root.Slots["children"].push_back(
        Node{.ID = "i" + id, .Type = "instance", .Props = {{"component_id", json::Value(id)}}});
  }
  return Document{.Version = 1, .Screens = {{.ID = "s", .Title = "S", .Root = root}}};
}

TEST(ComponentDependencies, CollectsEachComponentOnceThroughCycles) {
  const NameMap<Document> components = {{"a", UsingComponents({"b"})},
                                        {"b", UsingComponents({"a", "c", "missing"})},
                                        {"c", UsingComponents({})},
                                        {"unused", UsingComponents({})}};
  // Visiting a collects it and leads to b, whose ids a, c and missing come next. The second a is
  // skipped as already collected, which ends the cycle; c is collected, and missing is dropped
  // without an error. The component named unused is never reached.
  const NameMap<Document> used = ComponentDependencies(components, UsingComponents({"a", "a"}));
  std::vector<std::string> ids;
  for (const auto& [id, document] : used) ids.push_back(id);
  EXPECT_THAT(ids, ElementsAre("a", "b", "c"));
  EXPECT_THAT(ComponentDependencies(components, UsingComponents({"missing"})), IsEmpty());
}

}  // namespace
}  // namespace vorn::viewdocument
