#pragma once
// The model template functions that name a property's type and columns in the generated code:
// Go types, decoders and column sets, TypeScript names, schemas and field components, SQL
// column names, and the project types (types with code bindings) an entity's code uses.

#include <string>
#include <string_view>
#include <vector>

#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::commands {

/// The Go name of a type: JsonValue, SEODescription and SKU for those built-ins, else the
/// type's Pascal-case name (also for a project type named like a built-in).
std::string GoTypeName(const gentypes::Type& type);
/// The Go type of the property's field, in its project type's package ("local_<snake>") or the
/// core value-type package ("types").
std::string GoType(const gentypes::Property& property);
/// The Go function that decodes the property's field.
std::string GoUnmarshal(const gentypes::Property& property);
/// The Go column set of the type.
std::string GoColumns(const gentypes::Type& type);
std::string TSTypeName(const gentypes::Type& type);
std::string TSSchema(const gentypes::Type& type);
std::string FieldSymbol(const gentypes::Type& type);
/// The column that stores (or, for a project type, searches) the property's value.
std::string SQLColumnName(const gentypes::Property& property);
/// The columns of the field `field` in a unique constraint, named from `field`.
std::string SQLConstraintColumns(const gentypes::Structure& entity, std::string_view field);
/// "values" in double quotation marks; any other text unchanged.
std::string SQLIdentifier(std::string_view name);
/// The type of the entity's label property when it is a project type; else empty.
std::vector<gentypes::Type> LocalLabelTypes(const gentypes::Structure& entity);
/// The project types of `types`, in order, repeats kept.
std::vector<gentypes::Type> LocalTypes(const std::vector<gentypes::Type>& types);
/// The project types of the crud_cli module's persisted properties, then of the label
/// properties of its persisted relations' targets, each snake-case name once.
std::vector<gentypes::Type> LocalCLITypes(const gentypes::Structure& entity);

}  // namespace vorn::commands
