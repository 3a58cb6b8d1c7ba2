#pragma once
// Retirement of completed checkouts. The checkouts of execute and script runs stay on disk
// after their run so that a later run can resume them; once a run has done its work, the
// worker writes a completion receipt of its checkout below `.completed-checkouts` and runs a
// cleanup pass over the receipts of the same project. A checkout is moved into
// `.checkout-trash` (and deleted from there) only when the worker can prove that nothing in
// it would be lost: its lock is free, no publication record is pending, and every
// repository's configuration is the snapshot, HEAD is the recorded head, no operation is
// unfinished, the working files equal HEAD's tree, there is no stash and every local commit,
// branch and tag is on the forge; nowhere is there an unknown repository or retained module
// sources. Merged task branches are deleted on the forge only while they still name the
// recorded head, and day-old task checkouts without receipts are checked against the task
// history of the boards API (legacy_checkouts.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/git.h"

namespace vorn::fs {
class FileSystem;
}  // namespace vorn::fs

namespace vorn::aiworker {

struct Run;

/// The directories below the worker's own directory.
inline constexpr std::string_view kReceiptDirName = ".completed-checkouts";
inline constexpr std::string_view kCheckoutLockDirName = ".checkout-locks";
inline constexpr std::string_view kCheckoutTrashDirName = ".checkout-trash";
/// The prefix of temporary receipt files.
inline constexpr std::string_view kReceiptTempPrefix = ".receipt-";
/// The largest receipt written or read.
inline constexpr std::size_t kMaxReceiptBytes = std::size_t(1) << 20;
/// Receipts one pass takes up.
inline constexpr int kMaxReceiptsPerPass = 20;
/// Directory levels below a checkout its retirement walks; a deeper checkout is retained.
inline constexpr int kMaxCheckoutWalkDepth = 256;
/// Paths the re-check memory holds, and how long a path examined stays not due.
inline constexpr std::size_t kCleanupCheckedLimit = 1024;
inline constexpr std::chrono::hours kCleanupRecheck{1};
/// Legacy checkouts one scan examines, and the age a legacy checkout must reach.
inline constexpr int kMaxLegacyPerScan = 8;
inline constexpr std::chrono::hours kLegacyCheckoutAge{24};
/// The task history: its time limit and the most of its reply that is read.
inline constexpr std::chrono::seconds kTaskHistoryTimeout{10};
inline constexpr std::size_t kMaxTaskHistoryBytes = std::size_t(2) << 20;
/// The prefix of a task branch's name.
inline constexpr std::string_view kTaskBranchPrefix = "vorn-task";

/// One repository of a completion receipt.
struct cleanupRepository {
  std::int64_t PR = 0;
  /// Relative to the checkout: "." for the project, ".vorn/modules/<alias>" for a module.
  std::string Path;
  std::string Origin;
  std::string Repository;
  std::string Branch;
  std::string Base;
  /// HEAD when the receipt was written.
  std::string Head;
  /// The `.git/config` snapshot taken when the checkout was prepared.
  json::Bytes Config;
  /// The head the service acknowledged as published, when it equals Head.
  std::string PublishedHead;
};
const json::Record<cleanupRepository>& CleanupRepositoryJson();

/// The completion receipt of a checkout: compact JSON, the field names as keys, in order.
struct checkoutReceipt {
  /// An integrate run's receipt: it only settles merged branches, never removes a checkout.
  bool RemoteOnly = false;
  bool TaskBranch = false;
  std::int64_t Version = 1;
  std::string Repository;
  std::string Origin;
  /// Names the checkout directory.
  std::string Branch;
  /// The name of the checkout lock; a UUID.
  std::string LockKey;
  std::string CompletedAt;
  std::vector<cleanupRepository> Repositories;
};
const json::Record<checkoutReceipt>& CheckoutReceiptJson();

/// The receipt's file name: the lower-case hexadecimal SHA-256 of repository, NUL, branch,
/// then ".json".
std::string checkoutReceiptName(std::string_view repository, std::string_view branch);

/// The origins whose repositories a cleanup pass of `run` may touch: the project's and those
/// of the run's repositories.
std::set<std::string> permittedOrigins(const Run& run);

/// The path of a run repository's checkout relative to the checkout: "." for "project",
/// ".vorn/modules/<alias>" for an alias that names one directory; none for any other alias.
std::optional<std::string> repositoryPath(std::string_view alias);

/// Whether the run `historical` of the task history vouches for the checkout of `branch`:
/// a task-branch run of `branch` that worker `worker` did for the user and board of `current`.
bool vouchesForCheckout(const Run& historical, std::string_view branch, std::string_view worker,
                        const Run& current);

/// The bytes of `git`'s `.git/config`, read without following a link: "unsafe Git directory"
/// when `.git` is not a directory.
[[nodiscard]] Expected<std::string> readCheckoutConfig(const Git& git);

/// None when `path` and every directory above it up to `root` (both absolute, path below
/// root) is a real directory, not a symbolic link; else an error naming the first that is not.
[[nodiscard]] Status plainDirectoryPath(const fs::FileSystem& disk, std::string_view root,
                                        std::string_view path);

/// Proves that nothing in the repository of `git` (its snapshot is `repository.Config`) is
/// lost when the checkout goes; the first failure is returned.
[[nodiscard]] Status verifyPublishedCheckout(const Context& ctx, const Git& git,
                                             const cleanupRepository& repository);

/// None when the working files of `git`'s checkout (every file not ignored) equal the tree of
/// `head`: "uncommitted or untracked files" otherwise. Neither the checkout's index nor its
/// object store is touched; the comparison runs on a private bare repository.
[[nodiscard]] Status cleanCheckoutTree(const Context& ctx, const Git& git, std::string_view head);

/// The bytes of the `.git/config` of a legacy repository once `git config` proves it holds
/// only the standard keys of a checkout the worker made.
[[nodiscard]] Expected<std::string> legacyCheckoutConfig(const Context& ctx, const Git& git);

/// Deletes the merged task branch of `repository` that `pull` was merged from, guarded by
/// its recorded head: whether the branch is settled (gone). A pull request that does not
/// match the repository exactly, or a branch that moved, is not settled and not an error.
/// `git` is a temporary bare repository carrying the repository's origin and credentials.
[[nodiscard]] Expected<bool> deleteMergedBranch(const Context& ctx, const Git& git,
                                                const cleanupRepository& repository,
                                                const PullRequest& pull);

}  // namespace vorn::aiworker
