#pragma once
// Running Git for a module fetch: `git` from the search path with fixed settings that switch
// off hooks, the file-system monitor, the ext transport and automatic maintenance, in a
// filtered environment, in the module's checkout or in a neutral directory, tied to the
// context. With task credentials in the context the environment is theirs, the output is
// capped and cleaned of them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/process_launcher.h"

namespace vorn::modulesc {

/// The most bytes of a credentialed Git run's output that are shown.
inline constexpr std::size_t kGitOutputLimit = 65536;
/// What follows output cut at kGitOutputLimit.
inline constexpr std::string_view kGitOutputTruncated = "\n[Git output truncated]";

/// The `-c` settings every Git command gets before its own arguments, in order.
inline constexpr std::string_view kGitFixedSettings[] = {
    "core.hooksPath=/dev/null",
    "core.fsmonitor=false",
    "protocol.ext.allow=never",
    "protocol.file.allow=user",
    "submodule.recurse=false",
    "fetch.recurseSubmodules=false",
    "gc.auto=0",
    "maintenance.auto=false",
};

/// The working directory of commands that need no repository: the root of the file system
/// that holds the temporary directory, "/" here.
std::string NeutralDir();

/// The command line after "git": the fixed settings, "-c core.askPass=" when `base` (the
/// process environment) sets GIT_TERMINAL_PROMPT to exactly "0", then `args`.
std::vector<std::string> GitCommandLine(std::span<const std::string> base,
                                        std::span<const std::string> args);

/// The environment of a plain Git run: `base` without any name that begins with "GIT_" in
/// any letter case; then GIT_TERMINAL_PROMPT=0 and an empty GIT_ASKPASS when `base` set
/// GIT_TERMINAL_PROMPT to exactly "0"; then, for a non-empty `dir`, GIT_DIR=dir/.git and
/// GIT_WORK_TREE=dir.
std::vector<std::string> GitEnv(std::span<const std::string> base, std::string_view dir);

/// An environment of "NAME=value" entries as the launcher takes it (with
/// process::EnvBase::kEmpty): the entries in order, a later one for the same name winning; an
/// entry without a name cannot be passed on and is left out.
std::vector<process::EnvVar> AsEnvVars(const std::vector<std::string>& env);

/// Runs one Git command through `launcher` in `dir` (empty: the neutral directory) and
/// returns its standard output and standard error together, in the order they came. With credentials in the
/// context the environment goes through their Env (the fetch's target and private home),
/// the output pipes are given up 3 seconds after Git exits or the context ends, and the
/// output is redacted and cut to kGitOutputLimit bytes plus kGitOutputTruncated. Cancelling
/// the context kills Git. Fails with "git ARGS: CAUSE: OUTPUT" (`args` alone, joined by
/// spaces; the launcher's error, such as "exit status 128", stays in the chain with its
/// ExitStatus; the output trimmed).
[[nodiscard]] Expected<std::string> GitOutput(const Context& ctx,
                                              process::ProcessLauncher& launcher,
                                              std::string_view dir,
                                              std::vector<std::string> args);

/// GitOutput without the output.
[[nodiscard]] Status RunGit(const Context& ctx, process::ProcessLauncher& launcher,
                            std::string_view dir, std::vector<std::string> args);

/// One configuration entry: the key in lower case and its value.
struct ConfigEntry {
  std::string key;
  std::string value;

  friend bool operator==(const ConfigEntry&, const ConfigEntry&) = default;
};

/// "git config EXTRA... --list --null" in the neutral directory, in Git's order. Exit status
/// 1 without `extra` means nothing is configured (an empty list); other failures are
/// GitOutput's.
[[nodiscard]] Expected<std::vector<ConfigEntry>> GitConfigList(const Context& ctx,
                                                               process::ProcessLauncher& launcher,
                                                               std::vector<std::string> extra);

/// The records of `git config --list --null` output: NUL-separated, empty ones skipped, the
/// key before the first line feed lower-cased, the value after it.
std::vector<ConfigEntry> ParseConfigList(std::string_view output);

}  // namespace vorn::modulesc
