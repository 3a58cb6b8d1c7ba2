/*
 * Collects named recipe bodies and runs them together once registration closes. The implement and
 * implement:overwrite commands turn a body into a snapshot entry and file it in one of two tables
 * of the run's shared registry. Closing merges the tables, with an overwrite taking the place of
 * its base entry, and hands the result to Run, which gives each entry its own thread and gathers
 * the failures. An overwrite may be filed before its base, since the match between the two is
 * checked only at closing.
 */
#include "scripts/scommands/genc/commands/implement.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/genc/commands/runtime.h"

namespace vorn::commands {
namespace {

// Builds the one form shared by the refusals, for instance: implement --name "one": already
// registered. The command is passed in so that the message names what the user typed.
Error Refused(std::string_view command, std::string_view name, std::string_view why) {
  return Error(fmt::format("{} --name {}: {}", command, gosem::Quote(name), why),
               ErrorCode::kFailedPrecondition);
}

struct ImplementOptions {
  std::string name;
  std::string body;
};

class ImplementCommand : public terminal::CommandBase<ImplementCommand, ImplementOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "implement",
      .short_desc = "Register a named implementation of a contract or functionality"};
  static terminal::OptionFields<ImplementOptions> DescribeOptions() {
    return terminal::OptionFields<ImplementOptions>()
        .Option("Name", &ImplementOptions::name, "name", "unique implementation name")
        .Required(terminal::Missing::kBlank)
        .Option("Body", &ImplementOptions::body, "body",
                "vorn script body registered under this name")
        .Required(terminal::Missing::kBlank);
  }
  explicit ImplementCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context&) override {
    // The snapshot is taken now, while the runtime still stands at the place of registration; the
    // body itself runs later. The name is checked only afterwards, so a refused registration has
    // already made a snapshot, which is then dropped.
    VORN_ASSIGN_OR_RETURN(ImplementEntry entry, runtime_->SnapshotImplementEntry(options().body),
                          "");
    return runtime_->implement_registry().Register(options().name, std::move(entry));
  }

 private:
  Runtime* runtime_;
};

class OverwriteCommand : public terminal::CommandBase<OverwriteCommand, ImplementOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "implement:overwrite",
      .short_desc = "Overwrite a previously registered implementation exactly once"};
  static terminal::OptionFields<ImplementOptions> DescribeOptions() {
    return terminal::OptionFields<ImplementOptions>()
        .Option("Name", &ImplementOptions::name, "name", "implementation name to overwrite")
        .Required(terminal::Missing::kBlank)
        .Option("Body", &ImplementOptions::body, "body",
                "vorn script body that replaces the registered implementation")
        .Required(terminal::Missing::kBlank);
  }
  explicit OverwriteCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context&) override {
    // The replacement gets a snapshot of the overwriting runtime, so it runs in that place and not
    // where the base was registered.
    VORN_ASSIGN_OR_RETURN(ImplementEntry entry, runtime_->SnapshotImplementEntry(options().body),
                          "");
    return runtime_->implement_registry().OverwriteImplementation(options().name,
                                                                  std::move(entry));
  }

 private:
  Runtime* runtime_;
};

class CloseCommand : public terminal::CommandBase<CloseCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "implement:close",
      .short_desc = "Run every registered implementation concurrently and block further "
                    "registration"};
  explicit CloseCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context& ctx) override { return runtime_->implement_registry().Run(ctx); }

 private:
  Runtime* runtime_;
};

}  // namespace

// The entry is taken by value, so on a refusal it is destroyed after the lock guard, which is a
// local, has released the mutex.
Status ImplementRegistry::Register(const std::string& name, ImplementEntry entry) {
  const std::lock_guard lock(mu_);
  if (closed_) return Fail(Refused("implement", name, "registration is closed"));
  if (base_.contains(name)) return Fail(Refused("implement", name, "already registered"));
  base_.emplace(name, std::move(entry));
  return Ok();
}

Status ImplementRegistry::OverwriteImplementation(const std::string& name, ImplementEntry entry) {
  const std::lock_guard lock(mu_);
  if (closed_) return Fail(Refused("implement:overwrite", name, "registration is closed"));
  // Only earlier overwrites are looked at. Whether the name has a base entry is left to Close,
  // because the base may still be registered later.
  if (overwrite_.contains(name)) {
    return Fail(Refused("implement:overwrite", name, "already overwritten"));
  }
  overwrite_.emplace(name, std::move(entry));
  return Ok();
}

Expected<std::vector<ImplementEntry>> ImplementRegistry::Close() {
  const std::lock_guard lock(mu_);
  if (closed_) {
    return Fail("implementation registry is already closed", ErrorCode::kFailedPrecondition);
  }
  // Set before the overwrites are checked, so a failed closing is final too: a second call reports
  // that the registry is already closed. The tables keep their entries in that case until Release.
  closed_ = true;
  for (const auto& [name, entry] : overwrite_) {
    if (!base_.contains(name)) {
      return Fail(Refused("implement:overwrite", name, "no implementation registered to overwrite"));
    }
  }
  std::vector<ImplementEntry> out;
  out.reserve(base_.size());
  // The map yields names in ascending order, and the result keeps it. With base a, b and an
  // overwrite of b, the result is a from the base, then b from the overwrite.
  for (auto& [name, entry] : base_) {
    const auto replaced = overwrite_.find(name);
    out.push_back(std::move(replaced == overwrite_.end() ? entry : replaced->second));
  }
  // What runs is handed out; the tables no longer hold runtimes.
  base_.clear();
  overwrite_.clear();
  return out;
}

bool ImplementRegistry::Closed() const {
  const std::lock_guard lock(mu_);
  return closed_;
}

// Leaves closed_ as it is: dropping the entries does not end registration.
void ImplementRegistry::Release() {
  std::map<std::string, ImplementEntry> base, overwrite;
  {
    const std::lock_guard lock(mu_);
    base.swap(base_);
    overwrite.swap(overwrite_);
  }
  // The runtimes go outside the lock: their destruction may reach this registry.
}

Status ImplementRegistry::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(std::vector<ImplementEntry> entries, Close(), "");
  if (entries.empty()) return Ok();
  // One slot per entry, allocated up front. Each thread writes only its own slot and the vector
  // never grows, so no lock is needed.
  std::vector<Status> results(entries.size(), Ok());
  {
    // The threads join when this inner block ends. The results are read after it, and the threads
    // refer to locals of this function, so the block must stay closed before the reading starts.
    std::vector<std::jthread> threads;
    threads.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The index is captured by value because the loop changes it while threads are running.
      threads.emplace_back([&ctx, &entries, &results, i] {
        Runtime& runtime = *entries[i].runtime;
        results[i] = runtime.terminal()->RunScriptBlock(ctx, std::move(entries[i].body),
                                                        terminal::SourceLocation{}, {});
      });
    }
  }
  std::vector<Error> errors;
  // Slots follow the order of the entries, so the joined failures come out in name order whichever
  // thread ended first.
  for (const Status& result : results) {
    if (!result) errors.push_back(result.error());
  }
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

// The commands keep the address of the runtime, which therefore has to outlive their use.
void RegisterImplementCommands(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand("implement", std::make_shared<const ImplementCommand>(&runtime));
  terminal.SetCommand("implement:overwrite", std::make_shared<const OverwriteCommand>(&runtime));
  terminal.SetCommand("implement:close", std::make_shared<const CloseCommand>(&runtime));
}

}  // namespace vorn::commands
