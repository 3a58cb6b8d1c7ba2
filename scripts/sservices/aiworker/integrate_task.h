#pragma once
// Squash integration of accepted tasks (execution::integrateTask and its steps, declared with
// the execution in run.h): the prompt of an agent that resolves a squash's conflicts and the
// texts of the integration.
//
// An integrate run applies an accepted task, worked on its own task branch, as one commit
// (a squash) onto each repository's work branch, modules first and the project last. The
// squash object carries the task commit's tree on the fork commit; cherry-picking it onto the
// work branch brings exactly the task's changes. A conflicting pick is tried again with Git's
// recorded resolutions of earlier integrations, and what is left goes to the agent.

#include <span>
#include <string>
#include <string_view>

#include "scripts/sservices/aiworker/client.h"

namespace vorn::aiworker {

/// The opening of the squash prompt: the task branch, the work branch, the repository's
/// alias, its checkout, the conflicted paths and kSquashAnswer.
inline constexpr std::string_view kSquashPromptFormat =
    "The task below was implemented and accepted on its own branch {}. Integrating it applies "
    "all of its changes as one commit to the change set's work branch {} of repository {} "
    "(checkout: {}), which received other tasks since this task started. Applying the changes "
    "stopped on conflicts in: {}.\n\nResolve every conflict in the working tree so that the "
    "result keeps the intent of both sides: this task's changes and the work branch's current "
    "code, including the other tasks. Remove all conflict markers and change nothing unrelated "
    "to the conflicts. Do not commit, abort, reset, switch branches or push; the worker "
    "commits, checks and publishes the result. {}";
/// The answer the agent gives after resolving a squash's conflicts.
inline constexpr std::string_view kSquashAnswer =
    "Finish with ONLY a JSON object with status (completed or blocked), summary (how each "
    "conflict was resolved), and optional changes (string array), checks (objects with name, "
    "result: passed|failed|not_run, details), follow_ups (string array). Mark passed only for "
    "a recorded successful check. Do not wrap JSON in Markdown.";

/// The prompt of an agent that resolves the conflicts in `paths` of the squash of
/// `integration` into `repository` for `run`; `previous` is the problem the last attempt left
/// ("" for the first attempt).
std::string squashPrompt(const Run& run, const WorkerRepository& repository,
                         const TaskIntegration& integration, std::span<const std::string> paths,
                         std::string_view previous);

}  // namespace vorn::aiworker
