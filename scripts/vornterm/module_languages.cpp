#include "scripts/vornterm/module_languages.h"

#include "app/terminal/working_dir.h"
#include "scripts/vornterm/errors.h"

namespace vorn::vornterm {
namespace {

// Module discovery and model loading as far as this build has them.
// TODO: the workspace module discovery and the model snapshot loader take these places when
// their packages join the build (later issues).
ModuleLanguageServices ModuleLanguageServicesOfThisBuild() {
  return ModuleLanguageServices{
      .discover = [](const Context&, const std::string&,
                     int) -> Expected<std::vector<ModuleModelScripts>> {
        return Fail(NotInThisBuild("workspace module discovery"));
      },
      .supported_languages =
          [](const Context&, std::span<const ModelSource>) -> Expected<std::vector<std::string>> {
        return Fail(NotInThisBuild("model loading"));
      },
  };
}

}  // namespace

Expected<std::string> ResolveProjectRoot(const Context& ctx) {
  return terminal::ResolvePath(ctx, ".");
}

Expected<std::vector<std::string>> ModuleSupportedLanguages(
    const Context& ctx, const ModuleLanguageServices& services) {
  VORN_ASSIGN_OR_RETURN(const std::string root, ResolveProjectRoot(ctx), "");
  constexpr int kModuleJobs = 4;
  auto modules = services.discover(ctx, root, kModuleJobs);
  if (!modules) return Fail(Error::Wrap("discover modules for translations", modules.error()));
  std::vector<ModelSource> sources;
  for (const ModuleModelScripts& module : *modules) {
    for (const std::string& script : module.ModelScripts) {
      sources.push_back(ModelSource{.Root = module.Dir, .Script = script});
    }
  }
  return services.supported_languages(ctx, sources);
}

Expected<std::vector<std::string>> ModuleSupportedLanguages(const Context& ctx) {
  return ModuleSupportedLanguages(ctx, ModuleLanguageServicesOfThisBuild());
}

}  // namespace vorn::vornterm
