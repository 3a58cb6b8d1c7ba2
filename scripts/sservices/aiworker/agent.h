#pragma once
// The agent turn of a run (execution::runAgent, partialText and agentPrompt, declared with the
// execution in run.h).
//
// runAgent checks the run's model against kAgentModelPattern ("invalid agent model %q") and
// its effort against the agent's efforts ("invalid reasoning effort %q for %s"), then runs one
// turn in the checkout under a context of its own that suspendCancel ends with a cause (also
// the run's browserCtx while it runs), with a private temporary directory below the worker's
// TempDir:
//   - Codex: one app-server (codex.h) in the checkout; "thread/start" with the permission
//     profile ("plan" for plan, review and chat runs, else "execute"), the model, the effort
//     and the run kind's developer instructions; "turn/start" with agentPrompt, at most 3
//     attempts (errTurnStartFailed); then the notifications of the turn until "turn/completed":
//     streamed text to partialText, a completed agent message as the final text so far,
//     "account/rateLimits/updated" of the limit id "" or "codex" to recordQuota, and an "error"
//     notification or a failed turn as a failure payload: a usage limit (quotaFailure) is
//     waited out (waitForQuota) and the turn played again; model overload
//     (codexCapacityFailure) is waited for (awaitCodexCapacity) and the turn played again, the
//     third overload ending with errCodexOverloaded; a policy refusal (codexPolicyFailure) ends
//     the run (rejectCodexPolicy); anything else is "Codex turn failed: %s". A review answer
//     that needsReviewCorrection refuses is asked for once more in the same thread. The quota
//     is read (captureQuota) once the app-server has started and again when the turn ends.
//   - Claude: the program with claudeTurnArgs in the checkout, in its own process group killed
//     with the turn, under claudeEnv; its stream lines: assistant text to partialText, the
//     "result" line's text as the answer, with "is_error" as "Claude turn failed: %s" unless
//     it names a usage limit (quotaFailure, or usageLimitPattern in its text): then the limit
//     is reported (reportLimit) with the reset its structuredRetryAfter gives, else now + 60 s;
//     the report's error (a hand-off, a released review) ends the turn, otherwise the run waits
//     until the reset, reports that it resumes and plays the turn again.
// After a failure of the agent itself (not the end of the turn's context, a usage limit or a
// policy refusal) the agent is marked unavailable ("agent_unavailable") for 60 s.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::aiworker {

/// The most of partialText kept, and what stands for the output dropped before it.
inline constexpr std::size_t kMaxPartialTextBytes = 65536;
inline constexpr std::string_view kPartialTextOmitted = "[Earlier partial output omitted]\n";
/// Attempts of "turn/start", and the pause between them.
inline constexpr int kTurnStartAttempts = 3;
inline constexpr std::chrono::seconds kTurnStartRetryPause{2};
/// Turns of one run that may end in model overload before it stops (errCodexOverloaded).
inline constexpr int kCodexCapacityAttempts = 3;
/// The reset assumed for a Claude usage limit that names no retry-after.
inline constexpr std::chrono::seconds kClaudeLimitWait{60};
/// How long an agent that failed stays unavailable.
inline constexpr std::chrono::seconds kAgentFailurePause{60};
/// The longest line of Claude's stream read.
inline constexpr std::size_t kMaxClaudeLineBytes = std::size_t{2} << 20;

/// "Codex turn/start failed after 3 attempts; manual retry required"
const Error& errTurnStartFailed();
/// "Codex model overloaded after 3 attempts; manual resume required"
const Error& errCodexOverloaded();

/// Models an agent may be given: ^[A-Za-z0-9][A-Za-z0-9._:/@\[\]-]{0,99}$.
bool validAgentModel(std::string_view model);
/// The reasoning efforts of `agent`: codex none, minimal, low, medium, high, xhigh; claude
/// low, medium, high, xhigh, max; none for another agent.
bool validReasoningEffort(std::string_view agent, std::string_view effort);

/// The developer instructions of a turn of a run of `kind`.
std::string developerInstructions(std::string_view kind);

/// The arguments of a Claude turn: "-p", the prompt, "--output-format", "stream-json",
/// "--verbose", "--strict-mcp-config", "--mcp-config", "{\"mcpServers\":{}}",
/// "--setting-sources", "", "--settings", "{\"disableAllHooks\":true}", "--safe-mode",
/// "--no-session-persistence", then "--model" and the model when one is set.
std::vector<std::string> claudeTurnArgs(std::string_view prompt, std::string_view model);

}  // namespace vorn::aiworker
