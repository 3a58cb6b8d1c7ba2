#include "scripts/vornterm/module_languages.h"

#include "app/terminal/working_dir.h"
#include "scripts/appdef/model.h"
#include "scripts/modelinclude/model_include.h"
#include "scripts/scommands/modulesc/registry.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::vornterm {
namespace {

// The workspace module discovery and the model snapshot of smodel.
ModuleLanguageServices ModuleLanguageServicesOfThisBuild(const outside::Outside& world) {
  // The discover function holds `world` by reference, so the returned services must not be used
  // after `world` is gone.
  return ModuleLanguageServices{
      .discover = [&world](const Context& ctx, const std::string& root,
                           int jobs) -> Expected<std::vector<ModuleModelScripts>> {
        VORN_ASSIGN_OR_RETURN(const auto registry, modulesc::Discover(ctx, world, root, jobs),
                              "");
        std::vector<ModuleModelScripts> modules;
        for (const auto& module : registry->Modules) {
          // Copies the directory and scripts, because the registry is local to this call.
          modules.push_back(
              ModuleModelScripts{.Dir = module->Dir, .ModelScripts = module->ModelScripts});
        }
        return modules;
      },
      .supported_languages =
          [](const Context& ctx,
             std::span<const ModelSource> sources) -> Expected<std::vector<std::string>> {
        std::vector<modelinclude::Source> snapshot;
        for (const ModelSource& source : sources) {
          snapshot.push_back(modelinclude::Source{.Root = source.Root, .Path = source.Script});
        }
        VORN_ASSIGN_OR_RETURN(const appdef::Model model,
                              smodel::LoadSnapshotSources(ctx, snapshot), "");
        return model.SupportedLanguages;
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
  // Only this failure gains a prefix; the original error can still be matched with Is.
  if (!modules) return Fail(Error::Wrap("discover modules for translations", modules.error()));
  std::vector<ModelSource> sources;
  for (const ModuleModelScripts& module : *modules) {
    for (const std::string& script : module.ModelScripts) {
      // A module without scripts adds nothing: scripts {one, two}, {} and {model} give three
      // sources, in that order.
      sources.push_back(ModelSource{.Root = module.Dir, .Script = script});
    }
  }
  // Runs even when `sources` is empty, and its error passes through unchanged.
  return services.supported_languages(ctx, sources);
}

Expected<std::vector<std::string>> ModuleSupportedLanguages(const Context& ctx,
                                                            const outside::Outside& world) {
  return ModuleSupportedLanguages(ctx, ModuleLanguageServicesOfThisBuild(world));
}

}  // namespace vorn::vornterm
