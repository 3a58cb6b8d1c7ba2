#pragma once
// The language resolver of the translation sync (ModuleSupportedLanguages): the supported
// languages of the model that the workspace modules' model scripts and the project's own model
// files declare, and the project root it starts
// from (ResolveProjectRoot).

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::vornterm {

/// The working directory as the confined path resolution gives it for ".".
[[nodiscard]] Expected<std::string> ResolveProjectRoot(const Context& ctx);

/// One model script of a workspace module: the module's checkout directory as the root and
/// the script's path.
struct ModelSource {
  std::string Root;
  std::string Script;

  friend bool operator==(const ModelSource&, const ModelSource&) = default;
};

/// A workspace module as the language resolver reads it: its checkout directory and the model
/// scripts its manifest declares, in declaration order.
struct ModuleModelScripts {
  std::string Dir;
  std::vector<std::string> ModelScripts;
};

/// What ModuleSupportedLanguages needs of module discovery and of model loading.
struct ModuleLanguageServices {
  /// The project's workspace modules in registry order: reads the module manifest of `root`
  /// and brings the checkouts up to date with `jobs` parallel jobs.
  std::function<Expected<std::vector<ModuleModelScripts>>(const Context&, const std::string& root,
                                                          int jobs)>
      discover;
  /// The supported languages of a model snapshot loaded from exactly `sources`, in order.
  std::function<Expected<std::vector<std::string>>(const Context&, std::span<const ModelSource>)>
      supported_languages;
};

/// The language resolver of the translation sync: the supported languages of the model that
/// the workspace modules' model scripts and the project's herd/_model.vorn (with what it
/// includes) declare. A failure
/// to resolve the project root or to load the snapshot is returned as it is; a discovery
/// failure as "discover modules for translations: %w".
[[nodiscard]] Expected<std::vector<std::string>> ModuleSupportedLanguages(
    const Context& ctx, const ModuleLanguageServices& services);

/// ModuleSupportedLanguages over the module discovery (in `world`) and model loading of this
/// build: the resolver that the command table hands translate:sync.
[[nodiscard]] Expected<std::vector<std::string>> ModuleSupportedLanguages(
    const Context& ctx, const outside::Outside& world);

}  // namespace vorn::vornterm
