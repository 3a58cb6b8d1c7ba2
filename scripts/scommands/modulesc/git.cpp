/*
 * Builds and launches the Git commands of a module fetch and parses Git's configuration listing.
 * GitOutput is the one place that starts a process: it joins the command line and the filtered
 * environment, lets credentials from the context replace that environment, and collects both
 * output streams in one buffer. RunGit and GitConfigList go through it, so the same settings,
 * cancellation and error text apply to them. The credentials, target and home come from the
 * context and must be put there before the call.
 */
#include "scripts/scommands/modulesc/git.h"

#include <chrono>
#include <optional>
#include <utility>

#include "platform/base/process_env.h"
#include "platform/gosem/strings.h"
#include "platform/process/exit_status.h"
#include "platform/process/limited_buffer.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/options.h"
#include "scripts/scommon/gitauth/auth.h"

namespace vorn::modulesc {
namespace {

// How long a credentialed run waits for Git's output pipes once Git exited or the context
// ended.
constexpr std::chrono::seconds kCredentialedWaitDelay{3};

// The first GIT_TERMINAL_PROMPT entry decides: "GIT_TERMINAL_PROMPT=1" followed by
// "GIT_TERMINAL_PROMPT=0" gives false.
bool PromptsOff(std::span<const std::string> base) {
  for (const std::string& entry : base) {
    if (entry.starts_with("GIT_TERMINAL_PROMPT=")) return entry == "GIT_TERMINAL_PROMPT=0";
  }
  return false;
}

void AppendRepository(std::vector<std::string>& env, std::string_view dir) {
  if (dir.empty()) return;
  env.push_back("GIT_DIR=" + std::string(dir) + "/.git");
  env.push_back("GIT_WORK_TREE=" + std::string(dir));
}

}  // namespace

std::vector<process::EnvVar> AsEnvVars(const std::vector<std::string>& env) {
  std::vector<process::EnvVar> vars;
  vars.reserve(env.size());
  for (const std::string& entry : env) {
    const std::size_t eq = entry.find('=');
    // The split is at the first '=', so "A=b=c" becomes name "A" and value "b=c".
    if (eq == 0 || eq == std::string::npos) continue;
    vars.push_back(process::EnvVar{entry.substr(0, eq), entry.substr(eq + 1)});
  }
  return vars;
}

std::string NeutralDir() {
  // Every path of a single-root system, the temporary directory's included, lies below "/".
  return "/";
}

std::vector<std::string> GitCommandLine(std::span<const std::string> base,
                                        std::span<const std::string> args) {
  // Git accepts `-c` only ahead of the subcommand, so the settings come first and `args` starts
  // with the subcommand or further global options.
  std::vector<std::string> line;
  for (const std::string_view setting : kGitFixedSettings) {
    line.emplace_back("-c");
    line.emplace_back(setting);
  }
  // Git takes a set but empty askpass as no helper and doesn't fall back to SSH_ASKPASS. Being on
  // the command line, this doesn't depend on the environment that a credentialed run gets from
  // Env.
  if (PromptsOff(base)) {
    line.emplace_back("-c");
    line.emplace_back("core.askPass=");
  }
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

std::vector<std::string> GitEnv(std::span<const std::string> base, std::string_view dir) {
  std::vector<std::string> env;
  for (const std::string& entry : base) {
    // An inherited GIT_DIR or GIT_CONFIG_* variable could point Git at another repository or
    // configuration. An entry without '=' is compared whole.
    if (!gosem::ToUpperString(entry.substr(0, entry.find('='))).starts_with("GIT_")) {
      env.push_back(entry);
    }
  }
  // The filter above has just dropped GIT_TERMINAL_PROMPT, so the choice is read from `base` and
  // written back.
  if (PromptsOff(base)) {
    env.emplace_back("GIT_TERMINAL_PROMPT=0");
    env.emplace_back("GIT_ASKPASS=");
  }
  AppendRepository(env, dir);
  return env;
}

Expected<std::string> GitOutput(const Context& ctx, process::ProcessLauncher& launcher,
                                std::string_view dir, std::vector<std::string> args) {
  const std::vector<std::string> base = ProcessEnvironment();
  std::vector<std::string> env = GitEnv(base, dir);
  const gitauth::Auth* const auth = SyncAuthFrom(ctx);
  process::Command command;
  command.program = "git";
  command.args = GitCommandLine(base, args);
  if (auth != nullptr) {
    // The repository variables are appended again after Env, so they are the last entries and
    // decide if a name occurs twice.
    env = auth->Env(env, SyncTargetFrom(ctx), SyncHomeFrom(ctx));
    AppendRepository(env, dir);
    command.wait_delay = kCredentialedWaitDelay;
  }
  // Starting from an empty base keeps the variables that GitEnv removed from being inherited after
  // all.
  command.env_base = process::EnvBase::kEmpty;
  command.env = AsEnvVars(env);
  command.dir = dir.empty() ? NeutralDir() : std::string(dir);
  // Cancelling the context kills Git at once.
  command.grace_period = std::chrono::seconds(0);

  std::string combined;
  // A credentialed run keeps a bounded part of its output and never fails Git's writes.
  process::LimitedBuffer capture(auth != nullptr ? auth->RedactionMargin() + kGitOutputLimit : 0);
  // The sink refers to `capture` and `combined` on this stack frame, so both must outlive the
  // launcher's Run. Sharing it between the two streams keeps their chunks in order of arrival.
  const auto sink = [&](std::string_view chunk) -> Status {
    if (auth != nullptr) return capture.Write(chunk);
    combined.append(chunk);
    return Ok();
  };
  command.stdout_to = process::ToWriter{sink};
  command.stderr_to = process::ToWriter{sink};

  const Expected<process::Result> run = launcher.Run(ctx, command);
  std::string output = std::move(combined);
  if (auth != nullptr) {
    // Redaction comes before the cut and before the error is built, so the failure text carries
    // the redacted output too. With 65540 bytes left after it, 65536 are kept and the note
    // follows.
    output = auth->Redact(capture.data());
    if (output.size() > kGitOutputLimit) {
      output.resize(kGitOutputLimit);
      output.append(kGitOutputTruncated);
    }
  }
  if (!run) {
    return Fail(GitFailed(gosem::JoinStrings(args, " "), run.error(), gosem::TrimSpace(output)));
  }
  return output;
}

Status RunGit(const Context& ctx, process::ProcessLauncher& launcher, std::string_view dir,
              std::vector<std::string> args) {
  VORN_TRY(GitOutput(ctx, launcher, dir, std::move(args)), "");
  return Ok();
}

// "User.Name\nAnn\0" gives the key "user.name" and the value "Ann".
std::vector<ConfigEntry> ParseConfigList(std::string_view output) {
  std::vector<ConfigEntry> entries;
  while (!output.empty()) {
    const std::size_t nul = output.find('\0');
    const std::string_view record = output.substr(0, nul);
    // A last record without a closing NUL is still parsed, and the emptied view then ends the
    // loop.
    output = nul == std::string_view::npos ? std::string_view() : output.substr(nul + 1);
    if (record.empty()) continue;
    const std::size_t lf = record.find('\n');
    ConfigEntry entry{gosem::ToLowerString(record.substr(0, lf)), ""};
    // Just the first line feed separates, so a value may span lines. A key without one gets an
    // empty value, like a key set to nothing.
    if (lf != std::string_view::npos) entry.value = std::string(record.substr(lf + 1));
    entries.push_back(std::move(entry));
  }
  return entries;
}

Expected<std::vector<ConfigEntry>> GitConfigList(const Context& ctx,
                                                 process::ProcessLauncher& launcher,
                                                 std::vector<std::string> extra) {
  const bool plain = extra.empty();
  std::vector<std::string> args = {"config"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.emplace_back("--list");
  args.emplace_back("--null");
  Expected<std::string> output = GitOutput(ctx, launcher, "", std::move(args));
  if (!output) {
    const auto* exit = output.error().As<process::ExitStatus>();
    // A launch failure carries no ExitStatus and a signal is no ordinary exit, so both stay
    // errors, as does status 1 when `extra` narrows the query.
    if (plain && exit != nullptr && exit->code == 1 && exit->signal == 0) {
      return std::vector<ConfigEntry>();
    }
    return Fail(output.error());
  }
  return ParseConfigList(*output);
}

}  // namespace vorn::modulesc
