#pragma once
// pull: the one command of the project's module manifest; each line declares one module.

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommands/modulesc/module.h"

namespace vorn::modulesc {

class Registry;

/// pull --name=ALIAS [--type=git|blank] [--from=URL] [--tag=T|--branch=B|--commit=C]. Parsing
/// checks, in order: the decoder's errors; "unsupported pull type %q"; "invalid --name %q";
/// "--from is required" (git); "only one of --tag, --branch, and --commit may be used";
/// "--type=blank does not accept --from, --tag, --branch, or --commit". Running declares the
/// module on the registry (Registry::Declare).
class PullCommand : public terminal::CommandBase<PullCommand, PullSpec> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "pull",
                                               .short_desc = "Fetch or update a module"};
  static terminal::OptionFields<PullSpec> DescribeOptions();

  /// Declares on `registry`, which must outlive the command and its parsed copies.
  explicit PullCommand(Registry& registry);

  Status Run(const Context& ctx) override;

 protected:
  Status Validate() override;

 private:
  Registry* registry_;
};

}  // namespace vorn::modulesc
