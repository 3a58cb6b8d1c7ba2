#include "scripts/scommands/runc/watch.h"

// How the command runs. The main flow (Run) reads the environment files, runs the onchange
// blocks, settles and waits; one poller task takes a snapshot every poll interval and puts a
// notice in a slot of one event, dropping a notice still waiting there, so it never blocks;
// one runAll task per cycle starts a task per run block and reports their joined result in a
// slot of one result, so it can always deliver. The main flow sleeps on the clock under a
// context that a new notice or result cancels, so every wait wakes at once.
//
// Run blocks are stopped by cancelling their context. A runAll task whose blocks do not end
// within the stop timeout and the shutdown margin is abandoned: it holds only what it shares
// with the command (the blocks, the terminal, the printer, the result slot), never the
// command itself, and it is kept with the registered command until it ends.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/compress/crc32.h"
#include "platform/confined/errors.h"
#include "platform/dotenv/dotenv.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/runc/docker.h"
#include "scripts/scommands/runc/paths.h"

namespace vorn::runc {

// The runAll tasks that outlived their shutdown deadline. One that has ended is joined when
// the registered command goes; one that still runs then (a script that ignores its
// cancellation while the process exits) is let go, as the command abandoned it already.
struct WatchChangesCommand::Abandoned {
  // Set by a runAll task as its last step.
  struct Done {
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;  // guarded by mu
    void Set() {
      {
        const std::scoped_lock lock(mu);
        done = true;
      }
      ended.notify_all();
    }
  };
  struct Task {
    std::jthread thread;
    std::shared_ptr<Done> done;
  };

  // A task that ends within a moment is joined; one that still runs after that (a script
  // that ignores its cancellation while the process exits) is let go: the command abandoned
  // it already, and waiting for it would hang the exit.
  ~Abandoned() {
    for (Task& task : tasks) {
      std::unique_lock lock(task.done->mu);
      const bool ended = task.done->ended.wait_for(lock, std::chrono::seconds(2),
                                                   [&task] { return task.done->done; });
      lock.unlock();
      if (ended) {
        task.thread.join();
      } else {
        task.thread.detach();
      }
    }
  }

  std::mutex mu;
  std::vector<Task> tasks;  // guarded by mu
};

namespace {

using std::chrono::nanoseconds;

constexpr std::size_t kHashBuffer = 4096;

// ---- snapshots ---------------------------------------------------------------------------

// The CRC-32 of an open regular file, read in pieces.
Expected<std::uint32_t> StreamCrc32(fs::ReadableFile& file) {
  std::array<char, kHashBuffer> buffer{};
  std::uint32_t crc = 0;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::size_t n, file.Read(buffer), "");
    if (n == 0) return crc;
    crc = compress::Crc32(crc, std::string_view(buffer.data(), n));
  }
}

// What hashing one name gives: its CRC-32, or nothing when it vanished.
using Hashed = Expected<std::optional<std::uint32_t>>;

// The content's CRC-32 of a name the working directory reaches (links followed while they
// stay inside): opened without blocking and judged once open, so only a regular file is read;
// a directory, FIFO or device counts as empty content.
Hashed HashOpened(const fs::FileReader& dir, std::string_view rel) {
  Expected<std::unique_ptr<fs::ReadableFile>> file = dir.OpenFile(rel);
  if (!file) {
    const Error& error = file.error();
    if (error.code() == ErrorCode::kNotFound) return std::nullopt;
    const int number = confined::ErrnoOf(error);
    if (error.code() == ErrorCode::kFailedPrecondition || number == EISDIR) {
      return std::optional<std::uint32_t>(0);
    }
    return Fail(error);
  }
  VORN_ASSIGN_OR_RETURN(const std::uint32_t crc, StreamCrc32(**file), "");
  return std::optional<std::uint32_t>(crc);
}

// A symbolic link inside a walked directory: its target's content when the target lies
// inside, else its own text, so that no change outside the working directory shows through.
Hashed HashLink(const fs::FileReader& dir, std::string_view rel) {
  Hashed content = HashOpened(dir, rel);
  if (content) return content;
  const Error& error = content.error();
  if (!error.Is(confined::ErrPathOutside()) && confined::ErrnoOf(error) != ELOOP) {
    return content;
  }
  Expected<std::string> text = dir.ReadLink(rel);
  if (!text) {
    if (text.error().code() == ErrorCode::kNotFound) return std::nullopt;
    return Fail(text.error());
  }
  return std::optional<std::uint32_t>(compress::Crc32(*text));
}

Status AppendWalk(const fs::FileReader& dir, std::string_view top, std::string_view key_prefix,
                  WatchSnapshot& out) {
  // Depth first in lexical order, with a stack of names still to visit.
  std::vector<std::string> pending = {std::string(top)};
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    const std::string shown = gosem::Join({dir.path(), rel});
    const Expected<fs::FileInfo> info = dir.Lstat(rel);
    if (!info) {
      if (info.error().code() == ErrorCode::kNotFound) continue;
      return Fail(info.error());
    }
    const std::string key = std::string(key_prefix) + shown;
    if (info->type == fs::FileType::kDirectory) {
      out[key] = FileSnapshot{info->size_bytes, 0};
      Expected<std::vector<fs::DirEntry>> entries = dir.ReadDir(rel);
      if (!entries) {
        if (entries.error().code() == ErrorCode::kNotFound) continue;
        return Fail(entries.error());
      }
      for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        pending.push_back(rel == "." ? it->name : rel + "/" + it->name);
      }
      continue;
    }
    Hashed hashed = std::optional<std::uint32_t>(0);
    if (info->type == fs::FileType::kRegular) {
      hashed = HashOpened(dir, rel);
    } else if (info->type == fs::FileType::kSymlink) {
      hashed = HashLink(dir, rel);
    }  // FIFOs, devices and sockets are never opened: empty content.
    if (!hashed) return Fail(Wrapf(hashed.error(), "hash {}", gosem::Quote(shown)));
    if (!*hashed) continue;  // vanished
    out[key] = FileSnapshot{info->size_bytes, **hashed};
  }
  return Ok();
}

Status AppendWatch(const Context& ctx, std::string_view name, std::string_view path,
                   WatchSnapshot& out) {
  Expected<std::string> resolved = ResolveCWDPathFrom(ctx, path);
  if (!resolved) return Fail(Wrapf(resolved.error(), "watch:{} resolve path", name));
  VORN_ASSIGN_OR_RETURN(const terminal::WorkingDir working,
                        terminal::OpenWorkingDir(ctx, *resolved),
                        fmt::format("watch:{} resolve path", name));
  const fs::FileSystem& dir = *working.dir;
  const Expected<fs::FileInfo> info = dir.Stat(working.rel);
  if (!info) {
    if (info.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(Wrapf(info.error(), "watch:{} stat {}", name, gosem::Quote(*resolved)));
  }
  const std::string key_prefix = std::string(name) + "::";
  if (info->type == fs::FileType::kDirectory) {
    // The path's links were resolved: a watch of a link to a directory walks that directory.
    return AppendWalk(dir, working.rel, key_prefix, out);
  }
  Hashed hashed = std::optional<std::uint32_t>(0);
  if (info->type == fs::FileType::kRegular) hashed = HashOpened(dir, working.rel);
  if (!hashed) {
    return Fail(Wrapf(hashed.error(), "watch:{} hash {}", name, gosem::Quote(*resolved)));
  }
  if (*hashed) {
    out[key_prefix + gosem::Join({dir.path(), working.rel})] = FileSnapshot{info->size_bytes, **hashed};
  }
  return Ok();
}

// ---- the command's shared state ------------------------------------------------------------

// A notice of the poller: a failed snapshot, or a change.
struct WatchEvent {
  std::optional<Error> error;
};

// The slots the tasks report to, and the wake-up of the main flow's waits.
class Signals {
 public:
  // Replaces a notice still waiting: the newest wins.
  void PutEvent(WatchEvent event) {
    const std::scoped_lock lock(mu_);
    event_ = std::move(event);
    WakeLocked();
  }
  void PutResult(Status result) {
    const std::scoped_lock lock(mu_);
    result_ = std::move(result);
    WakeLocked();
  }
  std::optional<WatchEvent> TakeEvent() {
    const std::scoped_lock lock(mu_);
    return std::exchange(event_, std::nullopt);
  }
  std::optional<Status> TakeResult() {
    const std::scoped_lock lock(mu_);
    return std::exchange(result_, std::nullopt);
  }

  // Sleeps on `clock` until `deadline`, until `ctx` ends, or until a notice (with `events`)
  // or a result (with `results`) is waiting.
  void Wait(clock::Clock& clock, const Context& ctx, clock::Clock::MonotonicTime deadline,
            bool events, bool results) {
    auto [wake, cancel] = ctx.WithCancel();
    {
      const std::scoped_lock lock(mu_);
      if ((events && event_) || (results && result_)) return;
      waiter_ = Waiter{cancel, events, results};
    }
    IgnoreError(clock.SleepUntil(wake, deadline), "the caller looks at the slots and contexts");
    const std::scoped_lock lock(mu_);
    waiter_.reset();
  }

 private:
  struct Waiter {
    Canceller cancel;
    bool events;
    bool results;
  };
  void WakeLocked() {
    if (!waiter_) return;
    if ((waiter_->events && event_) || (waiter_->results && result_)) waiter_->cancel.Cancel();
  }

  std::mutex mu_;
  std::optional<WatchEvent> event_;  // guarded by mu_
  std::optional<Status> result_;     // guarded by mu_
  std::optional<Waiter> waiter_;     // guarded by mu_
};

// The lines the command prints, one at a time, from every task.
class Printer {
 public:
  explicit Printer(std::ostream& out) : out_(&out) {}
  void Line(std::string_view line) {
    const std::scoped_lock lock(mu_);
    (*out_) << line << '\n';
    out_->flush();
  }

 private:
  std::mutex mu_;
  std::ostream* out_;  // guarded by mu_
};

// What a runAll task needs, shared with it so that it may outlive Run.
struct RunSet {
  terminal::Terminal* terminal;
  std::map<std::string, std::string> runs;
  std::map<std::string, terminal::SourceLocation> sources;
  std::shared_ptr<Printer> printer;
  std::shared_ptr<Signals> signals;

  terminal::SourceLocation Location(const std::string& option) const {
    const auto it = sources.find(option);
    return it == sources.end() ? terminal::SourceLocation{} : it->second;
  }
};

Error Named(std::string_view name, const Error& cause) {
  return Error::WithCause(fmt::format("{}: {}", name, cause.message()), cause);
}

// Every run block as a task of its own; the first failure cancels the others. The failures,
// joined, once every task has ended.
Status RunAll(const RunSet& set, const Context& ctx) {
  auto [child, cancel] = ctx.WithCancel();
  std::mutex mu;
  std::vector<Error> errors;  // guarded by mu
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(set.runs.size());
    for (const auto& [name, body] : set.runs) {
      tasks.emplace_back([&, &name = name, &body = body] {
        set.printer->Line(fmt::format("run:{} starting", name));
        const Status status =
            set.terminal->RunScriptBlock(child, body, set.Location("run:" + name), {});
        if (status) {
          set.printer->Line(fmt::format("run:{} stopped", name));
          return;
        }
        if (child.Done()) set.printer->Line(fmt::format("run:{} canceled", name));
        {
          const std::scoped_lock lock(mu);
          errors.push_back(Named(name, status.error()));
        }
        cancel.Cancel();
      });
    }
  }  // every task has ended here
  cancel.Cancel();
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

// Whether an error or any error it joins is a container left behind.
bool HasCleanupError(const Error& error) { return error.As<DockerCleanupError>() != nullptr; }

}  // namespace

std::string_view WatchNameFromKey(std::string_view key) {
  return key.substr(0, key.find("::"));
}

std::vector<std::string> ChangedWatchNames(const WatchSnapshot& before, const WatchSnapshot& after) {
  std::set<std::string, std::less<>> names;
  for (const auto& [key, entry] : before) {
    const auto it = after.find(key);
    if (it == after.end() || !(it->second == entry)) names.emplace(WatchNameFromKey(key));
  }
  for (const auto& [key, entry] : after) {
    if (!before.contains(key)) names.emplace(WatchNameFromKey(key));
  }
  return {names.begin(), names.end()};
}

Expected<WatchSnapshot> BuildNamedWatchSnapshot(const Context& ctx,
                                                const std::map<std::string, std::string>& watches) {
  WatchSnapshot out;
  for (const auto& [name, path] : watches) VORN_TRY(AppendWatch(ctx, name, path, out), "");
  return out;
}

WatchChangesCommand::WatchChangesCommand(terminal::Terminal& terminal, clock::Clock& clock)
    : terminal_(&terminal), clock_(&clock), abandoned_(std::make_shared<Abandoned>()) {}

Status WatchChangesCommand::Validate() {
  for (const std::string& arg : args()) {
    if (!arg.starts_with("--")) return FailInvalid("invalid watch argument {}", gosem::Quote(arg));
    const std::string_view rest = std::string_view(arg).substr(2);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      return FailInvalid("watch argument {} must use --name=value format", gosem::Quote(arg));
    }
    const std::string_view name = rest.substr(0, eq), value = rest.substr(eq + 1);
    if (gosem::TrimSpace(value).empty()) {
      return FailInvalid("watch argument {} cannot be empty", gosem::Quote(name));
    }
    if (name == "debounce" || name == "stop-timeout") {
      const Expected<nanoseconds> parsed = gosem::ParseDuration(value);
      if (!parsed || parsed->count() < 0) return FailInvalid("invalid --{} duration", name);
      (name == "debounce" ? debounce_ : stopTimeout_) = *parsed;
    } else if (name == "on-error") {
      if (value != "wait" && value != "exit") return FailInvalid("--on-error must be wait or exit");
      onError_ = std::string(value);
    } else if (name == "env-file") {
      envFiles_.emplace_back(value);
    } else if (name.starts_with("watch:") || name.starts_with("onchange:") ||
               name.starts_with("run:")) {
      const std::size_t colon = name.find(':');
      const std::string_view kind = name.substr(0, colon);
      const std::string key(name.substr(colon + 1));
      std::map<std::string, std::string>& table =
          kind == "watch" ? watches_ : (kind == "onchange" ? onchange_ : runs_);
      if (key.empty()) return FailInvalid("{} name cannot be empty", kind);
      if (table.contains(key)) {
        return FailInvalid("{} {} defined more than once", kind, gosem::Quote(key));
      }
      table.emplace(key, std::string(value));
      if (kind != "watch") {
        const terminal::SourceLocation where = OptionSource(gosem::ToLowerString(name));
        if (where.Line > 0) sources_.emplace(std::string(name), where);
      }
    } else {
      return FailInvalid("unsupported watch argument {}", gosem::Quote(name));
    }
  }
  if (watches_.empty()) return FailInvalid("at least one --watch:<name>=path argument is required");
  if (runs_.empty()) return FailInvalid("at least one --run:<name>=body argument is required");
  return Ok();
}

Status WatchChangesCommand::Run(const Context& ctx) {
  const nanoseconds interval = pollInterval.count() > 0 ? pollInterval : std::chrono::seconds(1);
  const nanoseconds quiet = std::max(debounce_, interval + interval / 4);
  clock::Clock& clock = *clock_;
  auto signals = std::make_shared<Signals>();
  auto printer = std::make_shared<Printer>(terminal_->Stdout());
  auto set = std::make_shared<const RunSet>(
      RunSet{terminal_, runs_, sources_, printer, signals});
  const auto location = [this](const std::string& option) {
    const auto it = sources_.find(option);
    return it == sources_.end() ? terminal::SourceLocation{} : it->second;
  };

  auto [c, cancel_c] = ctx.WithCancel();
  VORN_ASSIGN_OR_RETURN(WatchSnapshot first, BuildNamedWatchSnapshot(c, watches_), "");

  // The poller: stopped and waited for on every way out of Run.
  std::jthread poller([&clock, c = c, signals, interval, watches = watches_,
                       previous = std::move(first)]() mutable {
    while (clock.SleepFor(c, interval)) {
      Expected<WatchSnapshot> next = BuildNamedWatchSnapshot(c, watches);
      if (!next) {
        signals->PutEvent({next.error()});
        return;
      }
      if (!ChangedWatchNames(previous, *next).empty()) signals->PutEvent({});
      previous = std::move(*next);
    }
  });
  struct StopPoller {
    Canceller cancel;
    std::jthread& thread;
    ~StopPoller() {
      cancel.Cancel();
      thread.join();
    }
  } stop_poller{cancel_c, poller};

  const auto cancelled = [&c]() -> std::unexpected<Error> { return Fail(*c.Err()); };
  constexpr auto kForever = clock::Clock::MonotonicTime::max();

  // Quiet period: every notice restarts it.
  const auto settle = [&]() -> Status {
    auto deadline = clock.DeadlineAfter(quiet);
    for (;;) {
      signals->Wait(clock, c, deadline, /*events=*/true, /*results=*/false);
      if (c.Done()) return cancelled();
      if (std::optional<WatchEvent> event = signals->TakeEvent()) {
        if (event->error) return Fail(*event->error);
        deadline = clock.DeadlineAfter(quiet);
        continue;
      }
      if (clock.MonotonicNow() >= deadline) return Ok();
    }
  };
  const auto wait_for_change = [&]() -> Status {
    for (;;) {
      signals->Wait(clock, c, kForever, true, false);
      if (c.Done()) return cancelled();
      if (std::optional<WatchEvent> event = signals->TakeEvent()) {
        if (event->error) return Fail(*event->error);
        return settle();
      }
    }
  };

  for (;;) {
    // The cycle's context: fresh environment files, the stop timeout for run:docker.
    Status generated = Ok();
    std::map<std::string, std::string> environment;
    for (const std::string& file : envFiles_) {
      Expected<std::string> content = [&]() -> Expected<std::string> {
        VORN_ASSIGN_OR_RETURN(const std::string resolved, ResolveCWDPathFrom(c, file), "");
        return terminal::ReadFileWithin(c, resolved, dotenv::kMaxFileBytes);
      }();
      Expected<std::vector<dotenv::Entry>> entries =
          content ? dotenv::Parse(*content, file)
                  : Expected<std::vector<dotenv::Entry>>(std::unexpected(content.error()));
      if (!entries) {
        generated = Fail(Wrapf(entries.error(), "env-file {}", gosem::Quote(file)));
        break;
      }
      for (dotenv::Entry& entry : *entries) {
        environment.insert_or_assign(std::move(entry.key), std::move(entry.value));
      }
    }
    const Context cycle =
        WithDockerStopTimeout(terminal::WithScriptEnvironment(c, environment), stopTimeout_);
    if (generated) {
      for (const auto& [name, body] : onchange_) {
        printer->Line(fmt::format("onchange:{} starting", name));
        const Status status =
            terminal_->RunScriptBlock(cycle, body, location("onchange:" + name), {});
        if (!status) {
          generated = Fail(Named(name, status.error()));
          break;
        }
        printer->Line(fmt::format("onchange:{} finished", name));
      }
    }
    if (c.Done()) return cancelled();
    if (!generated) {
      if (onError_ == "exit") return generated;
      printer->Line(fmt::format("watch: generation failed: {}; waiting for source changes",
                                generated.error().message()));
      VORN_TRY(wait_for_change(), "");
      continue;
    }
    // Files changed while the onchange blocks ran: run them again first.
    if (std::optional<WatchEvent> event = signals->TakeEvent()) {
      if (event->error) return Fail(*event->error);
      VORN_TRY(settle(), "");
      continue;
    }

    auto [r, cancel_r] = cycle.WithCancel();
    auto done = std::make_shared<Abandoned::Done>();
    std::jthread run_all([set, r = r, done] {
      set->signals->PutResult(RunAll(*set, r));
      done->Set();
    });
    // Waits for runAll's result after R was cancelled; the stop error, if any.
    const auto shutdown = [&]() -> Status {
      const auto deadline = clock.DeadlineAfter(stopTimeout_ + shutdownMargin);
      const Context waiting = c.WithoutCancel();
      for (;;) {
        if (std::optional<Status> result = signals->TakeResult()) {
          run_all.join();
          if (!*result && HasCleanupError(result->error())) return *result;
          return Ok();
        }
        if (clock.MonotonicNow() >= deadline) break;
        signals->Wait(clock, waiting, deadline, false, true);
      }
      const std::scoped_lock lock(abandoned_->mu);
      abandoned_->tasks.push_back({std::move(run_all), done});
      return Fail("watch: tasks did not stop before shutdown deadline");
    };

    // Running: until the context ends, files change or the run blocks have all ended.
    std::optional<WatchEvent> event;
    std::optional<Status> result;
    while (!c.Done() && !(event = signals->TakeEvent()) && !(result = signals->TakeResult())) {
      signals->Wait(clock, c, kForever, /*events=*/true, /*results=*/true);
    }
    if (c.Done()) {
      cancel_r.Cancel();
      const Status stopped = shutdown();
      if (!stopped) return Fail(Error::Join(std::array{*c.Err(), stopped.error()}));
      return cancelled();
    }
    if (event) {
      cancel_r.Cancel();
      VORN_TRY(shutdown(), "");
      if (event->error) return Fail(*event->error);
      VORN_TRY(settle(), "");
      continue;
    }
    run_all.join();
    cancel_r.Cancel();
    if (c.Done()) return cancelled();
    if (!*result) {
      if (onError_ == "exit") return *result;
      printer->Line(fmt::format("watch: task failed: {}; waiting for source changes",
                                result->error().message()));
    }
    VORN_TRY(wait_for_change(), "");
  }
}

}  // namespace vorn::runc
