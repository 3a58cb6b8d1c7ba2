/*
 * These tests compare three views of the embedded files: the list the build produced, the index
 * from MustLoadFiles and the tree from FS. The committed files under VORN_SOURCE_DIR serve as the
 * reference for content, and IndexFiles recomputes the checksums as a reference for those the
 * build stored. Expected directory listings are derived from the file paths alone. Two small fake
 * trees then drive IndexFiles where the embedded tree cannot: a walk order that differs from path
 * order, and a file that fails to read.
 */
#include "app/static/static.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "app/static/embedded_files.h"
#include "testing/expected_matchers.h"

namespace vorn::staticfiles {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::IsOk;

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The byte is read as unsigned so that the shift gives 0 to 15; a negative char would index
  // outside kHex. The byte 0xe3 becomes "e3".
  for (const unsigned char byte : bytes) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

std::string SourceFile(const std::string& path) {
  // Binary mode keeps line endings as they are, so the comparison is byte for byte. A file that
  // cannot be opened gives an empty string, which shows up as a mismatch against embedded content.
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(StaticFiles, IndexHoldsTheWholeTreeWithChecksums) {
  auto index = MustLoadFiles();
  ASSERT_THAT(index, IsOk());
  // A fixed count: adding or removing an embedded file means changing this number, and the
  // directory count further down if a directory comes or goes.
  EXPECT_EQ(index->size(), 57u);
  for (const std::string path :
       {"data/mail/en/verify-email/title.txt.tmpl", "data/mail/en/reset-password/body.html.tmpl",
        "data/mail/en/newsletter-confirm/body.txt.tmpl", "data/newsletter/newsletter.css",
        "data/sql/migrations/0002_system_schema.sql",
        "web-dist/dist/shared-api/fesm2022/vorn-shared-api.mjs.map",
        "web-dist/dist/ui-kit/src/lib/icon-font/generated/vorn-icons.woff",
        "web-dist/elements/prerendered-routes.json",
        "web-dist/elements/browser/user-form.component.css.map"}) {
    SCOPED_TRACE(path);
    const auto found = index->find(path);
    ASSERT_NE(found, index->end());
    // The embedded bytes are the committed file's.
    EXPECT_EQ(found->second.Data, SourceFile(path));
    EXPECT_EQ(found->second.Checksum.size(), 32u);
    EXPECT_TRUE(found->second.ContentType.empty());
    EXPECT_EQ(found->second.ModTime, std::chrono::system_clock::time_point{});
  }
  // A file without content still has an entry, and its checksum is the digest of zero bytes rather
  // than a blank.
  const auto empty = index->find("data/sql/migrations/0001_schema.sql");
  ASSERT_NE(empty, index->end());
  EXPECT_TRUE(empty->second.Data.empty());
  EXPECT_EQ(Hex(empty->second.Checksum),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Dereferenced without a check because the loop above has already asserted that this path is
  // present.
  const auto title = index->find("data/mail/en/verify-email/title.txt.tmpl");
  EXPECT_EQ(Hex(title->second.Checksum),
            "58f0bd4a765d19dec981d535f726575313177d2e571ed7c8fede6e0eff5482f0");
}

TEST(StaticFiles, SourceSkeletonsAreEmbeddedApartFromTheTree) {
  auto index = MustLoadFiles();
  ASSERT_THAT(index, IsOk());
  // Without this, an empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(sources::EmbeddedFiles().empty());
  for (const EmbeddedFile& file : sources::EmbeddedFiles()) {
    SCOPED_TRACE(file.path);
    const auto found = SourceSkeleton(file.path);
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(*found, SourceFile("sources/" + std::string(file.path)));
    // The start-up index leaves them out.
    EXPECT_EQ(index->find(file.path), index->end());
  }
  // The lookup compares whole names, so neither a directory such as "go" nor a path that repeats
  // the "sources/" prefix matches.
  for (const std::string_view missing : {"go/none.tmpl", "", "go", "sources/go/value.go.tmpl"}) {
    SCOPED_TRACE(missing);
    const auto found = SourceSkeleton(missing);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().code(), ErrorCode::kNotFound);
    EXPECT_EQ(found.error().message(), "static: no source skeleton " + std::string(missing));
  }
}

TEST(StaticFiles, IndexKeepsEveryEmbeddedFileInPlaceWithItsChecksum) {
  auto index = MustLoadFiles();
  ASSERT_THAT(index, IsOk());
  ASSERT_EQ(index->size(), EmbeddedFiles().size());
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    SCOPED_TRACE(file.path);
    const auto found = index->find(file.path);
    ASSERT_NE(found, index->end());
    // The index refers to the bytes the program carries rather than a copy of them.
    EXPECT_EQ(static_cast<const void*>(found->second.Data.data()),
              static_cast<const void*>(file.data.data()));
    // The same start and the same length together show that the view covers exactly the embedded
    // bytes.
    EXPECT_EQ(found->second.Data.size(), file.data.size());
    EXPECT_EQ(Hex(found->second.Checksum), Hex(file.sha256));
  }
}

TEST(StaticFiles, BuildTimeChecksumsAreThoseOfTheContent) {
  // The start-up index takes the checksums the build embedded; the generic walk computes them.
  auto tree = FS();
  ASSERT_THAT(tree, IsOk());
  // The first star opens the Expected, the second follows the pointer that FS returns.
  auto computed = IndexFiles(**tree);
  ASSERT_THAT(computed, IsOk());
  auto loaded = MustLoadFiles();
  ASSERT_THAT(loaded, IsOk());
  // Equal sizes, with each embedded path found below, mean that the walk met no additional files.
  ASSERT_EQ(loaded->size(), computed->size());
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    SCOPED_TRACE(file.path);
    const auto found = computed->find(file.path);
    ASSERT_NE(found, computed->end());
    EXPECT_EQ(Hex(file.sha256), Hex(found->second.Checksum));
    EXPECT_EQ(Hex(loaded->at(std::string(file.path)).Checksum), Hex(found->second.Checksum));
  }
}

TEST(StaticFiles, TreeReportsSizesDirectoriesAndMissingNames) {
  auto tree = FS();
  ASSERT_THAT(tree, IsOk());
  auto empty = (*tree)->Stat("data/sql/migrations/0001_schema.sql");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->size_bytes, 0);
  EXPECT_EQ(empty->modified, std::chrono::system_clock::time_point{});

  auto root = (*tree)->Entries(".");
  ASSERT_THAT(root, IsOk());
  // Only two top-level names: the source skeletons are not part of this tree.
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ((*root)[0].full_path(), "data");
  EXPECT_EQ((*root)[1].full_path(), "web-dist");
  EXPECT_TRUE((*root)[0].IsDir());

  std::set<std::string> directories;
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    const std::string path(file.path);
    // Collects each proper prefix that ends before a slash: "data/newsletter/newsletter.css" adds
    // "data" and "data/newsletter". The set drops the repeats from files that share a directory.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      directories.insert(path.substr(0, slash));
    }
  }
  EXPECT_EQ(directories.size(), 21u);  // 22 with the root

  auto missing = (*tree)->Open("data/missing.txt");
  ASSERT_FALSE(missing.has_value());
  // The messages have the form operation, path, reason, and the operation differs by call: open
  // here, read for ReadFile, readdir for ReadDir.
  EXPECT_EQ(missing.error().message(), "open data/missing.txt: file does not exist");
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);
  auto read_dir = (*tree)->ReadFile("data");
  ASSERT_FALSE(read_dir.has_value());
  EXPECT_EQ(read_dir.error().message(), "read data: is a directory");
}

// The listings the build laid out are those the file paths imply: every directory lists its
// files and subdirectories once, sorted by name, and nothing else.
TEST(StaticFiles, TreeListsWhatThePathsImply) {
  std::map<std::string, std::map<std::string, bool>> expected = {{".", {}}};
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    std::string child(file.path);
    bool is_dir = false;
    // Climbs from the file to the root, recording each name under its parent. For
    // "data/newsletter/newsletter.css" it stores newsletter.css as a file in "data/newsletter",
    // then newsletter as a directory in "data", then data as a directory in ".", and stops.
    while (true) {
      const size_t slash = child.rfind('/');
      const std::string parent = slash == std::string::npos ? "." : child.substr(0, slash);
      expected[parent][slash == std::string::npos ? child : child.substr(slash + 1)] = is_dir;
      if (parent == ".") break;
      child = parent;
      is_dir = true;
    }
  }
  auto tree = FS();
  ASSERT_THAT(tree, IsOk());
  for (const auto& [directory, children] : expected) {
    SCOPED_TRACE(directory);
    auto listed = (*tree)->ReadDir(directory);
    ASSERT_THAT(listed, IsOk());
    using Listing = std::vector<std::pair<std::string, bool>>;
    Listing got;
    for (const fs::TreeEntry& entry : *listed) got.emplace_back(entry.name, entry.is_dir);
    // The map iterates in name order, so comparing sequences checks the order of the listing as
    // well as its content.
    EXPECT_EQ(got, Listing(children.begin(), children.end()));
    auto info = (*tree)->Stat(directory);
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->type, confined::FileType::kDirectory);
  }
  // One node for each directory, the root included, and one for each file: with the counts
  // asserted above, 22 + 57 = 79.
  EXPECT_EQ(EmbeddedNodes().size(), expected.size() + EmbeddedFiles().size());
  auto not_dir = (*tree)->ReadDir("data/newsletter/newsletter.css");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().message(), "readdir data/newsletter/newsletter.css: not a directory");
}

// Only the text is examined and no SQL is run; IF NOT EXISTS is what lets a statement be repeated
// when its table is already there.
TEST(StaticFiles, MigrationsCreateTheIdentityTablesIdempotently) {
  auto tree = FS();
  ASSERT_THAT(tree, IsOk());
  auto system = (*tree)->ReadFile("data/sql/migrations/0002_system_schema.sql");
  auto tokens = (*tree)->ReadFile("data/sql/migrations/0003_iam_action_tokens.sql");
  ASSERT_THAT(system, IsOk());
  ASSERT_THAT(tokens, IsOk());
  EXPECT_THAT(*system, HasSubstr("CREATE TABLE IF NOT EXISTS acl_session_table"));
  EXPECT_THAT(*tokens, HasSubstr("CREATE TABLE IF NOT EXISTS iam_action_token_table"));
}

// Differs from the zero time point, so a ModTime that was not taken from Stat would be noticed.
const std::chrono::system_clock::time_point kSevenSeconds(std::chrono::seconds(7));

// A directory "a" with "a/x" beside a file "a-b": the walk meets "a/x" first, though "a-b"
// sorts before it as a path ('-' < '/').
class OrderTree final : public fs::Tree {
 public:
  Expected<std::string> ReadFile(std::string_view name) const override {
    // The content repeats the name, so an entry paired with another file's bytes fails the
    // comparison.
    return "content of " + std::string(name);
  }
  Expected<confined::FileInfo> Stat(std::string_view) const override {
    return confined::FileInfo{.modified = kSevenSeconds};
  }
  Expected<std::vector<fs::TreeEntry>> ReadDir(std::string_view name) const override {
    // The walk asks only for "." and "a", because "a-b" is not marked as a directory; the second
    // listing therefore serves "a".
    if (name == ".") return std::vector<fs::TreeEntry>{{"a", true}, {"a-b", false}};
    return std::vector<fs::TreeEntry>{{"x", false}};
  }
};

TEST(StaticFiles, IndexOfAnyTreeIsSortedByPathAndFindsEveryFile) {
  OrderTree tree;
  auto index = IndexFiles(tree);
  ASSERT_THAT(index, IsOk());
  std::vector<std::string> paths;
  for (const auto& [path, file] : *index) paths.emplace_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a-b", "a/x"}));
  for (const std::string path : {"a-b", "a/x"}) {
    SCOPED_TRACE(path);
    const auto found = index->find(path);
    ASSERT_NE(found, index->end());
    EXPECT_EQ(found->second.Data, "content of " + path);
    EXPECT_EQ(found->second.Checksum.size(), 32u);
    EXPECT_EQ(found->second.ModTime, kSevenSeconds);
  }
  // Neither is a file: the search for "a" lands on "a-b" and the one for "a/" on "a/x", and the
  // equality test in find rejects both.
  EXPECT_EQ(index->find("a"), index->end());
  EXPECT_EQ(index->find("a/"), index->end());
  EXPECT_THROW((void)index->at("zz"), std::out_of_range);
}

// A tree whose listing names a file that cannot be read: the walk stops with its error.
class BrokenTree final : public fs::Tree {
 public:
  Expected<std::string> ReadFile(std::string_view name) const override {
    return Fail("read " + std::string(name) + ": input/output error");
  }
  Expected<confined::FileInfo> Stat(std::string_view) const override {
    // Stat succeeds, so the failure can come only from ReadFile.
    return confined::FileInfo{};
  }
  Expected<std::vector<fs::TreeEntry>> ReadDir(std::string_view) const override {
    return std::vector<fs::TreeEntry>{{"broken.txt", false}};
  }
};

TEST(StaticFiles, IndexStopsAtTheFirstError) {
  BrokenTree broken;
  auto index = IndexFiles(broken);
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().message(), "read broken.txt: input/output error");
  // IndexFiles does not add kIndexFailed itself; the prefix is joined here to fix the full
  // wording.
  EXPECT_EQ(std::string(kIndexFailed) + index.error().message(),
            "static: failed to index embedded files: read broken.txt: input/output error");
  EXPECT_EQ(kUnavailable, "static: embedded raw filesystem is unavailable: ");
}

}  // namespace
}  // namespace vorn::staticfiles
