#pragma once
// translate:sync: machine-translates what is stale in one or more catalogs through OpenAI or
// an Ollama server, then writes every catalog's runtime catalogs into an output directory.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::translatec {

struct SyncOptions {
  std::vector<std::string> Catalogs;
  std::string OutDir;
  bool ContinueOnError = false;
  bool Force = false;
  std::string Provider;
  std::string APIKey;
  std::string Model;
  std::string OllamaURL;
};

/// The target languages of a run, or the reason they cannot be told.
using LanguageResolver = std::function<Expected<std::vector<std::string>>(const Context&)>;

/// What translate:sync works with besides its registry. Every reference must outlive the
/// command.
struct SyncServices {
  /// The target languages when no resolver is given.
  std::vector<std::string> languages;
  /// Called once per run for the target languages, which SupportedLanguages then cleans.
  LanguageResolver resolver;
  /// The client of both providers; each request carries the provider's own limits.
  net::HttpClient& http;
  /// The OpenAI API base URL (translate::kOpenAIBaseURL outside tests).
  std::string openai_base_url;
  /// Where VORN_TRANSLATION_PROVIDER, VORN_OPENAI_API_KEY, VORN_OPENAI_MODEL,
  /// VORN_OLLAMA_URL and VORN_OLLAMA_MODEL are read when a line is parsed.
  const outside::Environment& env;
  std::ostream& out;
  std::ostream& err;
};

/// translate:sync --catalog=F,... --out-dir=D [--provider=openai|ollama] [--api-key=K]
/// [--model=M] [--ollama-url=U] [--force] [--continue-on-error].
///
/// Parse fails, in this order, with "translate:sync requires at least one --catalog",
/// "translate:sync requires --out-dir", "translate:sync --provider must be openai or ollama",
/// "translate:sync requires VORN_OPENAI_API_KEY or --api-key". The API key is never shown,
/// also not as the default of its option in a usage listing.
///
/// Run: every path must resolve inside the working directory; Ollama's model is made ready
/// first ("prepare Ollama model %s: %w"); then each catalog is synchronised with a checkpoint
/// after every stored translation ("save translation checkpoint: %w") and its runtime catalogs
/// written to the output directory; the registry is flushed (its error returned at once).
/// Failures of a catalog or of a key and language do not stop the others: without
/// --continue-on-error the run fails with "translation sync failed: %w" and the first one;
/// with it each is printed on `err` as "translation warning: …".
class SyncCommand : public terminal::CommandBase<SyncCommand, SyncOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "translate:sync",
      .short_desc = "Translate stale catalog entries, or all non-fixed values with --force"};
  static terminal::OptionFields<SyncOptions> DescribeOptions();

  SyncCommand(std::shared_ptr<translate::Registry> registry, SyncServices services)
      : registry_(std::move(registry)),
        services_(std::make_shared<const SyncServices>(std::move(services))) {}

  /// The name and the description only: the options belong to each run.
  std::string Doc() const override { return DocWithoutOptions(); }
  Status Run(const Context& ctx) override;

 protected:
  void PrepareDefaults() override;
  Status Validate() override;

 private:
  std::shared_ptr<translate::Registry> registry_;
  // Shared by the registered command and every parsed copy.
  std::shared_ptr<const SyncServices> services_;
};

}  // namespace vorn::translatec
