/*
 * Writes scripts into a temporary directory, reads them through a confined file system and checks
 * the resulting list or the error. The fixture flattens each document to one line of text, so a
 * whole reading order is compared as a list of strings. One test covers order and reasons, the
 * other the refused graphs, options and links.
 */
#include "scripts/viewdocument/model_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

class ModelDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tree = fs::ConfinedFileSystem::Open(dir_.path());
    // A fatal failure here makes googletest skip the test body, so tree_ is never used while null.
    ASSERT_THAT(tree, IsOk());
    tree_ = std::move(*tree);
  }
  void Write(const std::string& rel, std::string_view text) {
    vorn::testing::WriteFile(dir_.path() + "/" + rel, text);
  }
  // Each document as "path" (the path document) or "path command reason".
  std::vector<std::string> Read(std::string_view path, bool module) {
    auto docs = ReadModelDocuments(Context::Background(), *tree_, path, module);
    EXPECT_THAT(docs, IsOk());
    std::vector<std::string> out;
    // The failure is already recorded above; returning here keeps the loop from dereferencing a
    // missing value.
    if (!docs) return out;
    for (const auto& d : *docs) {
      std::string line = d.Path;
      for (const auto& decl : d.Declarations) line += " " + decl.Command + " " + decl.Reason;
      out.push_back(line);
    }
    return out;
  }

  // Declared before tree_ and so destroyed after it: the file system is closed before its
  // directory goes.
  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::FileSystem> tree_;
};

TEST_F(ModelDocumentsTest, ImportsFollowDepthFirstAndIncludesStandInPlace) {
  Write("main.vorn",
        "role:add --name=a\n"
        "include:model --path=parts/*.vorn\n"
        "module:model --path=@/sub/m.vorn\n"
        "files:copy --from=x --to=y\n");
  Write("parts/one.vorn", "role:add --name=one\n");
  Write("parts/two.vorn", "run:script --path=parts/one.vorn\n");
  Write("sub/m.vorn", "role:add --name=m\n");
  // parts/one.vorn, read already, adds nothing where parts/two.vorn imports it again.
  const std::string role = " role:add unsupported_declaration";
  // The include leaves no line of its own; the four lines of the two parts stand in its place. The
  // import inside parts/two.vorn is marked resolved_import even though its target was read before.
  EXPECT_THAT(Read("main.vorn", true),
              ElementsAre("main.vorn", "main.vorn" + role, "parts/one.vorn", "parts/one.vorn" + role,
                          "parts/two.vorn", "parts/two.vorn run:script resolved_import",
                          "main.vorn module:model resolved_import", "sub/m.vorn",
                          "sub/m.vorn" + role, "main.vorn files:copy module_build_declaration"));
  // Outside module mode the parser's own reason stays.
  EXPECT_THAT(Read("main.vorn", false).back(), "main.vorn files:copy unsupported_declaration");
  // The helper expects success, so this also checks that a missing first script is no error.
  EXPECT_THAT(Read("missing.vorn", true), ElementsAre());
}

TEST_F(ModelDocumentsTest, Refusals) {
  // The third read, at level 2, meets cycle.vorn while it is still on the chain, so the message
  // names that file and not back.vorn.
  Write("cycle.vorn", "run:script --path=back.vorn\n");
  Write("back.vorn", "run:script --path=cycle.vorn\n");
  // No a.vorn is written: the cwd is refused before the target is looked up.
  Write("cwd.vorn", "run:script --cwd=sub --path=a.vorn\n");
  Write("templated.vorn", "run:script --path=\"{{x}}.vorn\"\n");
  Write("real.vorn", "role:add --name=r\n");
  // The link leads to a regular file inside the tree, so it is refused for being a link and not
  // for where it leads.
  std::filesystem::create_symlink(dir_.path() + "/real.vorn", dir_.path() + "/link.vorn");
  Write("to_link.vorn", "run:script --path=link.vorn\n");
  // gone.vorn is never created. Lstat still finds the link itself, so the outcome is an error and
  // not the empty list of a missing script.
  std::filesystem::create_symlink(dir_.path() + "/gone.vorn", dir_.path() + "/dangling.vorn");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"cycle.vorn", "invalid model include graph at cycle.vorn"},
      {"cwd.vorn", "invalid static model import in cwd.vorn"},
      {"templated.vorn", "invalid static model import in templated.vorn"},
      {"link.vorn", "invalid model path link.vorn"},
      {"to_link.vorn", "invalid model path link.vorn"},
      {"dangling.vorn", "invalid model path dangling.vorn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Module mode stays off, as run:script is followed in either mode.
    EXPECT_THAT(ReadModelDocuments(Context::Background(), *tree_, c.path, false), ErrorIs(c.want));
  }
}

}  // namespace
}  // namespace vorn::viewdocument
