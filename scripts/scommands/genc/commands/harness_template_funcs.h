#pragma once
// The harness tool schemas: the JSON Schema texts of the query, form and delete operations that
// the generated harness tools offer for an entity with a harness module, the field names they
// list, and whether a model can host the tools at all. None fails.

#include <span>
#include <string>
#include <vector>

#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

/// The snake-case names of the properties, in byte order, repeats kept.
std::vector<std::string> PropertyFieldNames(std::span<const gentypes::Property> properties);
/// The field names of the harness module's "list" (each property once) and of its persisted
/// properties (checkbox properties of the groups used included); empty without the module.
std::vector<std::string> HarnessListFieldNames(const gentypes::Structure& entity);
std::vector<std::string> HarnessPersistFieldNames(const gentypes::Structure& entity);

/// The compact schema texts: "properties" members in byte order, empty members left out.
std::string HarnessQueryParametersSchema(const gentypes::Structure& entity);
std::string HarnessFormParametersSchema(const gentypes::Structure& entity);
std::string HarnessDeleteParametersSchema();

/// Whether some entity carries a harness module and the model has the entities ai_conversation
/// and ai_message.
bool HarnessReady(const appdef::Model& model);

}  // namespace vorn::commands
