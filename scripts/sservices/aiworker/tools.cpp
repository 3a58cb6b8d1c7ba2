/*
 * Carries out a leased run's work around its sandbox: it brings tool branches up to date, places
 * attachments, applies prepared file changes and runs commands. A command goes through runVorn,
 * which reports the start, lends the runner two scriptOutput streams, flushes both and then
 * reports completion. Script text passes from a held raw buffer through redaction and chunking to
 * the run log, scriptTail and script_output events. syncToolSources stores the source heads that
 * requireToolSource compares with the remote. applyCodeOperation finishes by sending its checks
 * through runVorn, so they obey the same gates and reporting.
 */
#include "scripts/sservices/aiworker/tools.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/types/id.h"
#include "platform/base/byte_stream.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/value.h"
#include "platform/json/fields.h"
#include "scripts/scommon/commandpolicy/untrusted_commands.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

// ---- script output ---------------------------------------------------------------------------

scriptOutput::scriptOutput(execution& e, const Context& ctx, std::string id, std::string stream,
                           std::size_t max_bytes)
    : e_(&e), ctx_(&ctx), id_(std::move(id)), stream_(std::move(stream)), max_bytes_(max_bytes) {}

scriptOutput::int_type scriptOutput::overflow(int_type ch) {
  // An eof argument carries no character, so nothing is written; not_eof yields a value other than
  // eof, which a streambuf caller reads as success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  Write(std::string_view(&c, 1));
  return ch;
}

// Reports all n bytes as taken even once the ceiling is reached or a send has failed. The ostream
// therefore stays good and the script keeps running; the failure comes out of flush instead.
std::streamsize scriptOutput::xsputn(const char* s, std::streamsize n) {
  if (n > 0) Write(std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

void scriptOutput::Write(std::string_view data) {
  const std::scoped_lock lock(mu_);
  if (cut_) return;
  // accepted_ never exceeds max_bytes_, so the subtraction cannot wrap. With a ceiling of 10 and 7
  // bytes accepted, a write of 6 keeps its first 3 and drops the rest. Output of exactly 10 bytes
  // is not cut, since only a byte beyond the ceiling triggers this branch.
  if (max_bytes_ > 0 && data.size() > max_bytes_ - accepted_) {
    held_.append(data.substr(0, max_bytes_ - accepted_));
    accepted_ = max_bytes_;
    cut_ = true;
    // Held text goes out first so that the marker follows it. The marker itself skips held_ and
    // does not count towards accepted_.
    Release(true);
    Send(kPreparationTruncated);
    return;
  }
  held_.append(data);
  accepted_ += data.size();
  Release(false);
}

namespace {

// UTF-8 continuation bytes have the bits 10xxxxxx. In the pair C3 A9, A9 masks to 0x80 and
// matches, while the lead byte C3 masks to 0xC0 and does not.
bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the part of `held` that no secret form can still straddle: `hold` bytes before
// its end, moved back to the start of a UTF-8 sequence and then before every secret form that
// begins before the end and reaches past it.
std::size_t SafeEnd(std::string_view held, std::size_t hold,
                    const std::vector<std::string>& forms) {
  std::size_t end = held.size() > hold ? held.size() - hold : 0;
  while (end > 0 && end < held.size() && ContinuationByte(held[end])) --end;
  // Moving the end before one form can place it inside another, so passes repeat until none moves
  // it. Each move lowers the end, which guarantees termination. With "xxabcdyy", the form "abcd"
  // and a hold of 3, the end starts at 5, inside the form, and moves to 2.
  for (bool moved = true; moved;) {
    moved = false;
    for (const std::string& form : forms) {
      // The lowest start from which the form reaches past the end; earlier occurrences finish
      // before it and may be sent. The first hit from here is the earliest straddling one, so one
      // search per form is enough.
      const std::size_t from = end >= form.size() ? end - form.size() + 1 : 0;
      const std::size_t at = held.find(form, from);
      if (at != std::string_view::npos && at < end && at + form.size() > end) {
        end = at;
        moved = true;
      }
    }
  }
  return end;
}

}  // namespace

// Called with mu_ held. Redaction runs on the whole released prefix before Send splits it, so a
// chunk border cannot divide a secret that has yet to be recognised.
void scriptOutput::Release(bool all) {
  if (held_.empty()) return;
  const std::vector<std::string> forms = e_->secretForms();
  std::size_t hold = 0;
  if (!all) {
    // A complete form is found by searching, so only an unfinished one needs waiting for, and at
    // most size - 1 of its bytes can have arrived. Forms must be non-empty, as the subtraction
    // would wrap on zero.
    for (const std::string& form : forms) hold = std::max(hold, form.size() - 1);
  }
  const std::size_t end = SafeEnd(held_, hold, forms);
  if (end == 0) return;
  const std::string text = e_->redact(std::string_view(held_).substr(0, end));
  // Dropped before sending: Send only records a failure, so released text is never offered twice.
  held_.erase(0, end);
  Send(text);
}

void scriptOutput::Send(std::string_view text) {
  while (!text.empty()) {
    std::size_t size = std::min(text.size(), kScriptOutputChunkBytes);
    // A chunk never ends inside a UTF-8 sequence when a shorter one can avoid it.
    std::size_t end = size;
    while (end > 0 && end < text.size() && ContinuationByte(text[end])) --end;
    // If the walk back reaches 0 there is no usable boundary, and the full size is kept so that
    // the loop still advances. A three-byte character starting at offset 32,767 shortens the chunk
    // to 32,767 bytes.
    if (end > 0) size = end;
    const std::string_view chunk = text.substr(0, size);
    text.remove_prefix(size);

    e_->logf("{}", chunk);
    {
      // The stdout and stderr writers have separate mu_ locks but share scriptTail, hence this
      // second lock. It is released before the event is sent, so a slow send does not block the
      // other stream's tail update.
      const std::scoped_lock lock(e_->scriptMu);
      e_->scriptTail.append(chunk);
      if (e_->scriptTail.size() > kScriptTailBytes) {
        e_->scriptTail.erase(0, e_->scriptTail.size() - kScriptTailBytes);
      }
    }
    // After a failed send the log and the tail still receive every later chunk; only the events
    // stop.
    if (failed_) continue;
    const json::Value data(json::Object{
        {"script_id", id_}, {"stream", stream_}, {"output", std::string(chunk)}});
    if (const Status sent = e_->event(*ctx_, "script_output", data); !sent) {
      failed_ = sent.error();
    }
  }
}

// Must be called once the script has ended, because destroying the writer does not send the held
// bytes. Calling it again sends nothing new and returns the same kept failure.
Status scriptOutput::flush() {
  const std::scoped_lock lock(mu_);
  Release(true);
  if (failed_) return Fail(*failed_);
  return Ok();
}

// ---- change set ------------------------------------------------------------------------------

changeSetModules modulesOf(const Run& run) {
  changeSetModules out;
  for (const WorkerRepository& repository : run.Repositories) {
    if (repository.Alias == "project") continue;
    out.managed.push_back(repository.Alias);
    // A merged repository stays managed but is no longer writable: project, lib and a merged
    // shared give managed {lib, shared} and writable {lib}.
    if (!repository.Merged) out.writable.push_back(repository.Alias);
  }
  return out;
}

std::string newScriptID(const Worker& worker) {
  if (worker.Random != nullptr) return types::ID::NewRandom(*worker.Random).String();
  crypto::SystemRandom system;
  return types::ID::NewRandom(system).String();
}

// ---- tool commands ---------------------------------------------------------------------------

namespace {

// The script of a run:script command line: the value of its --path= argument.
std::string ScriptPath(std::string_view command, const std::vector<std::string>& args) {
  if (command != "run:script") return "";
  for (const std::string& arg : args) {
    // The first match wins, and 7 is the length of "--path=", so "--path=a/b.vorn" gives
    // "a/b.vorn".
    if (arg.starts_with("--path=")) return arg.substr(7);
  }
  return "";
}

}  // namespace

Status execution::runVorn(const Context& ctx, std::string_view command,
                          std::vector<std::string> args, bool read_only) {
  // The three refusals come before script_started, so a refused command leaves no events behind.
  if (!commandpolicy::IsUntrustedCommand(command)) {
    return Fail(Error(fmt::format("command {} is not allowed in the sandbox",
                                  gosem::Quote(command))));
  }
  const Run& run = *lease.Run;
  if (!read_only && !run.ProposalBatchID.empty()) {
    return Fail(Error("proposal generation is read-only"));
  }
  if (worker->Scripts == nullptr) {
    return Fail(Error("no sandbox is available for tool commands"));
  }
  const std::string id = newScriptID(*worker);
  json::Object started{{"script_id", id},
                       {"command", std::string(command)},
                       {"path", ScriptPath(command, args)}};
  // A start that cannot be reported ends the call before the sandbox is used.
  VORN_TRY(event(ctx, "script_started", json::Value(started)), "");

  // Both writers carry the same id, which ties their events to this run. No ceiling is passed, so
  // output here is not truncated.
  scriptOutput out(*this, ctx, id, "stdout");
  scriptOutput err(*this, ctx, id, "stderr");
  const changeSetModules modules = modulesOf(run);
  // The runner gets pointers to the credentials, module sources and writers, all of which outlive
  // the call. args may be moved only now, after ScriptPath has read them.
  ScriptRun script{.Command = std::string(command),
                   .Args = std::move(args),
                   .auth = gitAuth ? &*gitAuth : nullptr,
                   .Dir = dir,
                   .WritableModules = modules.writable,
                   .ManagedModules = modules.managed,
                   .ModuleSources = &lease.Run->ModuleSources,
                   .ReadOnly = read_only,
                   .Stdout = &out.writer(),
                   .Stderr = &err.writer()};
  const Expected<int> exit = worker->Scripts->RunScript(ctx, script);
  // A runner failure is not returned yet: both streams are flushed first, so script_completed
  // comes after the last output and is attempted for failed runs too.
  const Status out_flushed = out.flush();
  const Status err_flushed = err.flush();

  json::Object completed = std::move(started);
  // -1 stands for a run that produced no exit status.
  completed.push_back({"exit_code", exit ? *exit : -1});
  completed.push_back({"cancelled", ctx.Done()});
  const Status reported = event(ctx, "script_completed", json::Value(std::move(completed)));

  // The cause closest to the script wins: runner error, non-zero exit, lost output, then a lost
  // completion event. A reporting problem thus cannot hide a failed script.
  if (!exit) return Fail(exit.error());
  if (*exit != 0) {
    return Fail(Error(fmt::format("{} exited with status {}", command, *exit)));
  }
  if (!out_flushed) return out_flushed;
  if (!err_flushed) return err_flushed;
  return reported;
}

// ---- tool sources ----------------------------------------------------------------------------

Status execution::requireToolSource(const Context& ctx, const Git& git,
                                    const WorkerRepository& repository) {
  const Run& run = *lease.Run;
  const std::string* reviewed = nullptr;
  if (run.Tool) {
    const auto found = run.Tool->SourceHeads.find(repository.Alias);
    if (found != run.Tool->SourceHeads.end()) reviewed = &found->second;
  }
  // A run without a tool and a tool without an entry for this alias end the same way, before the
  // remote is asked.
  if (reviewed == nullptr) {
    return Fail(Error("missing reviewed source head: " + repository.Alias));
  }
  VORN_ASSIGN_OR_RETURN(const std::string head, git.remote(ctx, repository.Branch), "");
  if (head != *reviewed) return Fail(Error("tool_source_changed: " + repository.Alias));
  return Ok();
}

Status execution::syncToolSources(const Context& ctx) {
  Run& run = *lease.Run;
  if (!run.Tool) return Ok();
  for (const WorkerRepository& target : run.Tool->Targets) {
    const std::string alias = target.Alias.empty() ? "project" : target.Alias;
    const auto runner = repositoryGits.find(alias);
    if (runner == repositoryGits.end() || runner->second == nullptr) {
      return Fail(Error("tool source synchronization conflict: " + alias +
                        " has no prepared checkout"));
    }
    const Git& git = *runner->second;
    VORN_ASSIGN_OR_RETURN(const std::string head, git.remote(ctx, target.Branch), "");
    // Stored before SyncBase runs, so the entry exists even when no merge turns out to be needed.
    run.Tool->SourceHeads[alias] = head;
    // The project checkout works on the run's own branch and takes in the target's branch; a
    // module passes its target branch for both.
    const std::string& branch = alias == "project" ? run.Branch : target.Branch;
    VORN_ASSIGN_OR_RETURN(BaseSync merge, git.SyncBase(ctx, branch, target.Branch), "");
    if (merge.State != kBaseSyncMerged && merge.State != kBaseSyncConflict) continue;
    merge.Repository = alias == "project" ? "" : alias;
    VORN_TRY(event(ctx, "base_sync", BaseSyncJson(), merge), "");
    // The event has already gone out, so a conflict is reported before the call fails. Later
    // targets are then left unsynchronised.
    if (merge.State == kBaseSyncConflict) {
      return Fail(Error("tool source synchronization conflict: " + target.Branch));
    }
  }
  return Ok();
}

// ---- attachments -----------------------------------------------------------------------------

namespace {

// The reply of the attachment call.
struct AttachmentReply {
  TaskAttachment Attachment;
  json::Bytes Data;
};
const json::Record<AttachmentReply>& AttachmentReplyJson() {
  static const json::Record<AttachmentReply> table =
      json::Fields<AttachmentReply>("aiworker.attachmentReply")
          .Object("attachment", &AttachmentReply::Attachment, TaskAttachmentJson())
          .Bytes("data", &AttachmentReply::Data);
  return table;
}

// One plain file name: no directory, no "." or "..", no NUL.
bool PlainFileName(std::string_view name) {
  // The explicit length keeps the NUL in the set; built from the bare literal, the view would end
  // before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Status execution::prepareAttachments(const Context& ctx, const Git& git) {
  const Run& run = *lease.Run;
  if (run.Attachments.empty()) return Ok();
  // Any output means the index already holds files in this directory, and writing attachments
  // would change tracked content.
  const CommandResult tracked = git.run(ctx, {"ls-files", "--", ".vorn/attachments"});
  VORN_TRY(tracked.status, "");
  if (!gosem::TrimSpace(tracked.output).empty()) {
    return Fail(Error("task attachments must not be tracked by Git"));
  }
  // Every name is checked before the directory is made or anything is fetched, so one bad name
  // leaves no partial set.
  for (const TaskAttachment& attachment : run.Attachments) {
    if (!PlainFileName(attachment.Name)) {
      return Fail(Error("invalid attachment name " + gosem::Quote(attachment.Name)));
    }
  }
  VORN_ASSIGN_OR_RETURN(const std::string target,
                        secureDirectory(*worker->Disk, dir, {".vorn", "attachments"}), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> view,
                        fs::OpenDirAt(*worker->Disk, target), "");
  for (const TaskAttachment& attachment : run.Attachments) {
    AttachmentReply reply;
    VORN_TRY(worker->Client->runRequest(ctx, run.ID, lease.Token, "attachment",
                                        {{"attachment_id", json::Value(attachment.ID)}},
                                        Into(AttachmentReplyJson(), reply)),
             "");
    const std::string& data = reply.Data.data;
    // Verified before writing, so mismatched data never reaches the checkout; attachments written
    // earlier in the loop remain. The expected checksum is lower-cased, which lets upper-case hex
    // match.
    if (static_cast<std::int64_t>(data.size()) != attachment.Size ||
        crypto::Sha256Hex(data) != gosem::ToLowerString(attachment.SHA256)) {
      return Fail(Error("attachment " + attachment.Name +
                        " does not match its size or checksum"));
    }
    VORN_TRY(view->WriteFile(attachment.Name, data, 0600), "");
  }
  return Ok();
}

// ---- code operations -------------------------------------------------------------------------

namespace {

// The path of a change as the checkout names it: local (relative, not climbing out, no NUL
// or backslash) and outside every Git directory; nullopt otherwise.
std::optional<std::string> ChangePath(std::string_view path) {
  if (path.empty() || gosem::IsAbs(path) ||
      path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  // Cleaning first exposes hidden climbs: "a/../../x" becomes "../x" and is refused, while
  // "a/../b" becomes "b" and passes.
  const std::string clean = gosem::Clean(path);
  if (clean == "." || clean == ".." || clean.starts_with("../")) return std::nullopt;
  for (const std::string_view part : gosem::SplitString(clean, "/")) {
    // Compared without case and at every depth, so "sub/.GIT/config" is refused as well; some file
    // systems treat both spellings as one name.
    if (gosem::ToLowerString(part) == ".git") return std::nullopt;
  }
  return clean;
}

// Whether some element of `path` in `view` is a symbolic link (a missing one ends the walk).
Expected<bool> ThroughLink(const fs::FileSystem& view, const std::string& path) {
  std::string prefix;
  for (const std::string_view part : gosem::SplitString(path, "/")) {
    if (!prefix.empty()) prefix += "/";
    prefix += part;
    // Lstat describes the link itself rather than its target. For "a/b/c" the walk looks at "a",
    // "a/b" and "a/b/c".
    const Expected<fs::FileInfo> info = view.Lstat(prefix);
    if (!info) {
      // Nothing can exist below a missing element, so the answer is settled. Other errors are
      // returned, not taken to mean that there is no link.
      if (info.error().HasCode(ErrorCode::kNotFound)) return false;
      return Fail(info.error());
    }
    if (info->type == fs::FileType::kSymlink) return true;
  }
  return false;
}

// The pieces a file is hashed in.
constexpr std::size_t kDigestChunkBytes = std::size_t{64} << 10;

// The SHA-256 of the file at `path` in `view` as lower-case hex, read in pieces with no
// symbolic link on the way; nullopt when there is none.
Expected<std::optional<std::string>> CurrentDigest(const fs::FileSystem& view,
                                                   const std::string& path) {
  Expected<std::unique_ptr<fs::ReadableFile>> file = view.OpenFileNoLinks(path);
  if (!file) {
    if (file.error().HasCode(ErrorCode::kNotFound)) return std::nullopt;
    return Fail(file.error());
  }
  crypto::Sha256Hasher hasher;
  std::string buffer(kDigestChunkBytes, '\0');
  VORN_TRY(vorn::Copy(**file, hasher, std::span<char>(buffer)), "");
  const crypto::Sha256Digest digest = hasher.Final();
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

// Changes are applied one at a time in list order, so a refusal leaves the earlier ones in place.
// The checks start only after every change has succeeded.
Status execution::applyCodeOperation(const Context& ctx) {
  const Run& run = *lease.Run;
  if (!run.CodeOperation) return Ok();
  const changeSetModules modules = modulesOf(run);
  for (const CodeFileChange& change : run.CodeOperation->Changes) {
    std::string root = dir;
    if (!change.Module.empty() && change.Module != "project") {
      if (std::find(modules.writable.begin(), modules.writable.end(), change.Module) ==
              modules.writable.end() ||
          !PlainFileName(change.Module)) {
        return Fail(Error("code operation module " + gosem::Quote(change.Module) +
                          " is not writable"));
      }
      root = dir + "/.vorn/modules/" + change.Module;
    }
    const std::optional<std::string> path = ChangePath(change.Path);
    const Error refused("code operation path " + gosem::Quote(change.Path) + " is not allowed");
    if (!path) return Fail(refused);
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> view,
                          fs::OpenDirAt(*worker->Disk, root), "");
    VORN_ASSIGN_OR_RETURN(const bool linked, ThroughLink(*view, *path), "");
    if (linked) return Fail(refused);

    const Error changed("code operation file " + *path + " changed since it was prepared");
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string> current,
                          CurrentDigest(*view, *path), "");
    // An empty expected digest means the file must not exist yet. Otherwise it must exist with
    // exactly that content, so an edit made in the meantime is not overwritten.
    if (change.ExpectedSHA256.empty()) {
      if (current) return Fail(changed);
    } else if (!current || *current != gosem::ToLowerString(change.ExpectedSHA256)) {
      return Fail(changed);
    }
    if (change.Delete) {
      // With an empty expected digest the file is already known to be absent, and the deletion
      // does nothing.
      if (current) VORN_TRY(view->Remove(*path), "");
      continue;
    }
    VORN_TRY(view->WriteFileNoLinks(*path, change.Content, 0644), "");
  }
  for (const CodeRecipe& check : run.CodeOperation->Checks) {
    // The check's own path goes first, so ScriptPath reports it even if Args contains another
    // --path=. The first failing check ends the operation.
    std::vector<std::string> args{"--path=" + check.Path};
    args.insert(args.end(), check.Args.begin(), check.Args.end());
    VORN_TRY(runVorn(ctx, "run:script", std::move(args), false), "");
  }
  return Ok();
}

}  // namespace vorn::aiworker
