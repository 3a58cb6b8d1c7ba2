/*
 * Runs a codex app-server as a child process and exchanges JSON-RPC messages with it, one per
 * line, over its standard streams. A single reader thread owns the child and does the reading and
 * writing; callers put lines in an outbox and cancel the reader's current read so that they go out
 * soon. Replies are matched to waiting calls by ID, notifications go to a handler, and requests
 * from the process are refused. The first failure is kept for pending and later calls, and ended_
 * follows once the process has been waited for. The sandbox check uses such a client to start a
 * thread under each profile.
 */
#include "scripts/sservices/aiworker/codex.h"

#include <utility>

#include <fmt/format.h>

#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strings.h"
#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/limited_buffer.h"
#include "platform/process/process_launcher.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {
namespace {

// How long one read of standard output waits before the reader looks at its other work.
constexpr std::chrono::milliseconds kReadSlice{200};
// How long a look at standard error waits for something to be there.
constexpr std::chrono::milliseconds kStderrPeek{1};
// What of standard error a message of the end quotes.
constexpr std::size_t kQuotedStderrBytes = 2000;
// Upper bound for one sleep on the condition variable; a waiter then looks at its condition again
// even if no notification came.
constexpr std::chrono::milliseconds kWaitSlice{50};

// The result points into members and is valid only as long as that vector is; nullptr means the
// key is absent. With "id" given twice, the second is returned.
const json::RawMember* FindMember(const std::vector<json::RawMember>& members,
                                  std::string_view key) {
  const json::RawMember* found = nullptr;
  for (const auto& m : members) {
    if (m.key == key) found = &m;  // the last one wins, as a decoder keeps it
  }
  return found;
}

// The line break ends the message. Compact JSON has none of its own, because breaks inside strings
// are escaped, so one message is exactly one line.
std::string Line(const json::Value& message) { return json::WriteCompact(message) + "\n"; }

}  // namespace

std::vector<std::string> codexArgs(const std::vector<std::string>& read_only) {
  std::vector<std::string> args = {"--plan-profile=read-only", "--execute-profile=workspace-write"};
  for (const auto& path : read_only) args.push_back("--read-only-path=" + path);
  for (const char* word : {"app-server", "--listen", "stdio://"}) args.emplace_back(word);
  return args;
}

// Returns only after the process has answered initialize. The run context is derived from ctx, so
// cancelling ctx later also ends a process that started well; ctx must cover the whole use of the
// client, not just the start.
Expected<std::unique_ptr<Codex>> Codex::StartCodex(const Context& ctx,
                                                   process::ProcessLauncher& launcher,
                                                   CodexStart start) {
  std::unique_ptr<Codex> codex(new Codex());
  auto [run_ctx, kill] = ctx.WithCancel();
  codex->run_ctx_ = run_ctx;
  codex->kill_ = kill;

  process::Command command =
      killProcess({.program = start.executable, .args = codexArgs(start.read_only)});
  // Nothing is inherited from this process: the child sees only the entries added below.
  command.env_base = process::EnvBase::kEmpty;
  for (const std::string& entry : codexEnv(start.environment)) {
    // The split is at the first equals sign, so A=b=c gives the name A and the value b=c. Entries
    // without a sign or with an empty name are skipped.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    command.env.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
  }
  // Programs differ in which of these names they read for temporary files, so all three point to
  // the same directory.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) command.env.push_back({name, start.temp_dir});
  command.dir = start.dir;
  command.stdout_to = process::Capture{};
  command.stderr_to = process::Capture{};
  Expected<std::unique_ptr<process::Child>> child = launcher.Start(run_ctx, command);
  if (!child) {
    kill.Cancel();
    {
      // No process was started: Close has nothing to wait for.
      const std::scoped_lock lock(codex->mu_);
      codex->ended_ = true;
    }
    return Fail(Error::Wrap("start the codex app-server", child.error()));
  }
  // The thread keeps a plain pointer to the client. That holds because the object stays at its
  // heap address when the unique_ptr is moved, and Close joins the thread before the object goes
  // away.
  Codex* self = codex.get();
  codex->reader_ = std::jthread(
      [self, owned = std::move(*child)]() mutable { self->Serve(std::move(owned)); });
  json::Value info(json::Object{{"name", "vorn"}, {"version", "1"}});
  const Status initialized =
      codex->Call(ctx, "initialize", json::Value(json::Object{{"clientInfo", info}}), nullptr);
  if (!initialized) {
    codex->Close();
    return Fail(initialized.error());
  }
  return codex;
}

Codex::~Codex() { Close(); }

// Cuts short the read the reader is waiting in. Between reads poke_ is empty and nothing needs
// cancelling, since the reader looks at the outbox before it reads again.
void Codex::Poke() {
  const std::scoped_lock lock(mu_);
  if (poke_) poke_->Cancel();
}

// Success means that the line was queued, not that the process received it. After a failure
// nothing more is accepted.
Status Codex::Send(std::string line) {
  {
    const std::scoped_lock lock(mu_);
    if (failure_) return Fail(*failure_);
    outbox_.push_back(std::move(line));
  }
  Poke();
  return Ok();
}

// Only the first reason is kept, so a protocol error is not overwritten by the exit that follows
// it. Pending calls are swapped out under the lock, so each is finished once and a late reply
// finds no entry.
void Codex::End(Error why) {
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  {
    const std::scoped_lock lock(mu_);
    if (!failure_) failure_ = std::move(why);
    pending.swap(pending_);
    for (auto& [id, p] : pending) {
      p->done = true;
      p->error = *failure_;
    }
  }
  cv_.notify_all();
}

void Codex::Serve(std::unique_ptr<process::Child> child) {
  process::LimitedBuffer errors(kCodexStderrBytes);
  bool stderr_open = true;
  std::string buffer;
  // Empties standard error without blocking the main loop for long: a read that runs out of time
  // returns an error and ends the look, while an empty string means the stream has closed. Left
  // unread, a full pipe could stall the process.
  const auto drain_stderr = [&] {
    while (stderr_open) {
      auto [peek_ctx, stop] = run_ctx_.WithTimeout(kStderrPeek);
      Expected<std::string> got = child->Read(peek_ctx, process::Stream::kStderr, 1 << 16);
      if (!got) return;
      if (got->empty()) {
        stderr_open = false;
        return;
      }
      IgnoreError(errors.Write(*got), "the buffer takes every write");
    }
  };

  bool stdout_open = true;
  while (stdout_open) {
    std::vector<std::string> out;
    bool closing = false;
    {
      // Lines and the closing flag are taken in one step and written without the lock, so a slow
      // pipe does not block callers. Lines queued before Close are therefore still written before
      // the loop ends.
      const std::scoped_lock lock(mu_);
      out.swap(outbox_);
      closing = closing_;
    }
    bool write_failed = false;
    for (const std::string& line : out) {
      if (!child->Write(run_ctx_, line)) {
        write_failed = true;  // the process closed its input or ended; its end tells why
        break;
      }
    }
    if (closing || run_ctx_.Done()) break;
    drain_stderr();

    auto [read_ctx, poke] = run_ctx_.WithTimeout(kReadSlice);
    {
      const std::scoped_lock lock(mu_);
      // Checked under the same lock that publishes poke_. A line queued since the swap above found
      // no read to cancel and would otherwise wait for up to a whole slice. After a failed write
      // the outbox is no reason to skip reading, as the output may still hold replies.
      if ((!outbox_.empty() && !write_failed) || closing_) continue;
      poke_ = poke;
    }
    Expected<std::string> got = child->Read(read_ctx, process::Stream::kStdout, 1 << 16);
    {
      const std::scoped_lock lock(mu_);
      poke_.reset();
    }
    if (!got) {
      if (run_ctx_.Done()) break;
      continue;  // the slice passed, or a call has something to send
    }
    if (got->empty()) {
      stdout_open = false;
      break;
    }
    // A read may end in the middle of a message. If it brings one full line and the start of a
    // second, the first is handled and the rest stays in the buffer for the next read.
    buffer += *got;
    std::size_t start = 0;
    const Error too_long(fmt::format("codex app-server wrote a line over {} bytes",
                                     kCodexMaxLineBytes),
                         ErrorCode::kResourceExhausted);
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kCodexMaxLineBytes) {
        End(too_long);
        stdout_open = false;
        break;
      }
      if (!HandleLine(std::string_view(buffer).substr(start, nl - start))) {
        stdout_open = false;
        break;
      }
    }
    buffer.erase(0, start);
    // The rest is an unfinished line. Without this check a process that never writes a line break
    // would make the buffer grow without end.
    if (stdout_open && buffer.size() > kCodexMaxLineBytes) {
      End(too_long);
      stdout_open = false;
    }
    if (!stdout_open) break;
  }

  // The end: what is left of standard error when the output ended, the input closed, the
  // process waited for (Close or the context kills it).
  if (!stdout_open) {
    // The half second covers all the reads of this loop together, not each one, so a process that
    // keeps standard error open cannot hold up the end.
    auto [tail_ctx, stop] = run_ctx_.WithTimeout(std::chrono::milliseconds(500));
    while (stderr_open) {
      Expected<std::string> got = child->Read(tail_ctx, process::Stream::kStderr, 1 << 16);
      if (!got || got->empty()) break;
      IgnoreError(errors.Write(*got), "the buffer takes every write");
    }
  }
  child->CloseInput();
  const Expected<process::Result> waited = child->Wait(run_ctx_);
  // What was left of standard error comes with Wait.
  if (waited) IgnoreError(errors.Write(waited->captured_stderr), "the buffer takes every write");
  std::string said(gosem::TrimSpace(errors.data()));
  // The tail is kept, since the last words before an exit tell the most: of 2500 bytes the first
  // 500 are dropped.
  if (said.size() > kQuotedStderrBytes) said = said.substr(said.size() - kQuotedStderrBytes);
  std::string how = waited ? "exit status 0" : waited.error().message();
  if (!said.empty()) how += ": " + said;
  // Even a clean exit is an error for this client, because its calls can no longer be answered.
  Error why = waited ? Error("codex app-server ended: " + how, ErrorCode::kUnavailable)
                     : Error::WithCause("codex app-server ended: " + how, waited.error(),
                                        ErrorCode::kUnavailable);
  // The reason is recorded before ended_ is set, so whoever sees ended_ here also finds an error
  // to report.
  End(std::move(why));
  {
    const std::scoped_lock lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

// Returns false only after calling End, when the stream can no longer be trusted to be JSON-RPC.
// Blank lines, unknown reply IDs and odd notifications are skipped and reading goes on.
bool Codex::HandleLine(std::string_view line) {
  if (gosem::TrimSpace(line).empty()) return true;
  Expected<std::vector<json::RawMember>> members = json::SplitObject(line);
  if (!members) {
    End(Error::WithCause("codex app-server wrote a line that is no JSON-RPC object: " +
                             members.error().message(),
                         members.error(), ErrorCode::kDataLoss));
    return false;
  }
  const json::RawMember* id = FindMember(*members, "id");
  const json::RawMember* method = FindMember(*members, "method");
  if (method != nullptr) {
    if (id != nullptr) {
      // A request of the app-server: nothing here serves one, so it is refused at once.
      Expected<json::Value> raw_id = json::Value::FromRawText(id->value);
      json::Value reply(json::Object{
          {"jsonrpc", "2.0"},
          {"id", raw_id ? *raw_id : json::Value()},
          {"error", json::Value(json::Object{{"code", kMethodNotFound},
                                             {"message", "method not found"}})}});
      IgnoreError(Send(Line(reply)), "an ended client answers nothing");
      return true;
    }
    Expected<json::Value> name = json::Parse(method->value);
    if (!name || !name->is_string()) return true;
    const json::RawMember* params_member = FindMember(*members, "params");
    json::Value params;
    if (params_member != nullptr) {
      Expected<json::Value> parsed = json::Parse(params_member->value);
      // Missing or unreadable params reach the handler as null; the notification itself is still
      // delivered.
      if (parsed) params = std::move(*parsed);
    }
    NotificationHandler handler;
    {
      const std::scoped_lock lock(mu_);
      // Copied under the lock but called without it, so the handler may use Send or replace
      // itself. It runs on the reader thread, so it must not wait in Call: the reply could only be
      // read by the thread that is waiting.
      handler = handler_;
    }
    if (handler) handler(*name->IfString(), params);
    return true;
  }
  if (id == nullptr) {
    End(Error("codex app-server wrote a message with neither id nor method",
              ErrorCode::kDataLoss));
    return false;
  }
  Expected<json::Value> id_value = json::Parse(id->value);
  Expected<std::int64_t> number = id_value ? id_value->AsInt64() : Expected<std::int64_t>(Fail(id_value.error()));
  if (!number) return true;  // not the id of any call made here
  std::shared_ptr<Pending> pending;
  {
    const std::scoped_lock lock(mu_);
    auto it = pending_.find(*number);
    // The entry is gone if the caller gave up waiting, and its late reply is dropped.
    if (it == pending_.end()) return true;
    pending = it->second;
    pending_.erase(it);
    // An error wins if both members are present. With neither, the result is the text null, so the
    // call succeeds with a null value.
    if (const json::RawMember* error = FindMember(*members, "error")) {
      pending->error = Error(std::string(error->value));  // the raw text; Call words it
      pending->result.reset();
    } else if (const json::RawMember* result = FindMember(*members, "result")) {
      pending->result = std::string(result->value);
    } else {
      pending->result = "null";
    }
    pending->done = true;
    // Tells an error sent by the process from one set by End; Call words the two differently.
    pending->rpc = FindMember(*members, "error") != nullptr;
  }
  cv_.notify_all();
  return true;
}

Status Codex::Call(const Context& ctx, std::string_view method, const json::Value& params,
                   json::Value* result) {
  auto pending = std::make_shared<Pending>();
  {
    // The entry is registered and the line queued under one lock, so the reader cannot see a reply
    // before there is an entry for it.
    const std::scoped_lock lock(mu_);
    if (failure_) return Fail(*failure_);
    const std::int64_t id = next_id_++;
    pending_.emplace(id, pending);
    outbox_.push_back(Line(json::Value(json::Object{
        {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})));
  }
  Poke();
  // Cancellation takes the lock before notifying, so it cannot fall between the waiter's check and
  // its sleep. The waiting lock is declared later and so is released before this registration
  // goes.
  const Context::Registration woken = ctx.OnCancel([this] {
    const std::scoped_lock lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (!pending->done && !ctx.Done()) cv_.wait_for(lock, kWaitSlice);
  // A reply that arrived together with the cancellation still counts, because done is looked at
  // first. Otherwise the entry is removed, so that abandoned calls do not pile up.
  if (!pending->done) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second == pending) {
        pending_.erase(it);
        break;
      }
    }
    return Fail(*ctx.Err());
  }
  if (pending->rpc) {
    const std::string raw = pending->error->message();
    std::string message = raw;
    // For thread/start and the error {"code":1,"message":"no such thread"} the text is "codex
    // thread/start: no such thread". An error without a string message is quoted raw. The detail
    // keeps the raw text and lets callers recognise a refusal by the process.
    if (Expected<json::Value> parsed = json::Parse(raw); parsed && parsed->is_object()) {
      if (const json::Value* m = parsed->Find("message"); m != nullptr && m->is_string()) {
        message = std::string(*m->IfString());
      }
    }
    return Fail(Error::WithDetail(fmt::format("codex {}: {}", method, message),
                                  ErrorCode::kFailedPrecondition,
                                  std::make_shared<codexRPCError>(raw, std::string(method))));
  }
  if (pending->error) return Fail(*pending->error);
  if (result != nullptr) {
    VORN_ASSIGN_OR_RETURN(*result, json::Parse(*pending->result),
                          fmt::format("codex {}: read the result", method));
  }
  return Ok();
}

// Takes effect from the next notification on; those that arrive while no handler is set are
// dropped.
void Codex::SetNotificationHandler(NotificationHandler handler) {
  const std::scoped_lock lock(mu_);
  handler_ = std::move(handler);
}

bool Codex::Ended() const {
  const std::scoped_lock lock(mu_);
  return ended_;
}

// Success says only that the process is gone, whether it ended well or badly; EndError gives the
// reason.
Status Codex::WaitEnded(const Context& ctx) const {
  const Context::Registration woken = ctx.OnCancel([this] {
    const std::scoped_lock lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (!ended_ && !ctx.Done()) cv_.wait_for(lock, kWaitSlice);
  if (ended_) return Ok();
  return Fail(*ctx.Err());
}

std::optional<Error> Codex::EndError() const {
  const std::scoped_lock lock(mu_);
  // A failure may be recorded while the process is still running; it is held back until the
  // process has been waited for.
  if (!ended_) return std::nullopt;
  return failure_;
}

// Ends in two steps: the reader is asked to close the input and wait, and if that takes longer
// than kCodexCloseWait, cancelling the run context ends it. Later calls return at once. It must
// not be called from the notification handler, because a thread cannot join itself.
void Codex::Close() {
  {
    const std::scoped_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    closing_ = true;
  }
  Poke();
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kCodexCloseWait, [this] { return ended_; });
  }
  kill_.Cancel();
  if (reader_.joinable()) reader_.join();
}

Status CheckCodexSandbox(const Context& ctx, process::ProcessLauncher& launcher,
                         fs::FileSystem& disk, std::string_view executable, std::string_view dir,
                         std::vector<std::string> environment, std::chrono::nanoseconds budget) {
  auto [check_ctx, stop] = ctx.WithTimeout(budget);
  const auto within_budget = [&](const Error& error) -> Error {
    // Only the check's own budget is reported as such. If the caller's context is done as well,
    // the error passes through unchanged.
    if (!ctx.Done() && check_ctx.Done()) {
      return Error::WithCause(
          fmt::format("codex filesystem sandbox check did not finish within {}: {}",
                      gosem::FormatDuration(budget), error.message()),
          error, ErrorCode::kDeadlineExceeded);
    }
    return error;
  };
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::Abs(dir), "");
  VORN_ASSIGN_OR_RETURN(fs::TempDir tree,
                        fs::TempDir::Create(disk, fs::DiskName(root), ".codex-sandbox-"),
                        "codex filesystem sandbox check");
  // The names given to disk have no leading slash; the process gets the same directories with it.
  const std::string base = "/" + tree.name();
  VORN_TRY(disk.MakeDir(tree.name() + "/work", 0700), "codex filesystem sandbox check");
  VORN_TRY(disk.MakeDir(tree.name() + "/tmp", 0700), "codex filesystem sandbox check");
  Expected<std::unique_ptr<Codex>> codex = Codex::StartCodex(
      check_ctx, launcher,
      CodexStart{.executable = std::string(executable),
                 .dir = base + "/work",
                 .temp_dir = base + "/tmp",
                 .environment = std::move(environment)});
  if (!codex) return Fail(within_budget(codex.error()));
  // Both profiles must be able to start a thread in the work directory; the first failure ends the
  // check, so plan is reported before execute.
  for (const char* profile : {"plan", "execute"}) {
    const Status started = (*codex)->Call(
        check_ctx, "thread/start",
        json::Value(json::Object{{"profile", profile}, {"cwd", base + "/work"}}), nullptr);
    if (!started) {
      // An answer with an error means that the process ran and refused the profile. Other
      // failures, such as an exit or a timeout, say nothing about the profile and go through the
      // budget wording.
      if (started.error().As<codexRPCError>() != nullptr) {
        return Fail(Error::WithCause(
            fmt::format("codex filesystem sandbox rejected the {} profile: {}", profile,
                        started.error().message()),
            started.error(), ErrorCode::kFailedPrecondition));
      }
      return Fail(within_budget(started.error()));
    }
  }
  (*codex)->Close();
  // The process is closed first, since the tree holds its working and temporary directories.
  VORN_TRY(tree.Remove(), "codex filesystem sandbox check");
  return Ok();
}

}  // namespace vorn::aiworker
