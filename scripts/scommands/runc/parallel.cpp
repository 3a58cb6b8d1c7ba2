#include "scripts/scommands/runc/parallel.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::runc {

Status ParallelCommand::Validate() {
  bool cancel_given = false;
  for (const std::string& arg : args()) {
    if (!arg.starts_with("--")) {
      return FailInvalid("invalid parallel task argument {}", gosem::Quote(arg));
    }
    const std::string_view rest = std::string_view(arg).substr(2);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      return FailInvalid("parallel task {} must use --name=body format", gosem::Quote(arg));
    }
    const std::string_view name = rest.substr(0, eq), value = rest.substr(eq + 1);
    if (name == "cancel-on-complete") {
      if (cancel_given) return FailInvalid("cancel-on-complete can only be specified once");
      if (gosem::TrimSpace(value).empty()) {
        return FailInvalid("cancel-on-complete requires a task name");
      }
      cancel_given = true;
      cancel_on_complete_ = std::string(value);
      continue;
    }
    if (!name.starts_with("task:") || name.size() == 5) {
      return FailInvalid("parallel tasks must use --task:name=body format");
    }
    std::string task(name.substr(5));
    if (gosem::TrimSpace(value).empty()) {
      return FailInvalid("parallel task {} body cannot be empty", gosem::Quote(task));
    }
    if (tasks_.contains(task)) {
      return FailInvalid("parallel task {} defined more than once", gosem::Quote(task));
    }
    const terminal::SourceLocation where = OptionSource(gosem::ToLowerString(name));
    if (where.Line > 0) sources_.emplace(task, where);
    tasks_.emplace(task, std::string(value));
    order_.push_back(std::move(task));
  }
  if (tasks_.empty()) return FailInvalid("at least one parallel task is required");
  if (cancel_given && !tasks_.contains(cancel_on_complete_)) {
    return FailInvalid("cancel-on-complete task {} is not defined",
                       gosem::Quote(cancel_on_complete_));
  }
  return Ok();
}

Status ParallelCommand::Run(const Context& ctx) {
  auto [child, cancel] = ctx.WithCancel();
  std::atomic<bool> completed{false};
  std::mutex mu;
  std::vector<Error> errors;  // guarded by mu, in the order recorded
  std::vector<std::string> names = order_;
  if (names.empty()) {
    for (const auto& [name, body] : tasks_) names.push_back(name);
  }
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(names.size());
    for (const std::string& name : names) {
      tasks.emplace_back([&, name] {
        const auto where = sources_.find(name);
        const terminal::SourceLocation location =
            where == sources_.end() ? terminal::SourceLocation{} : where->second;
        const Status status = terminal_->RunScriptBlock(child, tasks_.at(name), location, {});
        if (status) {
          if (!cancel_on_complete_.empty() && name == cancel_on_complete_) {
            completed.store(true);
            cancel.Cancel();
          }
          return;
        }
        if (completed.load()) return;
        {
          const std::scoped_lock lock(mu);
          errors.push_back(Error::WithCause(fmt::format("{}: {}", name, status.error().message()),
                                            status.error()));
        }
        cancel.Cancel();
      });
    }
  }  // every task has ended here
  cancel.Cancel();
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

}  // namespace vorn::runc
