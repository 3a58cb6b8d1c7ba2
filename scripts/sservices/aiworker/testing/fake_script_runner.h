#pragma once
// FakeScriptRunner: a script runner that runs nothing and records every call, offering each
// optional operation only when a test switches it on. Thread-safe.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker::testing {

class FakeScriptRunner final : public ScriptRunner,
                               public StaleRemover,
                               public AuditStaleRemover,
                               public SourceReleaser,
                               public DirectoryRemover,
                               public SourcePreparer {
 public:
  /// Which optional operations the runner offers.
  bool offerRemoveStale = false;
  bool offerAuditStale = false;
  bool offerReleaseSources = false;
  bool offerRemoveDirectory = false;
  bool offerPrepare = false;
  /// The failures the operations answer with (none: success).
  std::optional<Error> removeStaleError;
  std::optional<Error> auditStaleError;
  std::optional<Error> removeDirectoryError;

  /// Every call, in order: "RunScript DIR", "RemoveStale", "removeAuditStale",
  /// "ReleaseSources DIR", "RemoveDirectory DIR", "Prepare DIR".
  std::vector<std::string> calls() const;

  /// What one RunScript or Prepare call was given ("RunScript" or "Prepare" as Call).
  struct Seen {
    std::string Call;
    std::string Command;
    std::vector<std::string> Args;
    std::string Dir;
    std::vector<std::string> WritableModules;
    std::vector<std::string> ManagedModules;
    bool ReadOnly = false;
    bool Auth = false;
  };
  /// The RunScript and Prepare calls, in order.
  std::vector<Seen> seen() const;
  /// What RunScript does (write to the run's streams) and answers; none: exit code 0.
  std::function<Expected<int>(const ScriptRun&)> onRun;
  /// What Prepare does and answers; none: success.
  std::function<Status(ScriptRun&)> onPrepare;

  Expected<int> RunScript(const Context& ctx, const ScriptRun& run) override;
  StaleRemover* staleRemover() override { return offerRemoveStale ? this : nullptr; }
  AuditStaleRemover* auditStaleRemover() override { return offerAuditStale ? this : nullptr; }
  SourceReleaser* sourceReleaser() override { return offerReleaseSources ? this : nullptr; }
  DirectoryRemover* directoryRemover() override { return offerRemoveDirectory ? this : nullptr; }
  SourcePreparer* sourcePreparer() override { return offerPrepare ? this : nullptr; }

  Status RemoveStale(const Context& ctx) override;
  Status removeAuditStale(const Context& ctx) override;
  void ReleaseSources(std::string_view dir) override;
  Status RemoveDirectory(const Context& ctx, std::string_view dir) override;
  Status Prepare(const Context& ctx, ScriptRun& run) override;

 private:
  void Record(std::string call);
  void Remember(std::string call, const ScriptRun& run);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
  std::vector<Seen> seen_;          // guarded by mu_
};

}  // namespace vorn::aiworker::testing
