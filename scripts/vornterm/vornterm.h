#pragma once
// The tool's top-level command table (RegisterCommands), the language resolver of the
// translation commands (ModuleSupportedLanguages), the start-up application services, and the
// untrusted start (WithUntrusted).

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/core/app_def.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::vornterm {

/// Registers every top-level command of the tool on `terminal`, after its built-in commands.
/// `identity` is the tool's name, version and environment prefix; `model` is the run's one
/// model provider, shared by the commands that load the application model. Commands whose
/// packages are not part of this build are registered under their real names, descriptions
/// and, where it is a fixed text, help, and fail with "NAME is not available in this build"
/// when run. A name that is already registered raises vorn::Panic (the table holds distinct
/// names).
void RegisterCommands(const core::AppDef& identity, std::shared_ptr<smodel::Provider> model,
                      terminal::Terminal& terminal);

/// Builds the start-up application services; registers no command.
[[nodiscard]] Status RegisterAppCommands(const Context& ctx, terminal::Terminal& terminal);

/// The untrusted context of the tool's start: only allow-listed commands and names the
/// terminal did not register at this moment may run; the overlay receives a valid
/// VORN_SANDBOX_NETWORK, a non-empty VORN_ARTIFACTS_DIR and then the variables of the
/// project's Dev and Private env files of `directory`, read through a root confined to it
/// (an unreadable, malformed or escaping file fails the start with the reader's error).
[[nodiscard]] Expected<Context> WithUntrusted(const Context& ctx,
                                              const terminal::Terminal& terminal,
                                              const std::string& directory);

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

/// The language resolver of the translation sync: the supported languages declared by the
/// workspace modules' model scripts (the project's own model files are not read). A failure
/// to resolve the project root or to load the snapshot is returned as it is; a discovery
/// failure as "discover modules for translations: %w".
[[nodiscard]] Expected<std::vector<std::string>> ModuleSupportedLanguages(
    const Context& ctx, const ModuleLanguageServices& services);

}  // namespace vorn::vornterm
