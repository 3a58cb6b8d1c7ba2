#pragma once
// Service and repository method contracts as they meet the portable catalogue: the check of a
// method's transport against the catalogue's providers and the test for secret types.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/registry.h"
#include "platform/base/error.h"
#include "scripts/modeldocument/document.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::viewdocument {

/// Checks a transport (kind, provider, event) by itself and against `catalogue`: its errors
/// unchanged, then "unknown subscription event type %s" for an event that is not a type and
/// "missing compatible live/mock transport provider %s" for a provider that is not registered
/// with the same kind and all four implementation names.
[[nodiscard]] Status ValidateMethodTransport(std::string_view kind, std::string_view provider,
                                             std::string_view event,
                                             const PortableCatalogue& catalogue);

/// Whether type `name` is secret: its native validation is "password", a presentation uses
/// core.secret-field, or its base, element type or a field's type is secret. Names already in
/// `visited` are not secret, so cycles end; each question starts from an empty set.
[[nodiscard]] bool SecretContractType(const typecontract::Registry& registry, std::string_view name,
                                      std::set<std::string>& visited);

/// SecretContractType with a fresh visited set.
[[nodiscard]] bool SecretContractType(const typecontract::Registry& registry,
                                      std::string_view name);

/// Whether `value` (as Go decodes JSON: numbers as doubles) is valid for type `id` at value
/// path `path`: ValidateWith without extra validators reports nothing.
[[nodiscard]] bool ValidContractValue(const typecontract::Registry& registry, std::string_view id,
                                      const json::Value& value, std::string_view path);

/// Registers one service or repository container (`kind` "service" or "repository", the
/// definition's options name, doc, model and body) under its name. Errors: those of the
/// method contract reader unchanged, "duplicate method container %s".
[[nodiscard]] Status ParseMethodContainer(
    PortableCatalogue& catalogue, std::string_view kind,
    const std::map<std::string, std::string, std::less<>>& options);

/// Binds every Web-published method of the catalogue's containers as the operation
/// "<container>.<method>", after checking the containers' dependencies, implementations,
/// transports, types, examples, MCP and Web publications. Stops at the first failure; the
/// operations added before it stay.
[[nodiscard]] Status BindMethods(PortableCatalogue& catalogue);

/// Every container's repository model must be one of `entities`: else "repository %s: unknown
/// model %s".
[[nodiscard]] Status ValidateRepositoryModelNames(
    const PortableCatalogue& catalogue, const std::set<std::string, std::less<>>& entities);

/// The service:define and repository:define declarations of the model documents, in document
/// and declaration order, each checked and written back as catalogue source ending in a line
/// feed. The method contract writer's first error comes back unchanged.
[[nodiscard]] Expected<std::vector<std::string>> MethodDeclarations(
    const std::vector<modeldocument::Document>& documents);

/// ValidateRepositoryModelNames with the --name of every entity: declaration of the documents.
[[nodiscard]] Status ValidateRepositoryModels(
    const PortableCatalogue& catalogue, const std::vector<modeldocument::Document>& documents);

}  // namespace vorn::viewdocument
