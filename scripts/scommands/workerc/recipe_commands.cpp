/*
 * Turns the options of a recipe's commands into requests for the gateway client and puts those
 * commands on a terminal. For a gateway command, validation comes first, then BuildRecipeRequest
 * copies the plain text options and adds what the kind needs, such as file contents, environment
 * or volumes, and the finished request goes to the shared client. The block command instead runs
 * its body between two requests and marks the context so that a nested block can be recognised.
 * The snapshot command sends no request itself: it checks a path against the approved list and
 * runs that script on the terminal.
 */
#include "scripts/scommands/workerc/recipe_commands.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/option_fields.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/json/raw.h"

namespace vorn::workerc {
namespace {

using orchestrator::RecipeFile;
using orchestrator::RecipeRequest;
using orchestrator::TenantVolume;
using terminal::ListMode;
using O = RecipeRemoteOptions;

// Set while the body of a remote:execution block runs.
const ContextKey<bool> kRecipeExecutionContextKey{"recipe execution block"};

// Each use defines a function that builds its Error on the first call and hands out a reference to
// that same object from then on, so a caller may keep the reference. The error code is the same
// throughout; the refusals differ only in their text.
#define VORN_RECIPE_REFUSAL(name, text)                                       \
  const Error& name() {                                                       \
    static const NoDestructor<Error> error(text, ErrorCode::kInvalidArgument); \
    return *error;                                                            \
  }
VORN_RECIPE_REFUSAL(ErrGatewayArguments,
                    "project gateway commands accept no positional or identity arguments")
VORN_RECIPE_REFUSAL(ErrMissingOptions, "missing project operation options")
VORN_RECIPE_REFUSAL(ErrUploadEscapes, "upload source escapes the execution")
VORN_RECIPE_REFUSAL(ErrUploadRegularOnly, "upload accepts regular files only")
VORN_RECIPE_REFUSAL(ErrUploadLimit, "upload exceeds limit")
VORN_RECIPE_REFUSAL(ErrServiceEnvironment, "invalid service environment")
VORN_RECIPE_REFUSAL(ErrToolEnvironment, "invalid tool environment")
VORN_RECIPE_REFUSAL(ErrVolumes, "volumes are NAME:/container/path[:ro]")
VORN_RECIPE_REFUSAL(ErrToolUser, "tool user is fixed by the gateway profile")
VORN_RECIPE_REFUSAL(ErrToolPaths, "tool input/output must remain inside the execution")
VORN_RECIPE_REFUSAL(ErrExecutionArguments,
                    "remote:execution requires --body and accepts no positional arguments")
VORN_RECIPE_REFUSAL(ErrNestedExecution, "remote execution blocks cannot be nested")
VORN_RECIPE_REFUSAL(ErrScriptAbsent, "script is absent from the gateway profile")
#undef VORN_RECIPE_REFUSAL

// The first option of every gateway command.
terminal::OptionFields<O> WithDomain() {
  return terminal::OptionFields<O>().Option("Domain", &O::Domain, "domain",
                                            "domain from the approved manifest");
}

// Shared by the kinds that name an administrator-defined action; their Complete then insists on a
// non-empty --action.
terminal::OptionFields<O> WithAction() {
  return WithDomain().Option("Action", &O::Action, "action",
                             "administrator-defined service action");
}

// The options of remote:service:up and remote:service:run, without --expose.
terminal::OptionFields<O> ServiceOptions() {
  return WithDomain()
      .Option("Service", &O::Service, "service", "service name of this stage")
      .Option("Image", &O::Image, "image", "release image name, e.g. app")
      .Option("Command", &O::Command, "command", "container command arguments",
              ListMode::kRepeatable)
      .Option("Volumes", &O::Volumes, "volume",
              "NAME:/container/path[:ro] from the stage's data directory", ListMode::kRepeatable)
      .Option("EnvPass", &O::EnvPass, "env-pass", "execution environment names",
              ListMode::kRepeatable)
      .Option("Env", &O::Env, "env", "service environment NAME=value (use env-pass for secrets)",
              ListMode::kRepeatable);
}

// How an environment item of a kind is judged besides its "=" and its name.
enum class EnvRules { kService, kTool };

// "env" split at each item's first "=", later items winning, then the "env-pass" names that
// are set in the script's environment.
Expected<std::map<std::string, std::string>> BuildEnv(const Context& ctx, const O& o,
                                                      EnvRules rules) {
  // Both kinds share the parsing below and differ in the refusal reported and in the extra
  // character checks for tools. Holding a reference is fine because the refusals are
  // function-local statics.
  const Error& refusal = rules == EnvRules::kTool ? ErrToolEnvironment() : ErrServiceEnvironment();
  std::map<std::string, std::string> env;
  for (const std::string& item : o.Env) {
    // Only the first "=" separates: "A=b=c" gives the name A and the value "b=c", and "A=" gives
    // an empty value. "A" has no separator and "=b" has no name, so both are refused.
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) return Fail(refusal);
    std::string name = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    // The explicit length 3 matters: the literal starts with a NUL, so a view built from the bare
    // pointer would be empty and match nothing. A tool's name may hold neither NUL nor a line
    // break, while its value is refused only for NUL, so multi-line values pass.
    if (rules == EnvRules::kTool && (name.find_first_of(std::string_view("\0\r\n", 3)) !=
                                         std::string::npos ||
                                     value.find('\0') != std::string::npos)) {
      return Fail(refusal);
    }
    env[std::move(name)] = std::move(value);
  }
  // Runs after the --env items, so a passed name replaces a value given with --env. A name that is
  // not set is skipped without an error and leaves an earlier --env value in place: with --env A=1
  // and --env-pass A, the result is the script's A if there is one, otherwise 1.
  for (const std::string& name : o.EnvPass) {
    if (std::optional<std::string> value = terminal::LookupEnv(ctx, name)) env[name] = *value;
  }
  return env;
}

// Accepts two or three colon-separated parts. "data:/srv" is writable, "data:/srv:ro" is
// read-only, and "data:/srv:rw" is refused because "ro" is the only third part allowed. The first
// bad item ends the whole build.
Expected<std::vector<TenantVolume>> BuildVolumes(const O& o) {
  std::vector<TenantVolume> volumes;
  for (const std::string& item : o.Volumes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Keeps empty pieces instead of dropping them, so "data:/srv:" splits into three parts with an
    // empty last one and is refused, not read as a writable volume.
    for (std::size_t colon; (colon = item.find(':', start)) != std::string::npos;
         start = colon + 1) {
      parts.push_back(item.substr(start, colon - start));
    }
    // The rest after the last colon. An item without a colon yields just this one part and fails
    // the count below.
    parts.push_back(item.substr(start));
    if (parts.size() < 2 || parts.size() > 3 || (parts.size() == 3 && parts[2] != "ro")) {
      return Fail(ErrVolumes());
    }
    // The check above has already established that a third part is "ro", so the count alone
    // decides ReadOnly.
    volumes.push_back({.Name = parts[0], .Target = parts[1], .ReadOnly = parts.size() == 3});
  }
  return volumes;
}

// A tool's input or output path: relative, already clean, not leaving the directory.
bool InsideExecution(std::string_view path) {
  // Comparing with the cleaned form refuses "a/../b" and "a//b" even though they stay inside.
  // "../x" is already clean, so it needs the prefix test, and that test includes the slash so that
  // a name such as "..data" still passes.
  return !path.empty() && path.find('\0') == std::string_view::npos && !gosem::IsAbs(path) &&
         gosem::Clean(path) == path && path != ".." && !path.starts_with("../");
}

// Every regular file below `rel` (a directory or a file of `dir`), depth first with entries
// in name order, read through `dir`; `name` is the path the file is sent under.
Status CollectUpload(const fs::FileSystem& dir, const std::string& rel, const std::string& name,
                     std::size_t& total, std::vector<RecipeFile>& files) {
  // Lstat describes a symbolic link itself, not its target, so a link is neither a directory nor a
  // regular file here and ends in the regular-files refusal.
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, dir.Lstat(rel), "");
  if (info.type == confined::FileType::kDirectory) {
    VORN_ASSIGN_OR_RETURN(const std::vector<confined::DirEntry> entries, dir.ReadDir(rel), "");
    for (const confined::DirEntry& entry : entries) {
      // The starting directory has an empty name, so its own name is not part of what is sent:
      // with the source "dist", the file dist/js/a.js goes out as "js/a.js". A directory without
      // entries adds nothing to the request.
      VORN_TRY(CollectUpload(dir, gosem::Join({rel, entry.name}),
                             name.empty() ? entry.name : name + "/" + entry.name, total, files),
               "");
    }
    return Ok();
  }
  if (info.type != confined::FileType::kRegular) return Fail(ErrUploadRegularOnly());
  // The total stays within the limit, so the unsigned subtraction cannot wrap. With 3 MiB already
  // gathered, a file of exactly 1 MiB still fits and one byte more is refused. The negative size
  // is tested before the cast, which would turn it into a huge number.
  if (info.size_bytes < 0 || static_cast<std::size_t>(info.size_bytes) > kMaxUploadBytes - total) {
    return Fail(ErrUploadLimit());
  }
  // A file that grew past what is left since it was looked at fails its read as too large.
  Expected<std::string> data = dir.ReadFileNoLinks(rel, kMaxUploadBytes - total);
  // Gives a file that outgrew the remaining budget the same refusal as one found too large
  // beforehand; other read errors go back unchanged.
  if (!data && data.error().HasCode(ErrorCode::kResourceExhausted)) return Fail(ErrUploadLimit());
  if (!data) return Fail(data.error());
  // Counts the bytes actually read, not the size seen earlier, since the file may have changed in
  // between.
  total += data->size();
  // Marks the bytes as present, so an empty file is still listed with empty data.
  files.push_back({.Path = name, .Data = json::Bytes{.data = std::move(*data), .nil = false}});
  return Ok();
}

Status AddUpload(const Context& ctx, const O& o, RecipeRequest& request) {
  // The working directory and the source are resolved the same way before they are compared, so
  // the check below works on two resolved paths. The reading itself then goes through the opened
  // directory with a relative path.
  VORN_ASSIGN_OR_RETURN(const std::string work, terminal::ResolvePath(ctx, "."), "");
  VORN_ASSIGN_OR_RETURN(const std::string source, terminal::ResolvePath(ctx, o.From), "");
  VORN_ASSIGN_OR_RETURN(terminal::WorkingDir dir, terminal::OpenWorkingDir(ctx, "."), "");
  const Expected<std::string> rel = gosem::Rel(work, source);
  // From /w, the source /w/dist becomes "dist" and is accepted, while /x becomes "../x" and is
  // refused. The working directory itself becomes "." and may be uploaded whole.
  if (!rel || *rel == ".." || rel->starts_with("../")) return Fail(ErrUploadEscapes());
  // One budget for the whole upload: the recursion receives it by reference, so files in different
  // subdirectories count against the same limit.
  std::size_t total = 0;
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, dir.dir->Lstat(*rel), "");
  // A single file is sent under its last path element, so build/app.tar becomes "app.tar". For a
  // directory the name starts empty and the entries supply theirs.
  const std::string name =
      info.type == confined::FileType::kDirectory ? std::string() : gosem::Base(*rel);
  return CollectUpload(*dir.dir, *rel, name, total, request.Files);
}

// Serves all three service kinds. remote:service:down declares only the domain and the service, so
// from that command the lists are empty and the environment and volumes come out empty too.
Status AddService(const Context& ctx, const O& o, RecipeRequest& request) {
  request.Service = o.Service;
  request.Command = o.Command;
  request.Exposes = o.Exposes;
  VORN_ASSIGN_OR_RETURN(request.Env, BuildEnv(ctx, o, EnvRules::kService), "");
  VORN_ASSIGN_OR_RETURN(request.Volumes, BuildVolumes(o), "");
  return Ok();
}

// The user is only checked, not copied into the request: empty and "host" pass, and another value
// is refused before the environment is built.
Status AddTool(const Context& ctx, const O& o, RecipeRequest& request) {
  if (!o.User.empty() && o.User != "host") return Fail(ErrToolUser());
  VORN_ASSIGN_OR_RETURN(request.Env, BuildEnv(ctx, o, EnvRules::kTool), "");
  if ((!o.Stdin.empty() && !InsideExecution(o.Stdin)) ||
      (!o.Stdout.empty() && !InsideExecution(o.Stdout))) {
    return Fail(ErrToolPaths());
  }
  // Replaces the plain body copied earlier. The parentheses make the redirections apply to the
  // body as a whole, not just to its last command, and the line breaks keep a trailing shell
  // comment from swallowing the closing one. The paths are quoted so that one with spaces remains
  // a single word: the body "sort | uniq" with an input file becomes the group followed by " < "
  // and the quoted path.
  request.Body = "(\n" + o.Body + "\n)";
  if (!o.Stdin.empty()) request.Body += " < " + gosem::ShellQuote(o.Stdin);
  if (!o.Stdout.empty()) request.Body += " > " + gosem::ShellQuote(o.Stdout);
  return Ok();
}

}  // namespace

Expected<RecipeRequest> BuildRecipeRequest(const Context& ctx, std::string_view kind,
                                           const RecipeRemoteOptions& o) {
  // These texts are copied for every kind, and options a command does not declare keep their
  // defaults. --path travels as Script.
  RecipeRequest request{.Domain = o.Domain,
                        .Kind = std::string(kind),
                        .Action = o.Action,
                        .Script = o.Path,
                        .To = o.To,
                        .Image = o.Image,
                        .Body = o.Body};
  // The script, action, exec, run, activate and rollback kinds match no branch, because the
  // members copied above are all they need.
  if (kind == "upload") {
    VORN_TRY(AddUpload(ctx, o, request), "");
  } else if (kind == "service-up" || kind == "service-run" || kind == "service-down") {
    VORN_TRY(AddService(ctx, o, request), "");
  } else if (kind == "tool") {
    VORN_TRY(AddTool(ctx, o, request), "");
  }
  return request;
}

// Positional arguments are refused first, so a call with both problems reports the arguments.
// Which options are required is left to the kind's static Complete.
template <class Derived>
Status RecipeRemoteCommand<Derived>::Validate() {
  if (!this->args().empty()) return Fail(ErrGatewayArguments());
  if (!Derived::Complete(this->options())) return Fail(ErrMissingOptions());
  return Ok();
}

// The request is built completely before the client is called, so a refused option or an
// unreadable upload file means that nothing is sent.
template <class Derived>
Status RecipeRemoteCommand<Derived>::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(RecipeRequest request,
                        BuildRecipeRequest(ctx, Derived::kKind, this->options()), "");
  VORN_TRY(client_->Call(ctx, std::move(request)), "");
  return Ok();
}

// The kinds, their options after --domain and their required ones.

RemoteUploadCommand::RemoteUploadCommand(std::shared_ptr<orchestrator::RecipeClient> client)
    : RecipeRemoteCommand(std::move(client), {.To = "."}) {}
terminal::OptionFields<O> RemoteUploadCommand::DescribeOptions() {
  return WithDomain()
      .Option("From", &O::From, "from", "project-relative source")
      .Option("To", &O::To, "to", "path inside this execution's version");
}
// --to starts as ".", set by the constructor, so only --from has to be given.
bool RemoteUploadCommand::Complete(const O& o) { return !o.From.empty(); }

RemoteRunScriptCommand::RemoteRunScriptCommand(
    std::shared_ptr<orchestrator::RecipeClient> client)
    : RecipeRemoteCommand(std::move(client)) {}
terminal::OptionFields<O> RemoteRunScriptCommand::DescribeOptions() {
  return WithDomain().Option("Path", &O::Path, "path", "approved snapshot recipe");
}
bool RemoteRunScriptCommand::Complete(const O& o) { return !o.Path.empty(); }

// The kinds below have the same options and the same requirement; what tells their requests apart
// is the kKind of each class.
#define VORN_RECIPE_ACTION_KIND(Class)                                                   \
  Class::Class(std::shared_ptr<orchestrator::RecipeClient> client)                       \
      : RecipeRemoteCommand(std::move(client)) {}                                        \
  terminal::OptionFields<O> Class::DescribeOptions() { return WithAction(); }            \
  bool Class::Complete(const O& o) { return !o.Action.empty(); }
VORN_RECIPE_ACTION_KIND(RemoteActionRunCommand)
VORN_RECIPE_ACTION_KIND(RemoteComposeExecCommand)
VORN_RECIPE_ACTION_KIND(RemoteComposeRunCommand)
#undef VORN_RECIPE_ACTION_KIND

#define VORN_RECIPE_VERSION_KIND(Class)                                                  \
  Class::Class(std::shared_ptr<orchestrator::RecipeClient> client)                       \
      : RecipeRemoteCommand(std::move(client)) {}                                        \
  terminal::OptionFields<O> Class::DescribeOptions() { return WithDomain(); }            \
  bool Class::Complete(const O&) { return true; }
VORN_RECIPE_VERSION_KIND(RemoteVersionActivateCommand)
VORN_RECIPE_VERSION_KIND(RemoteVersionRollbackCommand)
#undef VORN_RECIPE_VERSION_KIND

RecipeToolCommand::RecipeToolCommand(std::shared_ptr<orchestrator::RecipeClient> client)
    : RecipeRemoteCommand(std::move(client), {.User = "host"}) {}
terminal::OptionFields<O> RecipeToolCommand::DescribeOptions() {
  return WithDomain()
      .Option("User", &O::User, "user", "execution user fixed by profile")
      .Option("Image", &O::Image, "image", "approved image digest")
      .Option("Body", &O::Body, "body", "short tool operation")
      .Option("Stdin", &O::Stdin, "stdin-file", "project-relative input file")
      .Option("Stdout", &O::Stdout, "stdout-file", "project-relative output file")
      .Option("EnvPass", &O::EnvPass, "env-pass", "execution environment names",
              ListMode::kRepeatable)
      .Option("Env", &O::Env, "env", "tool environment NAME=value (use env-pass for secrets)",
              ListMode::kRepeatable);
}
// The user defaults to "host" and the redirections are optional, which leaves the image and the
// body as required.
bool RecipeToolCommand::Complete(const O& o) { return !o.Image.empty() && !o.Body.empty(); }

RemoteServiceUpCommand::RemoteServiceUpCommand(
    std::shared_ptr<orchestrator::RecipeClient> client)
    : RecipeRemoteCommand(std::move(client)) {}
// Adds --expose to the shared service options. The other service kinds do not declare it, so their
// requests carry no exposures.
terminal::OptionFields<O> RemoteServiceUpCommand::DescribeOptions() {
  return ServiceOptions().Option("Exposes", &O::Exposes, "expose",
                                 "exposure names to publish on their signed host ports",
                                 ListMode::kRepeatable);
}
bool RemoteServiceUpCommand::Complete(const O& o) {
  return !o.Service.empty() && !o.Image.empty();
}

RemoteServiceRunCommand::RemoteServiceRunCommand(
    std::shared_ptr<orchestrator::RecipeClient> client)
    : RecipeRemoteCommand(std::move(client)) {}
terminal::OptionFields<O> RemoteServiceRunCommand::DescribeOptions() { return ServiceOptions(); }
bool RemoteServiceRunCommand::Complete(const O& o) {
  return !o.Service.empty() && !o.Image.empty();
}

RemoteServiceDownCommand::RemoteServiceDownCommand(
    std::shared_ptr<orchestrator::RecipeClient> client)
    : RecipeRemoteCommand(std::move(client)) {}
terminal::OptionFields<O> RemoteServiceDownCommand::DescribeOptions() {
  return WithDomain().Option("Service", &O::Service, "service", "service name of this stage");
}
bool RemoteServiceDownCommand::Complete(const O& o) { return !o.Service.empty(); }

// Validate and Run of the template are defined in this source, not in the header, so these
// explicit instantiations provide them for each kind. They come after the code that the template's
// members use.
template class RecipeRemoteCommand<RemoteUploadCommand>;
template class RecipeRemoteCommand<RemoteRunScriptCommand>;
template class RecipeRemoteCommand<RemoteActionRunCommand>;
template class RecipeRemoteCommand<RemoteComposeExecCommand>;
template class RecipeRemoteCommand<RemoteComposeRunCommand>;
template class RecipeRemoteCommand<RemoteVersionActivateCommand>;
template class RecipeRemoteCommand<RemoteVersionRollbackCommand>;
template class RecipeRemoteCommand<RecipeToolCommand>;
template class RecipeRemoteCommand<RemoteServiceUpCommand>;
template class RecipeRemoteCommand<RemoteServiceRunCommand>;
template class RecipeRemoteCommand<RemoteServiceDownCommand>;

// remote:execution.

terminal::OptionFields<RecipeExecutionOptions> RecipeExecutionCommand::DescribeOptions() {
  return terminal::OptionFields<RecipeExecutionOptions>().Option(
      "Body", &RecipeExecutionOptions::Body, "body", "Vorn pipeline to execute");
}

std::string RecipeExecutionCommand::Doc() const {
  return std::string(kInfo.short_desc) +
         "; --body is required. Completion is recorded only when the body succeeds.";
}

Status RecipeExecutionCommand::Validate() {
  const std::string& body = options().Body;
  // all_of is true for an empty range, so this one test refuses both a missing body and one of
  // only white space. The unsigned char parameter is needed because isspace is undefined for
  // negative char values.
  if (!args().empty() ||
      std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c); })) {
    return Fail(ErrExecutionArguments());
  }
  return Ok();
}

// Each step returns on failure: if "begin" fails the body does not run, and if the body fails
// "complete" is not sent.
Status RecipeExecutionCommand::Run(const Context& ctx) {
  // The mark travels in the context, so a block started from within the body sees it however deep
  // it sits. It is set only on the derived context given to the body, so two blocks one after the
  // other are allowed.
  if (const bool* inside = ctx.Value(kRecipeExecutionContextKey); inside && *inside) {
    return Fail(ErrNestedExecution());
  }
  VORN_TRY(client_->Call(ctx, RecipeRequest{.Kind = "begin"}), "");
  VORN_TRY(runner_->RunScriptBlock(ctx.WithValue(kRecipeExecutionContextKey, true),
                                   std::move(options().Body), OptionSource("body"), {}),
           "");
  VORN_TRY(client_->Call(ctx, RecipeRequest{.Kind = "complete"}), "");
  return Ok();
}

// run:script inside the container.

terminal::OptionFields<SnapshotScriptOptions> SnapshotScriptCommand::DescribeOptions() {
  return terminal::OptionFields<SnapshotScriptOptions>().Option(
      "Path", &SnapshotScriptOptions::Path, "path", "approved snapshot path");
}

// Compares the text exactly, without resolving it first: if "ci/build" is approved, "./ci/build"
// is refused although it names the same file.
Status SnapshotScriptCommand::Validate() {
  if (std::find(scripts_.begin(), scripts_.end(), options().Path) == scripts_.end()) {
    return Fail(ErrScriptAbsent());
  }
  return Ok();
}

Status SnapshotScriptCommand::Run(const Context& ctx) {
  return runSnapshotScript(ctx, *terminal_, root_, options().Path, args());
}

Status runSnapshotScript(const Context& ctx, terminal::Terminal& terminal,
                         std::string_view snapshot_root, std::string_view script,
                         std::vector<std::string> args) {
  // The snapshot root is the working directory only for this resolution. With the root /snap,
  // "ci/build" is looked up below /snap, while the run below receives the original context and so
  // keeps the caller's directory.
  VORN_ASSIGN_OR_RETURN(
      const std::string path,
      terminal::ResolvePath(terminal::WithWorkingDirectory(ctx, std::string(snapshot_root)),
                            script),
      "");
  return terminal.RunCommandsFileWithArgs(ctx, path, std::move(args));
}

// The commands are all constructed before the terminal is changed. The gateway commands and the
// execution block share one client, while the script list and the root are moved into the single
// command that uses them.
Status installRecipeCommands(terminal::Terminal& terminal,
                             std::shared_ptr<orchestrator::RecipeClient> client,
                             std::vector<std::string> scripts, std::string snapshot_root) {
  const std::vector<std::pair<std::string_view, std::shared_ptr<const terminal::Command>>>
      commands = {
          {RemoteUploadCommand::kInfo.name, std::make_shared<RemoteUploadCommand>(client)},
          {RemoteRunScriptCommand::kInfo.name, std::make_shared<RemoteRunScriptCommand>(client)},
          {RemoteActionRunCommand::kInfo.name, std::make_shared<RemoteActionRunCommand>(client)},
          {RemoteComposeExecCommand::kInfo.name,
           std::make_shared<RemoteComposeExecCommand>(client)},
          {RemoteComposeRunCommand::kInfo.name, std::make_shared<RemoteComposeRunCommand>(client)},
          {RemoteVersionActivateCommand::kInfo.name,
           std::make_shared<RemoteVersionActivateCommand>(client)},
          {RemoteVersionRollbackCommand::kInfo.name,
           std::make_shared<RemoteVersionRollbackCommand>(client)},
          {RecipeToolCommand::kInfo.name, std::make_shared<RecipeToolCommand>(client)},
          {RemoteServiceUpCommand::kInfo.name, std::make_shared<RemoteServiceUpCommand>(client)},
          {RemoteServiceRunCommand::kInfo.name, std::make_shared<RemoteServiceRunCommand>(client)},
          {RemoteServiceDownCommand::kInfo.name,
           std::make_shared<RemoteServiceDownCommand>(client)},
          {RecipeExecutionCommand::kInfo.name,
           std::make_shared<RecipeExecutionCommand>(terminal, client)},
          {SnapshotScriptCommand::kInfo.name,
           std::make_shared<SnapshotScriptCommand>(terminal, std::move(scripts),
                                                   std::move(snapshot_root))},
      };
  // A name that is already registered goes through ReplaceCommand, which can fail; a new one is
  // simply set. An error stops the loop, and the commands handled before it stay installed.
  for (const auto& [name, command] : commands) {
    if (terminal.FindCommand(name)) {
      VORN_TRY(terminal.ReplaceCommand(name, command), "");
    } else {
      terminal.SetCommand(std::string(name), command);
    }
  }
  return Ok();
}

}  // namespace vorn::workerc
