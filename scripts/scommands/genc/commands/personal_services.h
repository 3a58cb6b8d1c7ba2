#pragma once
// Owner-scoped entities: the owner relation of a my_crud entity, the label of a
// personal_row_crud entity, the query scopes that restrict both to the
// signed-in user's rows (a query-builder statement and a plain-SQL function,
// compiled from the module's query "for"), and the Go source of the personal
// row service.

#include <memory>
#include <string>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

/// The owner relation of the entity's my_crud module (found by type).
Expected<gentypes::Relation> MyCrudOwnerRelation(const gentypes::Structure& entity);
/// The owner relation that `module` names: the entity's relation of exactly
/// that snake-case name, which must target the user entity.
Expected<gentypes::Relation> MyCRUDOwner(const gentypes::Structure& entity,
                                         const gentypes::EntityModule& module);
/// The trimmed "label" variable of the personal_row_crud module, else the
/// Pascal-case name.
std::string PersonalRowCRUDLabel(const gentypes::Structure& entity);
/// "entity." + kebab-case name + ".personal_row_crud.label".
std::string PersonalRowCRUDLabelKey(const gentypes::Structure& entity);

/// `builder.Where(...)` restricting a my_crud entity to the user's rows and its
/// query "for".
Expected<std::string> CompileMyCRUDBuilderScope(const gentypes::Structure& entity);
/// The Go function myCRUDScopeSQL(start, userID) returning the same condition
/// as SQL text with numbered placeholders and its arguments.
Expected<std::string> CompileMyCRUDSQLScope(const gentypes::Structure& entity);
/// `builder.Where(...)` of a personal_row_crud entity's query "for".
Expected<std::string> CompilePersonalRowCRUDBuilderScope(const gentypes::Structure& entity);
/// The Go function personalRowCRUDScopeSQL(start, userID) of the same
/// condition.
Expected<std::string> CompilePersonalRowCRUDSQLScope(const gentypes::Structure& entity);

/// The Go source of the personal row service of the entity.
std::string PersonalCRUDService(const gentypes::Structure& entity);

}  // namespace vorn::commands
