/*
 * Queues the compilation of generated quicktemplate views and carries it out later. Running
 * gen:qtc compiles nothing: it hands the runtime a deferred command that remembers the output
 * directory, and that command calls CompileQuicktemplates when the runtime gets to it. There the
 * recipe's environment and trust decide between the qtc program on the host and a container
 * started through the docker command.
 */
#include "scripts/scommands/genc/commands/qtc.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/command_base.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/process_env.h"
#include "platform/gosem/path.h"
#include "platform/process/look_path.h"
#include "platform/outside/outside.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/runc/docker.h"

namespace vorn::commands {

namespace {

// The PATH the running script sees.
std::string SearchPath(const Context& ctx) {
  return terminal::LookupEnv(ctx, "PATH").value_or("");
}

class DeferredQuicktemplateCommand final : public terminal::ParsedCommand {
 public:
  // The compile runs long after the recipe terminal that queued it is gone, on the runtime's
  // thread; the outside world outlives every runtime.
  DeferredQuicktemplateCommand(const outside::Outside& world, std::string dir)
      : world_(world), dir_(std::move(dir)) {}
  Status Run(const Context& ctx) override { return CompileQuicktemplates(ctx, world_, dir_); }

 private:
  // Held by reference, so the command must not outlive the object it was given.
  const outside::Outside& world_;
  std::string dir_;
};

class QuicktemplateCommand : public terminal::CommandBase<QuicktemplateCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "gen:qtc", .short_desc = "Compile generated qtpl views in the current output directory"};

  explicit QuicktemplateCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context&) override {
    // The output directory is read when the line runs, not when the compile does. A gen:qtc inside
    // a loop with its own output directory therefore queues that directory, and each call queues a
    // command of its own.
    runtime_->Defer(std::make_unique<DeferredQuicktemplateCommand>(
        runtime_->outside(), gosem::Clean(runtime_->out_base())));
    return Ok();
  }

 private:
  // Borrowed: the terminal's command must not be run once this runtime is gone.
  Runtime* runtime_;
};

Status CompileInContainer(const Context& ctx, const outside::Outside& world,
                          std::string_view image, std::string_view dir) {
  // Untrusted recipes take no container defaults from the process environment, like every
  // decoder of an untrusted terminal.
  terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
      .set_name = "list", .prefix = "VORN_QTC_DOCKER", .no_env = terminal::IsUntrusted(ctx)});
  // Serves only to parse: the arguments go through the docker command's own option parsing, and
  // the command that comes out of it is the one that runs.
  const runc::DockerCommand empty(world);
  const std::vector<std::string> args = QtcDockerArgs(image, dir);
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<terminal::ParsedCommand> parsed, empty.Parse(decoder, args),
                        "");
  return parsed->Run(ctx);
}

Status CompileOnHost(const Context& ctx, const outside::Outside& world, std::string_view dir) {
  VORN_ASSIGN_OR_RETURN(const std::string workdir, terminal::ResolvePath(ctx, "."), "");
  process::Command command{.program = "qtc", .args = {"-dir=" + std::string(dir)}};
  command.env.push_back({"PATH", SearchPath(ctx)});
  // The directory argument is relative, so the compiler has to start in the recipe's working
  // directory to find it.
  command.dir = workdir;
  command.stdout_to = process::Inherit{};
  command.stderr_to = process::Inherit{};
  VORN_TRY(world.launcher.Run(ctx, command), "");
  return Ok();
}

}  // namespace

std::string QtcContainerScript() {
  // With -e a failed install ends the script before qtc is tried, and with -u an unset directory
  // variable is an error. The PATH line lets the last line find a compiler just installed into
  // /go/bin, and exec makes its exit status the container's.
  return "set -eu\n"
         "export PATH=/usr/local/go/bin:/go/bin:$PATH\n"
         "command -v qtc >/dev/null 2>&1 || go install " +
         std::string(kQtcModule) + "@" + std::string(kQtcVersion) +
         "\n"
         "exec qtc -dir=\"$VORN_QTC_DIR\"";
}

std::vector<std::string> QtcDockerArgs(std::string_view image, std::string_view dir) {
  // The directory travels as an environment variable that the script expands in quotes, so blanks
  // or shell characters in it are not read as shell code. The volumes keep the Go caches and
  // installed programs under .cache, so a later run finds the compiler already there.
  return {"--image=" + std::string(image),
          "--interactive=false",
          "--mount=.",
          "--cwd=.",
          "--volumes=.cache/go-mod:/go/pkg/mod,.cache/go-build:/root/.cache/go-build,"
          ".cache/go-bin:/go/bin",
          "--env=VORN_QTC_DIR=" + std::string(dir),
          "--body=" + QtcContainerScript()};
}

Status CompileQuicktemplates(const Context& ctx, const outside::Outside& world,
                             std::string_view dir) {
  std::string image = terminal::LookupEnv(ctx, "VORN_QTC_IMAGE").value_or("");
  // An unset and an empty VORN_QTC_IMAGE mean the same. A configured image skips the search on the
  // host altogether.
  if (image.empty()) {
    const bool on_host = static_cast<bool>(process::LookPath("qtc", SearchPath(ctx)));
    // An untrusted recipe goes on to the container even when the host has the program, since the
    // PATH searched here is the recipe's own.
    if (on_host && !terminal::IsUntrusted(ctx)) return CompileOnHost(ctx, world, dir);
    image = kQtcDefaultImage;
  }
  return CompileInContainer(ctx, world, image, dir);
}

void AddQuicktemplateCommand(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(QuicktemplateCommand::kInfo.name),
                      std::make_shared<const QuicktemplateCommand>(&runtime));
}

}  // namespace vorn::commands
