/*
 * Decodes the JSON text of a claimed job through field tables that nest into one another, then
 * splits the same text again to keep the infrastructure value byte for byte. The first pass fills
 * the typed fields, the second yields Manifest, and the contract's stage is checked last, only
 * when there is a contract. A job that is returned has both Infrastructure and Manifest set, or
 * neither.
 */
#include "scripts/cicd/job.h"

#include "platform/json/fields.h"
#include "platform/json/value.h"

namespace vorn::cicd {
namespace {

// Built on the first call and kept until the program ends; the language runs this initialization
// once even when threads race to it.
const json::Record<InfrastructureScripts>& InfrastructureScriptsJson() {
  static const json::Record<InfrastructureScripts> table =
      json::Fields<InfrastructureScripts>("ci.InfrastructureScripts")
          .Text("prepare", &InfrastructureScripts::Prepare)
          .Text("validate", &InfrastructureScripts::Validate)
          .Text("deploy", &InfrastructureScripts::Deploy)
          .Text("rollback", &InfrastructureScripts::Rollback);
  return table;
}

const json::Record<Pipeline>& PipelineJson() {
  static const json::Record<Pipeline> table =
      json::Fields<Pipeline>("ci.Pipeline")
          .Object("test", &Pipeline::Test, projectscript::ScriptJson(), json::kOmitEmpty)
          .Object("deploy", &Pipeline::Deploy, projectscript::ScriptJson(), json::kOmitEmpty);
  return table;
}

// Manifest has no entry because UnmarshalJSON fills it from the text itself. Some keys differ from
// their fields, such as "repository_url" for Repository. The job's "stage" stays undecoded, unlike
// the contract's "stage", which is read as a string.
const json::Record<Job>& JobJson() {
  static const json::Record<Job> table =
      json::Fields<Job>("ci.Job")
          .Object("pipeline", &Job::Pipeline, PipelineJson())
          .Object("project_script", &Job::Script, projectscript::ScriptJson(), json::kOmitEmpty)
          .Object("infrastructure", &Job::Infrastructure, InfrastructureJobJson(),
                  json::kOmitEmpty)
          .Text("id", &Job::ID)
          .Text("project", &Job::Project)
          .Text("commit", &Job::Commit)
          .Text("repository_url", &Job::Repository)
          .Text("test_script", &Job::TestScript)
          .Text("deploy_script", &Job::DeployScript)
          .Int("timeout_seconds", &Job::Timeout)
          .Text("lease", &Job::Lease)
          .Raw("stage", &Job::Stage, json::kOmitEmpty);
  return table;
}

// The length 5 is spelled out because the set holds a NUL: a view of the bare literal would end
// there and search for "/" and "\" only, letting CR and LF through.
bool ValidStage(std::string_view stage) {
  return !stage.empty() &&
         stage.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

}  // namespace

const json::Record<InfrastructureJob>& InfrastructureJobJson() {
  static const json::Record<InfrastructureJob> table =
      json::Fields<InfrastructureJob>("ci.InfrastructureJob")
          .Text("branch", &InfrastructureJob::Branch)
          .Text("orchestrator", &InfrastructureJob::Orchestrator, json::kOmitEmpty)
          .Text("operation", &InfrastructureJob::Operation)
          .Bool("package_only", &InfrastructureJob::PackageOnly)
          .Int("schema", &InfrastructureJob::Schema)
          .Text("stage", &InfrastructureJob::Stage)
          .Text("commit", &InfrastructureJob::Commit)
          .Object("scripts", &InfrastructureJob::Scripts, InfrastructureScriptsJson());
  return table;
}

Expected<Job> Job::UnmarshalJSON(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(Job job, JobJson().ReadText(text), "");
  // The contract's own bytes, as Go's decoder would fill a json.RawMessage of the same key:
  // the last member whose key matches, letter case aside.
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(text), "");
  std::string_view raw;
  // The loop runs to the end so that a later match replaces an earlier one.
  for (const json::RawMember& member : members) {
    if (member.key == "infrastructure" || json::KeyMatchesFold(member.key, "infrastructure")) {
      raw = member.value;
    }
  }
  if (!job.Infrastructure || raw.empty() || raw == "null") {
    job.Infrastructure.reset();
    return job;
  }
  job.Manifest = std::string(raw);
  if (!ValidStage(job.Infrastructure->Stage)) {
    return FailInvalid(std::string(kErrInvalidInfrastructureStage));
  }
  return job;
}

}  // namespace vorn::cicd
