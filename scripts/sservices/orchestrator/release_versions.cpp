#include "scripts/sservices/orchestrator/release_versions.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/confined/errors.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "scripts/sservices/orchestrator/action_record.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/private_files.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::orchestrator {
namespace {

constexpr std::string_view kReleasesPrefix = "releases/";
constexpr std::string_view kCurrentLink = "current";
constexpr std::string_view kActivatedFile = "activated";
constexpr std::string_view kOriginalVersionFile = "original-version";
// A release link is at most "releases/" and a 128-character identifier; anything longer
// in original-version is no link and fails its read.
constexpr std::size_t kMaxLinkFileBytes = 4096;

// Whether a succeeded record of the profile's validation action is among the run's records.
// Records that cannot be listed, read or decoded do not count.
bool ActivationValidated(fs::FileSystem& disk, std::string_view run_dir,
                         std::string_view validation) {
  const Expected<std::vector<StoredActionRecord>> records =
      readActionRecords(disk, gosem::Join({run_dir, kActionsDirectory}));
  if (!records) return false;
  for (const StoredActionRecord& stored : *records) {
    if (stored.record && stored.record->Action == validation &&
        stored.record->Status == kActionSucceeded) {
      return true;
    }
  }
  return false;
}

// The text of <versions>/current, "" when there is none yet.
Expected<std::string> CurrentTarget(fs::FileSystem& disk, std::string_view versions) {
  Expected<std::string> target =
      disk.ReadLink(fs::DiskName(gosem::Join({versions, kCurrentLink})));
  if (!target && fs::IsMissing(target.error(), fs::Missing::kNoEntry)) return std::string();
  return target;
}

// Creates <run_dir>/original-version holding `previous` unless it exists already; the
// directory is flushed too, so that a crash cannot lose the first activation's state and let
// a later one record the run's own version as the one to roll back to.
Status RecordOriginalVersion(fs::FileSystem& disk, std::string_view run_dir,
                             std::string_view previous) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, fs::OpenDirAt(disk, run_dir), "");
  Expected<std::unique_ptr<fs::WritableFile>> file =
      dir->CreateFile(kOriginalVersionFile, 0600, /*exclusive=*/true);
  if (!file) {
    if (file.error().code() == ErrorCode::kAlreadyExists) return Ok();
    return Fail(file.error());
  }
  VORN_TRY((*file)->Write(previous), "");
  VORN_TRY((*file)->Sync(), "");
  VORN_TRY((*file)->Close(), "");
  return dir->SyncDir(".");
}

// Whether the lookup of a release's directory failed because there is no such release here:
// missing, below a file, or reached only by leaving the version root.
bool IsUnavailable(const Error& error) {
  return fs::IsMissing(error, fs::Missing::kNotFound) || error.Is(confined::ErrPathOutside());
}

// Renames the link ".current-<id>" holding `target` over "current" and flushes the version
// root. The temporary link, once made, is removed on every way out if it is still there.
Status ReplaceCurrent(fs::FileSystem& versions, std::string_view target, std::string_view id) {
  const std::string temporary = std::string(".current-") + std::string(id);
  // A switch of the same id killed before its rename left its link behind; it was never
  // visible to readers, and keeping it would refuse this switch with "file exists".
  if (versions.Lstat(temporary)) VORN_TRY(versions.Remove(temporary), "");
  VORN_TRY(versions.Symlink(target, temporary), "");
  struct RemoveTemporary {
    fs::FileSystem& versions;
    const std::string& name;
    ~RemoveTemporary() {
      if (!versions.Lstat(name)) return;
      IgnoreError(versions.Remove(name),
                  "a stray temporary link changes nothing that readers see; the switch's own "
                  "error is the one to report");
    }
  } remove_temporary{versions, temporary};
  VORN_TRY(versions.Rename(temporary, kCurrentLink), "");
  return versions.SyncDir(".");
}

}  // namespace

bool safeVersionPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find_first_of(std::string_view("\\\0\r\n", 4)) != path.npos) return false;
  if (path.starts_with("../")) return false;
  return gosem::Clean(path) == path;
}

bool safeReleaseLink(std::string_view target) {
  return target.starts_with(kReleasesPrefix) &&
         Matches(Pattern::kIdentifier, target.substr(kReleasesPrefix.size()));
}

Status uploadVersion(fs::FileSystem& disk, const dockerfilter::InfrastructurePolicy& policy,
                     std::string_view run, std::string_view to,
                     std::span<const UploadMember> files) {
  // The run names directories below both roots, so it must be an identifier even though the
  // recipe endpoint already checked it.
  if (policy.VersionRoot.empty() || policy.ExecutionRoot.empty() ||
      !Matches(Pattern::kIdentifier, run) || files.empty() || !safeVersionPath(to)) {
    return Fail(ErrInvalidVersionUpload());
  }
  VORN_ASSIGN_OR_RETURN(const std::string versions, fs::Abs(policy.VersionRoot), "");
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::Abs(policy.ExecutionRoot), "");
  // Any failure to look the marker up, absence included, lets the upload go on.
  if (fs::LstatAt(disk, gosem::Join({root, run, kActivatedFile}))) {
    return Fail(ErrVersionImmutable());
  }

  // The release directory is made through a view of the version root, so that a link in
  // the root cannot lead the version elsewhere, and then everything below is confined to it.
  VORN_TRY(disk.MakeDirs(fs::DiskName(versions), 0700), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> version_root,
                        fs::OpenDirAt(disk, versions), "");
  const std::string release = gosem::Join({"releases", run});
  VORN_TRY(version_root->MakeDirs(release, 0700), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> version,
                        version_root->OpenDir(release), "");

  std::size_t total = 0;
  for (const UploadMember& file : files) {
    if (!safeVersionPath(file.path)) return Fail(ErrInvalidUploadMember());
    const std::string place = gosem::Join({to, file.path});
    total += file.data.size();
    if (total > kMaxVersionUploadBytes) return Fail(ErrVersionUploadTooLarge());
    const std::string parent = gosem::Dir(place);
    if (parent != ".") VORN_TRY(version->MakeDirs(parent, 0755), "");
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::WritableFile> out,
                          version->CreateFile(place, 0644, /*exclusive=*/true), "");
    VORN_TRY(out->Write(file.data), "");
    VORN_TRY(out->Sync(), "");
    VORN_TRY(out->Close(), "");
  }
  return Ok();
}

Status switchVersion(fs::FileSystem& disk, const dockerfilter::InfrastructurePolicy& policy,
                     std::string_view run, std::string_view id, VersionSwitch kind) {
  if (policy.VersionRoot.empty() || policy.ExecutionRoot.empty()) {
    return Fail(ErrVersionsNotProvisioned());
  }
  VORN_ASSIGN_OR_RETURN(const std::string versions, fs::Abs(policy.VersionRoot), "");
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::Abs(policy.ExecutionRoot), "");
  const std::string run_dir = gosem::Join({root, run});

  std::string target;
  if (kind == VersionSwitch::kActivate) {
    if (policy.ActivationValidation.empty() ||
        !ActivationValidated(disk, run_dir, policy.ActivationValidation)) {
      return Fail(ErrActivationNotValidated());
    }
    VORN_ASSIGN_OR_RETURN(const std::string previous, CurrentTarget(disk, versions), "");
    if (!previous.empty() && !safeReleaseLink(previous)) return Fail(ErrInvalidPreviousVersion());
    VORN_TRY(writePrivateAtomic(disk, run_dir, kActivatedFile, previous), "");
    VORN_TRY(RecordOriginalVersion(disk, run_dir, previous), "");
    target = std::string(kReleasesPrefix) + std::string(run);
  } else {
    VORN_ASSIGN_OR_RETURN(
        target,
        fs::ReadFileAt(disk, gosem::Join({run_dir, kOriginalVersionFile}), kMaxLinkFileBytes),
        "");
    if (!safeReleaseLink(target)) return Fail(ErrNoRollbackVersion());
  }
  if (!safeReleaseLink(target)) return Fail(ErrInvalidReleaseLink());

  Expected<std::unique_ptr<fs::FileSystem>> version_root = fs::OpenDirAt(disk, versions);
  if (!version_root) {
    if (IsUnavailable(version_root.error())) return Fail(ErrReleaseUnavailable());
    return Fail(version_root.error());
  }
  // Links are followed, but only while they stay inside the version root.
  const Expected<fs::FileInfo> release = (*version_root)->Stat(target);
  if (!release) {
    if (IsUnavailable(release.error())) return Fail(ErrReleaseUnavailable());
    return Fail(release.error());
  }
  if (release->type != fs::FileType::kDirectory) return Fail(ErrReleaseUnavailable());
  return ReplaceCurrent(**version_root, target, id);
}

}  // namespace vorn::orchestrator
