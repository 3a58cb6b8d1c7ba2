#pragma once
// files:copy: the module manifest command that declares files of the module to be copied
// into the generated application (carried out later by Registry::CopyFiles).

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommands/modulesc/module.h"

namespace vorn::modulesc {

/// files:copy --from=SRC --to=DIR [--replace=old=>new]... [--ignore-dirs=a,b] [--force].
/// Parsing fails with "--from and --to are required" and "invalid --replace %q; expected
/// old=>new" (the first replacement without "=>"). Running only appends the declaration to
/// the module's Copies; nothing is read or written.
class CopyCommand : public terminal::CommandBase<CopyCommand, CopySpec> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "files:copy", .short_desc = "Copy module files into the application"};
  static terminal::OptionFields<CopySpec> DescribeOptions();

  /// Appends to `module`, which must outlive the command and its parsed copies.
  explicit CopyCommand(Module& module) : module_(&module) {}

  Status Run(const Context& ctx) override;

 protected:
  Status Validate() override;

 private:
  Module* module_;
};

}  // namespace vorn::modulesc
