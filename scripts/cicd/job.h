#pragma once
// A claimed CI job (Job) as the claim reply carries it, with the infrastructure contract it may
// hold (InfrastructureJob) kept both decoded and as the exact bytes that were received.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "scripts/sservices/projectscript/script.h"

namespace vorn::cicd {

/// "invalid infrastructure stage" (kInvalidArgument).
inline constexpr std::string_view kErrInvalidInfrastructureStage = "invalid infrastructure stage";

/// The recipes of an infrastructure contract: paths in the checkout.
struct InfrastructureScripts {
  std::string Prepare;
  std::string Validate;
  std::string Deploy;
  std::string Rollback;
};

/// An approved change to a stage's infrastructure, pinned to a commit of an approved branch.
struct InfrastructureJob {
  std::string Branch;
  /// Non-empty: delivered through the stage's orchestrators.
  std::string Orchestrator;
  /// "rollback" runs the rollback recipe; anything else the deploy recipe.
  std::string Operation;
  bool PackageOnly = false;
  std::int64_t Schema = 0;
  std::string Stage;
  std::string Commit;
  InfrastructureScripts Scripts;
};
const json::Record<InfrastructureJob>& InfrastructureJobJson();

/// The declared test and deploy scripts of a job.
struct Pipeline {
  std::optional<projectscript::Script> Test;
  std::optional<projectscript::Script> Deploy;
};

/// A claimed job.
struct Job {
  ::vorn::cicd::Pipeline Pipeline;
  std::optional<projectscript::Script> Script;
  std::optional<InfrastructureJob> Infrastructure;
  /// The exact text of the "infrastructure" value as the reply held it; empty without one.
  std::string Manifest;
  std::string ID;
  std::string Project;
  std::string Commit;
  std::string Repository;
  std::string TestScript;
  std::string DeployScript;
  std::int64_t Timeout = 0;
  std::string Lease;
  /// The application stage record as received; empty or "null" for none.
  json::RawMessage Stage;

  /// The job of the JSON text `text`, read as Go's encoding/json reads it (letter case of keys
  /// ignored, unknown keys skipped, the last of repeated keys winning), with the contract's
  /// exact text kept in Manifest. A contract whose stage is empty or holds "/", "\", NUL, CR
  /// or LF fails with kErrInvalidInfrastructureStage; text that is no such object fails with
  /// the reader's error.
  [[nodiscard]] static Expected<Job> UnmarshalJSON(std::string_view text);
};

}  // namespace vorn::cicd
