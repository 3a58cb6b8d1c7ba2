#include "scripts/sservices/aiworker/tools.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/types/id.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/value.h"
#include "scripts/scommon/commandpolicy/untrusted_commands.h"

namespace vorn::aiworker {

// ---- script output ---------------------------------------------------------------------------

scriptOutput::scriptOutput(execution& e, const Context& ctx, std::string id, std::string stream,
                           std::size_t max_bytes)
    : e_(&e), ctx_(&ctx), id_(std::move(id)), stream_(std::move(stream)), max_bytes_(max_bytes) {}

scriptOutput::int_type scriptOutput::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  Write(std::string_view(&c, 1));
  return ch;
}

std::streamsize scriptOutput::xsputn(const char* s, std::streamsize n) {
  if (n > 0) Write(std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

void scriptOutput::Write(std::string_view data) {
  const std::scoped_lock lock(mu_);
  if (cut_) return;
  if (max_bytes_ > 0 && data.size() > max_bytes_ - accepted_) {
    held_.append(data.substr(0, max_bytes_ - accepted_));
    accepted_ = max_bytes_;
    cut_ = true;
    Release(true);
    Send(kPreparationTruncated);
    return;
  }
  held_.append(data);
  accepted_ += data.size();
  Release(false);
}

namespace {

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the part of `held` that no secret form can still straddle: `hold` bytes before
// its end, moved back to the start of a UTF-8 sequence and then before every secret form that
// begins before the end and reaches past it.
std::size_t SafeEnd(std::string_view held, std::size_t hold,
                    const std::vector<std::string>& forms) {
  std::size_t end = held.size() > hold ? held.size() - hold : 0;
  while (end > 0 && end < held.size() && ContinuationByte(held[end])) --end;
  for (bool moved = true; moved;) {
    moved = false;
    for (const std::string& form : forms) {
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

void scriptOutput::Release(bool all) {
  if (held_.empty()) return;
  const std::vector<std::string> forms = e_->secretForms();
  std::size_t hold = 0;
  if (!all) {
    for (const std::string& form : forms) hold = std::max(hold, form.size() - 1);
  }
  const std::size_t end = SafeEnd(held_, hold, forms);
  if (end == 0) return;
  const std::string text = e_->redact(std::string_view(held_).substr(0, end));
  held_.erase(0, end);
  Send(text);
}

void scriptOutput::Send(std::string_view text) {
  while (!text.empty()) {
    std::size_t size = std::min(text.size(), kScriptOutputChunkBytes);
    // A chunk never ends inside a UTF-8 sequence when a shorter one can avoid it.
    std::size_t end = size;
    while (end > 0 && end < text.size() && ContinuationByte(text[end])) --end;
    if (end > 0) size = end;
    const std::string_view chunk = text.substr(0, size);
    text.remove_prefix(size);

    e_->logf("{}", chunk);
    {
      const std::scoped_lock lock(e_->scriptMu);
      e_->scriptTail.append(chunk);
      if (e_->scriptTail.size() > kScriptTailBytes) {
        e_->scriptTail.erase(0, e_->scriptTail.size() - kScriptTailBytes);
      }
    }
    if (failed_) continue;
    const json::Value data(json::Object{
        {"script_id", id_}, {"stream", stream_}, {"output", std::string(chunk)}});
    if (const Status sent = e_->event(*ctx_, "script_output", data); !sent) {
      failed_ = sent.error();
    }
  }
}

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
    if (arg.starts_with("--path=")) return arg.substr(7);
  }
  return "";
}

}  // namespace

Status execution::runVorn(const Context& ctx, std::string_view command,
                          std::vector<std::string> args, bool read_only) {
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
  VORN_TRY(event(ctx, "script_started", json::Value(started)), "");

  scriptOutput out(*this, ctx, id, "stdout");
  scriptOutput err(*this, ctx, id, "stderr");
  const changeSetModules modules = modulesOf(run);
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
  const Status out_flushed = out.flush();
  const Status err_flushed = err.flush();

  json::Object completed = std::move(started);
  completed.push_back({"exit_code", exit ? *exit : -1});
  completed.push_back({"cancelled", ctx.Done()});
  const Status reported = event(ctx, "script_completed", json::Value(std::move(completed)));

  if (!exit) return Fail(exit.error());
  if (*exit != 0) {
    return Fail(Error(fmt::format("{} exited with status {}", command, *exit)));
  }
  if (!out_flushed) return out_flushed;
  if (!err_flushed) return err_flushed;
  return reported;
}

}  // namespace vorn::aiworker
