#pragma once
// Sink: what app:module:def and app:module:add need of the model (the model provider).

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"

namespace vorn::appmodulec {

class Sink {
 public:
  virtual ~Sink();
  /// Stores the instance under `name`; "application module name %q is already used" for a
  /// name taken.
  [[nodiscard]] virtual Status AddAppModule(const std::string& name,
                                            gentypes::AppModule instance) = 0;
  /// The live model under construction, defaults applied; valid while the sink lives.
  virtual appdef::Model& AppModuleModel() = 0;
  /// Stores the definition under the trimmed `name` after checking the name and every module
  /// reference.
  [[nodiscard]] virtual Status DefineAppModule(std::string_view name,
                                               gentypes::AppModuleDef def) = 0;
};

}  // namespace vorn::appmodulec
