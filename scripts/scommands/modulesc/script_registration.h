#pragma once
// module:model, module:generate and module:translations: the commands of a module manifest
// that register one of the module's phase scripts. The three share one behaviour and differ
// only in their name and the list of Module they append to, so they are one template over
// the phase.

#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommands/modulesc/module.h"

namespace vorn::modulesc {

struct ModelPhase {
  static constexpr std::string_view kName = "module:model";
  static constexpr std::vector<std::string> Module::*kList = &Module::ModelScripts;
};
struct GeneratePhase {
  static constexpr std::string_view kName = "module:generate";
  static constexpr std::vector<std::string> Module::*kList = &Module::GenerateScripts;
};
struct TranslationsPhase {
  static constexpr std::string_view kName = "module:translations";
  static constexpr std::vector<std::string> Module::*kList = &Module::TranslationScripts;
};

struct ScriptPathOptions {
  std::string Path;
};

/// Appends the absolute path of an existing script inside the module to the module's list
/// for the phase. Errors: "--path is required" when parsing; ModuleSourcePath's errors
/// against the module's Dir, and the file-status error of a script that does not exist.
[[nodiscard]] Status RegisterModuleScript(const Context& ctx, Module& module,
                                          std::vector<std::string> Module::*list,
                                          std::string_view path);

/// NAME --path=SCRIPT, one type per phase.
template <class Phase>
class ScriptRegistration
    : public terminal::CommandBase<ScriptRegistration<Phase>, ScriptPathOptions> {
  using Base = terminal::CommandBase<ScriptRegistration<Phase>, ScriptPathOptions>;

 public:
  static constexpr terminal::CommandInfo kInfo{.name = Phase::kName,
                                               .short_desc = "Register a module phase script"};
  static terminal::OptionFields<ScriptPathOptions> DescribeOptions() {
    return terminal::OptionFields<ScriptPathOptions>()
        .Option("Path", &ScriptPathOptions::Path, "path", "script path")
        .Required();
  }

  /// Appends to `module`, which must outlive the command and its parsed copies.
  explicit ScriptRegistration(Module& module) : module_(&module) {}

  Status Run(const Context& ctx) override {
    return RegisterModuleScript(ctx, *module_, Phase::kList, this->options().Path);
  }

 private:
  Module* module_;
};

}  // namespace vorn::modulesc
