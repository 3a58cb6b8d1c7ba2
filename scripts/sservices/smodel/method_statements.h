#pragma once
// service:define and repository:define: method containers checked with the method-contract
// rules and kept in the model as their canonical text.
//
//   service:define --name=catalog --doc="Product catalogue" --body=<<END
//   method:add --name=list --kind=query --output=product_list --doc="Lists products"
//   END

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/terminal/command.h"
#include "platform/base/error.h"

namespace vorn::smodel {

class Provider;

/// One of the two statements, its kind ("service" or "repository") fixed at registration.
/// Options "name", "doc", "body" and, for a repository only, "model". Run appends the text of
/// methodcontract::Declaration to the model's MethodDeclarations; its errors are Declaration's.
class MethodDefinitionCommand final : public terminal::Command {
 public:
  MethodDefinitionCommand(Provider& provider, std::string_view kind)
      : provider_(&provider), kind_(kind) {}

  std::string Doc() const override;
  std::string ShortDesc() const override { return "Declare typed service/repository methods"; }
  [[nodiscard]] Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder& decoder, std::span<const std::string> args) const override;

 private:
  Provider* provider_;  // not owned; outlives the terminal
  std::string kind_;
};

}  // namespace vorn::smodel
