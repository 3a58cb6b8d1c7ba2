#pragma once
// The guarded deletion of a task branch on the forge: the branch goes only while it still
// names the head the caller expects, so work pushed to it in the meantime is never lost.

#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::aiworker {

struct Git;

/// The text of every failure of deleteTaskBranch.
inline constexpr std::string_view kTaskBranchMoved = "push rejected; the task branch moved";

/// Deletes refs/heads/`branch` of `git`'s forge repository by an authenticated push that the
/// forge carries out only while the branch names `expected`
/// (--force-with-lease=refs/heads/BRANCH:EXPECTED). None means the branch is gone; any
/// failure (a branch that moved or is already missing, a refused or failed push) is
/// kTaskBranchMoved, and the branch was left alone.
[[nodiscard]] Status deleteTaskBranch(const Context& ctx, const Git& git,
                                      std::string_view branch, std::string_view expected);

/// Moves refs/heads/`branch` forward from `task_head` onto a commit with the tree of
/// `integrated` and the parents `task_head` and `integrated`, by a push without force; returns
/// the new head. A branch that moved is kTaskBranchMoved.
[[nodiscard]] Expected<std::string> refreshTaskBranch(const Context& ctx, const Git& git,
                                                      std::string_view branch,
                                                      std::string_view task_head,
                                                      std::string_view integrated);

}  // namespace vorn::aiworker
