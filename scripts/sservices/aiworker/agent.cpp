/*
 * Runs one agent turn of a leased run and returns the agent's final answer as text. runAgent
 * checks the run's settings, prepares a temporary directory and a cancellable context, and hands
 * over to claudeTurn or codexTurn. The Codex path talks to an app-server whose notifications fill
 * a TurnState that the waiting loop reads; the Claude path starts a child process and parses its
 * output line by line. Both wait out usage limits and run the turn again, and both feed the
 * partial text that other threads may read meanwhile. Members shared between threads are touched
 * under their own mutexes, and the lease is copied before use.
 */
#include "scripts/sservices/aiworker/agent.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/modulesc/git.h"
#include "scripts/sservices/aiworker/capacity.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/limits.h"
#include "scripts/sservices/aiworker/policy.h"
#include "scripts/sservices/aiworker/quota.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/review.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

// One shared instance, built on first use; the language makes that initialisation thread-safe.
// codexTurn returns it when the last turn/start attempt was answered with an error.
const Error& errTurnStartFailed() {
  static const Error error("Codex turn/start failed after 3 attempts; manual retry required");
  return error;
}

const Error& errCodexOverloaded() {
  static const Error error("Codex model overloaded after 3 attempts; manual resume required");
  return error;
}

// Accepts 1 to 100 characters, the first a letter or digit, so a name such as "--verbose" cannot
// pass as a model and be read as an option. The pattern is built once and deliberately not
// destroyed, which keeps it usable during program exit.
bool validAgentModel(std::string_view model) {
  static const RE2* const pattern = new RE2(R"(^[A-Za-z0-9][A-Za-z0-9._:/@\[\]-]{0,99}$)");
  return RE2::FullMatch(model, *pattern);
}

// The two agents accept different levels: "none" and "minimal" go with codex alone, "max" with
// claude alone. An empty effort is refused here, so runAgent skips the check when none is set.
bool validReasoningEffort(std::string_view agent, std::string_view effort) {
  static constexpr std::array<std::string_view, 6> kCodex = {"none", "minimal", "low",
                                                             "medium", "high", "xhigh"};
  static constexpr std::array<std::string_view, 5> kClaude = {"low", "medium", "high", "xhigh",
                                                              "max"};
  if (agent == "codex") return std::ranges::find(kCodex, effort) != kCodex.end();
  if (agent == "claude") return std::ranges::find(kClaude, effort) != kClaude.end();
  return false;
}

// codexTurn sends this text when it opens the thread. It is guidance to the model; the "profile"
// sent beside it is a separate setting.
std::string developerInstructions(std::string_view kind) {
  if (kind == "plan") {
    return "You plan a task of this repository. Read what you need and change nothing; answer "
           "with the plan.";
  }
  if (kind == "review") {
    return "You review the work of a task in this repository. Change nothing; answer with your "
           "review.";
  }
  return "You carry out an approved task in this repository. Make the changes and run the "
         "relevant checks. Do not stage or commit files; the worker owns Git publication.";
}

// stream-json makes Claude print one JSON record per line, the form that claudeTurn splits and
// parses. The strict flag with an empty server list keeps configured MCP servers out. No session
// is kept, so a repeated turn has to send the whole prompt again. With an empty `model` the flag
// is left out and Claude chooses.
std::vector<std::string> claudeTurnArgs(std::string_view prompt, std::string_view model) {
  std::vector<std::string> args = {"-p",
                                   std::string(prompt),
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--strict-mcp-config",
                                   "--mcp-config",
                                   R"({"mcpServers":{}})",
                                   "--setting-sources",
                                   "",
                                   "--settings",
                                   R"({"disableAllHooks":true})",
                                   "--safe-mode",
                                   "--no-session-persistence"};
  if (!model.empty()) {
    args.emplace_back("--model");
    args.emplace_back(model);
  }
  return args;
}

// ---- partial output and the prompt ---------------------------------------------------------

void execution::addPartialText(std::string_view text) {
  const std::scoped_lock lock(partialMu);
  partialText.append(text);
  if (partialText.size() <= kMaxPartialTextBytes) return;
  // Leaves room for the marker within the bound. With a bound of 100, a marker of 10 and 120 bytes
  // of text, start is 30: the last 90 bytes stay and the marker brings them to 100. Since the text
  // is over the bound here, start lies beyond a marker from an earlier cut, so markers do not pile
  // up.
  std::size_t start = partialText.size() - (kMaxPartialTextBytes - kPartialTextOmitted.size());
  // Start on a whole character.
  while (start < partialText.size() &&
         (static_cast<unsigned char>(partialText[start]) & 0xC0) == 0x80) {
    ++start;
  }
  partialText = std::string(kPartialTextOmitted) + partialText.substr(start);
}

void execution::clearPartialText() {
  const std::scoped_lock lock(partialMu);
  partialText.clear();
}

std::string execution::currentPartialText() const {
  const std::scoped_lock lock(partialMu);
  return partialText;
}

std::string execution::agentPrompt(bool plan_turn) const {
  Run run;
  {
    // Copies the run so that the text is built without holding stateMu. Without a leased run the
    // default Run stands in.
    const std::scoped_lock lock(stateMu);
    if (lease.Run) run = *lease.Run;
  }
  // Chat runs and runs of a proposal batch get their prompt word for word, with neither plan nor
  // attachment list.
  if (run.Kind == "chat" || !run.ProposalBatchID.empty()) return run.Prompt;
  std::string text;
  // A prompt set on the execution replaces both the run's prompt and its approved plan, but the
  // attachments are still listed after it.
  if (!prompt.empty()) {
    text = prompt;
  } else {
    text = run.Prompt;
    if (!plan_turn) text += "\n\nApproved plan:\n" + run.Plan;
  }
  if (!run.Attachments.empty()) {
    text += "\n\nTask attachments:\n";
    for (std::size_t i = 0; i < run.Attachments.size(); ++i) {
      const TaskAttachment& a = run.Attachments[i];
      if (i > 0) text += "\n";
      // Gives lines such as "- a.png (image/png, 2048 bytes) in .vorn/attachments". The files are
      // named, not included; the agent has to open them itself.
      text += fmt::format("- {} ({}, {} bytes) in .vorn/attachments", a.Name, a.MediaType, a.Size);
    }
  }
  return text;
}

// ---- the turn ------------------------------------------------------------------------------

namespace {

// What the notifications of one Codex turn tell the waiting run.
struct TurnState {
  // Guards the fields below. The notification handler writes them and signals cv; codexTurn waits,
  // copies them out and resets them before the next turn.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string status;
  std::string final_text;
  std::optional<std::string> failure;  // the failure payload as JSON
};

// An absent value and one that is not a string both give "", so lookups can be passed in without a
// check for null.
std::string Text(const json::Value* value) {
  if (value == nullptr) return "";
  return std::string(value->IfString().value_or(""));
}

// What a failure payload says: its "message" (or that of its "error"), else the payload.
std::string PayloadMessage(std::string_view payload) {
  Expected<json::Value> parsed = json::Parse(payload);
  if (parsed && parsed->is_object()) {
    // The outer message wins over the nested one: {"error":{"message":"boom"}} gives "boom", but a
    // non-empty "message" beside "error" is taken first. Text that is not JSON is returned as it
    // stands.
    for (const json::Value* at : {&*parsed, parsed->Find("error")}) {
      if (at == nullptr || !at->is_object()) continue;
      if (const std::string m = Text(at->Find("message")); !m.empty()) return m;
    }
  }
  return std::string(payload);
}

}  // namespace

Expected<std::string> execution::runAgent(const Context& ctx, const std::string& dir) {
  Run run;
  {
    const std::scoped_lock lock(stateMu);
    if (lease.Run) run = *lease.Run;
  }
  if (!run.Model.empty() && !validAgentModel(run.Model)) {
    return Fail(fmt::format("invalid agent model {}", gosem::Quote(run.Model)),
                ErrorCode::kInvalidArgument);
  }
  if (!run.Effort.empty() && !validReasoningEffort(agent, run.Effort)) {
    return Fail(fmt::format("invalid reasoning effort {} for {}", gosem::Quote(run.Effort), agent),
                ErrorCode::kInvalidArgument);
  }
  if (worker->Launcher == nullptr || worker->Disk == nullptr) {
    return Fail("no agent can be started by this worker", ErrorCode::kFailedPrecondition);
  }
  const auto configured = worker->Agents.find(agent);
  std::string executable =
      configured != worker->Agents.end() ? configured->second.Binary : std::string();
  // Falls back to the agent's own name, "codex" or "claude", when no binary is configured for it.
  if (executable.empty()) executable = agent;

  VORN_ASSIGN_OR_RETURN(fs::TempDir temp,
                        fs::TempDir::Create(*worker->Disk, fs::DiskName(worker->TempDir),
                                            "vorn-agent-"),
                        "agent temporary directory");
  // The name is relative to the file system's root, while the child process needs an absolute
  // path.
  const std::string temp_dir = "/" + temp.name();

  // The turn's own context: a question under the suspension protocol ends it with a cause.
  auto [turn_ctx, turn_cancel] = ctx.WithCancel();
  {
    const std::scoped_lock lock(questionMu);
    // Stored under questionMu before the turn starts, so a suspension can reach the turn from its
    // first moment. It is cleared again after the turn, when there is nothing left to cancel.
    suspendCancel = turn_cancel;
  }
  {
    const std::scoped_lock lock(browserMu);
    browserCtx = turn_ctx;
  }
  const std::string prompt_text = agentPrompt(run.Kind == "plan");
  Expected<std::string> answer = agent == "claude"
                                     ? claudeTurn(turn_ctx, executable, dir, temp_dir, prompt_text)
                                     : codexTurn(turn_ctx, executable, dir, temp_dir, prompt_text);
  // A turn its context ended (the run's end, a suspension) is no failure of the agent.
  const bool ended = turn_ctx.Done();
  {
    const std::scoped_lock lock(questionMu);
    suspendCancel.reset();
  }
  {
    const std::scoped_lock lock(browserMu);
    browserCtx.reset();
  }
  // `ended` has to be read before this call, because afterwards turn_ctx counts as done for every
  // turn and a real agent failure would look like a cancelled one.
  turn_cancel.Cancel();
  // Removed after the turn has returned, because claudeTurn reads the child's stderr from this
  // directory when it reports a failure.
  IgnoreError(temp.Remove(), "a temporary directory left behind is removed with the system's");
  // A usage limit has marked the agent unavailable until its reset already.
  if (!answer && !ended && !answer.error().Is(errAgentPolicyRejected()) &&
      answer.error().As<quotaError>() == nullptr && !answer.error().Is(errReviewReleased())) {
    // Pauses the agent for this worker after a failure of its own. Policy refusals, usage limits
    // and released reviews are left out, as are turns whose context ended, since none of them
    // shows that the agent is broken.
    worker->agentUnavailable(agent, "agent_unavailable", worker->Clock->Now() + kAgentFailurePause);
  }
  return answer;
}

Expected<std::string> execution::codexTurn(const Context& ctx, const std::string& executable,
                                           const std::string& dir, const std::string& temp_dir,
                                           const std::string& prompt_text) {
  Run run;
  {
    const std::scoped_lock lock(stateMu);
    if (lease.Run) run = *lease.Run;
  }
  Expected<std::unique_ptr<Codex>> started =
      Codex::StartCodex(ctx, *worker->Launcher,
                        CodexStart{.executable = executable,
                                   .dir = dir,
                                   .temp_dir = temp_dir,
                                   .environment = worker->Environment});
  if (!started) {
    // When the context has ended, its cause is reported instead of the start error that the
    // cancellation may have produced.
    if (ctx.Done()) return Fail(*ctx.Err());
    return Fail(started.error());
  }
  Codex& codex = **started;
  // Shared, because the handler keeps its own reference and may be called from another thread than
  // the one waiting below.
  const auto state = std::make_shared<TurnState>();
  codex.SetNotificationHandler([this, state](std::string_view method, const json::Value& params) {
    if (method == "item/agentMessage/delta") {
      addPartialText(Text(params.Find("delta")));
      return;
    }
    if (method == "item/completed") {
      const json::Value* item = params.Find("item");
      if (item == nullptr || Text(item->Find("type")) != "agentMessage") return;
      // The finished message replaces the deltas collected for it, so the partial text starts
      // afresh with the next message.
      clearPartialText();
      const std::scoped_lock lock(state->mu);
      // A turn may complete several messages; the last one before the turn ends is the answer.
      state->final_text = Text(item->Find("text"));
      return;
    }
    if (method == "account/rateLimits/updated") {
      // Only the Codex snapshot is recorded; a reading of another limit says nothing of it.
      Expected<rateLimitsReply> update = UnmarshalRateLimitsReply(params);
      if (!update) return;
      const quotaSnapshot& snapshot = update->RateLimits;
      // A snapshot without a limit name is taken as the Codex one.
      if (snapshot.LimitID.empty() || snapshot.LimitID == "codex") {
        recordQuota(*this, snapshot.LimitID, snapshot.Primary, snapshot.Secondary);
      }
      return;
    }
    if (method == "turn/completed" || method == "error") {
      const std::scoped_lock lock(state->mu);
      // The first verdict stands: if "error" is followed by "turn/completed", the failure is kept
      // and the second notification changes nothing.
      if (state->done) return;
      state->done = true;
      if (method == "error") {
        state->status = "failed";
        state->failure = json::WriteCompact(params);
      } else {
        const json::Value* turn = params.Find("turn");
        state->status = turn != nullptr ? Text(turn->Find("status")) : "";
        const json::Value* error = turn != nullptr ? turn->Find("error") : nullptr;
        if (error != nullptr && !error->is_null()) state->failure = json::WriteCompact(*error);
      }
      state->cv.notify_all();
    }
  });
  // Taken after the handler is in place, so rate-limit notifications that arrive around this
  // reading are recorded too.
  captureQuota(ctx, *this, codex);
  // From here on, all returns go through finish, so the app-server is closed on each path. A
  // failure is replaced by the context's cause when the context has ended, but an answer already
  // obtained is kept.
  const auto finish = [&](Expected<std::string> result) -> Expected<std::string> {
    // The closing reading; a turn its context ended has no app-server to ask any more.
    if (!ctx.Done()) captureQuota(ctx, *this, codex);
    // Detached before closing, so no late notification reaches this execution.
    codex.SetNotificationHandler(nullptr);
    codex.Close();
    if (!result && ctx.Done()) return Fail(*ctx.Err());
    return result;
  };

  // Picks the "plan" profile for kinds that must not change the repository and "execute" for the
  // rest.
  const bool read_only = run.Kind == "plan" || run.Kind == "review" || run.Kind == "chat";
  json::Object thread_params{{"profile", read_only ? "plan" : "execute"},
                             {"cwd", dir}};
  if (!run.Model.empty()) thread_params.push_back({"model", json::Value(run.Model)});
  if (!run.Effort.empty()) thread_params.push_back({"effort", json::Value(run.Effort)});
  thread_params.push_back({"developerInstructions", json::Value(developerInstructions(run.Kind))});
  json::Value thread;
  if (Status made = codex.Call(ctx, "thread/start", json::Value(std::move(thread_params)), &thread);
      !made) {
    return finish(Fail(made.error()));
  }
  const json::Value* thread_record = thread.Find("thread");
  const std::string thread_id = thread_record != nullptr ? Text(thread_record->Find("id")) : "";

  // The turn's input: the prompt, or once the correction of a refused review answer.
  std::string input = prompt_text;
  // Lives outside the loop, so the check of a second review answer knows that a correction was
  // already asked for.
  reviewCorrection correction;
  // Usage limits are waited out and model overload waited for, each followed by the turn
  // again; a policy refusal ends the run; any other failure ends the turn.
  for (int overloads = 0;;) {
    // Built on each pass because `input` may have become a correction. The thread id stays the
    // same, so the agent still has the earlier exchange.
    const json::Value turn_params(json::Object{
        {"threadId", thread_id},
        {"input", json::Value(json::Array{
                      json::Value(json::Object{{"type", "text"}, {"text", input}})})}});
    {
      // Cleared before turn/start is sent. Notifications can arrive before that call returns, and
      // a reset after it could erase a finished turn and leave the loop waiting.
      const std::scoped_lock lock(state->mu);
      state->done = false;
      state->status.clear();
      state->final_text.clear();
      state->failure.reset();
    }
    for (int attempt = 1;; ++attempt) {
      const Status sent = codex.Call(ctx, "turn/start", turn_params, nullptr);
      if (sent) break;
      // An error reply from the app-server is worth another attempt; a failure of any other type,
      // or an ended context, is returned at once.
      if (ctx.Done() || sent.error().As<codexRPCError>() == nullptr) {
        return finish(Fail(sent.error()));
      }
      logf("Codex turn/start failed ({}); attempt {} of {}\n", sent.error().message(), attempt,
           kTurnStartAttempts);
      // Checked before the pause, so the last failure returns without waiting: three attempts have
      // two pauses between them.
      if (attempt == kTurnStartAttempts) return finish(Fail(errTurnStartFailed()));
      if (!pause(ctx, *worker->Clock, kTurnStartRetryPause)) return finish(Fail(*ctx.Err()));
    }

    std::unique_lock lock(state->mu);
    while (!state->done && !ctx.Done() && !codex.Ended()) {
      // Wakes at least every 50 ms, because cv is signalled by the handler alone; the end of the
      // context or of the app-server has to be noticed by polling. The wait releases the mutex,
      // which the handler needs to store its result.
      state->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    // A finished turn is used even when the context ends at the same moment. Without one, the
    // context's cause comes before the app-server's error.
    if (!state->done) {
      // finish asks for another quota reading and closes the app-server; a notification handled
      // meanwhile needs this mutex.
      lock.unlock();
      if (ctx.Done()) return finish(Fail(*ctx.Err()));
      const std::optional<Error> ended = codex.EndError();
      return finish(
          Fail(ended ? *ended : Error("codex app-server ended", ErrorCode::kUnavailable)));
    }
    // Copied out so that the lock is free during the waits below, while notifications keep coming.
    const std::string status = state->status;
    const std::optional<std::string> failure = state->failure;
    const std::string text = state->final_text;
    lock.unlock();
    // Both conditions are needed, since a turn can report "completed" and still carry an error.
    if (status == "completed" && !failure) {
      // A review answer that fails its checks is asked for once more in the same thread; the
      // next answer is final.
      const Status checked = needsReviewCorrection(text, correction);
      if (checked) return finish(text);
      input = reviewCorrectionPrompt(checked.error());
      continue;
    }
    // Without an error object the status itself becomes the payload: "interrupted" turns into
    // {"message":"interrupted"} and ends up in the error text as "Codex turn failed: interrupted".
    const std::string payload = failure.value_or(json::WriteCompact(json::Value(
        json::Object{{"message", status.empty() ? std::string("no status") : status}})));
    if (quotaFailure(payload)) {
      // After the wait the same `input` is sent again, so a pending review correction is not lost.
      // Usage limits do not count towards the overload attempts.
      if (Status waited = waitForQuota(ctx, *this, codex); !waited) {
        return finish(Fail(waited.error()));
      }
      continue;
    }
    if (codexCapacityFailure(payload)) {
      // Counted before the comparison: with three attempts, the first two overloads are waited for
      // and the third ends the run. The count covers the whole call and does not restart after a
      // turn that got through.
      if (++overloads >= kCodexCapacityAttempts) return finish(Fail(errCodexOverloaded()));
      logf("Codex model overloaded; attempt {} of {}\n", overloads, kCodexCapacityAttempts);
      if (Status waited = awaitCodexCapacity(ctx, *this, codex); !waited) {
        return finish(Fail(waited.error()));
      }
      continue;
    }
    if (codexPolicyFailure(payload)) return finish(Fail(rejectCodexPolicy(*this, payload)));
    // The payload is shortened to its message and passed through redact before it reaches the
    // error text.
    return finish(Fail(fmt::format("Codex turn failed: {}", redact(PayloadMessage(payload))),
                       ErrorCode::kUnavailable));
  }
}

Expected<std::string> execution::claudeTurn(const Context& ctx, const std::string& executable,
                                            const std::string& dir, const std::string& temp_dir,
                                            const std::string& prompt_text) {
  Run run;
  {
    const std::scoped_lock lock(stateMu);
    if (lease.Run) run = *lease.Run;
  }
  // Each pass starts a new Claude process with the full prompt; a pass is repeated after a usage
  // limit has been waited out.
  while (true) {
    process::Command command =
        killProcess({.program = executable, .args = claudeTurnArgs(prompt_text, run.Model)});
    // Starts from an empty environment, so the child sees just the variables that claudeEnv
    // returns and not those of the worker.
    command.env_base = process::EnvBase::kEmpty;
    command.env = modulesc::AsEnvVars(claudeEnv(worker->Environment, temp_dir));
    command.dir = dir;
    command.stdout_to = process::Capture{};
    const std::string stderr_path = temp_dir + "/claude.stderr";
    // Sent to a file because the loop below reads stdout alone; an unread stderr pipe could fill
    // up and block the child.
    command.stderr_to = process::ToFile{stderr_path};
    // The turn's own context: cancelling it kills the child, so a stream that breaks its
    // bound ends the turn at once instead of waiting for Claude to finish.
    auto [turn, stop_turn] = ctx.WithCancel();
    Expected<std::unique_ptr<process::Child>> child = worker->Launcher->Start(turn, command);
    if (!child) {
      if (ctx.Done()) return Fail(*ctx.Err());
      return Fail(Error::Wrap("start claude", child.error()));
    }
    // Declared inside the loop, so nothing from a limited attempt is taken for the outcome of the
    // next one.
    std::optional<std::string> result;
    std::optional<std::string> failure;
    std::string buffer;
    const auto handle = [&](std::string_view line) {
      if (gosem::TrimSpace(line).empty()) return;
      Expected<json::Value> parsed = json::Parse(line);
      if (!parsed || !parsed->is_object()) return;  // not a stream record
      const std::string type = Text(parsed->Find("type"));
      if (type == "assistant") {
        const json::Value* message = parsed->Find("message");
        const json::Value* content = message != nullptr ? message->Find("content") : nullptr;
        if (content == nullptr || content->IfArray() == nullptr) return;
        for (const json::Value& part : *content->IfArray()) {
          // This text is for the partial view. The returned answer comes from the "result" record.
          if (Text(part.Find("type")) == "text") addPartialText(Text(part.Find("text")));
        }
      } else if (type == "result") {
        const json::Value* is_error = parsed->Find("is_error");
        if (is_error != nullptr && is_error->IfBool().value_or(false)) {
          // The whole line is kept, not just its message, because the limit checks below read
          // further fields of the record.
          failure = std::string(line);
        } else {
          result = Text(parsed->Find("result"));
        }
      }
    };
    bool too_long = false;
    while (true) {
      Expected<std::string> got = (*child)->Read(ctx, process::Stream::kStdout, 1 << 16);
      // A read error and the end of the stream both stop the loop; Wait then tells how the process
      // ended.
      if (!got || got->empty()) break;
      buffer += *got;
      std::size_t start = 0;
      // A chunk may end in the middle of a record. If {"a":1}, a newline and {"b" arrive first,
      // the first record is handled and {"b" stays in the buffer until the next chunk completes
      // it.
      for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
        handle(std::string_view(buffer).substr(start, nl - start));
      }
      buffer.erase(0, start);
      // Complete lines are gone by now, so this bounds the unfinished one and with it the memory
      // that a stream without newlines can take.
      if (buffer.size() > kMaxClaudeLineBytes) {
        too_long = true;
        break;
      }
    }
    if (too_long) {
      // Must come before Wait, which would otherwise wait for a child that is still writing to a
      // pipe nobody reads.
      stop_turn.Cancel();
    } else {
      // The last record may lack its newline. An empty rest is ignored by handle.
      handle(buffer);
    }
    const Expected<process::Result> waited = (*child)->Wait(ctx);
    // Comes before the other outcomes, because a child killed by the ending context would
    // otherwise look like a failed turn.
    if (ctx.Done()) return Fail(*ctx.Err());
    if (too_long) {
      return Fail(fmt::format("Claude turn failed: a stream line over {} bytes", kMaxClaudeLineBytes),
                  ErrorCode::kResourceExhausted);
    }
    // An error record is looked at before the exit status, since it says more about what went
    // wrong than the status does.
    if (failure) {
      Expected<json::Value> parsed = json::Parse(*failure);
      std::string said = parsed ? Text(parsed->Find("result")) : "";
      // The limit may show in the structure of the record or merely in the wording of its result,
      // so both are tried.
      if (quotaFailure(*failure) || RE2::PartialMatch(said, usageLimitPattern())) {
        // A usage limit: reported with the reset the payload names (else a minute from now),
        // then waited out in place unless the report hands the run back, and the turn again.
        clock::Clock& clock = *worker->Clock;
        const clock::Clock::WallTime now = clock.Now();
        clock::Clock::Duration wait = structuredRetryAfter(*failure, now);
        if (wait <= clock::Clock::Duration::zero()) wait = kClaudeLimitWait;
        const clock::Clock::WallTime reset =
            now + std::chrono::duration_cast<clock::Clock::WallTime::duration>(wait);
        VORN_TRY(reportLimit(ctx, *this, reset), "");
        // Computed again from the clock because reporting takes time: with a reset 300 s ahead and
        // a report of 2 s, the pause is 298 s.
        const auto left = std::chrono::duration_cast<clock::Clock::Duration>(reset - clock.Now());
        if (!pause(ctx, clock, left)) return Fail(*ctx.Err());
        VORN_TRY(reportResumed(ctx, *this), "");
        continue;
      }
      if (said.empty()) said = *failure;
      return Fail(fmt::format("Claude turn failed: {}", redact(said)), ErrorCode::kUnavailable);
    }
    if (!waited) {
      std::string said;
      if (Expected<std::string> err = worker->Disk->ReadFile(fs::DiskName(stderr_path), 1 << 16); err) {
        said = std::string(gosem::TrimSpace(*err));
        // Keeps the end, where the last messages stand: of 5000 bytes, those from 3000 on.
        if (said.size() > 2000) said = said.substr(said.size() - 2000);
      }
      std::string message = "Claude turn failed: " + waited.error().message();
      if (!said.empty()) message += ": " + redact(said);
      return Fail(Error::WithCause(std::move(message), waited.error(), ErrorCode::kUnavailable));
    }
    // The process ended well but sent no result record. A record whose result is empty or missing
    // does count and gives an empty answer.
    if (!result) return Fail("Claude turn failed: no result", ErrorCode::kUnavailable);
    return *result;
  }
}

}  // namespace vorn::aiworker
