/*
 * Checks a request for container logs and turns docker arguments into a program with its argument
 * list, run either directly or through ssh. DockerCommand and RunDocker do not check the fields
 * themselves, so Validate has to come first. Quoting is applied on the ssh route, where a shell
 * reads the command again.
 */
#include "scripts/scommands/runc/transport.h"

#include <re2/re2.h>

#include <array>
#include <chrono>

#include "platform/base/no_destructor.h"
#include "platform/gosem/duration.h"
#include "scripts/scommands/runc/os_command.h"

namespace vorn::runc {
namespace {

constexpr std::array<std::string_view, 5> kStandardDockerPaths = {
    "", "docker", "/usr/bin/docker", "/usr/local/bin/docker", "/opt/homebrew/bin/docker"};
constexpr std::int64_t kMaxTail = 10000;
constexpr auto kMaxSince = std::chrono::hours(168);

// Compares the text exactly, without normalising it: "/usr/bin/../bin/docker" is refused although
// it names a listed file.
bool StandardDockerPath(std::string_view path) {
  for (const std::string_view standard : kStandardDockerPaths) {
    if (path == standard) return true;
  }
  return false;
}

// Text that does not parse counts as invalid. The lower bound of one nanosecond shuts out zero and
// negative values, and the upper bound is inclusive: "168h" passes, "168h1s" does not.
bool ValidSince(std::string_view since) {
  const Expected<std::chrono::nanoseconds> lookback = gosem::ParseDuration(since);
  return lookback && *lookback >= std::chrono::nanoseconds(1) && *lookback <= kMaxSince;
}

}  // namespace

Status ContainerLogsCommand::Validate() const {
  // The patterns are compiled once, on first use. Names must start with a letter or digit, so a
  // value such as "-v" cannot pass and be taken for an option.
  static const NoDestructor<RE2> kTarget("^[a-zA-Z0-9][a-zA-Z0-9_.-]*@[a-zA-Z0-9][a-zA-Z0-9_.-]*$");
  static const NoDestructor<RE2> kName("^[a-zA-Z0-9][a-zA-Z0-9_.-]{0,127}$");
  if (!SSH.empty() && !RE2::FullMatch(SSH, *kTarget)) {
    return FailInvalid("--ssh must be user@host");
  }
  if (!StandardDockerPath(DockerPath)) {
    return FailInvalid("--docker-path must select a standard Docker executable");
  }
  if (!Context.empty() && !RE2::FullMatch(Context, *kName)) {
    return FailInvalid("--context must be a named Docker context");
  }
  // Unlike SSH and Context, this field has no empty case: the pattern needs at least one character
  // and allows 128 at most.
  if (!RE2::FullMatch(Container, *kName)) {
    return FailInvalid("--container must be an exact container name or ID");
  }
  if (Tail < 1 || Tail > kMaxTail) return FailInvalid("--tail must be between 1 and 10000");
  if (!ValidSince(Since)) {
    return FailInvalid("--since must be a positive duration no greater than 168h");
  }
  return Ok();
}

ContainerLogsCommand::Invocation ContainerLogsCommand::DockerCommand(
    const std::vector<std::string>& docker_args) const {
  std::vector<std::string> args;
  // --context is an option of docker itself, so it goes before the subcommand in docker_args.
  if (!Context.empty()) args = {"--context", Context};
  args.insert(args.end(), docker_args.begin(), docker_args.end());
  std::string program = DockerPath.empty() ? std::string("docker") : DockerPath;
  if (SSH.empty()) return {std::move(program), std::move(args)};
  // ssh hands the remote shell a single line, so each word is quoted on its own. The context
  // "prod" with {"logs", "web"} gives 'docker' '--context' 'prod' 'logs' 'web'.
  std::string line = ShellQuote(program);
  for (const std::string& arg : args) line.append(" ").append(ShellQuote(arg));
  // BatchMode makes ssh fail instead of prompting, and "--" ends its options before the host.
  return {"ssh",
          {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=20",
           "-T", "--", SSH, std::move(line)}};
}

// The parameter type is written vorn::Context because the member named Context hides it inside the
// class.
Status ContainerLogsCommand::RunDocker(const vorn::Context& ctx, process::ProcessLauncher& launcher,
                                       const std::vector<std::string>& docker_args) const {
  const Invocation invocation = DockerCommand(docker_args);
  return RunOSCommandEnv(ctx, launcher, "", {}, invocation.program, invocation.args);
}

// Nothing is special to a POSIX shell inside single quotes except the closing quote, so each one
// in the word closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// An empty word becomes '' and stays an argument.
std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace vorn::runc
