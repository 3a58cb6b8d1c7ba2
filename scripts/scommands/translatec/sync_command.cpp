/*
 * Turns flags and environment variables into a checked set of options, then translates each
 * catalog with one provider. PrepareDefaults fills in the environment's values, Validate
 * normalises the result and picks the model, and Run relies on both. In Run, paths, languages and
 * provider must be in order before the first catalog is touched; after that, failures are
 * collected while the work goes on, and the registry is flushed before they decide the outcome.
 */
#include "scripts/scommands/translatec/sync_command.h"

#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "app/terminal/option_fields.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/translatec/confined.h"
#include "scripts/scommon/translate/ollama_provider.h"
#include "scripts/scommon/translate/openai_provider.h"
#include "scripts/scommon/translate/sync.h"

namespace vorn::translatec {

namespace {

// The value of `name`, "" when it is not set.
std::string Env(const outside::Environment& env, std::string_view name) {
  // An unset variable and one set to "" look the same to the callers, so both lead to the default.
  std::optional<std::string> value = env.Lookup(name);
  return value ? std::move(*value) : std::string();
}

// The run's provider: Ollama's model made ready first.
Expected<std::unique_ptr<translate::Provider>> MakeProvider(const Context& ctx,
                                                            const SyncOptions& o,
                                                            const SyncServices& services) {
  // Validate lets through just the two lower-case names, so whatever is not "openai" here is
  // "ollama".
  if (o.Provider == "openai") {
    return std::make_unique<translate::OpenAIProvider>(
        o.APIKey, o.Model.empty() ? std::string(translate::kOpenAIDefaultModel) : o.Model,
        services.openai_base_url, services.http);
  }
  // The model needs no fallback here, as Validate has already filled in Ollama's default.
  auto ollama = std::make_unique<translate::OllamaProvider>(
      translate::NewOllamaProvider(o.OllamaURL, o.Model, services.http));
  VORN_TRY(ollama->EnsureModel(ctx), "prepare Ollama model " + ollama->model());
  return ollama;
}

}  // namespace

// Secret() follows the API key's option because PrepareDefaults stores the environment's key as
// that option's default, which a usage listing would otherwise print.
terminal::OptionFields<SyncOptions> SyncCommand::DescribeOptions() {
  return terminal::OptionFields<SyncOptions>()
      .Option("Catalogs", &SyncOptions::Catalogs, "catalog", "comma-separated catalog JSON paths")
      .Option("OutDir", &SyncOptions::OutDir, "out-dir",
              "directory for the generated runtime locale catalogs")
      .Option("ContinueOnError", &SyncOptions::ContinueOnError, "continue-on-error",
              "write successful translations and report failures without failing")
      .Option("Force", &SyncOptions::Force, "force", "retranslate every non-fixed target value")
      .Option("Provider", &SyncOptions::Provider, "provider",
              "translation provider: openai or ollama")
      .Option("APIKey", &SyncOptions::APIKey, "api-key",
              "OpenAI API key (defaults to VORN_OPENAI_API_KEY)")
      .Secret()
      .Option("Model", &SyncOptions::Model, "model", "provider model name")
      .Option("OllamaURL", &SyncOptions::OllamaURL, "ollama-url",
              "Ollama server URL (defaults to VORN_OLLAMA_URL or http://127.0.0.1:11434)");
}

// These values are defaults, which the command line can still replace. The model is left out: its
// variable depends on the provider, which is settled only after parsing, so Validate looks it up.
void SyncCommand::PrepareDefaults() {
  const outside::Environment& env = services_->env;
  SyncOptions& o = options();
  o.Provider = gosem::ToLowerString(gosem::TrimSpace(Env(env, "VORN_TRANSLATION_PROVIDER")));
  if (o.Provider.empty()) o.Provider = "ollama";
  o.APIKey = Env(env, "VORN_OPENAI_API_KEY");
  o.OllamaURL = Env(env, "VORN_OLLAMA_URL");
}

Status SyncCommand::Validate() {
  SyncOptions& o = options();
  if (o.Catalogs.empty()) return FailInvalid("translate:sync requires at least one --catalog");
  if (o.OutDir.empty()) return FailInvalid("translate:sync requires --out-dir");
  // Normalised again, since a flag may have replaced the default: " OpenAI " becomes "openai". The
  // result is stored because MakeProvider compares it exactly.
  o.Provider = gosem::ToLowerString(gosem::TrimSpace(o.Provider));
  if (o.Provider != "openai" && o.Provider != "ollama") {
    return FailInvalid("translate:sync --provider must be openai or ollama");
  }
  if (o.Provider == "openai" && o.APIKey.empty()) {
    return FailInvalid("translate:sync requires VORN_OPENAI_API_KEY or --api-key");
  }
  // A blank --model counts as not given. With ollama the order is flag, VORN_OLLAMA_MODEL,
  // built-in default; with openai the model may stay empty here, and MakeProvider then supplies
  // the default.
  if (gosem::TrimSpace(o.Model).empty()) {
    const std::string_view variable = o.Provider == "ollama" ? "VORN_OLLAMA_MODEL"
                                                              : "VORN_OPENAI_MODEL";
    o.Model = std::string(gosem::TrimSpace(Env(services_->env, variable)));
    if (o.Model.empty() && o.Provider == "ollama") o.Model = translate::kOllamaDefaultModel;
  }
  return Ok();
}

Status SyncCommand::Run(const Context& ctx) {
  const SyncOptions& o = options();
  const SyncServices& services = *services_;
  // The output directory goes first, so it is the path reported when it and a catalog are both
  // outside.
  std::vector<std::string> paths{o.OutDir};
  paths.insert(paths.end(), o.Catalogs.begin(), o.Catalogs.end());
  VORN_TRY(Confined(ctx, paths), "");

  // A resolver's answer replaces the fixed list, it does not extend it. The fixed list is used as
  // it stands, without the cleaning by SupportedLanguages.
  std::vector<std::string> languages = services.languages;
  if (services.resolver) {
    VORN_ASSIGN_OR_RETURN(const std::vector<std::string> resolved, services.resolver(ctx), "");
    languages = SupportedLanguages(resolved);
  }
  // Made before the loop, so an Ollama server that can't be reached ends the run with no output
  // and no catalog changed.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<translate::Provider> provider,
                        MakeProvider(ctx, o, services), "");

  std::ostream& out = services.out;
  // Filled from two sides: translate::Sync adds failures of single keys, the loop adds those that
  // concern a whole catalog.
  std::vector<Error> failures;
  for (const std::string& path : o.Catalogs) {
    out << "Translating " << path << "\u2026\n";
    // The pointer leads to the registry's own catalog, so what Sync changes in it is what
    // Checkpoint and Flush later save.
    Expected<translate::Catalog*> catalog = registry_->Catalog(path);
    if (!catalog) {
      failures.push_back(catalog.error());
      continue;
    }
    // Saves before it prints, so a "translated" line appears only once its checkpoint has
    // succeeded.
    const auto checkpoint = [&](std::string_view key, std::string_view language) -> Status {
      VORN_TRY(registry_->Checkpoint(path), "save translation checkpoint");
      out << "  translated " << key << " [" << language << "]\n";
      return Ok();
    };
    // A returned error means the catalog was not finished: it is skipped without runtime catalogs.
    // Failures of single keys arrive through `failures` instead and leave the status good, so the
    // catalog is still written below.
    if (Status synced = translate::Sync(ctx, **catalog, languages, *provider, o.Force, failures,
                                        checkpoint);
        !synced) {
      failures.push_back(synced.error());
      continue;
    }
    // Marked before the runtime catalogs are written, so that a failure there does not keep the
    // catalog itself out of the flush.
    registry_->MarkDirty(path);
    // Only the file name is kept: i18n/messages.json with the output directory out gives
    // out/messages.json, from which names such as out/messages.pl.json are formed.
    const std::string runtime = gosem::Join({o.OutDir, gosem::Base(path)});
    if (Status written = translate::WriteRuntimeCatalogs(registry_->disk(), runtime, **catalog,
                                                         languages);
        !written) {
      failures.push_back(written.error());
    }
  }
  // Flushed before the failures are judged, so finished translations are kept even when the run
  // fails. An error here is returned ahead of the collected ones.
  VORN_TRY(registry_->Flush(), "");
  if (failures.empty()) {
    out << "Translations are up to date.\n";
    return Ok();
  }
  if (!o.ContinueOnError) return Fail(Error::Wrap("translation sync failed", failures.front()));
  for (const Error& failure : failures) {
    services.err << "translation warning: " << failure.message() << '\n';
  }
  return Ok();
}

}  // namespace vorn::translatec
