#include "scripts/vornterm/vornterm.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "app/envfiles/envfiles.h"
#include "app/terminal/help.h"
#include "app/terminal/untrusted.h"
#include "scripts/scommon/commandpolicy/untrusted_commands.h"
#include "scripts/scommon/sandboxnet/network.h"
#include "scripts/scommon/translate/registry.h"
#include "scripts/sservices/vorn_cli_services.h"
#include "scripts/vornterm/unavailable_command.h"

namespace vorn::vornterm {
void RegisterCommands(const core::AppDef& identity, std::shared_ptr<smodel::Provider> model,
                      terminal::Terminal& terminal) {
  // What the table hands its commands, made once per process: gen, clean and re share the
  // services (and so the one model provider); translate:json, translate:sync and
  // translate:prune share the registry; translate:sync resolves its languages through the
  // workspace modules.
  // TODO: the stand-ins below take none of these; each real command receives its share when
  // its package joins the build (later issues).
  [[maybe_unused]] const sservices::VornCLIServices services{.AppDef = identity,
                                                             .AppModel = std::move(model)};
  [[maybe_unused]] const auto translations = std::make_shared<translate::Registry>();
  [[maybe_unused]] const auto languages = [](const Context& ctx) {
    return ModuleSupportedLanguages(ctx);
  };

  const auto add = [&terminal](std::string name, std::string short_desc,
                               std::optional<std::string> doc = std::nullopt) {
    auto command =
        std::make_shared<UnavailableCommand>(name, std::move(short_desc), std::move(doc));
    terminal.SetCommand(std::move(name), std::move(command));
  };
  // The generated help of a command that documents no options, under `title` (a name or a
  // usage line).
  const auto help_of = [](std::string_view title, std::string_view short_desc) {
    return terminal::GenerateDoc(terminal::DocRecord{}, title, short_desc);
  };

  // The AI worker, the CI worker, the orchestrator and the sandbox sidecars.
  add("worker:ai:run", "Run your local AI worker connected to your VornCMS account");
  add("worker:ci:run", "Run CI/CD for all projects owned by the signed-in account");
  add("worker:orchestrator:run", "Run the provisioned project orchestrator");
  add("worker:orchestrator:reconcile",
      "Confirm reconciled target state after the previous executor has stopped");
  // The internal entrypoint's help is its one line.
  add("worker:orchestrator:recipe",
      "Execute the gateway-provisioned immutable recipe (internal entrypoint)",
      "Execute the gateway-provisioned immutable recipe (internal entrypoint)");
  add("worker:orchestrator:pair",
      "Pair an administrator-provisioned project using a private one-time token file");
  add("worker:orchestrator:join",
      "Join this server to a server group with the group's enrollment secret");
  add("worker:orchestrator:prepare",
      "Run pinned CI preparation and capture its staged scheduler declaration");
  add("worker:infrastructure:gateway",
      "Serve the administrator's restricted infrastructure gateway");
  add("worker:ai:dockerfilter",
      "Serve the AI worker sandbox's filtered Docker API (started by worker:ai:run)");
  add("worker:ai:egress",
      "Serve the AI worker sandbox's internet proxy (started by worker:ai:run)");

  // The account service: one board command type whose action is the command name, one
  // template command type whose action follows "template:", one account command type.
  for (const std::string_view action :
       {"board:list", "board:show", "task:list", "task:show", "task:add", "task:update",
        "task:move", "task:attach", "task:attachments", "task:detach", "task:download"}) {
    add(std::string(action), "Manage online task boards: " + std::string(action));
  }
  add("init", "Create a project from a registry template");
  for (const std::string_view action :
       {"init", "validate", "version", "publish", "list", "show", "pull"}) {
    add("template:" + std::string(action),
        "Manage versioned project templates: " + std::string(action));
  }
  add("mcp", "Serve scoped VornCMS MCP over stdio");
  add("login", "Sign in to VornCMS (use --ci with VORN_CI_TOKEN for CI)");
  add("logout", "Revoke CLI access and remove local credentials");

  add("block-content:from-markdown", "Convert Markdown into block_content JSON");

  // Deployment, worker hosting and the remote site commands.
  add("deploy", "Build and deploy through a restricted declarative plan");
  add("deploy:worker", "Build, install and operate an AI worker on an SSH host");
  add("deploy:ci-worker", "Build, install and operate a CI worker on an SSH host");
  add("remote:project:script", "Run a declared script in an existing application stage");
  add("remote:upload", "Upload files to ~/deploy/<scope>/data/<to>");
  add("remote:docker:prune", "Report or prune disposable Docker data on the deployment SSH host");
  add("remote:backup", "Create and encrypt a complete remote site backup");
  add("remote:backup:verify", "Verify a backup by restoring it into an isolated database");
  add("remote:restore", "Restore a complete site backup to the remote deployment");

  add("db:migration:generate", "Generate a migration by comparing two PostgreSQL schemas");
  add("fs:build", "Compile a directory into a Go filesystem package");
  add("file:render", "Render a text template with JSON data into a project file");
  add("file:upload", "Atomically upload regular project files using SFTP (trusted recipes only)");

  // Generation.
  add("gen", "Generate application code");
  add("clean", "Remove generated code (if unchanged)");

  add("encrypt", "Compress and encrypt files with a password");
  add("decrypt", "Decrypt and extract a password-protected archive");

  // re documents itself under the name of its package.
  add("re", "Regenerate code in place and remove orphaned generated files",
      help_of("rec", "Regenerate code in place and remove orphaned generated files"));
  add("modules:sync", "Fetch or update the project's modules");

  // Local run tooling, scripts and the scheduler.
  add("run:parallel", "Run vorn scripts in parallel",
      "Command: run:parallel\nDescription: Run named vorn scripts in parallel\n\nUsage:\n"
      "  run:parallel --task:backend=<<EOF\n  serve\n  EOF --task:frontend=<<EOF\n  other\n"
      "  EOF\n\nUse --cancel-on-complete=backend to stop remaining tasks after backend "
      "succeeds.\n");
  add("scheduler", "Declare project-local jobs using every, at, after or daily-at");
  add("run:script",
      "Run a vorn script file (arguments after -- are available as {{args}}, {{args.name}} and "
      "{{arg.name}})");
  add("env:load", "Load environment variables from a file");
  add("run:docker", "Run a shell script inside docker");
  add("docker:build",
      "Build a Docker image without publishing (remote endpoints require a trusted recipe)");
  add("docker:tag", "Tag an existing Docker image (trusted recipes only)");
  add("docker:logs", "Read bounded logs from one existing container (trusted recipes only)");
  add("docker:inspect",
      "Read container runtime diagnostics without environment secrets (trusted recipes only)");
  add("docker:exec", "Execute tools inside an existing isolated container (trusted recipes only)");
  add("docker:drop-fs-cache",
      "Drop Docker Desktop's filesystem lookup caches so containers see regenerated files");
  add("docker:compose:generate", "Generate a restricted production Docker Compose file");
  add("docker:compose", "Run an allowed action from the generated deployment Compose file");
  add("watch:changes", "Watch file changes and restart named scripts");

  // Translation.
  add("translate:json", "Add translation definitions to an in-memory JSON catalog");
  add("translate:markdown",
      "Translate, review, and optionally correct a Markdown file with OpenAI or Ollama");
  add("translate:sync", "Translate stale catalog entries, or all non-fixed values with --force");
  add("translate:prune", "Preview or remove obsolete generated translation keys");

  // Views: format and view:format are one command type; only format covers every declaration
  // file of the project.
  add("view:validate", "Validate the project's Vorn view definitions");
  add("view:format", "Format Vorn declarations, models and recipes without executing them");
  add("format", "Format Vorn declarations, models and recipes without executing them");

  add("version", "Print the vorn version");
  add("build:info", "Print the compiled version and the build mode as JSON");
  // The two source-version commands show their usage line, and the help ends after the
  // description.
  add("version:set", "Set the source version",
      "\nCommand: version:set <semver>\nDescription: Set the source version\n");
  add("version:bump", "Increment the source version",
      "\nCommand: version:bump <major|minor|patch>\nDescription: Increment the source version\n");
}

// TODO: the application services container of generated applications (a later issue).
Status RegisterAppCommands(const Context& /*ctx*/, terminal::Terminal& /*terminal*/) {
  return Ok();
}

Expected<Context> WithUntrusted(const Context& ctx, const terminal::Terminal& terminal,
                                const std::string& directory) {
  // The names registered now: every top-level command off the allow-list is refused, while
  // names that only script languages define stay allowed.
  const auto names = terminal.CommandNames();
  auto registered =
      std::make_shared<const std::set<std::string, std::less<>>>(names.begin(), names.end());
  Context untrusted = terminal::WithUntrusted(ctx, [registered](std::string_view name) {
    return commandpolicy::IsUntrustedCommand(name) || !registered->contains(name);
  });

  std::map<std::string, std::string> variables;
  if (const char* network = std::getenv("VORN_SANDBOX_NETWORK");
      network != nullptr && sandboxnet::ValidNetwork(network)) {
    variables.emplace("VORN_SANDBOX_NETWORK", network);
  }
  if (const char* artifacts = std::getenv("VORN_ARTIFACTS_DIR");
      artifacts != nullptr && *artifacts != '\0') {
    variables.emplace("VORN_ARTIFACTS_DIR", artifacts);
  }
  terminal::SetUntrustedEnv(untrusted, variables);

  // Added after the two process variables, which therefore win over the files.
  auto files = envfiles::Read(directory, {envfiles::Kind::Dev, envfiles::Kind::Private});
  if (!files) return std::unexpected(files.error());
  terminal::SetUntrustedEnv(untrusted, *files);
  return untrusted;
}

}  // namespace vorn::vornterm
