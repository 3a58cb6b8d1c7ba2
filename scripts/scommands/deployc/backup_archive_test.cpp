/*
 * Tests the manifest and persistent archive checks on small files in a temporary directory,
 * calling the functions directly, so nothing is encrypted or decrypted. The fixture writes three
 * assets and supplies a manifest that matches them; table cases then alter that manifest and
 * expect one particular message. Where a case breaks two rules at once, the expected message also
 * fixes which check comes first. Persistent archives are built in memory by TarGz from a list of
 * entry names.
 */
#include "scripts/scommands/deployc/backup_archive.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strings.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Hashes in a single call, independently of the piecewise reading in Sha256File, so comparing the
// two also tests that reading.
std::string Digest(std::string_view bytes) {
  const crypto::Sha256Digest digest = crypto::Sha256(bytes);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// GoogleTest builds a new fixture for each test, so files one test adds or empties in the
// directory are not seen by another.
class BackupArchiveTest : public ::testing::Test {
 protected:
  BackupArchiveTest() {
    for (const auto& [name, content] : kFiles) {
      vorn::testing::WriteFile(dir_.path() + "/" + name, content);
    }
  }
  // A manifest that matches the three files.
  BackupManifest Good() const {
    BackupManifest manifest{.Version = 1,
                            .Scope = "alpha.beta",
                            .CreatedAt = "2024-06-10T06:13:20.5Z",
                            .PostgreSQL = "postgres",
                            .AppImage = "registry.invalid:5000/deploy/app"};
    // Sizes and digests come straight from the contents, not from MakeBackupManifest, so a mistake
    // there cannot hide one in the validation.
    for (const auto& [name, content] : kFiles) {
      manifest.Assets.push_back(BackupAsset{.Name = name,
                                            .Size = static_cast<int64_t>(content.size()),
                                            .SHA256 = Digest(content)});
    }
    return manifest;
  }

  // The lengths 4, 5 and 3 appear as plain numbers in the expectations below, so changing a
  // content means changing those too. The "persistent.tar.gz" here is not a real archive; the
  // manifest checks look only at size and digest.
  const std::vector<std::pair<std::string, std::string>> kFiles = {
      {"database.dump", "dump"}, {"persistent.tar.gz", "files"}, {"application-image.tar", "img"}};
  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  vorn::testing::ScopedTempDir dir_{"vorn-extracted"};
};

TEST_F(BackupArchiveTest, ManifestChecks) {
  // Gives the fourth and the replaced asset a real file, so that they pass the checks made on each
  // asset and reach the ones on count and names.
  vorn::testing::WriteFile(dir_.path() + "/other.bin", "other");
  using Change = std::function<void(BackupManifest&)>;
  struct Case {
    std::string name;
    Change change;
    std::string error;  // empty: accepted
  };
  // Two cases break a second rule to fix the order: version 2 also has a wrong scope yet must
  // report the version, and "data/x" must be reported before the bad checksum of the next asset.
  // The scope "alpha-beta" shows that dots and dashes are not treated as equal, although a Compose
  // project name turns one into the other.
  const Case cases[] = {
      {"as written", [](BackupManifest&) {}, ""},
      {"an uppercase digest",
       [](BackupManifest& m) { m.Assets[0].SHA256 = gosem::ToUpperString(m.Assets[0].SHA256); }, ""},
      {"version 2", [](BackupManifest& m) { m.Version = 2; m.Scope = "x"; },
       "unsupported backup manifest version 2"},
      {"no version", [](BackupManifest& m) { m.Version = 0; }, "unsupported backup manifest version 0"},
      {"another scope", [](BackupManifest& m) { m.Scope = "alpha-beta"; },
       "backup scope \"alpha-beta\" does not match \"alpha.beta\""},
      {"no image", [](BackupManifest& m) { m.AppImage.clear(); }, "backup manifest is incomplete"},
      {"a name with a directory",
       [](BackupManifest& m) { m.Assets[0].Name = "data/x"; m.Assets[1].SHA256 = "bad"; },
       "backup manifest contains an unsafe or duplicate asset name \"data/x\""},
      {"a name leaving the directory", [](BackupManifest& m) { m.Assets[0].Name = "../x"; },
       "backup manifest contains an unsafe or duplicate asset name \"../x\""},
      {"a duplicate", [](BackupManifest& m) { m.Assets[1] = m.Assets[0]; },
       "backup manifest contains an unsafe or duplicate asset name \"database.dump\""},
      {"a short digest", [](BackupManifest& m) { m.Assets[2].SHA256 = "abc"; },
       "backup manifest contains an invalid checksum for application-image.tar"},
      {"a wrong size", [](BackupManifest& m) { m.Assets[0].Size = 5; },
       "backup asset database.dump has size 4, want 5"},
      {"a wrong digest", [](BackupManifest& m) { m.Assets[0].SHA256 = Digest("other"); },
       "backup asset database.dump failed checksum validation"},
      {"a fourth asset",
       [](BackupManifest& m) {
         // Size and digest are right for "other", so this asset is accepted by itself and only the
         // total of four is wrong.
         m.Assets.push_back({.Name = "other.bin", .Size = 5, .SHA256 = Digest("other")});
       },
       "backup manifest must contain database, persistent files, and application image assets"},
      {"a replaced asset",
       [](BackupManifest& m) {
         // The count stays at three, so only the search for the expected names can notice the
         // swap.
         m.Assets[2] = {.Name = "other.bin", .Size = 5, .SHA256 = Digest("other")};
       },
       "backup manifest is missing application-image.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps one change from leaking into the next.
    BackupManifest manifest = Good();
    c.change(manifest);
    const Status got = ValidateBackupManifest(*disk_, "alpha.beta", dir_.path(), manifest);
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
  // Kept out of the table because the message ends in the file system's own error text, so only
  // its beginning is compared.
  BackupManifest missing = Good();
  missing.Assets[0].Name = "gone.dump";
  EXPECT_THAT(ValidateBackupManifest(*disk_, "alpha.beta", dir_.path(), missing),
              ErrorContains("backup asset gone.dump is missing: "));
  // The file database.dump is still on disk, but the manifest no longer lists it, which shows that
  // the lookup goes by the manifest alone.
  EXPECT_THAT(BackupAssetPath(dir_.path(), "database.dump", missing),
              ErrorIs("backup does not contain database.dump"));
}

TEST_F(BackupArchiveTest, ManifestIsWrittenAsReviewed) {
  // 1718000000 seconds is 2024-06-10T06:13:20Z; the added 500 ms must appear as ".5", without
  // trailing zeros.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1718000000)) +
                  std::chrono::milliseconds(500);
  Expected<BackupManifest> made =
      MakeBackupManifest(*disk_, at, "alpha.beta", dir_.path(),
                         BackupTopology{.PostgreSQLService = "db", .AppImage = "reg.example.com/a:1"});
  ASSERT_THAT(made, IsOk());
  // Compares the whole text, which fixes key order, asset order, indentation and the final line
  // feed. Doubled braces are fmt's escape for single ones.
  EXPECT_EQ(WriteBackupManifest(*made),
            fmt::format(R"({{
  "version": 1,
  "scope": "alpha.beta",
  "created_at": "2024-06-10T06:13:20.5Z",
  "postgresql": "db",
  "app_image": "reg.example.com/a:1",
  "assets": [
    {{
      "name": "database.dump",
      "size": 4,
      "sha256": "{}"
    }},
    {{
      "name": "persistent.tar.gz",
      "size": 5,
      "sha256": "{}"
    }},
    {{
      "name": "application-image.tar",
      "size": 3,
      "sha256": "{}"
    }}
  ]
}}
)",
                        Digest("dump"), Digest("files"), Digest("img")));
  // Has to follow the comparison above, since it empties a file used there. The first two assets
  // still pass, so the error names the third. The empty topology does no harm because
  // MakeBackupManifest copies its values unchecked.
  vorn::testing::WriteFile(dir_.path() + "/application-image.tar", "");
  EXPECT_THAT(MakeBackupManifest(*disk_, at, "alpha.beta", dir_.path(), BackupTopology{}),
              ErrorIs("backup asset application-image.tar is empty or not a regular file"));
  EXPECT_THAT(Sha256File(*disk_, dir_.path() + "/database.dump"), ::testing::Optional(Digest("dump")));
}

// A gzip-compressed tar of entries: a trailing "/" makes a directory, "@" a symbolic link.
std::string TarGz(const std::vector<std::string>& names) {
  std::string bytes;
  StringWriter sink(bytes);
  auto gzip = compress::GzipWriter::Create(sink, 1);
  VORN_CHECK(gzip.has_value(), "gzip");
  archive::TarWriter tar(**gzip);
  for (const std::string& entry : names) {
    // No size is set, so the entries carry no content; that is enough because the check reads only
    // headers.
    archive::TarHeader header{.type = archive::kTypeReg, .name = entry, .mode = 0644};
    if (entry.starts_with('@')) {
      header.type = archive::kTypeSymlink;
      header.name = entry.substr(1);
      header.link_name = "x";
    } else if (entry.ends_with('/')) {
      header.type = archive::kTypeDir;
    }
    VORN_CHECK(tar.WriteHeader(header).has_value(), "header");
  }
  // The tar writer must be closed first, so that its end marker still goes through the compressor
  // before the gzip stream is finished; && guarantees that order. The bytes are complete only
  // after both.
  VORN_CHECK(tar.Close().has_value() && (*gzip)->Close().has_value(), "close");
  return bytes;
}

TEST_F(BackupArchiveTest, PersistentArchiveChecks) {
  struct Case {
    std::vector<std::string> entries;
    std::string error;  // empty: accepted
  };
  // The walk stops at the first bad entry, so lists such as "a//b" need no compose.yaml or .env:
  // the missing-file check runs only after the last header. In the duplicate case the directory
  // "data/app/" and the file "data/app" come down to one name, and the message quotes the second
  // as stored.
  const Case cases[] = {
      {{"compose.yaml", ".env", "data/", "data/app/", "data/app/x"}, ""},
      {{"compose.yaml", ".env", "data/app/", "data/app"},
       "persistent files archive contains duplicate entry \"data/app\""},
      {{"compose.yaml", "./x", ".env"}, "persistent files archive contains unsafe path \"./x\""},
      {{"a//b"}, "persistent files archive contains unsafe path \"a//b\""},
      {{"/etc"}, "persistent files archive contains unsafe path \"/etc\""},
      {{".."}, "persistent files archive contains unsafe path \"..\""},
      {{"data/../x"}, "persistent files archive contains unsafe path \"data/../x\""},
      {{"compose.yaml", "@link"}, "persistent files archive contains unsupported entry \"link\""},
      {{"compose.yaml", "data/"}, "persistent files archive is missing compose.yaml or .env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(gosem::JoinStrings(c.entries, " "));
    const std::string path = dir_.path() + "/p.tar.gz";
    vorn::testing::WriteFile(path, TarGz(c.entries));
    const Status got = ValidatePersistentArchive(*disk_, path);
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
  // A missing file fails on opening, with the system's error text after the prefix, so only the
  // prefix is compared.
  EXPECT_THAT(ValidatePersistentArchive(*disk_, dir_.path() + "/none.tar.gz"),
              ErrorContains("open persistent files archive: "));
  // Plain text is no gzip stream: the archive cannot be opened, whatever follows.
  EXPECT_THAT(ValidatePersistentArchive(*disk_, dir_.path() + "/database.dump"),
              ErrorIs("open persistent files archive: gzip: invalid header"));
}

}  // namespace
}  // namespace vorn::deployc
