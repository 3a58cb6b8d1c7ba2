/*
 * Builds the manifest that ties a backup's three data files to their sizes and digests, and judges
 * an extracted backup by it. When a backup is written, MakeBackupManifest measures the files in a
 * workspace and WriteBackupManifest turns the result into text. When one is read,
 * ReadAndExtractBackup decrypts it into a directory, parses the manifest, compares it with the
 * files there and then walks the headers of the persistent files archive, stopping at the first
 * failure. Both directions share the asset names, the JSON tables and Sha256File, so a change to
 * one of these affects new and existing backups alike. Files extracted before a later check fails
 * stay in the caller's directory.
 */
#include "scripts/scommands/deployc/backup_archive.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "app/filecrypto/archive.h"
#include "platform/archive/tar.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::deployc {
namespace {

// The order is that of the assets in a new manifest, and the length is the count a manifest must
// have when read. Adding a name therefore makes backups taken with three assets fail
// ValidateBackupManifest.
constexpr std::array<std::string_view, 3> kAssetNames = {
    kDatabaseDumpAsset, kPersistentFilesAsset, kApplicationImageAsset};

// The manifest is small; anything larger is no manifest of ours.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

std::string CreatedAt(clock::Clock::WallTime now) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  constexpr int64_t kPerSecond = 1'000'000'000;
  int64_t seconds = nanos / kPerSecond;
  int64_t fraction = nanos % kPerSecond;
  // Division and remainder truncate toward zero, so a time before 1970 leaves a negative fraction.
  // Half a second before the epoch gives 0 seconds and -500,000,000 nanoseconds, which becomes -1
  // second and 500,000,000.
  if (fraction < 0) {
    fraction += kPerSecond;
    --seconds;
  }
  return gosem::FormatRfc3339(gosem::Time{.unix_seconds = seconds,
                                          .nanos = static_cast<int32_t>(fraction),
                                          .offset_seconds = 0});
}

bool IsRegular(const fs::FileInfo& info) { return info.type == fs::FileType::kRegular; }

// The name of a persistent archive entry as it is judged: backslashes made "/", a directory's
// trailing "/" dropped.
std::string EntryName(const archive::TarHeader& header) {
  // With backslashes treated as separators, a name like ..\x is judged as "../x" and refused by
  // UnsafeEntryName.
  std::string name = gosem::ReplaceAll(header.name, "\\", "/");
  // Without this, "data/app/" would differ from its cleaned form and be refused, and would not
  // collide with "data/app" in the duplicate check. A directory named "/" ends up empty, which is
  // refused. A non-directory keeps its slash and fails the cleaned-form comparison.
  if (header.type == archive::kTypeDir) {
    while (name.ends_with('/')) name.pop_back();
  }
  return name;
}

// Expects a name from EntryName. Comparing with the cleaned form catches "./x", "a//b" and
// "data/../x", but "/etc", ".." and "../x" are already in cleaned form and need tests of their
// own.
bool UnsafeEntryName(std::string_view name) {
  return name.empty() || name.starts_with('/') || name != gosem::Clean(name) || name == ".." ||
         name.starts_with("../") || name.find("/../") != std::string_view::npos;
}

}  // namespace

const json::Record<BackupAsset>& BackupAssetJson() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const json::Record<BackupAsset> table = json::Fields<BackupAsset>("deployc.backupAsset")
                                                     .Text("name", &BackupAsset::Name)
                                                     .Int("size", &BackupAsset::Size)
                                                     .Text("sha256", &BackupAsset::SHA256);
  return table;
}

const json::Record<BackupManifest>& BackupManifestJson() {
  static const json::Record<BackupManifest> table =
      json::Fields<BackupManifest>("deployc.backupManifest")
          .Int("version", &BackupManifest::Version)
          .Text("scope", &BackupManifest::Scope)
          .Text("created_at", &BackupManifest::CreatedAt)
          .Text("postgresql", &BackupManifest::PostgreSQL)
          .Text("app_image", &BackupManifest::AppImage)
          .List("assets", &BackupManifest::Assets, BackupAssetJson());
  return table;
}

std::string WriteBackupManifest(const BackupManifest& manifest) {
  return json::WriteIndented(BackupManifestJson().Write(manifest)) + "\n";
}

Expected<std::string> Sha256File(const fs::FileReader& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ReadableFile> file, disk.OpenFile(fs::DiskName(path)),
                        "");
  crypto::Sha256Hasher hasher;
  // Memory use stays at this buffer's size however large the dump or image is.
  std::array<char, 64 * 1024> buffer;
  VORN_TRY(Copy(*file, hasher, buffer), "");
  const crypto::Sha256Digest digest = hasher.Final();
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The files must be complete and unchanging by now: the size is taken before the digest is
// computed, so a file still being written could get a size and a digest that do not belong
// together.
Expected<BackupManifest> MakeBackupManifest(const fs::FileReader& disk, clock::Clock::WallTime now,
                                            std::string_view scope, std::string_view workspace,
                                            const BackupTopology& topology) {
  BackupManifest manifest{.Version = 1,
                          .Scope = std::string(scope),
                          .CreatedAt = CreatedAt(now),
                          .PostgreSQL = topology.PostgreSQLService,
                          .AppImage = topology.AppImage};
  for (const std::string_view name : kAssetNames) {
    const std::string path = gosem::Join({workspace, name});
    Expected<fs::FileInfo> info = fs::StatAt(disk, path);
    if (!info) return Fail(Wrapf(info.error(), "inspect backup asset {}", name));
    // ValidateBackupManifest refuses a size of zero too, so an empty asset fails while the backup
    // is being made and not when it is needed.
    if (!IsRegular(*info) || info->size_bytes <= 0) {
      return FailInvalid("backup asset {} is empty or not a regular file", name);
    }
    Expected<std::string> digest = Sha256File(disk, path);
    if (!digest) return Fail(Wrapf(digest.error(), "checksum backup asset {}", name));
    manifest.Assets.push_back(BackupAsset{
        .Name = std::string(name), .Size = info->size_bytes, .SHA256 = *std::move(digest)});
  }
  return manifest;
}

Status ValidateBackupManifest(const fs::FileReader& disk, std::string_view expected_scope,
                              std::string_view dir, const BackupManifest& manifest) {
  if (manifest.Version != 1) {
    return FailInvalid("unsupported backup manifest version {}", manifest.Version);
  }
  if (manifest.Scope != expected_scope) {
    return FailInvalid("backup scope {} does not match {}", gosem::Quoted(manifest.Scope),
                       gosem::Quoted(expected_scope));
  }
  if (manifest.CreatedAt.empty() || manifest.PostgreSQL.empty() || manifest.AppImage.empty()) {
    return FailInvalid("backup manifest is incomplete");
  }
  std::set<std::string, std::less<>> seen;
  for (const BackupAsset& asset : manifest.Assets) {
    // This comes before the name is joined to the directory, so a manifest cannot make the checks
    // below read a file elsewhere. Base turns "data/x" into "x", which differs, but leaves ".." as
    // it is, hence the separate search, which also refuses a name like "a..b".
    if (asset.Name.empty() || asset.Name != gosem::Base(asset.Name) ||
        asset.Name.find("..") != std::string::npos || seen.contains(asset.Name)) {
      return FailInvalid("backup manifest contains an unsafe or duplicate asset name {}",
                         gosem::Quoted(asset.Name));
    }
    // Only the length is judged here. Sixty-four characters that are not hex digits get past this
    // line and fail the digest comparison, since no computed digest equals them.
    if (asset.SHA256.size() != 64) {
      return FailInvalid("backup manifest contains an invalid checksum for {}", asset.Name);
    }
    const std::string path = gosem::Join({dir, asset.Name});
    Expected<fs::FileInfo> info = fs::StatAt(disk, path);
    if (!info) return Fail(Wrapf(info.error(), "backup asset {} is missing", asset.Name));
    if (!IsRegular(*info) || asset.Size <= 0) {
      return FailInvalid("backup asset {} is empty or not a regular file", asset.Name);
    }
    // Comparing sizes first reports a truncated file without reading it through.
    if (info->size_bytes != asset.Size) {
      return FailInvalid("backup asset {} has size {}, want {}", asset.Name, info->size_bytes,
                         asset.Size);
    }
    Expected<std::string> digest = Sha256File(disk, path);
    if (!digest) return Fail(Wrapf(digest.error(), "checksum backup asset {}", asset.Name));
    if (gosem::ToLowerString(*digest) != gosem::ToLowerString(asset.SHA256)) {
      return FailInvalid("backup asset {} failed checksum validation", asset.Name);
    }
    seen.insert(asset.Name);
  }
  // Names in the set are distinct, so three assets together with all three expected names leave no
  // room for a stranger. A fourth asset fails on the count; one swapped for another file keeps the
  // count and fails in the loop below.
  if (manifest.Assets.size() != kAssetNames.size()) {
    return FailInvalid(
        "backup manifest must contain database, persistent files, and application image assets");
  }
  for (const std::string_view name : kAssetNames) {
    if (!seen.contains(name)) return FailInvalid("backup manifest is missing {}", name);
  }
  return Ok();
}

Expected<std::string> BackupAssetPath(std::string_view dir, std::string_view name,
                                      const BackupManifest& manifest) {
  // Looks only at the manifest, not at the disk, so the file is known to exist only after
  // ValidateBackupManifest has passed.
  for (const BackupAsset& asset : manifest.Assets) {
    if (asset.Name == name) return gosem::Join({dir, asset.Name});
  }
  return FailInvalid("backup does not contain {}", name);
}

Status ValidatePersistentArchive(const fs::FileReader& disk, std::string_view path) {
  Expected<std::unique_ptr<fs::ReadableFile>> file = disk.OpenFile(fs::DiskName(path));
  if (!file) return Fail(Wrapf(file.error(), "open persistent files archive"));
  Expected<std::unique_ptr<compress::GzipReader>> gzip = compress::GzipReader::Create(**file);
  if (!gzip) return Fail(Wrapf(gzip.error(), "open persistent files archive"));
  // An empty read takes the first member's header, so a file that is no gzip stream at all
  // fails as one that cannot be opened, not as one whose entries cannot be read.
  if (Expected<std::size_t> header = (*gzip)->Read({}); !header) {
    return Fail(Wrapf(header.error(), "open persistent files archive"));
  }
  // Each reader draws on the one declared before it, so the declaration order keeps the file and
  // the decompressor alive for as long as the tar reader.
  archive::TarReader tar(**gzip);
  std::set<std::string, std::less<>> seen;
  for (;;) {
    Expected<std::optional<archive::TarHeader>> next = tar.Next();
    if (!next) return Fail(Wrapf(next.error(), "read persistent files archive"));
    if (!next->has_value()) break;
    const archive::TarHeader& header = **next;
    const std::string name = EntryName(header);
    if (UnsafeEntryName(name)) {
      return FailInvalid("persistent files archive contains unsafe path {}",
                         gosem::Quoted(header.name));
    }
    // Compared by the judged name, while the message quotes the name as stored: "data/app/"
    // followed by "data/app" is a duplicate.
    if (seen.contains(name)) {
      return FailInvalid("persistent files archive contains duplicate entry {}",
                         gosem::Quoted(header.name));
    }
    seen.insert(name);
    // Links and other special entries are refused because a link unpacked over the site directory
    // could lead a later entry outside it.
    const bool regular = header.type == archive::kTypeReg || header.type == archive::kTypeRegA;
    if (!regular && header.type != archive::kTypeDir) {
      return FailInvalid("persistent files archive contains unsupported entry {}",
                         gosem::Quoted(header.name));
    }
  }
  // Both must sit at the top level under exactly these names; "data/.env" does not count.
  if (!seen.contains("compose.yaml") || !seen.contains(".env")) {
    return FailInvalid("persistent files archive is missing compose.yaml or .env");
  }
  return Ok();
}

Expected<BackupManifest> ReadAndExtractBackup(const outside::Outside& world,
                                              std::string_view archive,
                                              std::string_view expected_scope,
                                              std::string_view dir, std::string_view password) {
  if (Status decrypted = filecrypto::DecryptContext(Context::Background(), world, archive, dir,
                                                    password, /*force=*/false);
      !decrypted) {
    return Fail(Wrapf(decrypted.error(), "decrypt backup"));
  }
  Expected<std::string> text =
      fs::ReadFileAt(world.disk, gosem::Join({dir, kBackupManifestName}), kMaxManifestBytes);
  if (!text) return Fail(Wrapf(text.error(), "read backup manifest"));
  Expected<json::Value> parsed = json::Parse(*text);
  if (!parsed) return Fail(Wrapf(parsed.error(), "parse backup manifest"));
  // Text that is not JSON and JSON of the wrong shape fail with the same prefix; whether the
  // values are acceptable is left to ValidateBackupManifest.
  Expected<BackupManifest> manifest = BackupManifestJson().Read(*parsed);
  if (!manifest) return Fail(Wrapf(manifest.error(), "parse backup manifest"));
  // Runs before the persistent archive is opened, so the tar reader only gets a file whose size
  // and digest match the manifest.
  VORN_TRY(ValidateBackupManifest(world.disk, expected_scope, dir, *manifest), "");
  VORN_ASSIGN_OR_RETURN(const std::string persistent,
                        BackupAssetPath(dir, kPersistentFilesAsset, *manifest), "");
  VORN_TRY(ValidatePersistentArchive(world.disk, persistent), "");
  return manifest;
}

}  // namespace vorn::deployc
