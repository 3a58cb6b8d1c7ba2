#pragma once
// The release versions the gateway keeps for executions below the profile's version root:
// uploadVersion writes a run's own version (releases/<run>), switchVersion makes a version
// active by renaming one symbolic link ("current") into place, so readers see the old or the
// new version, never a mixture. Both run under the recipe-action lock, after the action's
// record was persisted; paths are reached through a file system standing for "/".

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/sservices/aiworker/dockerfilter/infrastructure_policy.h"

namespace vorn::orchestrator {

/// The data of one upload request may total at most this many bytes.
inline constexpr std::size_t kMaxVersionUploadBytes = 4 * 1024 * 1024;

/// One file of an upload: a slash-separated path below the upload's directory and its bytes.
/// Both views must outlive the call.
struct UploadMember {
  std::string_view path;
  std::string_view data;
};

/// Which way switchVersion moves "current".
enum class VersionSwitch {
  kActivate,  ///< to the run's own version
  kRollback,  ///< back to the version active before the run's first activation
};

/// Whether `path` may name a place inside a version: not empty, not absolute, unchanged by
/// lexical cleaning (a lone "." passes, a bare ".." too: the confined root refuses it later),
/// not beginning with "../", and free of backslash, NUL, CR and LF.
bool safeVersionPath(std::string_view path);

/// Whether `target` is "releases/" followed by an identifier.
bool safeReleaseLink(std::string_view target);

/// Writes `files`, in order, below `to` inside the version of `run`, <VersionRoot>/releases/
/// <run> (made 0700 with its missing parents, every later operation confined to it):
/// missing directories 0755, each file created exclusively with mode 0644, written and
/// flushed. Fails with ErrInvalidVersionUpload (no VersionRoot or ExecutionRoot, `run` no
/// identifier, no files, `to` not a safe path), ErrVersionImmutable (<ExecutionRoot>/<run>/
/// activated exists), ErrInvalidUploadMember (an unsafe file path), ErrVersionUploadTooLarge
/// (the data so far exceeds kMaxVersionUploadBytes), or the file system's error unchanged (an
/// existing file "open NAME: file exists", kAlreadyExists; a place outside the version wraps
/// confined::ErrPathOutside()). Files written before a failure stay.
[[nodiscard]] Status uploadVersion(fs::FileSystem& disk,
                                   const dockerfilter::InfrastructurePolicy& policy,
                                   std::string_view run, std::string_view to,
                                   std::span<const UploadMember> files);

/// Points <VersionRoot>/current at a release: the link ".current-<id>" (one an interrupted
/// switch of the same id left is removed first) made with the new target, renamed over
/// "current" and the version root flushed; the temporary link is removed
/// on every way out. Activation needs a record of <ExecutionRoot>/<run>/actions with the
/// profile's ActivationValidation as its action and status "succeeded"; it writes the
/// previous target to <run>/activated (private atomic write) and, the first time, to
/// <run>/original-version (created exclusively, flushed), then targets "releases/<run>".
/// Rollback targets what original-version holds. Fails with ErrVersionsNotProvisioned (no
/// VersionRoot or ExecutionRoot), ErrActivationNotValidated, ErrInvalidPreviousVersion
/// ("current" holds something other than a release link), ErrNoRollbackVersion,
/// ErrInvalidReleaseLink, ErrReleaseUnavailable (the target is no directory inside the version
/// root), or the file system's error unchanged (a missing original-version is kNotFound). On
/// every failure "current" is left as it was.
[[nodiscard]] Status switchVersion(fs::FileSystem& disk,
                                   const dockerfilter::InfrastructurePolicy& policy,
                                   std::string_view run, std::string_view id,
                                   VersionSwitch kind);

}  // namespace vorn::orchestrator
