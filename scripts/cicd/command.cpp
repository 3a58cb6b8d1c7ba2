#include "scripts/cicd/command.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/outside/outside.h"
#include "platform/process/command.h"
#include "platform/process/look_path.h"
#include "platform/process/process_launcher.h"
#include "scripts/cicd/errors.h"
#include "scripts/cicd/live_log.h"

namespace vorn::cicd {
namespace {

// How long a killed program is waited for, and how long pipes are left open after it ended.
constexpr std::chrono::seconds kWaitLimit{3};

// The worker's own variables that a command must never inherit: the encryption password and
// the worker's configuration.
bool Withheld(std::string_view name) {
  return name == "VORN_ENCRYPT_PASSWORD" || name.starts_with("VORN_CI_");
}

void Append(std::vector<process::EnvVar>& env, std::string_view entry) {
  // An entry without a name cannot be given to a child as a variable.
  const std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  env.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
}

}  // namespace

std::vector<process::EnvVar> commandEnvironment(std::string_view secret,
                                                std::span<const std::string> env) {
  std::vector<process::EnvVar> out;
  for (const std::string& entry : ProcessEnvironment()) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && Withheld(std::string_view(entry).substr(0, eq))) continue;
    Append(out, entry);
  }
  Append(out, "GIT_TERMINAL_PROMPT=0");
  for (const std::string& entry : env) Append(out, entry);
  if (!secret.empty()) out.push_back({"VORN_ENCRYPT_PASSWORD", std::string(secret)});
  return out;
}

Outcome command(const Context& ctx, const outside::Outside& outside, std::string_view dir,
                std::string_view program, std::span<const std::string> args,
                std::string_view secret, std::span<const std::string> env) {
  process::Command child{.program = std::string(program),
                         .args = {args.begin(), args.end()},
                         .env_base = process::EnvBase::kEmpty,
                         .dir = std::string(dir)};
  // The program is found on the worker's own search path, whatever PATH `env` gives it.
  if (program.find('/') == std::string_view::npos) {
    Expected<std::string> found = process::LookPath(program, LookupProcessEnv("PATH").value_or(""));
    if (!found) return Outcome{"", std::unexpected(found.error())};
    child.program = std::move(*found);
  }
  child.env = commandEnvironment(secret, env);

  boundedLog bounded;
  commandLog log(ctx, bounded, secret);
  const auto sink = [&log](std::string_view chunk) { return log.Write(chunk); };
  child.stdout_to = process::ToWriter{sink};
  child.stderr_to = process::ToWriter{sink};
  child.grace_period = kWaitLimit;
  child.wait_delay = kWaitLimit;

  // The launcher kills the program's whole process group when `ctx` ends, before it returns,
  // so nothing the command started outlives a cancelled context.
  const Expected<process::Result> ran = outside.launcher.Run(ctx, child);

  std::string text = bounded.data();
  if (bounded.truncated()) {
    // A secret cut at the limit would otherwise show its beginning.
    text.resize(text.size() - std::min(text.size(), secret.size()));
  }
  const std::string secrets[] = {std::string(secret)};
  std::string output = redact(text, secrets);
  if (bounded.truncated()) output.append(kTruncatedMark);
  if (!ran) return Outcome{std::move(output), std::unexpected(ran.error())};
  return Outcome{std::move(output), Ok()};
}

}  // namespace vorn::cicd
