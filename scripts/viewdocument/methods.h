#pragma once
// Service and repository method contracts as they meet the portable catalogue: the check of a
// method's transport against the catalogue's providers and the test for secret types.

#include <set>
#include <string>
#include <string_view>

#include "app/typecontract/registry.h"
#include "platform/base/error.h"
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

}  // namespace vorn::viewdocument
