/*
 * Turns the options of a service:define or repository:define statement into one checked
 * declaration text and hands it to the provider.
 */
#include "scripts/sservices/smodel/method_statements.h"

#include <string_view>
#include <utility>

#include "scripts/methodcontract/methodcontract.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::smodel {

terminal::OptionFields<MethodDefinitionOptions> MethodDefinitionFields(MethodContainer container) {
  using O = MethodDefinitionOptions;
  terminal::OptionFields<O> fields;
  fields.Option("Name", &O::name, "name", "contract name")
      .Option("Doc", &O::doc, "doc", "documentation")
      .Option("Body", &O::body, "body", "method subterminal");
  // A service's field set has no "model", so that option is bound for repositories alone.
  if (container == MethodContainer::kRepository) {
    fields.Option("Model", &O::model, "model", "existing model");
  }
  return fields;
}

Status DefineMethods(const Context& ctx, Provider& provider, MethodContainer container,
                     const MethodDefinitionOptions& options) {
  const std::string_view kind = container == MethodContainer::kService ? "service" : "repository";
  // The model entry is passed for a service too; it is then empty unless the caller filled it in
  // directly.
  const methodcontract::OptionMap fields = {{"name", options.name},
                                            {"model", options.model},
                                            {"doc", options.doc},
                                            {"body", options.body}};
  // A declaration that fails its check returns here, before the provider is touched.
  VORN_ASSIGN_OR_RETURN(std::string text, methodcontract::Declaration(ctx, kind, fields), "");
  provider.AddMethodDeclaration(std::move(text));
  return Ok();
}

}  // namespace vorn::smodel
