#pragma once
// The backup archive: one password-encrypted file (".vornbackup") whose plain content holds
// "database.dump", "persistent.tar.gz", "application-image.tar" and "manifest.json", the
// manifest describing the other three. Every check a reader applies before it trusts a backup
// lives here, and readers go through ReadAndExtractBackup alone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/json/record.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/deployc/backup.h"

namespace vorn::deployc {

/// The three data members, in member order, and the manifest's name.
inline constexpr std::string_view kDatabaseDumpAsset = "database.dump";
inline constexpr std::string_view kPersistentFilesAsset = "persistent.tar.gz";
inline constexpr std::string_view kApplicationImageAsset = "application-image.tar";
inline constexpr std::string_view kBackupManifestName = "manifest.json";

struct BackupAsset {
  std::string Name;
  int64_t Size = 0;
  std::string SHA256;  // 64 lower-case hex digits

  friend bool operator==(const BackupAsset&, const BackupAsset&) = default;
};

struct BackupManifest {
  int64_t Version = 0;  // always 1
  std::string Scope;
  std::string CreatedAt;   // RFC 3339 in UTC with up to nine fraction digits
  std::string PostgreSQL;  // the PostgreSQL service's name
  std::string AppImage;
  std::vector<BackupAsset> Assets;

  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};

/// "name", "size", "sha256"; "version", "scope", "created_at", "postgresql", "app_image",
/// "assets", in this order. Unknown keys are ignored when read.
const json::Record<BackupAsset>& BackupAssetJson();
const json::Record<BackupManifest>& BackupManifestJson();

/// The manifest text: two-space indentation and a final line feed.
std::string WriteBackupManifest(const BackupManifest& manifest);

/// The manifest of the three asset files in `workspace` (absolute, on `disk`, the whole disk),
/// created at `now`. "inspect backup asset %s: %w", "backup asset %s is empty or not a
/// regular file", "checksum backup asset %s: %w".
[[nodiscard]] Expected<BackupManifest> MakeBackupManifest(const fs::FileReader& disk,
                                                          clock::Clock::WallTime now,
                                                          std::string_view scope,
                                                          std::string_view workspace,
                                                          const BackupTopology& topology);

/// The SHA-256 of the file `path` (absolute) as 64 lower-case hex digits, read once in pieces;
/// the open or read error unchanged.
[[nodiscard]] Expected<std::string> Sha256File(const fs::FileReader& disk, std::string_view path);

/// The manifest checked against the files extracted into `dir`, the first failure ending it:
/// version, scope, completeness, each asset (name, checksum form, presence, size, digest,
/// letter case ignored), the count of three and the three names.
[[nodiscard]] Status ValidateBackupManifest(const fs::FileReader& disk,
                                            std::string_view expected_scope, std::string_view dir,
                                            const BackupManifest& manifest);

/// `dir` joined with `name` when the manifest lists an asset of exactly that name, else
/// "backup does not contain %s".
[[nodiscard]] Expected<std::string> BackupAssetPath(std::string_view dir, std::string_view name,
                                                    const BackupManifest& manifest);

/// Decrypts `archive` into the empty private directory `dir` (never cancelled, nothing
/// overwritten), reads and checks the manifest and the persistent files archive. "decrypt
/// backup: %w", "read backup manifest: %w", "parse backup manifest: %w" and the checks'
/// errors.
[[nodiscard]] Expected<BackupManifest> ReadAndExtractBackup(const outside::Outside& world,
                                                            std::string_view archive,
                                                            std::string_view expected_scope,
                                                            std::string_view dir,
                                                            std::string_view password);

/// Reads the headers of the persistent files archive `path`: only regular files and
/// directories, each name once and safe, compose.yaml and .env among them. A file that cannot
/// be opened or does not begin a gzip stream fails with "open persistent files archive: %w";
/// one that fails later with "read persistent files archive: %w".
[[nodiscard]] Status ValidatePersistentArchive(const fs::FileReader& disk, std::string_view path);

}  // namespace vorn::deployc
