/*
 * Tests the contract file reader on a real temporary directory and the include expansion on both a
 * testdata tree and files held in memory. The reader cases build links, a FIFO and files at the
 * size limit, then compare exact messages. The expansion cases go through
 * ExpandContractIncludesWithModel, so they cover the recursion, the error prefixes and the second,
 * compiling pass together. Each expansion starts with an empty IncludedContracts, because a set
 * left over from an earlier run would turn its paths into duplicates.
 */
#include "scripts/viewdocument/method_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// A failed open is recorded without ending the test, since a fatal assertion cannot be used in a
// function that returns a value. Callers must therefore check for null before they use the result.
std::unique_ptr<fs::ConfinedFileSystem> OpenDir(const std::string& path) {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> files = fs::ConfinedFileSystem::Open(path);
  EXPECT_THAT(files, IsOk());
  return files ? std::move(*files) : nullptr;
}

TEST(ReadContractFile, ReadsOnlyRegularFilesReachedWithoutLinks) {
  vorn::testing::ScopedTempDir dir;
  const std::filesystem::path root(dir.path());
  std::filesystem::create_directories(root / "herd/real");
  vorn::testing::WriteFile(root / "herd/real/a.vorn", "service:define --name=a\n");
  // The link target is relative to herd, so herd/services/a.vorn names the same regular file as
  // herd/real/a.vorn. Its refusal below depends on a link in a parent directory and not on the
  // file's own type.
  std::filesystem::create_directory_symlink("real", root / "herd/services");
  // Here the link is the last element, the other position the walk has to catch.
  std::filesystem::create_symlink("a.vorn", root / "herd/real/link.vorn");
  // Opening a FIFO for reading can block until a writer appears, so this case also needs the type
  // to be checked before any open.
  ASSERT_EQ(::mkfifo((root / "herd/real/fifo.vorn").c_str(), 0600), 0);
  // These two files sit on either side of the limit: 2097152 bytes must be read in full, and
  // 2097153 must be refused.
  vorn::testing::WriteFile(root / "herd/real/limit.vorn", std::string(kMaxContractBytes, 'x'));
  vorn::testing::WriteFile(root / "herd/real/over.vorn", std::string(kMaxContractBytes + 1, 'x'));
  const std::unique_ptr<fs::ConfinedFileSystem> files = OpenDir(dir.path());
  ASSERT_NE(files, nullptr);

  EXPECT_THAT(ReadContractFile(*files, "herd/real/a.vorn"),
              ::vorn::testing::HasValue(std::string("service:define --name=a\n")));
  const Expected<std::string> limit = ReadContractFile(*files, "herd/real/limit.vorn");
  ASSERT_THAT(limit, IsOk());
  EXPECT_EQ(limit->size(), kMaxContractBytes);
  struct Case {
    std::string path, error;
  };
  // The first five paths exist or resolve but are refused by link, type or size. The rest fail on
  // their spelling before the file system is asked.
  const Case cases[] = {
      {"herd/services/a.vorn", "invalid contract file herd/services/a.vorn"},
      {"herd/real/link.vorn", "invalid contract file herd/real/link.vorn"},
      {"herd/real/fifo.vorn", "invalid contract file herd/real/fifo.vorn"},
      {"herd/real", "invalid contract file herd/real"},
      {"herd/real/over.vorn", "invalid contract file herd/real/over.vorn"},
      {"/a", "invalid contract path"},
      {"a//b", "invalid contract path"},
      {"a/../b", "invalid contract path"},
      {"a/./b", "invalid contract path"},
      {"a/", "invalid contract path"},
      {"", "invalid contract path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(ReadContractFile(*files, c.path), ErrorIs(c.error));
  }
  // Checked by code instead of message, because the lstat error is passed through without becoming
  // "invalid contract file".
  EXPECT_THAT(ReadContractFile(*files, "herd/real/missing.vorn"), HasError(ErrorCode::kNotFound));
}

// The closure owns its copy of the map, so later changes to the caller's map do not reach a reader
// already made. A missing path gives an error that the expansion then prefixes with the include's
// path.
ContractReader MemoryReader(std::map<std::string, std::string, std::less<>> files) {
  return [files = std::move(files)](std::string_view path) -> Expected<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return FailInvalid("no file {}", path);
    return found->second;
  };
}

// Runs the expansion with ReadContractFile as its reader, as the in-memory tests do not, and
// compares the outcome with a golden file.
TEST(ExpandContractIncludesWithModel, SplicesTheTestdataTree) {
  const std::filesystem::path testdata = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  const std::unique_ptr<fs::ConfinedFileSystem> files = OpenDir(testdata / "contracts");
  ASSERT_NE(files, nullptr);
  // The lambda refers to files, which must stay open for as long as the reader is used.
  const ContractReader reader = [&files](std::string_view path) {
    return ReadContractFile(*files, path);
  };
  IncludedContracts included;
  const Expected<std::string> text = ExpandContractIncludesWithModel(
      vorn::testing::ReadFile(testdata / "contracts/catalogue.vorn"), reader, included, 0, {});
  ASSERT_THAT(text, IsOk());
  vorn::testing::ExpectGolden(testdata, "contracts_expanded.vorn", *text);
  // Counts the paths recorded by the first pass; the second pass works on its own copy and would
  // not add to them.
  EXPECT_EQ(included.size(), 3u);
  // A fresh set and the already expanded text as source: expansion must change nothing when
  // applied to its own result.
  IncludedContracts again;
  EXPECT_THAT(ExpandContractIncludesWithModel(*text, reader, again, 0, {}),
              ::vorn::testing::HasValue(*text))
      << "the expanded text is canonical";
}

TEST(ExpandContractIncludesWithModel, RefusesBadIncludes) {
  // Files a and b both include c, so including a and then b reaches c twice without any cycle,
  // while self is the shortest possible cycle. The misspelt option in bad shows how an error of
  // the declaration reader is reported from a nested file.
  std::map<std::string, std::string, std::less<>> files = {
      {"herd/services/a.vorn", "contracts:include --path=herd/services/c.vorn\n"},
      {"herd/services/b.vorn", "contracts:include --path=herd/services/c.vorn\n"},
      {"herd/services/c.vorn", "service:define --name=c\n"},
      {"herd/services/self.vorn", "contracts:include --path=herd/services/self.vorn\n"},
      {"herd/services/bad.vorn", "service:define --nme=c\n"},
  };
  // A chain herd/models/m1.vorn -> m2 -> ... -> m21.vorn.
  for (int i = 1; i <= 21; ++i) {
    // Each file includes the next and the last holds a plain command, so an error on this chain
    // can come from its depth alone.
    files[fmt::format("herd/models/m{}.vorn", i)] =
        i < 21 ? fmt::format("contracts:include --path=herd/models/m{}.vorn\n", i + 1)
               : "service:define --name=deep\n";
  }
  const ContractReader reader = MemoryReader(files);
  struct Case {
    std::string name, source, error;
    const ContractReader* with;
  };
  // Starting at m1, file m21 is expanded at depth 21 and exceeds the limit of 20. The failure then
  // passes back through 21 includes, each adding its path. Prefixing from 21 down to 1 leaves m1
  // outermost, as the recursion does.
  std::string limit_error = "contract include limit exceeded";
  for (int i = 21; i >= 1; --i)
    limit_error = fmt::format("herd/models/m{}.vorn: ", i) + limit_error;
  // An empty reader makes even a well-formed include unavailable.
  const ContractReader none;
  // Errors raised in the outermost source carry no path, as with "dot element". Those from a
  // nested file begin with the include that led there, so "included twice" names b before c. The
  // "too long" source is refused on its size before it is parsed, and "definitions" fails in the
  // second pass, where compiling takes place.
  const Case cases[] = {
      {"included twice",
       "contracts:include --path=herd/services/a.vorn\n"
       "contracts:include --path=herd/services/b.vorn\n",
       "herd/services/b.vorn: duplicate or cyclic contract include herd/services/c.vorn", &reader},
      {"included by itself", "contracts:include --path=herd/services/self.vorn\n",
       "herd/services/self.vorn: duplicate or cyclic contract include herd/services/self.vorn",
       &reader},
      {"21 levels", "contracts:include --path=herd/models/m1.vorn\n", limit_error, &reader},
      {"dot element", "contracts:include --path=herd/services/./a.vorn",
       R"(invalid or unavailable contract include "herd/services/./a.vorn")", &reader},
      {"other extension", "contracts:include --path=herd/services/a.txt",
       R"(invalid or unavailable contract include "herd/services/a.txt")", &reader},
      {"views", "contracts:include --path=herd/views/a.vorn",
       R"(invalid or unavailable contract include "herd/views/a.vorn")", &reader},
      {"backslash", R"(contracts:include "--path=herd/services/a\\b.vorn")",
       R"(invalid or unavailable contract include "herd/services/a\\b.vorn")", &reader},
      {"no reader", "contracts:include --path=herd/services/a.vorn",
       R"(invalid or unavailable contract include "herd/services/a.vorn")", &none},
      {"unreadable", "contracts:include --path=herd/services/missing.vorn",
       "herd/services/missing.vorn: no file herd/services/missing.vorn", &reader},
      {"bad nested source", "contracts:include --path=herd/services/bad.vorn",
       "herd/services/bad.vorn: service:define: unknown argument --nme=c", &reader},
      {"unknown command", "view:add --id=a", "command view:add is unavailable in this subterminal",
       &reader},
      {"too long", std::string(kMaxContractBytes + 1, '#'), "contract include limit exceeded",
       &reader},
      {"definitions", "condition:define --name=a --body=<<B\npresent --from=parameter.x\nB\n",
       "<contracts>:1: unknown parameter x in a", &reader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IncludedContracts included;
    EXPECT_THAT(ExpandContractIncludesWithModel(c.source, *c.with, included, 0, {}),
                ErrorIs(c.error));
  }
  // Starting at m2 shortens the chain by one: m2 is at depth 1 and m21 at depth 20, the deepest
  // level accepted. The 19 files between add no text, so the result is the single command,
  // rewritten with its value in quotes.
  IncludedContracts included;
  files["herd/models/m21.vorn"] = "service:define --name=deep\n";
  const Expected<std::string> twenty = ExpandContractIncludesWithModel(
      "contracts:include --path=herd/models/m2.vorn\n", MemoryReader(files), included, 0, {});
  ASSERT_THAT(twenty, IsOk());
  EXPECT_EQ(*twenty, "service:define --name=\"deep\"\n");
  IncludedContracts again;
  EXPECT_THAT(
      ExpandContractIncludesWithModel("condition:define --name=a --body=x\n", reader, again, 0, {}),
      ErrorIs("<contracts>:1 definition a: command x is unavailable in this subterminal"));
}

// Each file is a little over 1 MiB, so it passes the source limit by itself. The sum crosses 2 MiB
// when the second is appended to the outer text, which is why the error has no path prefix.
TEST(ExpandContractIncludesWithModel, RefusesAnExpansionOverTheLimit) {
  const std::string big =
      "service:define --doc=\"" + std::string(kMaxContractBytes / 2, 'x') + "\" --name=a\n";
  const ContractReader reader =
      MemoryReader({{"herd/services/a.vorn", big}, {"herd/services/b.vorn", big}});
  IncludedContracts included;
  EXPECT_THAT(ExpandContractIncludesWithModel("contracts:include --path=herd/services/a.vorn\n"
                                              "contracts:include --path=herd/services/b.vorn\n",
                                              reader, included, 0, {}),
              ErrorIs("expanded contracts exceed 2 MiB"));
}

}  // namespace
}  // namespace vorn::viewdocument
