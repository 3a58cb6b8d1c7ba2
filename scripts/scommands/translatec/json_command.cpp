/*
 * Turns the options of translate:json into definitions held by a shared registry. Validate rejects
 * missing options; Run then parses the body, maps and checks the catalog path, and hands the
 * definitions to one of two registry calls. The factory at the end wires the path mappings.
 */
#include "scripts/scommands/translatec/json_command.h"

#include <span>
#include <utility>

#include "app/terminal/option_fields.h"
#include "platform/gosem/path.h"
#include "scripts/scommands/translatec/confined.h"
#include "scripts/scommon/translate/definitions.h"

namespace vorn::translatec {

terminal::OptionFields<JSONOptions> JSONCommand::DescribeOptions() {
  return terminal::OptionFields<JSONOptions>()
      .Option("Out", &JSONOptions::Out, "out", "destination catalog JSON file")
      .Option("SourceLanguage", &JSONOptions::SourceLanguage, "source-lang",
              "source language code")
      .Option("Language", &JSONOptions::Language, "language",
              "target language for a fixed translation")
      .Option("Fixed", &JSONOptions::Fixed, "fixed",
              "store native-speaker values that sync never overwrites")
      .Option("Body", &JSONOptions::Body, "body", "translation definitions: key = quoted text")
      .Option("Context", &JSONOptions::Context, "context",
              "optional context for all definitions in this command");
}

std::string JSONCommand::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, kInfo.name, kInfo.short_desc);
}

Status JSONCommand::Validate() {
  if (options().Out.empty()) return FailInvalid("translate:json requires --out");
  if (options().Body.empty()) return FailInvalid("translate:json requires --body");
  // Run reads Language only in the fixed branch, so without --fixed it may stay empty.
  if (options().Fixed && options().Language.empty()) {
    return FailInvalid("translate:json --fixed requires --language");
  }
  return Ok();
}

Status JSONCommand::Run(const Context& ctx) {
  const JSONOptions& o = options();
  // Parsing comes first, so a malformed body fails before the path check and before the registry
  // is touched.
  VORN_ASSIGN_OR_RETURN(const translate::Definitions definitions,
                        translate::ParseDefinitions(o.Body), "");
  // An empty mapping means --out is used as given. The string checked below is also the one that
  // names the catalog in the registry.
  const std::string catalog = catalog_path_ ? catalog_path_(o.Out) : o.Out;
  VORN_TRY(Confined(ctx, std::span<const std::string>(&catalog, 1)), "");
  if (runtime_path_) registry_->SetRuntimePath(catalog, runtime_path_(o.Out));
  // Neither SourceLanguage nor Context is passed on here, so both have no effect together with
  // --fixed.
  if (o.Fixed) return registry_->DefineFixed(catalog, o.Language, definitions);
  return registry_->DefineWithContext(catalog, o.SourceLanguage, o.Context, definitions);
}

std::shared_ptr<JSONCommand> NewJSONCommand(std::shared_ptr<translate::Registry> registry) {
  // The null runtime mapping makes Run skip SetRuntimePath.
  return std::make_shared<JSONCommand>(
      std::move(registry), [](std::string_view out) { return gosem::Clean(out); }, nullptr);
}

}  // namespace vorn::translatec
