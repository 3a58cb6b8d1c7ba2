#include "app/terminal/guard_command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/terminal.h"
#include "app/terminal/working_dir.h"
#include "platform/base/errno_error.h"

namespace vorn::terminal {
namespace {

enum class LockAttempt { kTaken, kBusy };

// One non-blocking attempt at an exclusive advisory lock on the whole file. flock(2) locks
// belong to the open file description, so another open of the same file (in this process or
// another) finds the lock busy, and closing the descriptor releases it at the latest.
Expected<LockAttempt> TryFileLock(int fd) {
#if defined(__unix__) || defined(__APPLE__)
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::kTaken;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockAttempt::kBusy;
    return Fail(ErrnoError("flock", "", errno));
  }
#else
  static_cast<void>(fd);
  return Fail("run:lock is unsupported on this platform", ErrorCode::kUnimplemented);
#endif
}

void ReleaseFileLock(int fd) {
#if defined(__unix__) || defined(__APPLE__)
  // Unlocking an fd we locked cannot fail in a way we could act on; closing releases it too.
  ::flock(fd, LOCK_UN);
#else
  static_cast<void>(fd);
#endif
}

// Releases a taken lock when it goes out of scope.
class HeldLock {
 public:
  explicit HeldLock(int fd) : fd_(fd) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { ReleaseFileLock(fd_); }

 private:
  int fd_;
};

}  // namespace

GuardCommand::GuardCommand(Terminal& terminal, std::string name)
    : terminal_(&terminal), name_(std::move(name)) {
  if (name_ == "flow:try") {
    kind_ = Kind::kTry;
  } else if (name_ == "run:lock") {
    kind_ = Kind::kLock;
  } else {
    throw Panic(fmt::format("unknown guard command {}", name_));
  }
}

const OptionFields<GuardCommand>& GuardCommand::Fields(Kind kind) {
  using C = GuardCommand;
  static const auto* const try_fields =
      &(*new OptionFields<C>())
           .Option("body", &C::body_, "body", "Vorn block")
           .Option("catch", &C::catch_, "catch", "failure cleanup")
           .Option("finally", &C::finally_, "finally", "unconditional cleanup");
  static const auto* const lock_fields =
      &(*new OptionFields<C>())
           .Option("body", &C::body_, "body", "Vorn block")
           .Option("path", &C::path_, "path", "project-relative lock file")
           .Option("timeout", &C::timeout_, "timeout", "maximum lock wait");
  return kind == Kind::kTry ? *try_fields : *lock_fields;
}

std::string GuardCommand::Doc() const {
  if (kind_ == Kind::kLock) {
    return "run:lock --path=FILE [--timeout=0s] --body=SCRIPT\n"
           "Holds an OS lock through the entire block, including cleanup; never remove the lock "
           "file.\n";
  }
  return "flow:try --body=SCRIPT [--catch=SCRIPT] [--finally=SCRIPT]\n"
         "Runs catch on failure and finally always, preserving the original error. Cancellation "
         "cleanup has a shared 30s budget.\n";
}

Expected<std::unique_ptr<ParsedCommand>> GuardCommand::Parse(
    ArgDecoder& decoder, std::span<const std::string> args) const {
  auto parsed = std::make_unique<GuardCommand>(*this);
  parsed->sources_.clear();
  Fields(kind_).Declare(decoder, *parsed);
  VORN_TRY(decoder.Parse(args), "");
  for (const char* option : {"body", "catch", "finally"}) {
    if (auto where = decoder.ValueSource({option})) parsed->sources_[option] = *where;
  }
  if (parsed->body_.empty() || !decoder.Args().empty() || parsed->timeout_.count() < 0 ||
      (kind_ == Kind::kLock && parsed->path_.empty())) {
    return Fail(fmt::format("invalid {} arguments", name_), ErrorCode::kInvalidArgument);
  }
  return parsed;
}

Status GuardCommand::Run(const Context& ctx) {
  return kind_ == Kind::kTry ? RunTry(ctx) : RunLock(ctx);
}

Status GuardCommand::RunBlock(const Context& ctx, const std::string& option,
                              std::string text) const {
  const auto it = sources_.find(option);
  const SourceLocation location = it == sources_.end() ? SourceLocation{} : it->second;
  return terminal_->RunScriptBlock(ctx, std::move(text), location, {});
}

Status GuardCommand::RunTry(const Context& ctx) {
  std::vector<Error> errors;
  const Status body = RunBlock(ctx, "body", std::move(body_));
  if (!body) errors.push_back(body.error());

  // The clean-up runs in the command's context while that is live. Once it is cancelled the
  // clean-up moves to a detached context (values kept) with its own deadline; the one made
  // first serves catch and finally both, so they share a single budget.
  std::optional<std::pair<Context, Canceller>> detached;
  const auto cleanup_context = [&]() -> const Context& {
    if (!detached && ctx.Done()) detached.emplace(ctx.WithoutCancel().WithTimeout(kCleanupBudget));
    return detached ? detached->first : ctx;
  };

  if (!body && !catch_.empty()) {
    const Status caught = RunBlock(cleanup_context(), "catch", std::move(catch_));
    if (!caught) errors.push_back(caught.error());
  }
  if (!finally_.empty()) {
    const Status final_result = RunBlock(cleanup_context(), "finally", std::move(finally_));
    if (!final_result) errors.push_back(final_result.error());
  }
  if (detached) detached->second.Cancel();
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

Status GuardCommand::RunLock(const Context& ctx) {
  // Declared in this order so that leaving the function releases the lock, closes the lock
  // file and closes the directory handle, in that order.
  VORN_ASSIGN_OR_RETURN(const WorkingRoot working, OpenWorkingRoot(ctx, path_), "");
  VORN_ASSIGN_OR_RETURN(const confined::UniqueFd file,
                        working.root.OpenFile(working.rel, O_RDWR | O_CREAT, 0600), "");
  const auto deadline = Context::DeadlineAfter(timeout_);
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const LockAttempt attempt, TryFileLock(file.get()), "");
    if (attempt == LockAttempt::kTaken) break;
    if (timeout_.count() == 0 || Context::Clock::now() >= deadline) {
      return Fail("lock is busy", ErrorCode::kUnavailable);
    }
    VORN_TRY(ctx.Sleep(kLockPollInterval), "");
  }
  const HeldLock held(file.get());
  return RunBlock(ctx, "body", std::move(body_));
}

}  // namespace vorn::terminal
