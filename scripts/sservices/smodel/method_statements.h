#pragma once
// service:define and repository:define: method containers checked with the method-contract
// rules and kept in the model as their canonical text.
//
//   service:define --name=catalog --doc="Product catalogue" --body=<<END
//   method:add --name=list --kind=query --output=product_list --doc="Lists products"
//   END

#include <string>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::smodel {

class Provider;

/// The options of both statements; `model` is a repository's only.
struct MethodDefinitionOptions {
  std::string name;
  std::string doc;
  std::string body;
  std::string model;
};

/// The two kinds of method container.
enum class MethodContainer { kService, kRepository };

/// The options of `container`'s statement: "name", "doc", "body" and, for a repository,
/// "model".
terminal::OptionFields<MethodDefinitionOptions> MethodDefinitionFields(MethodContainer container);

/// Appends the text of methodcontract::Declaration("service" or "repository", options) to the
/// model's MethodDeclarations; its errors are Declaration's.
[[nodiscard]] Status DefineMethods(const Context& ctx, Provider& provider,
                                   MethodContainer container,
                                   const MethodDefinitionOptions& options);

/// The statement that defines a container of kind `container` into the provider; its help
/// lists none of the options.
template <MethodContainer container>
class MethodDefinitionStatement final
    : public terminal::CommandBase<MethodDefinitionStatement<container>, MethodDefinitionOptions> {
 public:
  // Words after the options are left alone, not refused.
  static constexpr terminal::CommandInfo kInfo{
      .name = container == MethodContainer::kService ? "service:define" : "repository:define",
      .short_desc = "Declare typed service/repository methods",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<MethodDefinitionOptions> DescribeOptions() {
    return MethodDefinitionFields(container);
  }

  explicit MethodDefinitionStatement(Provider& provider) : provider_(&provider) {}

  std::string Doc() const override { return this->DocWithoutOptions(); }
  Status Run(const Context& ctx) override {
    return DefineMethods(ctx, *provider_, container, this->options());
  }

 private:
  Provider* provider_;  // not owned; outlives the terminal
};

using ServiceDefineStatement = MethodDefinitionStatement<MethodContainer::kService>;
using RepositoryDefineStatement = MethodDefinitionStatement<MethodContainer::kRepository>;

}  // namespace vorn::smodel
