#pragma once
// remote:project:script: runs one script that the project declares in herd/project.json in a
// fresh, throw-away container of the deployment's app service on the SSH host, against a
// read-only snapshot of the project's last commit. Meant for unattended use: everything the
// remote commands print is captured (bounded) and shown only at the end with every runtime
// value of the deployment replaced by "[REDACTED]", the host is cleaned up under a time limit
// of its own also after an interrupt, and a private result file tells whether a container of
// the run may still be running.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/credentials.h"

namespace vorn::deployc {

/// The most bytes of the remote commands' output that are kept and shown.
inline constexpr std::size_t kProjectScriptOutputBytes = std::size_t{2} << 20;
/// The longest --arguments-json text.
inline constexpr std::size_t kMaxProjectScriptArgumentsBytes = 150000;
/// How long the remote clean-up may take, whatever became of the command's context.
inline constexpr std::chrono::seconds kProjectScriptCleanupTimeout{45};

struct ProjectScriptOptions {
  std::string ID;
  std::string RunID;
  std::string Stage;
  std::string Archive;
  std::string ArgumentsJSON = "{}";
  std::string ResultFile;
};

/// The argument values of an invocation: a JSON object whose members are texts (a null
/// member gives the empty text; of a repeated name the last counts), or JSON null for none.
/// Anything else, or a text over kMaxProjectScriptArgumentsBytes, fails with
/// projectscript::ErrInvalidProjectScriptArguments().
[[nodiscard]] Expected<std::map<std::string, std::string>> DecodeProjectScriptArguments(
    std::string_view text);

/// Where one run lives on the host.
struct ProjectScriptPaths {
  std::string Site;       // the deployment's directory: root/scope
  std::string Container;  // "vorn-script-" + run id
  std::string RunDir;     // Site/.project-scripts/RUN
  std::string Snapshot;   // RunDir/project.tar
};
ProjectScriptPaths ProjectScriptLayout(const DeployCredentials& credentials,
                                       std::string_view scope, std::string_view run_id);

/// The remote words that run the script: docker compose of the deployment (its project name,
/// directory, .env and compose.yaml) running a fresh app container named after the run, with
/// the run directory mounted read-only at /vorn-project as its working directory, then
/// "run:script" and the shell-quoted "--path=" word and, when there are any, "--" and the
/// shell-quoted argument words. The paths stay unquoted, so the remote shell expands "~/".
std::vector<std::string> ProjectScriptRunWords(const ProjectScriptPaths& paths,
                                               std::string_view scope,
                                               std::string_view script_path,
                                               const std::vector<std::string>& argument_words);

/// The one remote word of the clean-up: removes the run's container, confirms that no
/// container of exactly that name remains, and only then removes the run directory (a "~/"
/// directory written as "$HOME"/ and the quoted rest, so the shell expands it).
std::string ProjectScriptCleanupScript(const ProjectScriptPaths& paths);

/// remote:project:script --id=ID --run=RUN --stage=STAGE [--arguments-json=JSON]
/// [--stage-archive=PATH] [--result-file=PATH]
class ProjectScriptCommand
    : public terminal::CommandBase<ProjectScriptCommand, ProjectScriptOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "remote:project:script",
      .short_desc = "Run a declared script in an existing application stage",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ProjectScriptOptions> DescribeOptions();

  /// Runs its programs through `world`'s launcher (the SSH session and the host
  /// configuration through the production runner over its launcher and clock), asks for an
  /// archive password on its console and prints on its output. `world` must outlive the
  /// command.
  explicit ProjectScriptCommand(const outside::Outside& world) : world_(&world) {}

  /// The name and the description; the options are not listed.
  std::string Doc() const override { return DocWithoutOptions(); }

  /// Reads and checks the script and its arguments, the stage and its secrets, opens the
  /// shared connection, copies the deployment's .env (its values hidden too), snapshots HEAD
  /// and runs the script on the host; then, on every way out and in this order: the remote
  /// clean-up ("project script cleanup confirmed", else the result becomes "script cleanup
  /// unconfirmed: %w"), the local directory, the connection, the redacted output, the stage
  /// secrets, and the result file (its error joined to the command's). Errors: "project
  /// script not declared", "invalid project script arguments", "unknown deployment stage",
  /// "script snapshot contains non-regular file %q"; the others unchanged.
  Status Run(const Context& ctx) override;

 protected:
  /// "invalid project script request" unless the stage, the id and the run id match their
  /// patterns.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::deployc
