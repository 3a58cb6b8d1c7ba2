#pragma once
// Snapshot archives: a prepared checkout packed by the CI worker as one gzip'd tar of
// read-only regular files (ArchiveSnapshot), and unpacked by the orchestrator, every member
// checked, into its private snapshot store under the archive's digest (MaterializeSnapshot).
// Both sides take only the member names snapshotPath accepts.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::orchestrator {

/// The prepared metadata every snapshot holds, in byte order.
inline constexpr std::string_view kSnapshotManifest = ".vorn-infra/manifest.json";
inline constexpr std::string_view kSnapshotBundle = ".vorn-infra/bundle.vornenc";
inline constexpr std::string_view kSnapshotSchedule = ".vorn-infra/schedule.json";

/// The most the member sizes of one snapshot may add up to (64 MiB; exactly this is accepted).
inline constexpr std::int64_t kMaxSnapshotBytes = std::int64_t{64} << 20;
/// The most members MaterializeSnapshot accepts.
inline constexpr int kMaxSnapshotMembers = 10000;

/// Whether `name` may be a snapshot member: non-empty, relative and already clean ("a/b", not
/// "./a", "a//b", "a/../b" or "a/"), not "..", nor below it, free of backslashes, NUL, CR and
/// LF, with no component ".git", ".vorn" or "env", and below ".vorn-infra/" only as one of the
/// three prepared metadata files.
bool snapshotPath(std::string_view name);

/// The snapshot archive of the checkout `checkout` (absolute, or relative to the working
/// directory, reached through `disk`, which stands for "/"): the entries of `paths` that
/// snapshotPath accepts, each once, as members of mode 0444 in byte order, gzip'd at the
/// default level. `paths` is sorted in place. Every file is reached through a view confined to
/// the checkout, so a path that leads out of it, also through a symbolic link, fails with the
/// file system's error. Fails with ErrSnapshotSourceNotRegular (an entry that is no regular
/// file, a symbolic link included), ErrSnapshotTooLarge (sizes over kMaxSnapshotBytes),
/// ErrSnapshotMetadataMissing (one of the three metadata files not taken), the tar writer's
/// error for a file whose length changed while it was packed, or the file system's error.
[[nodiscard]] Expected<std::string> ArchiveSnapshot(fs::FileSystem& disk, std::string_view checkout,
                                                    std::span<std::string> paths);

/// Unpacks the snapshot archive `archive` into `store`/`digest` (`store` absolute, or relative
/// to the working directory, reached through `disk`, which stands for "/"). The store is made
/// with mode 0700 when missing; a snapshot already there is kept and `archive` is not read.
/// Otherwise the members go into a ".snapshot-" temporary directory of the store, directories
/// 0755 and files 0444 (before the umask), each file created exclusively and flushed; only a
/// whole, sound archive holding the three metadata files is moved into place (mode 0755) and
/// the store flushed. Whatever the outcome, no temporary directory is left and the store
/// holds nothing it did not hold before but the finished snapshot. `archive` is not owned.
///
/// Fails with ErrInvalidSnapshotDigest, ErrSnapshotStoreNotPrivate (no real directory, or
/// group or other permission bits), ErrSnapshotDestination (something other than a directory
/// at the digest), ErrInvalidSnapshotArchive (no gzip header), ErrDamagedSnapshotArchive (a
/// tar structure that is broken or cut short, or a read of `archive` that fails),
/// ErrInvalidSnapshotMember (a member that is no regular file, a refused or repeated name, a
/// negative size, more than kMaxSnapshotMembers), ErrExpandedSnapshotTooLarge (sizes over
/// kMaxSnapshotBytes), ErrIncompleteSnapshot (metadata missing), ErrDamagedSnapshotChecksum
/// (the gzip stream damaged after the end of the tar: its trailer, or data after it), or the
/// file system's error unchanged.
[[nodiscard]] Status MaterializeSnapshot(fs::FileSystem& disk, std::string_view store,
                                         std::string_view digest, ByteReader& archive);

}  // namespace vorn::orchestrator
