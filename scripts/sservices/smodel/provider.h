#pragma once
// Provider: the model provider. It owns the application model while the model files run
// through the model terminal (the module model scripts first, then herd/_model.vorn with what
// it includes), validates the finished model and hands it out. The statements change the
// model only through its operations.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/type.h"
#include "scripts/modeldocument/document.h"
#include "scripts/modelinclude/model_include.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/sink.h"
#include "scripts/sservices/smodel/smodelcommands/moduledefc/module_def.h"
#include "scripts/sservices/smodel/smodelcommands/shared/provider.h"

namespace vorn::smodel {

/// The defaults every operation applies to empty fields before it reads or changes the model.
inline constexpr std::string_view kDefaultEnvPrefix = "SMODEL";
inline constexpr std::string_view kDefaultOutDir = "vornapp";
inline constexpr std::string_view kDefaultLanguage = "en";
/// The built-in supported languages, in this order.
const std::vector<std::string>& DefaultSupportedLanguages();

/// The model provider of one run: the tool makes one empty value at start-up. Get, AddSource,
/// Initialized and Load take its lock; Get and Load build the model on a fresh provider that
/// nothing else reaches and store it only on success, so a half-built model is never seen and
/// a failed load may be retried. Model and AppModuleModel take no lock and must not run while
/// Get or Load of the same provider runs. Neither copied nor moved: statements hold it.
class Provider final : public smodelcommands::shared::Provider,
                       public smodelcommands::shared::SourceAwareProvider,
                       public smodelcommands::moduledefc::Sink,
                       public smodelcommands::moduledefc::TypeSource,
                       public appmodulec::Sink {
 public:
  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  /// The model: the stored one once a load succeeded (nothing is read again), else a full load
  /// of the registered sources and the project in the context's working directory, with the
  /// context's file system. The lock is held for the whole load.
  [[nodiscard]] Expected<appdef::Model> Get(const Context& ctx);
  /// Registers a module model source; "model is already initialized" once a load succeeded.
  [[nodiscard]] Status AddSource(modelinclude::Source source);
  /// AddSource with no root.
  [[nodiscard]] Status AddScript(std::string path);
  bool Initialized();
  /// A load of the one model file `path` (version "0.0.1", no version file, no sources), the
  /// files reached through the context's file system.
  [[nodiscard]] Status Load(const Context& ctx, std::string path);

  /// A copy of the model, defaults applied.
  appdef::Model Model();
  /// A new model terminal bound to this provider: declarations-only, named "vorn", no
  /// version, the model's terminal prefix, with the model statements registered.
  std::unique_ptr<terminal::Terminal> Terminal();
  /// The live model under construction, defaults applied.
  appdef::Model& AppModuleModel() override;

  /// "module name cannot be empty", "module %q is already defined", "module %q collection %q
  /// references undefined module type %q".
  [[nodiscard]] Status DefineEntityModule(std::string_view name,
                                          gentypes::EntityModuleDef def) override;
  /// "application module type cannot be empty", "application module type %q is already
  /// defined", "application module %q module reference %q requires a type", "application
  /// module %q module reference %q uses undefined type %q".
  [[nodiscard]] Status DefineAppModule(std::string_view name, gentypes::AppModuleDef def) override;
  /// "application module name %q is already used" (names compared as given).
  [[nodiscard]] Status AddAppModule(const std::string& name,
                                    gentypes::AppModule instance) override;

  // The application settings. Each applies the defaults first.
  [[nodiscard]] Status SetApp(std::string_view name, std::string_view out_dir,
                              std::string_view go_prefix, std::string_view terminal_prefix,
                              std::string_view default_language,
                              const std::vector<std::string>& supported_languages) override;
  [[nodiscard]] Status AddRole(std::string_view name, bool super) override;

  // The entity operations. An ordinary entity is stored in Entities and then in BaseEntities,
  // a base entity in BaseEntities only; an entity whose inner name a list holds replaces that
  // element in place, else it is appended. Nothing is stored when a step fails.
  [[nodiscard]] Status AddEntity(const Context& ctx,
                                 const smodelcommands::shared::EntityArgs& args) override;
  [[nodiscard]] Status AddBaseEntity(const Context& ctx,
                                     const smodelcommands::shared::EntityArgs& args) override;
  [[nodiscard]] Status ExtendEntity(const Context& ctx,
                                    const smodelcommands::shared::EntityArgs& args) override;
  [[nodiscard]] Status ExtendBaseEntity(const Context& ctx,
                                        const smodelcommands::shared::EntityArgs& args) override;
  [[nodiscard]] Status OverwriteEntity(const Context& ctx,
                                       const smodelcommands::shared::EntityArgs& args) override;
  [[nodiscard]] Status OverwriteBaseEntity(const Context& ctx,
                                           const smodelcommands::shared::EntityArgs& args) override;
  [[nodiscard]] Status AddEntityAt(const Context& ctx,
                                   const smodelcommands::shared::EntityArgs& args,
                                   const terminal::SourceLocation& system_source) override;
  [[nodiscard]] Status AddBaseEntityAt(const Context& ctx,
                                       const smodelcommands::shared::EntityArgs& args,
                                       const terminal::SourceLocation& system_source) override;
  [[nodiscard]] Status ExtendEntityAt(const Context& ctx,
                                      const smodelcommands::shared::EntityArgs& args,
                                      const terminal::SourceLocation& system_source) override;
  [[nodiscard]] Status ExtendBaseEntityAt(const Context& ctx,
                                          const smodelcommands::shared::EntityArgs& args,
                                          const terminal::SourceLocation& system_source) override;
  [[nodiscard]] Status OverwriteEntityAt(const Context& ctx,
                                         const smodelcommands::shared::EntityArgs& args,
                                         const terminal::SourceLocation& system_source) override;
  [[nodiscard]] Status OverwriteBaseEntityAt(
      const Context& ctx, const smodelcommands::shared::EntityArgs& args,
      const terminal::SourceLocation& system_source) override;
  [[nodiscard]] Status SetAppName(std::string_view name);
  [[nodiscard]] Status SetVersion(std::string_view version);
  [[nodiscard]] Status SetOutDir(std::string_view dir);
  [[nodiscard]] Status SetGOPrefix(std::string_view prefix);
  [[nodiscard]] Status SetTerminalEnvPrefix(std::string_view prefix);
  [[nodiscard]] Status SetDefaultLanguage(std::string_view code);
  [[nodiscard]] Status SetSupportedLanguages(const std::vector<std::string>& codes);

  /// The type named exactly `name`: the model's own, else the built-in one stored under that
  /// key, else the built-in one of that snake name. No trimming, no case folding.
  std::optional<gentypes::Type> LookupType(std::string_view name) override;
  /// Whether a declared type may not take `name`: the model or the built-in table has it as
  /// key, or a built-in type has it as snake name.
  bool TypeNameTaken(std::string_view name);
  /// Stores a declared type under `name`.
  void AddType(const std::string& name, gentypes::Type type);
  /// Appends the canonical text of one service or repository definition.
  void AddMethodDeclaration(std::string text);

 private:
  Expected<appdef::Model> LoadAll(const Context& ctx);
  Status LoadOne(const Context& ctx, const std::string& path);
  Status LoadVersion(const Context& ctx);
  void EnsureModel();
  // How an entity statement builds its entity from the base, and where it stores it.
  enum class Derivation { kAdd, kExtend, kOverwrite };
  Status DeclareEntity(const Context& ctx, Derivation derivation, bool ordinary,
                       const smodelcommands::shared::EntityArgs& args,
                       const terminal::SourceLocation& system_source);

  appdef::Model model_;
  bool inited_ = false;
  std::vector<modelinclude::Source> scripts_;
  std::mutex mu_;
};

/// A fresh provider with `sources` added in order, then Get.
[[nodiscard]] Expected<appdef::Model> LoadSnapshotSources(
    const Context& ctx, const std::vector<modelinclude::Source>& sources);

/// The model of already parsed (and expanded) model documents: their declarations replayed in
/// order through the model terminal of a fresh provider, each as its command and one
/// "--key=value" per option in byte order of the keys; then the checks of a finished load and
/// the defaults. No version file is read. Errors: "unexpanded or unsupported model declaration
/// %q" for a command outside the model statements (the include statements among them), "model
/// declaration %s %s: %w" (command, its "name" option, cause), and the errors of the checks.
[[nodiscard]] Expected<appdef::Model> ParseDeclarations(
    const Context& ctx, std::span<const modeldocument::Document> documents);

}  // namespace vorn::smodel
