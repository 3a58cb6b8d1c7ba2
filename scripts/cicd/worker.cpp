/*
 * Runs a pipeline script of a checkout as a "run:script" child of the configured program, and
 * writes the worker's diagnostic lines. Both ways of running a script end in scriptCommand and
 * finish their checks first, so a refusal pairs a fixed output text with the error and starts no
 * child. A plain path is checked as text and then by where its links lead; a declared script is
 * checked by projectscript::Verify instead.
 */
#include "scripts/cicd/worker.h"

#include <ostream>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/outside/outside.h"
#include "scripts/cicd/errors.h"
#include "scripts/cicd/live_log.h"
#include "scripts/cicd/script_containers.h"
#include "scripts/sservices/projectscript/project.h"
#include "scripts/sservices/projectscript/script.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::cicd {
namespace {

bool ValidScriptPath(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path != gosem::Clean(path)) return false;
  // In a clean relative path ".." can stand only at the front, so these two tests cover every
  // climb out of the directory.
  if (path == ".." || path.starts_with("../") || path.starts_with('-')) return false;
  // The explicit length 4 keeps the NUL in the set; as a plain C string it would end after the
  // backslash.
  if (path.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos) return false;
  return path.ends_with(".vorn");
}

// The separator check keeps siblings apart: "/w/run-10/a.vorn" begins with "/w/run-1", but the
// next character is "0". The root "/" already ends in the separator and needs its own case.
bool Inside(std::string_view root, std::string_view resolved) {
  if (resolved == root) return true;
  if (root == "/") return true;
  return resolved.starts_with(root) && resolved.size() > root.size() &&
         resolved[root.size()] == '/';
}

Outcome Refused(std::string_view output, Error error) {
  return Outcome{std::string(output), std::unexpected(std::move(error))};
}

}  // namespace

Outcome Worker::script(const Context& ctx, std::string_view dir, std::string_view label,
                       std::string_view path, std::string_view secret,
                       std::span<const std::string> env) const {
  if (!ValidScriptPath(path)) {
    return Refused(kInvalidScriptPathOutput, InvalidArgument(std::string(kErrInvalidScriptPath)));
  }
  // The directory is resolved too, since a link in its own path would make every script appear to
  // be outside.
  const Expected<std::string> root = fs::EvalSymlinks(outside_->disk, dir);
  if (!root) return Refused(kScriptMissingOutput, root.error());
  const Expected<std::string> resolved =
      fs::EvalSymlinks(outside_->disk, std::string(dir) + "/" + std::string(path));
  if (!resolved) return Refused(kScriptMissingOutput, resolved.error());
  if (!Inside(*root, *resolved)) {
    return Refused(kScriptOutsideOutput, InvalidArgument(std::string(kErrScriptOutside)));
  }
  const std::vector<std::string> args = {"run:script", "--path=" + std::string(path)};
  return scriptCommand(ctx, *outside_, dir, label, Program(), args, secret, env);
}

Outcome Worker::pipelineScript(const Context& ctx, std::string_view dir, std::string_view label,
                               std::string_view path, const projectscript::Script* declared,
                               std::string_view secret,
                               std::span<const std::string> env) const {
  if (declared == nullptr) return script(ctx, dir, label, path, secret, env);
  if (const Status verified = projectscript::Verify(outside_->disk, dir, *declared); !verified) {
    return Refused(kInvalidDeclaredOutput, verified.error());
  }
  const Expected<std::vector<std::string>> argv = projectscript::Argv(*declared);
  if (!argv) return Refused(kInvalidArgumentsOutput, argv.error());
  std::vector<std::string> args = {"run:script", "--path=" + declared->path};
  if (!argv->empty()) {
    args.emplace_back("--");
    args.insert(args.end(), argv->begin(), argv->end());
  }
  Outcome outcome = scriptCommand(ctx, *outside_, dir, label, Program(), args, secret, env);
  // The child receives the values in plain text and may print them, so they are hidden whether it
  // succeeded or failed.
  std::vector<std::string> values;
  for (const auto& [name, value] : declared->values) values.push_back(value);
  outcome.output = redact(outcome.output, values);
  return outcome;
}

void Worker::WriteLogLine(std::string line) const {
  line.push_back('\n');
  if (Log != nullptr) {
    IgnoreError(Log->Write(line), "a diagnostic that cannot be written changes nothing");
    return;
  }
  outside_->err << line << std::flush;
}

}  // namespace vorn::cicd
