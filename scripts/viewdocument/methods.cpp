#include "scripts/viewdocument/methods.h"

#include <utility>

namespace vorn::viewdocument {

Status ValidateMethodTransport(std::string_view kind, std::string_view provider,
                               std::string_view event, const PortableCatalogue& catalogue) {
  const protocol::MethodTransport transport{
      .Kind = std::string(kind), .Provider = std::string(provider), .Event = std::string(event)};
  VORN_TRY(transport.Check(), "");
  if (!event.empty() && catalogue.Types.Find(event) == nullptr) {
    return FailInvalid("unknown subscription event type {}", event);
  }
  if (provider.empty()) return Ok();
  const auto found = catalogue.Transports.find(provider);
  if (found == catalogue.Transports.end() || found->second.Kind != kind ||
      found->second.WebModule.empty() || found->second.WebName.empty() ||
      found->second.MockModule.empty() || found->second.MockName.empty()) {
    return FailInvalid("missing compatible live/mock transport provider {}", provider);
  }
  return Ok();
}

bool SecretContractType(const typecontract::Registry& registry, std::string_view name,
                        std::set<std::string>& visited) {
  if (name.empty() || !visited.emplace(name).second) return false;
  const typecontract::Type* found = registry.Find(name);
  if (found == nullptr) return false;
  const typecontract::Type& type = *found;
  if (type.NativeValidation == "password") return true;
  for (const auto& [key, presentation] : type.Presentations) {
    if (presentation.Component == "core.secret-field") return true;
  }
  if (SecretContractType(registry, type.Base, visited) ||
      SecretContractType(registry, type.ElementType, visited)) {
    return true;
  }
  for (const typecontract::Field& field : type.Fields) {
    if (SecretContractType(registry, field.Type, visited)) return true;
  }
  return false;
}

bool SecretContractType(const typecontract::Registry& registry, std::string_view name) {
  std::set<std::string> visited;
  return SecretContractType(registry, name, visited);
}

}  // namespace vorn::viewdocument
