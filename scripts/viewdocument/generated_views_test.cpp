/*
 * Checks the overlay against an in-memory project directory: what it refuses to build, how it
 * joins the catalogue, and what it answers for reading, listing, Stat and generated sources. Most
 * tests start from the same small project, add the entries their case needs, build the overlay
 * through a helper that expects success, and then compare answers for generated and project names.
 * Refusals call WithGeneratedViews directly, because there the error itself is the result.
 */
#include "scripts/viewdocument/generated_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Each call gives a new file system, so entries that one test adds do not reach another.
std::shared_ptr<fs::FakeFileSystem> ProjectViews() {
  auto views = std::make_shared<fs::FakeFileSystem>("/p/herd/views");
  views->AddFile("home.view.vorn", "view:add --id=home\n");
  views->AddDir("parts");
  views->AddFile("parts/a.json", "{}");
  return views;
}

// For inputs that must be accepted. A refusal is recorded as a test failure and gives null.
std::shared_ptr<const fs::FileReader> Overlay(std::shared_ptr<const fs::FileReader> views,
                                              std::string_view catalogue,
                                              const NameMap<std::string>& generated,
                                              std::vector<std::string> sources = {}) {
  Expected<std::shared_ptr<const fs::FileReader>> overlay =
      WithGeneratedViews(std::move(views), catalogue, generated, std::move(sources));
  EXPECT_THAT(overlay, IsOk());
  return overlay ? *overlay : nullptr;
}

// Keeps the order of the listing, so that ElementsAre checks the sorting as well as the names.
std::vector<std::string> Names(const std::vector<fs::DirEntry>& entries) {
  std::vector<std::string> names;
  for (const fs::DirEntry& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(WithGeneratedViews, NothingGeneratedGivesTheViewsDirectoryItself) {
  auto views = ProjectViews();
  // A linked catalogue would be refused if it were looked at, so success here also shows that the
  // early return comes before that check.
  views->AddSymlink("portable.catalog.vorn", "elsewhere");
  const std::shared_ptr<const fs::FileReader> project = views;
  // Comparing raw pointers proves that no wrapper was made, not merely that the answers agree.
  EXPECT_EQ(Overlay(project, "", {}).get(), project.get());
}

TEST(WithGeneratedViews, RefusesBadNamesShadowsAndCatalogueFiles) {
  struct Case {
    std::string name;
    std::string catalogue;
    NameMap<std::string> generated;
    std::string want;
  };
  // The first three rows fail on the name alone. The last three have valid names and fail on the
  // entries that already exist in `views`.
  const std::vector<Case> cases = {
      {"a slash", "", {{"a/b.view.vorn", ""}}, R"(invalid generated view name "a/b.view.vorn")"},
      {"a catalogue name", "", {{"x.vorn", ""}}, R"(invalid generated view name "x.vorn")"},
      {"a bare suffix climbing", "", {{"..", ""}}, R"(invalid generated view name "..")"},
      {"a project file", "", {{"home.view.vorn", ""}},
       "generated view shadows project file home.view.vorn"},
      {"a project directory", "", {{"dir.view.vorn", ""}},
       "generated view shadows project file dir.view.vorn"},
      {"a project link", "", {{"link.view.vorn", ""}},
       "generated view shadows project file link.view.vorn"},
  };
  auto views = ProjectViews();
  views->AddDir("dir.view.vorn");
  // The target does not exist, so this row passes only if the link itself counts as the existing
  // entry.
  views->AddSymlink("link.view.vorn", "missing");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(WithGeneratedViews(views, c.catalogue, c.generated, {}), ErrorIs(c.want));
  }

  auto linked = ProjectViews();
  linked->AddFile("real.vorn", "catalog:define --id=shop\n");
  // The target is a small regular file, which leaves the link as the sole ground for refusal.
  linked->AddSymlink("portable.catalog.vorn", "real.vorn");
  EXPECT_THAT(WithGeneratedViews(linked, "catalog:define --id=foundation", {}, {}),
              ErrorIs("invalid portable catalogue file"));
  auto huge = ProjectViews();
  // One byte over the limit, 2097153, is refused, and exactly 2097152 is accepted below. The limit
  // covers the project's part alone, since the joined text of the accepted case is longer than
  // that.
  huge->AddFile("portable.catalog.vorn", std::string(kMaxViewCatalogueBytes + 1, '#'));
  EXPECT_THAT(WithGeneratedViews(huge, "catalog:define --id=foundation", {}, {}),
              ErrorIs("invalid portable catalogue file"));
  auto exact = ProjectViews();
  exact->AddFile("portable.catalog.vorn", std::string(kMaxViewCatalogueBytes, '#'));
  EXPECT_THAT(WithGeneratedViews(exact, "catalog:define --id=foundation", {}, {}), IsOk());
  // Without catalogue text the linked catalogue is never looked at.
  EXPECT_THAT(WithGeneratedViews(linked, "", {{"new.view.vorn", "x"}}, {}), IsOk());
}

TEST(WithGeneratedViews, TheCatalogueFileJoinsProjectAndGeneratedText) {
  const std::shared_ptr<const fs::FileReader> bare = Overlay(ProjectViews(), "generated", {});
  // With no project file the text still begins with the line feed.
  EXPECT_THAT(bare->ReadFile("portable.catalog.vorn"), HasValue(std::string("\ngenerated")));

  auto views = ProjectViews();
  views->AddFile("portable.catalog.vorn", "project");
  const std::shared_ptr<const fs::FileReader> joined = Overlay(views, "generated", {});
  EXPECT_THAT(joined->ReadFileNoLinks("portable.catalog.vorn", 100),
              HasValue(std::string("project\ngenerated")));
  // The project's part alone has 7 bytes, so a limit of 5 fails. The file is refused whole and not
  // cut off.
  EXPECT_THAT(joined->ReadFile("portable.catalog.vorn", 5),
              ErrorIs("read portable.catalog.vorn: file too large (over 5 bytes)"));
  // The project's own file is untouched.
  EXPECT_THAT(views->ReadFile("portable.catalog.vorn"), HasValue(std::string("project")));
}

TEST(WithGeneratedViews, ListsTheRootMergedAndSubDirectoriesAsTheyAre) {
  auto views = ProjectViews();
  views->AddFile("portable.catalog.vorn", "project");
  // The overlay holds three files, the two views and the joined catalogue. The project lists three
  // entries at its root, one of them the catalogue, so the merged root has five names and not six.
  const std::shared_ptr<const fs::FileReader> overlay =
      Overlay(views, "generated", {{"a.view.vorn", "A"}, {"zz.view.vorn", "ZZ"}});
  Expected<std::vector<fs::DirEntry>> root = overlay->ReadDir(".");
  ASSERT_THAT(root, IsOk());
  EXPECT_THAT(Names(*root), ElementsAre("a.view.vorn", "home.view.vorn", "parts",
                                        "portable.catalog.vorn", "zz.view.vorn"));
  // Index 3 is the catalogue, as the order checked above fixes it.
  EXPECT_EQ((*root)[3].type, fs::FileType::kRegular);
  Expected<fs::FileInfo> catalogue = overlay->Stat("portable.catalog.vorn");
  ASSERT_THAT(catalogue, IsOk());
  // The size is that of the joined text, 7 + 1 + 9 = 17 bytes, and not the 7 bytes of the
  // project's file.
  EXPECT_EQ(catalogue->size_bytes, static_cast<int64_t>(std::string("project\ngenerated").size()));

  Expected<std::vector<fs::DirEntry>> parts = overlay->ReadDir("parts");
  ASSERT_THAT(parts, IsOk());
  EXPECT_THAT(Names(*parts), ElementsAre("a.json"));
  // The project's own error comes through unchanged for a directory it does not have.
  EXPECT_THAT(overlay->ReadDir("missing"), HasError(ErrorCode::kNotFound));
}

TEST(WithGeneratedViews, StatReportsAReadOnlyFileAndProjectNamesWithoutFollowingLinks) {
  auto views = ProjectViews();
  // The target exists, so a Stat that followed links would report a regular file here.
  views->AddSymlink("shortcut", "home.view.vorn");
  const std::shared_ptr<const fs::FileReader> overlay =
      Overlay(views, "", {{"gen.view.vorn", "12345"}});
  Expected<fs::FileInfo> info = overlay->Stat("gen.view.vorn");
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->type, fs::FileType::kRegular);
  EXPECT_EQ(info->permissions, 0444u);
  EXPECT_EQ(info->size_bytes, 5);
  EXPECT_EQ(info->modified, std::chrono::system_clock::time_point());
  EXPECT_THAT(overlay->ReadFile("gen.view.vorn"), HasValue(std::string("12345")));

  Expected<fs::FileInfo> link = overlay->Stat("shortcut");
  ASSERT_THAT(link, IsOk());
  // Stat answers like Lstat for project names too, hence the link type.
  EXPECT_EQ(link->type, fs::FileType::kSymlink);
  EXPECT_THAT(overlay->ReadFile("home.view.vorn"), HasValue(std::string("view:add --id=home\n")));
}

TEST(WithGeneratedViews, GeneratedSourcesNameTheSourcesOfGeneratedViewsOnly) {
  auto views = ProjectViews();
  const auto defaulted = Overlay(views, "generated", {{"gen.view.vorn", "x"}});
  // The overlay is handed out as a FileReader, so the capability has to be asked for by a cast.
  // The raw pointer is good as long as `defaulted` holds the overlay.
  const auto* lister = dynamic_cast<const GeneratedSourceLister*>(defaulted.get());
  ASSERT_NE(lister, nullptr);
  // No sources were passed, so the default source is named.
  EXPECT_THAT(lister->GeneratedSources("gen.view.vorn"),
              Optional(ElementsAre("herd/views/foundation.vorn")));
  // Three different reasons for no answer: a project view, a generated file without the view
  // suffix, and a name that exists nowhere.
  EXPECT_EQ(lister->GeneratedSources("home.view.vorn"), std::nullopt);
  EXPECT_EQ(lister->GeneratedSources("portable.catalog.vorn"), std::nullopt);
  EXPECT_EQ(lister->GeneratedSources("other.view.vorn"), std::nullopt);

  // Given sources replace the default and keep their order.
  const auto named = Overlay(views, "", {{"gen.view.vorn", "x"}},
                             {"herd/views/foundation.vorn", "herd/_model.vorn"});
  EXPECT_THAT(dynamic_cast<const GeneratedSourceLister&>(*named).GeneratedSources("gen.view.vorn"),
              Optional(ElementsAre("herd/views/foundation.vorn", "herd/_model.vorn")));
}

}  // namespace
}  // namespace vorn::viewdocument
