#pragma once
// The worker's state tree `vornworker` below the start directory and the building blocks that
// touch it: owner-only directories that no link can redirect (secureDirectory), the worker's
// persistent identity per login, the directory of one checkout, a project script resolved
// inside a checkout, the exclusive worker lock and the cancel action that ends a command with
// its whole process tree.

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/process/command.h"

namespace vorn::crypto {
class RandomSource;
}
namespace vorn::fs {
class FileLock;
class FileSystem;
}  // namespace vorn::fs

namespace vorn::aiworker {

/// The worker root below the start directory.
inline constexpr std::string_view kWorkerRootName = "vornworker";
/// The directory of the identity files in the worker root.
inline constexpr std::string_view kIdentityDirName = ".workers";

/// Every text a caller may meet here, each kInvalidArgument unless noted.
inline constexpr std::string_view kUnsafeComponent = "unsafe workspace component";
/// Followed by the path (kFailedPrecondition).
inline constexpr std::string_view kUnsafeDirectory =
    "workspace contains a symlink or non-directory: ";
/// kFailedPrecondition.
inline constexpr std::string_view kUnsafeIdentityFile = "unsafe worker identity file";
/// kDataLoss.
inline constexpr std::string_view kInvalidIdentity = "invalid worker identity";
inline constexpr std::string_view kInvalidWorkerID = "invalid worker ID";
inline constexpr std::string_view kInvalidRepositoryOrBranch = "invalid repository or branch";
inline constexpr std::string_view kScriptNotInCheckout =
    "script must be a .vorn path inside checkout";
/// kPermissionDenied.
inline constexpr std::string_view kScriptEscapes = "script escapes checkout";

/// The absolute path of `root` (made absolute against the working directory) joined with
/// `components`, each directory on the way created with mode 0700 through `disk` (the whole
/// disk) when missing and then checked without following a link. Errors: kUnsafeComponent for
/// an empty component, ".", "..", or one holding "/", "\\" or NUL, before anything is made for
/// it; a creation failure other than an existing name; the lstat's failure; kUnsafeDirectory
/// and the path when the entry is a link or no directory. With no components the absolute
/// root is returned and nothing is made or checked. Directories made before a failure stay.
[[nodiscard]] Expected<std::string> secureDirectory(fs::FileSystem& disk, std::string_view root,
                                                    std::span<const std::string_view> components);
[[nodiscard]] inline Expected<std::string> secureDirectory(
    fs::FileSystem& disk, std::string_view root,
    std::initializer_list<std::string_view> components) {
  return secureDirectory(disk, root,
                         std::span<const std::string_view>(components.begin(), components.size()));
}

/// The worker id of one login and the worker root it lives in.
struct Identity {
  std::string WorkerID;
  std::string Root;
};

/// The lower-case hexadecimal SHA-256 of origin, NUL, account, NUL, device, then ".json".
std::string identityFileName(std::string_view origin, std::string_view account,
                             std::string_view device);

/// The worker identity of the login (`origin`, `account`, `device`) below `start`:
/// secureDirectory(start, "vornworker") and its ".workers", then the identity file
/// (identityFileName) reached through a view confined to ".workers". An existing file must be
/// a regular file, checked without following a link (kUnsafeIdentityFile), holding a JSON
/// object with a text member "worker_id" (kInvalidIdentity) that parses as a UUID (the
/// parser's error); the id is returned in canonical form. Without one, a new random (version
/// 4) UUID from `random` is written as {"worker_id":"…"} to a private temporary file in
/// ".workers", flushed, closed and linked into place without replacing anything: a failure
/// leaves no identity file, and a start that lost the race to another reads the winner's.
[[nodiscard]] Expected<Identity> WorkerIdentity(fs::FileSystem& disk, crypto::RandomSource& random,
                                                std::string_view start, std::string_view origin,
                                                std::string_view account,
                                                std::string_view device);

/// secureDirectory(root, id, PathEscape(repository), PathEscape(branch)): the checkout of one
/// repository branch. Errors: kInvalidWorkerID for an id that is no UUID;
/// kInvalidRepositoryOrBranch for an empty repository or branch, a branch "." or "..", or NUL
/// or "\\" in either; then secureDirectory's.
[[nodiscard]] Expected<std::string> CheckoutDirectory(fs::FileSystem& disk, std::string_view root,
                                                      std::string_view worker_id,
                                                      std::string_view repository,
                                                      std::string_view branch);

/// The absolute path, links resolved, of the project script `script` inside `checkout`.
/// Errors: EvalSymlinks' of the checkout; kScriptNotInCheckout for a script path that is
/// empty, absolute, climbs out, holds "\\" or does not end in ".vorn"; EvalSymlinks' of the
/// script (a missing one is kNotFound); kScriptEscapes when it resolves outside the checkout.
[[nodiscard]] Expected<std::string> scriptFile(const fs::FileSystem& disk, std::string_view checkout,
                                               std::string_view script);

/// The exclusive lock of the file at the absolute `path` (created 0600 when missing, reached
/// with no link on the way, its own name included). Held until the returned lock goes; the
/// file stays. A lock someone holds, in this process or another, fails at once with
/// "resource temporarily unavailable" (kUnavailable, an ErrnoDetail with EWOULDBLOCK); other
/// failures are the file system's.
[[nodiscard]] Expected<std::unique_ptr<fs::FileLock>> lockWorker(fs::FileSystem& disk,
                                                                 std::string_view path);

/// The cancel action of the worker's Git, Codex and Claude commands: `command` set to end its
/// whole process group with SIGKILL as soon as its context ends (a grace period of 0), so
/// that no descendant outlives the cancellation, a grandchild that holds the output pipes
/// included. The launcher starts every child as the leader of a group of its own (its start
/// fails otherwise), so the group is there to signal as long as the child is.
process::Command killProcess(process::Command command);

}  // namespace vorn::aiworker
