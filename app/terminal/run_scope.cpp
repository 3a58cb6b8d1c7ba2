/*
 * Runs a script block with environment variables replaced for that block. Validate establishes the
 * shape of the prefixes and of the NAME=value entries, and Run depends on it when it splits them.
 * Run merges the selected file entries and the --env entries into one map, derives a scoped
 * context from it and hands that context to RunBlock, leaving the caller's context as it was.
 */
#include "app/terminal/run_scope.h"

#include <map>
#include <span>
#include <string_view>

#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/dotenv/dotenv.h"

namespace vorn::terminal {
namespace {

// An --env-prefix is a name prefix: an identifier, optionally followed by one underscore.
bool IsEnvPrefix(std::string_view prefix) {
  if (prefix.empty()) return false;
  // Drops one underscore at most: "APP_" is checked as "APP".
  if (prefix.ends_with('_')) prefix.remove_suffix(1);
  return IsIdentifier(prefix);
}

bool HasAnyPrefix(std::string_view name, std::span<const std::string> prefixes) {
  for (const std::string& prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

OptionFields<RunScopeOptions> RunScopeCommand::DescribeOptions() {
  using O = RunScopeOptions;
  return OptionFields<O>()
      .Option("env", &O::env, "env", "repeatable NAME=value override", ListMode::kRepeatable)
      .Option("envFile", &O::env_file, "env-file", "project-relative dotenv file")
      .Option("envPrefixes", &O::env_prefixes, "env-prefix",
              "repeatable name prefix selected from --env-file", ListMode::kRepeatable)
      .Option("body", &O::body, "body", "nested Vorn script")
      .Required(Missing::kBlank);
}

std::string RunScopeCommand::Doc() const {
  return FlowCommandDoc(
      kInfo.name, kInfo.short_desc,
      "[--env-file=PATH --env-prefix=PREFIX ...] [--env=NAME=value ...] --body=SCRIPT\n"
      "  --env-file reads only entries whose names start with a listed --env-prefix and hides\n"
      "  inherited variables with those prefixes inside the block; --env wins");
}

Status RunScopeCommand::Validate() {
  const RunScopeOptions& o = options();
  // True when exactly one of the two is given; both or neither pass.
  if (o.env_file.empty() != o.env_prefixes.empty()) {
    return FailInvalid("--env-file and --env-prefix must be used together");
  }
  for (const std::string& prefix : o.env_prefixes) {
    if (!IsEnvPrefix(prefix)) return FailInvalid("--env-prefix must be an environment name prefix");
  }
  for (const std::string& entry : o.env) {
    const std::size_t eq = entry.find('=');
    // The test for a missing "=" has to stay: a bare "A" would otherwise pass as a name, and in
    // Run `eq + 1` would wrap to 0 and set A to "A".
    if (eq == std::string::npos || !IsIdentifier(std::string_view(entry).substr(0, eq))) {
      return FailInvalid("--env must be NAME=value");
    }
  }
  return Ok();
}

Status RunScopeCommand::Run(const Context& ctx) {
  RunScopeOptions& o = options();
  // Filled from the file first and from --env second, so the later assignment wins. With prefix
  // APP_, a file holding APP_PORT=1 and OTHER=2, and --env=APP_PORT=3, the map ends up with
  // APP_PORT=3 alone.
  std::map<std::string, std::string> overrides;
  if (!o.env_file.empty()) {
    // Read as ReadFileWithin reads, through the working directory's handle, but bounded in
    // size as every env file is.
    auto working = OpenWorkingDir(ctx, o.env_file);
    if (!working) return Fail(Error::Wrap("--env-file", working.error()));
    auto entries = dotenv::Read(*working->dir, working->rel, o.env_file);
    if (!entries) return Fail(Error::Wrap("--env-file", entries.error()));
    for (dotenv::Entry& entry : *entries) {
      if (HasAnyPrefix(entry.key, o.env_prefixes)) {
        overrides.insert_or_assign(std::move(entry.key), std::move(entry.value));
      }
    }
  }
  for (const std::string& entry : o.env) {
    // Splits at the first "=", so "A=b=c" sets A to "b=c" and "A=" sets it to an empty text. These
    // names need not match any --env-prefix.
    const std::size_t eq = entry.find('=');
    overrides.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
  }
  const Context scoped = WithScriptEnvironment(ctx, overrides, o.env_prefixes);
  // The body is moved out of the options, so they cannot be relied on for running the block again.
  return RunBlock(scoped, "body", std::move(o.body));
}

}  // namespace vorn::terminal
