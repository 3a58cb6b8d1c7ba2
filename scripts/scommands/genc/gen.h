#pragma once
// gen: regenerates an application's sources inside a project. One run resolves the project
// root, takes the generation lock, opens the generated-file writer, discovers the workspace
// modules, loads the model, checks its output directory, writes the value-type and contract
// sources, copies module files, runs every module's recipes and then the project's, runs the
// named implementations, waits for the writes, prunes with --refresh, renders the templates
// held back to the end and saves the modification-time record.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/vorn_cli_services.h"

namespace vorn::gofmt {
class Formatter;
}

namespace vorn::genc {

struct GenOptions {
  int64_t ModuleJobs = 4;
  bool Refresh = false;
};

/// gen [--module-jobs=N] [--refresh]. Every way out of Run closes the project runtime, saves
/// the writer and releases the lock, in that order, so a failed run still records what it
/// wrote.
class GenCodeCommand : public terminal::CommandBase<GenCodeCommand, GenOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "gen",
                                               .short_desc = "Generate application code"};
  static terminal::OptionFields<GenOptions> DescribeOptions();

  /// `formatter` formats the Go sources (shared by every parsed copy); the writer's warnings
  /// go to the standard error of `world`, which must outlive the command. `services` are the
  /// tool's.
  GenCodeCommand(sservices::VornCLIServices services,
                 std::shared_ptr<const gofmt::Formatter> formatter, const outside::Outside& world)
      : services_(std::move(services)),
        formatter_(std::move(formatter)),
        world_(&world),
        warnings_(&world.err) {}

  /// The generated help, titled "migrate".
  std::string Doc() const override;

  /// The generation run. Errors: the root's resolution, the lock's, the discovery's ("module
  /// jobs must be greater than zero" among them), the model's and the output directory's
  /// unchanged; "module %q generator: %w" for a module runtime; the project runtime's and the
  /// implementations' unchanged; the writer's failures joined one per line.
  Status Run(const Context& ctx) override;

 private:
  sservices::VornCLIServices services_;
  std::shared_ptr<const gofmt::Formatter> formatter_;
  const outside::Outside* world_;
  std::ostream* warnings_;
};

}  // namespace vorn::genc
