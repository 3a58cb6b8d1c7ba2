/*
 * Builds the application model by running model statements that fill a Provider's model_ through
 * its setters. Terminal() registers those statements, wrapped so that failures they raise come
 * back as returned errors. Get runs the queued sources and then the project's model file on a
 * separate Provider, checks the result with ValidateModel and keeps it for later calls; Load does
 * the same for one given file. Sources have to be queued before a load succeeds, since AddSource
 * refuses them afterwards. ParseDeclarations replays declarations from documents through the same
 * statements instead of running model files.
 */
#include "scripts/sservices/smodel/provider.h"

#include <algorithm>
#include <exception>
#include <new>
#include <iterator>
#include <span>
#include <sstream>
#include <utility>

#include "app/terminal/errors.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/gencommon/gencode/gentypes/value_check.h"
#include "scripts/sservices/smodel/method_statements.h"
#include "scripts/sservices/smodel/model_load.h"
#include "scripts/sservices/smodel/nested_crud_check.h"
#include "scripts/sservices/smodel/smodelcommands/addrolec/add_role.h"
#include "scripts/sservices/smodel/smodelcommands/appc/app.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_add.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_def.h"
#include "scripts/sservices/smodel/smodelcommands/entityaddc/entity_add.h"
#include "scripts/sservices/smodel/smodelcommands/entitybaseaddc/entity_base_add.h"
#include "scripts/sservices/smodel/smodelcommands/entitybaseextendedc/entity_base_extended.h"
#include "scripts/sservices/smodel/smodelcommands/entitybaseoverwritec/entity_base_overwrite.h"
#include "scripts/sservices/smodel/smodelcommands/entityextendedc/entity_extended.h"
#include "scripts/sservices/smodel/smodelcommands/entityoverwritec/entity_overwrite.h"
#include "scripts/sservices/smodel/type_statements.h"

namespace vorn::smodel {
namespace {

// The model file of the project, relative to the working directory.
constexpr std::string_view kProjectModelFile = "./herd/_model.vorn";
constexpr std::string_view kVersionFile = "./version";

// The one set-once rule: an empty value is refused, a different one once the field is set.
Status SetOnce(std::string& field, std::string_view value, std::string_view label) {
  // Setting the same value again is accepted, so a repeated statement does no harm: after "shop",
  // another "shop" succeeds, while "store" fails with `app name already set to "shop"`.
  if (value.empty()) return FailInvalid("{} cannot be empty", label);
  if (!field.empty() && field != value) {
    return FailInvalid("{} already set to {}", label, gosem::Quote(field));
  }
  field = std::string(value);
  return Ok();
}

// SetOnce where the field may also leave its built-in default once.
Status SetOnceAllowDefault(std::string& field, std::string_view value, std::string_view label,
                           std::string_view builtin) {
  // Equality with the built-in value is the one sign that the field is still unset, so setting the
  // default explicitly leaves it open to a later change. Once it holds anything else, SetOnce
  // below applies. An empty value also goes there and is refused.
  if (field == builtin && !value.empty()) {
    field = std::string(value);
    return Ok();
  }
  return SetOnce(field, value, label);
}

// A list as Go's %q prints it: ["pl" "en"].
std::string QuoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += gosem::Quote(items[i]);
  }
  return out + "]";
}

// The checks that follow the last model file.
Status ValidateModel(const appdef::Model& model) {
  // The first failing check decides the error. These run on the complete model, after the
  // statements, so a statement doesn't have to leave the model valid for them by itself.
  VORN_TRY(ValidateNestedCRUD(model), "");
  VORN_TRY(gentypes::ValidateValueTypes(model.Types), "");
  return gentypes::ValidatePortableTypes(model.Types);
}

// The error of a failure a statement raised: "command panic: %v". Running out of memory is
// let through to the start-up's "out of memory".
template <class Fn>
auto CatchRaised(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Panic& p) {
    return Fail(terminal::CommandPanic(p.message()));
  } catch (const std::exception& e) {
    return Fail(terminal::CommandPanic(e.what()));
  }
}

// The second half of the wrapping. Parse returns before the statement runs, so its own catch can't
// cover a failure raised in Run; this object carries the catch along to that later call.
class LocatedRun final : public terminal::ParsedCommand {
 public:
  explicit LocatedRun(std::unique_ptr<terminal::ParsedCommand> inner) : inner_(std::move(inner)) {}
  Status Run(const Context& ctx) override {
    return CatchRaised([&] { return inner_->Run(ctx); });
  }

 private:
  std::unique_ptr<terminal::ParsedCommand> inner_;
};

// A model statement whose raised failures come back as returned errors, so that the terminal
// puts the line's location in front of them as it does for every other error of a model file.
class LocatedStatement final : public terminal::Command {
 public:
  explicit LocatedStatement(std::shared_ptr<const terminal::Command> inner)
      : inner_(std::move(inner)) {}
  std::string Doc() const override { return inner_->Doc(); }
  std::string ShortDesc() const override { return inner_->ShortDesc(); }
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder& decoder, std::span<const std::string> args) const override {
    // The explicit return type is needed: the macro returns an error and the last line a pointer
    // to LocatedRun, from which no common type could be deduced.
    return CatchRaised([&]() -> Expected<std::unique_ptr<terminal::ParsedCommand>> {
      VORN_ASSIGN_OR_RETURN(std::unique_ptr<terminal::ParsedCommand> parsed,
                            inner_->Parse(decoder, args), "");
      return std::make_unique<LocatedRun>(std::move(parsed));
    });
  }

 private:
  std::shared_ptr<const terminal::Command> inner_;
};

void Register(terminal::Terminal& term, std::string name,
              std::shared_ptr<const terminal::Command> statement) {
  // Terminal() adds its statements through this function, so none of them is registered without
  // the wrapper.
  term.SetCommand(std::move(name), std::make_shared<LocatedStatement>(std::move(statement)));
}

}  // namespace

const std::vector<std::string>& DefaultSupportedLanguages() {
  // Built on first use and not destroyed at exit, so the returned reference stays valid for the
  // whole run. The order of the codes matters, because SetSupportedLanguages compares whole
  // vectors with this list.
  static const NoDestructor<std::vector<std::string>> languages(
      std::vector<std::string>{"pl", "en", "de", "uk", "it", "es", "lt"});
  return *languages;
}

void Provider::EnsureModel() {
  // Just the empty fields are filled, so repeated calls change nothing and a value set by a
  // statement survives. The setters compare against these same defaults to tell whether a field
  // has been set yet.
  if (model_.Terminal.EnvPrefix.empty()) model_.Terminal.EnvPrefix = kDefaultEnvPrefix;
  if (model_.OutDir.empty()) model_.OutDir = kDefaultOutDir;
  if (model_.DefaultLanguage.empty()) model_.DefaultLanguage = kDefaultLanguage;
  if (model_.SupportedLanguages.empty()) model_.SupportedLanguages = DefaultSupportedLanguages();
}

Expected<appdef::Model> Provider::Get(const Context& ctx) {
  // The lock is held for the whole load, so a concurrent caller waits and then gets the stored
  // model rather than loading it a second time.
  std::scoped_lock lock(mu_);
  if (inited_) return model_;
  // Statements fill this separate provider. If the load fails, model_ and inited_ are untouched
  // and the sources are still queued, so a later call starts again from a clean model instead of a
  // half-filled one.
  Provider fresh;
  fresh.scripts_ = scripts_;
  VORN_ASSIGN_OR_RETURN(appdef::Model model, fresh.LoadAll(ctx), "");
  model_ = model;
  inited_ = true;
  return model;
}

Status Provider::AddSource(modelinclude::Source source) {
  std::scoped_lock lock(mu_);
  // Sources are read during the load alone, so one queued after it would have no effect; it is
  // refused instead.
  if (inited_) return FailInvalid("model is already initialized");
  scripts_.push_back(std::move(source));
  return Ok();
}

Status Provider::AddScript(std::string path) {
  // An empty Root marks a plain script path; the source is otherwise queued like any other and
  // runs in its turn.
  return AddSource(modelinclude::Source{.Root = "", .Path = std::move(path)});
}

bool Provider::Initialized() {
  std::scoped_lock lock(mu_);
  return inited_;
}

Status Provider::Load(const Context& ctx, std::string path) {
  std::scoped_lock lock(mu_);
  // Unlike Get, this loads again even when a model is already held, and it ignores the queued
  // sources. The old model is replaced after the new one has passed its checks, and Get returns
  // the new one from then on.
  Provider fresh;
  VORN_TRY(fresh.LoadOne(ctx, path), "");
  model_ = std::move(fresh.model_);
  inited_ = true;
  return Ok();
}

Expected<appdef::Model> Provider::LoadAll(const Context& parent) {
  // The queued sources and the project file run under one load session, which LoadOne does
  // without.
  const Context ctx = WithLoadSession(parent);
  const std::unique_ptr<terminal::Terminal> term = Terminal();
  // Declared after the terminal and therefore destroyed before it, so Close runs on a live object
  // on every way out, early error returns included.
  struct Closer {
    terminal::Terminal& term;
    ~Closer() { term.Close(); }
  } closer{*term};
  // Comes before any model file, so the version is already set when their statements run.
  VORN_TRY(LoadVersion(ctx), "");
  // The built-in base script is empty.
  std::istringstream base;
  VORN_TRY(term->RunCommandsReader(ctx, base), "");
  for (const modelinclude::Source& source : scripts_) {
    Status ran = RunModelSource(ctx, *term, source.Root, source.Path);
    if (!ran) {
      // The path is added because several sources may run in one load and the error should tell
      // which of them failed.
      return Fail(Wrapf(ran.error(), "load module model {}", gosem::Quote(source.Path)));
    }
  }
  VORN_ASSIGN_OR_RETURN(const std::string project, terminal::ResolvePath(ctx, kProjectModelFile),
                        "");
  bool missing = false;
  Status ran = RunModelFile(ctx, *term, project, &missing);
  // An absent project file is tolerated when at least one source was queued, since the model can
  // then come from those. With no sources, or when the file exists but fails, the error is
  // returned.
  if (!ran && !(missing && !scripts_.empty())) return Fail(ran.error());
  // Left until the sources and the project file have both run, so the checks see types and
  // entities from all of them together.
  VORN_TRY(ValidateModel(model_), "");
  return model_;
}

Status Provider::LoadOne(const Context& parent, const std::string& path) {
  const std::unique_ptr<terminal::Terminal> term = Terminal();
  struct Closer {
    terminal::Terminal& term;
    ~Closer() { term.Close(); }
  } closer{*term};
  // A fixed version takes the place of the version file, so a single model can be loaded from a
  // directory that has none.
  VORN_TRY(SetVersion("0.0.1"), "");
  // A context with the caller's file system and working directory and no load session.
  VORN_TRY(RunModelFile(parent, *term, path), "");
  return ValidateModel(model_);
}

Status Provider::LoadVersion(const Context& ctx) {
  Expected<std::string> path = terminal::ResolvePath(ctx, kVersionFile);
  if (!path) return Fail(Wrapf(path.error(), "resolve project version file"));
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  Expected<std::string> text = fs::ReadFileAt(*disk, *path);
  if (!text) {
    return Fail(Wrapf(text.error(), "read project version file {}", gosem::Quote(*path)));
  }
  // Surrounding white space is dropped, so "1.4.0\n" gives 1.4.0 and a file of blank lines counts
  // as empty. The view points into `text`, which stays alive until SetVersion has copied it.
  const std::string_view version = gosem::TrimSpace(*text);
  if (version.empty()) {
    return FailInvalid("project version file {} is empty", gosem::Quote(*path));
  }
  return SetVersion(version);
}

appdef::Model Provider::Model() {
  // Returns a copy with the defaults filled in. AppModuleModel returns a reference to the same
  // model, through which changes reach the provider.
  EnsureModel();
  return model_;
}

appdef::Model& Provider::AppModuleModel() {
  EnsureModel();
  return model_;
}

std::unique_ptr<terminal::Terminal> Provider::Terminal() {
  // Has to come first, because the terminal's environment prefix is read from the model just
  // below.
  EnsureModel();
  std::unique_ptr<terminal::Terminal> term = terminal::NewDeclarationTerminal(
      terminal::TerminalParams{.AppDef = core::AppDef{.Name = "vorn",
                                                      .Version = "",
                                                      .Terminal = {.EnvPrefix =
                                                                       model_.Terminal.EnvPrefix}}});
  // The statements are bound to this provider and write into its model, so the provider has to
  // outlive the terminal. The two that run other model files are given the terminal instead.
  Register(*term, "service:define", std::make_shared<ServiceDefineStatement>(*this));
  Register(*term, "repository:define", std::make_shared<RepositoryDefineStatement>(*this));
  Register(*term, "include:model", std::make_shared<ModelIncludeCommand>(*term));
  Register(*term, "run:script", std::make_shared<ModelScriptCommand>(*term));
  Register(*term, "type:add", std::make_shared<TypeAddCommand<false>>(*this));
  Register(*term, "type:implemented:add", std::make_shared<TypeAddCommand<true>>(*this));
  Register(*term, "type:simple:add", std::make_shared<ContractTypeCommand<false>>(*this));
  Register(*term, "type:enum:add", std::make_shared<ContractTypeCommand<true>>(*this));
  Register(*term, "type:object:add", std::make_shared<ValueTypeCommand<true>>(*this));
  Register(*term, "type:list:add", std::make_shared<ValueTypeCommand<false>>(*this));
  Register(*term, "app", std::make_shared<smodelcommands::appc::Command>(*this));
  Register(*term, "app:module:def", std::make_shared<appmodulec::DefinitionCommand>(*this));
  Register(*term, "app:module:add", std::make_shared<appmodulec::AddCommand>(*this));
  Register(*term, "role:add", std::make_shared<smodelcommands::addrolec::Command>(*this));
  namespace sc = smodelcommands;
  Register(*term, "entity:base:add", std::make_shared<sc::entitybaseaddc::Command>(*this));
  Register(*term, "entity:base:extended",
           std::make_shared<sc::entitybaseextendedc::Command>(*this));
  Register(*term, "entity:base:overwrite",
           std::make_shared<sc::entitybaseoverwritec::Command>(*this));
  Register(*term, "entity:add", std::make_shared<sc::entityaddc::Command>(*this));
  Register(*term, "entity:extended", std::make_shared<sc::entityextendedc::Command>(*this));
  Register(*term, "entity:overwrite", std::make_shared<sc::entityoverwritec::Command>(*this));
  Register(*term, "entity:module:def", std::make_shared<sc::moduledefc::Command>(*this));
  return term;
}

Status Provider::DefineEntityModule(std::string_view raw_name, gentypes::EntityModuleDef def) {
  EnsureModel();
  const std::string name(gosem::TrimSpace(raw_name));
  if (name.empty()) return FailInvalid("module name cannot be empty");
  if (model_.ModuleDefs.contains(name)) {
    return FailInvalid("module {} is already defined", gosem::Quote(name));
  }
  // A collection may refer to module types defined earlier and no others. The new name is stored
  // after this loop, so a module can't refer to itself and definitions can't form a cycle.
  for (const auto& [collection, entry] : def.Modules) {
    for (const std::string& type : entry.Types) {
      if (!model_.ModuleDefs.contains(type)) {
        return FailInvalid("module {} collection {} references undefined module type {}",
                           gosem::Quote(name), gosem::Quote(collection), gosem::Quote(type));
      }
    }
  }
  model_.ModuleDefs[name] = std::move(def);
  return Ok();
}

Status Provider::DefineAppModule(std::string_view raw_name, gentypes::AppModuleDef def) {
  EnsureModel();
  const std::string name(gosem::TrimSpace(raw_name));
  if (name.empty()) return FailInvalid("application module type cannot be empty");
  if (model_.AppModuleDefs.contains(name)) {
    return FailInvalid("application module type {} is already defined", gosem::Quote(name));
  }
  for (const auto& [reference, entry] : def.Modules) {
    // Trimming serves to detect a blank type here; the look-up below uses the type as written, so
    // it has to match a defined name exactly.
    if (gosem::TrimSpace(entry.Type).empty()) {
      return FailInvalid("application module {} module reference {} requires a type",
                         gosem::Quote(name), gosem::Quote(reference));
    }
    if (!model_.AppModuleDefs.contains(entry.Type)) {
      return FailInvalid("application module {} module reference {} uses undefined type {}",
                         gosem::Quote(name), gosem::Quote(reference), gosem::Quote(entry.Type));
    }
  }
  // Stored last, so a refused definition leaves the model as it was, and a module that lists its
  // own name as a reference type fails as undefined.
  model_.AppModuleDefs[name] = std::move(def);
  return Ok();
}

Status Provider::AddAppModule(const std::string& name, gentypes::AppModule instance) {
  EnsureModel();
  // The instance name is the key and is used as given. Several instances of one module type can
  // exist side by side under different names.
  if (model_.AppModules.contains(name)) {
    return FailInvalid("application module name {} is already used", gosem::Quote(name));
  }
  model_.AppModules[name] = std::move(instance);
  return Ok();
}

Status Provider::SetApp(std::string_view name, std::string_view out_dir,
                        std::string_view go_prefix, std::string_view terminal_prefix,
                        std::string_view default_language,
                        const std::vector<std::string>& supported_languages) {
  EnsureModel();
  // The steps run in order and stop at the first failure, with the fields before it already set.
  // Calling again with the same values is accepted for those fields.
  VORN_TRY(SetAppName(name), "");
  VORN_TRY(SetOutDir(out_dir), "");
  VORN_TRY(SetGOPrefix(go_prefix), "");
  VORN_TRY(SetTerminalEnvPrefix(terminal_prefix), "");
  // The languages are optional, and an empty one keeps the current setting. The default language
  // goes first because SetSupportedLanguages requires the list to contain it.
  if (!default_language.empty()) VORN_TRY(SetDefaultLanguage(default_language), "");
  if (!supported_languages.empty()) VORN_TRY(SetSupportedLanguages(supported_languages), "");
  return Ok();
}

Status Provider::SetAppName(std::string_view name) {
  EnsureModel();
  return SetOnce(model_.AppDef.Name, name, "app name");
}

Status Provider::SetVersion(std::string_view version) {
  EnsureModel();
  return SetOnce(model_.AppDef.Version, version, "app version");
}

Status Provider::SetOutDir(std::string_view dir) {
  EnsureModel();
  // Empty means that the option was not given, so the default stays. This differs from the app
  // name, Go prefix and terminal prefix, where an empty value is an error.
  if (dir.empty()) return Ok();
  // Cleaning first catches paths that merely look like subdirectories: "a/.." cleans to "." and is
  // refused as the root.
  if (gosem::IsAbs(dir) || gosem::Clean(dir) == "." || fs::ClimbsOut(dir)) {
    return FailInvalid("output directory must be a non-root relative subdirectory");
  }
  return SetOnceAllowDefault(model_.OutDir, dir, "output directory", kDefaultOutDir);
}

Status Provider::SetGOPrefix(std::string_view prefix) {
  EnsureModel();
  VORN_TRY(SetOnce(model_.GO.Prefix, prefix, "Go prefix"), "");
  // Value types may have been added before the prefix was known, so their package paths are
  // derived here. With prefix "example/shop" and key "money" the package becomes
  // "example/shop/app/valueobjects/money". Types lacking either a value or an extension are left
  // alone.
  for (auto& [key, type] : model_.Types) {
    if (type.Value == nullptr || type.Extension == nullptr) continue;
    type.Extension->GoPackage =
        gosem::Clean(gosem::Join({std::string_view(model_.GO.Prefix), "app/valueobjects", key}));
  }
  return Ok();
}

Status Provider::SetTerminalEnvPrefix(std::string_view prefix) {
  EnsureModel();
  return SetOnceAllowDefault(model_.Terminal.EnvPrefix, prefix, "terminal env prefix",
                             kDefaultEnvPrefix);
}

Status Provider::SetDefaultLanguage(std::string_view code) {
  EnsureModel();
  return SetOnceAllowDefault(model_.DefaultLanguage, code, "default language", kDefaultLanguage);
}

Status Provider::SetSupportedLanguages(const std::vector<std::string>& codes) {
  EnsureModel();
  if (codes.empty()) return FailInvalid("supported languages cannot be empty");
  std::vector<std::string> trimmed;
  trimmed.reserve(codes.size());
  for (const std::string& code : codes) {
    const std::string_view item = gosem::TrimSpace(code);
    if (item.empty()) return FailInvalid("supported languages cannot contain an empty code");
    trimmed.emplace_back(item);
  }
  // Checked against the default language as it stands now, after trimming, so {" pl ", "en"}
  // passes when the default is pl.
  if (std::find(trimmed.begin(), trimmed.end(), model_.DefaultLanguage) == trimmed.end()) {
    return FailInvalid("supported languages must include default language {}",
                       gosem::Quote(model_.DefaultLanguage));
  }
  // A list equal to the built-in one counts as not set and may be replaced. After that the same
  // list is accepted again, but the comparison includes order: {"pl", "en"} followed by {"en",
  // "pl"} is refused.
  if (model_.SupportedLanguages != DefaultSupportedLanguages() &&
      model_.SupportedLanguages != trimmed) {
    return FailInvalid("supported languages already set to {}",
                       QuoteList(model_.SupportedLanguages));
  }
  model_.SupportedLanguages = std::move(trimmed);
  return Ok();
}

Status Provider::AddRole(std::string_view name, bool super) {
  EnsureModel();
  if (gosem::TrimSpace(name).empty()) return FailInvalid("role name cannot be empty");
  model_.Roles.All.push_back(
      gentypes::Role{.Name = gencomm::NameFromUnderscore(name), .Flags = {.Super = super}});
  return Ok();
}

std::optional<gentypes::Type> Provider::LookupType(std::string_view name) {
  // The model's own types come first, so they take precedence over a built-in type of the same
  // name. The match is exact, with no trimming or change of letter case.
  if (const auto it = model_.Types.find(name); it != model_.Types.end()) return it->second;
  if (const gentypes::Type* builtin = gentypes::LookupBuiltinType(name)) return *builtin;
  return std::nullopt;
}

bool Provider::TypeNameTaken(std::string_view name) {
  return model_.Types.contains(name) || gentypes::LookupBuiltinType(name) != nullptr;
}

void Provider::AddType(const std::string& name, gentypes::Type type) {
  // Replaces any type already stored under the name without an error; TypeNameTaken is the way to
  // find out beforehand whether the model or the built-ins hold it.
  model_.Types[name] = std::move(type);
}

void Provider::AddMethodDeclaration(std::string text) {
  model_.MethodDeclarations.push_back(std::move(text));
}

// The statements a replayed declaration may name: every model statement but the two that
// include files, whose declarations the documents must already hold.
static bool ReplayableDeclaration(std::string_view command) {
  // Kept by hand beside the registrations in Terminal(): a statement added there is refused by
  // ParseDeclarations until it is listed here too.
  static constexpr std::string_view kAllowed[] = {
      "app",           "role:add",         "entity:module:def",    "app:module:def",
      "app:module:add", "entity:add",      "entity:base:add",      "entity:extended",
      "entity:base:extended", "entity:overwrite", "entity:base:overwrite", "type:add",
      "type:implemented:add", "type:simple:add", "type:enum:add",   "type:object:add",
      "type:list:add", "service:define",   "repository:define"};
  return std::find(std::begin(kAllowed), std::end(kAllowed), command) != std::end(kAllowed);
}

Expected<appdef::Model> ParseDeclarations(const Context& ctx,
                                          std::span<const modeldocument::Document> documents) {
  // Declared before the terminal so that it outlives the statements bound to it. No version file
  // and no project model are read on this path.
  Provider provider;
  const std::unique_ptr<terminal::Terminal> term = provider.Terminal();
  struct Closer {
    terminal::Terminal& term;
    ~Closer() { term.Close(); }
  } closer{*term};
  for (const modeldocument::Document& document : documents) {
    for (const modeldocument::Declaration& declaration : document.Declarations) {
      if (!ReplayableDeclaration(declaration.Command)) {
        return FailInvalid("unexpanded or unsupported model declaration {}",
                           gosem::Quote(declaration.Command));
      }
      // The options are a byte-ordered map, so the line is the same whatever the document's
      // order of them.
      std::vector<std::string> words = {declaration.Command};
      // The command and its options are passed as separate words, so a value containing blanks
      // stays in one piece. A role:add declaration with the option name=admin gives the words
      // `role:add` and `--name=admin`.
      for (const auto& [key, value] : declaration.Options) words.push_back("--" + key + "=" + value);
      Status ran = term->RunCommand(ctx, words);
      if (!ran) {
        // The name option helps to identify the declaration in the error; without one that part of
        // the message is empty.
        const auto name = declaration.Options.find("name");
        return Fail(Wrapf(ran.error(), "model declaration {} {}", declaration.Command,
                          name == declaration.Options.end() ? std::string() : name->second));
      }
    }
  }
  // Run once after the last document, because a declaration may depend on one from another
  // document. The reference avoids copying the model just for the checks.
  VORN_TRY(ValidateModel(provider.AppModuleModel()), "");
  return provider.Model();
}

Expected<appdef::Model> LoadSnapshotSources(const Context& ctx,
                                            const std::vector<modelinclude::Source>& sources) {
  Provider provider;
  // The list order is the load order. Get then adds the project's model file, which may be absent
  // as long as the list isn't empty.
  for (const modelinclude::Source& source : sources) VORN_TRY(provider.AddSource(source), "");
  return provider.Get(ctx);
}

}  // namespace vorn::smodel
