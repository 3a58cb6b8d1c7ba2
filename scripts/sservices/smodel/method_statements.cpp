#include "scripts/sservices/smodel/method_statements.h"

#include <utility>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/option_fields.h"
#include "scripts/methodcontract/methodcontract.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::smodel {
namespace {

class ParsedDefinition final : public terminal::ParsedCommand {
 public:
  ParsedDefinition(Provider& provider, std::string kind)
      : provider_(&provider), kind_(std::move(kind)) {}

  void Declare(terminal::ArgDecoder& decoder) {
    decoder.StringVar(&name_, {"name"}, "", "contract name");
    decoder.StringVar(&doc_, {"doc"}, "", "documentation");
    decoder.StringVar(&body_, {"body"}, "", "method subterminal");
    if (kind_ == "repository") decoder.StringVar(&model_, {"model"}, "", "existing model");
  }

  Status Run(const Context& ctx) override {
    const methodcontract::OptionMap options = {
        {"name", name_}, {"model", model_}, {"doc", doc_}, {"body", body_}};
    VORN_ASSIGN_OR_RETURN(std::string text, methodcontract::Declaration(ctx, kind_, options), "");
    provider_->AddMethodDeclaration(std::move(text));
    return Ok();
  }

 private:
  Provider* provider_;
  std::string kind_;
  std::string name_;
  std::string doc_;
  std::string body_;
  std::string model_;
};

}  // namespace

std::string MethodDefinitionCommand::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, kind_ + ":define", ShortDesc());
}

Expected<std::unique_ptr<terminal::ParsedCommand>> MethodDefinitionCommand::Parse(
    terminal::ArgDecoder& decoder, std::span<const std::string> args) const {
  auto parsed = std::make_unique<ParsedDefinition>(*provider_, kind_);
  parsed->Declare(decoder);
  VORN_TRY(decoder.Parse(args), "");
  return parsed;
}

}  // namespace vorn::smodel
