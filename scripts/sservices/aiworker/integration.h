#pragma once
// Base integration and publication of a run's repositories (execution::integrate,
// resolveConflicts, resolveWithAgent, publishRepositories and changeSetLinks, declared with the
// execution in run.h).
//
// Before a repository is pushed, the forge head of its own branch and, unless the run works on
// task branches, of its module's base branch are merged into the checkout. A clean merge is
// committed at once; a conflicting one is handed to the run's agent with conflictPrompt for at
// most kConflictAttempts attempts, after each of which the worker checks the working tree
// itself; the worker alone commits the merge. A resolution that fails leaves the checkout as it
// was before the merge (unless the abort itself fails, and then both errors are returned).
//
// publishRepositories shows the server each checkout's change, commits the changed ones
// (modules first, the project last), merges, pushes and proposes each, refreshes the change-set
// links of every pull request, and reports the run as completed. A base conflict in one
// repository does not stop the others; the conflicts collected become the run's error.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/git.h"

namespace vorn::aiworker {

/// "base_conflict": a merge conflict the agent did not resolve; found with Is.
const Error& errBaseConflict();

/// The attempts the agent gets at one conflict.
inline constexpr int kConflictAttempts = 2;

/// The first paragraph of the conflict prompt: the merged branch, the work branch, the
/// repository's alias, its location and the conflicting paths.
inline constexpr std::string_view kConflictSituationFormat =
    "The task below is implemented and committed. Publishing it merges {} into the work branch "
    "{} of the repository {} at {}, and the merge stopped on conflicts in: {}.";
/// The second paragraph (before kAgentAnswerFormat): the merged branch named again.
inline constexpr std::string_view kConflictInstructionsFormat =
    "Resolve every conflict in the working tree so that the result keeps the intent of both "
    "sides: the task's changes and the changes from {}. Remove all conflict markers and change "
    "nothing unrelated to the conflicts. Do not commit, abort the merge, reset, switch branches "
    "or push: the worker commits and publishes the merge, and the task review checks it.";
/// The answer the agent must give after resolving conflicts; the last sentence of every
/// resolution prompt.
inline constexpr std::string_view kAgentAnswerFormat =
    "Finish with only a JSON object with \"status\" (\"completed\" or \"blocked\"), "
    "\"summary\" (how each conflict was resolved), optional \"changes\" (a list of texts), "
    "\"checks\" (objects with \"name\", \"result\" one of \"passed\", \"failed\" or "
    "\"not_run\", and \"details\") and \"follow_ups\" (a list of texts); mark a check passed "
    "only for a recorded successful check, and do not wrap the JSON in Markdown.";
/// What precedes the problem a failed attempt left.
inline constexpr std::string_view kPreviousAttemptHeading =
    "\n\nThe previous attempt did not finish the resolution:\n";
/// How a repository at the project's root is located in the prompt.
inline constexpr std::string_view kProjectRootLocation = "the project root";

/// The prompt of an agent that resolves the conflict `conflict` of `repository` for `run`;
/// `previous` is the problem the last attempt left ("" for the first attempt).
std::string conflictPrompt(const Run& run, const WorkerRepository& repository,
                           std::string_view previous, const BaseSync& conflict);

/// The marker line that opens the change-set links kept in a pull request's body.
inline constexpr std::string_view kChangeSetLinksMarker = "\n\n<!-- vorn-change-set-links -->\n";

/// The section of a run in a repository's pull request: the summary, then the change set, the
/// repository and the change-set links.
std::string publicationSection(std::string_view summary, std::string_view work_id,
                               std::string_view alias, std::string_view links);

/// The section of an integrate run in a repository's pull request: "Change set: <work id>\n
/// Repository: <alias>\nIntegrated task: <title>\n" and the change-set links.
std::string integrationSection(std::string_view work_id, std::string_view alias,
                               std::string_view title, std::string_view links);
/// The pushes an integration makes of one work branch before it gives up.
inline constexpr int kIntegrationPushAttempts = 3;

/// `body` with its one change-set links block (kChangeSetLinksMarker and the "- " lines after
/// it) holding `links`: the first block replaced, or a new one appended when it has none.
std::string withChangeSetLinks(std::string_view body, std::string_view links);

}  // namespace vorn::aiworker
