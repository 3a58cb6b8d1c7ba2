#pragma once
// DumpModel: the application model as canonical JSON, for golden files of loaded projects.

#include <string>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"

namespace vorn::smodel::testing {

/// The model as JSON written with two-space indent and keys in byte order: each record's
/// fields under their names, fields holding their zero value left out, map entries and list
/// items always written; a Name as its snake case; a contract as its contract JSON. Entities
/// and base entities come in declaration order, with their properties, relations, constraints
/// and modules (lists, maps, values, collections, query condition trees, children); inside an
/// entity or module definition a type is its snake name and a relation's target its snake
/// name. Application module definitions and instances follow, an instance's bound entities,
/// mapped properties and relations as their snake names, with its dashboard or settings form
/// (the form as an entity). Fails as the contract JSON does.
[[nodiscard]] Expected<std::string> DumpModel(const appdef::Model& model);

}  // namespace vorn::smodel::testing
