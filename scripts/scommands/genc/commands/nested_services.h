#pragma once
// The nested CRUD API source: for one root entity, the Go file of the HTTP API
// package that serves every collection of its nested tree (selections, the root
// permission, the parent-chain check, the service and handlers of each
// collection, the routes and the shared helpers).

#include <string>

#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

/// The import path of the PostgreSQL driver the generated sources use under the
/// name pgx.
inline constexpr std::string_view kPgxImportPath = "github.com/jackc/pgx/v5";

/// The file text after the package clause; empty when the root has no nested
/// collections.
std::string NestedCRUDAPI(const appdef::Model& model, const gentypes::Structure& root);

// One collection's sections rendered alone, through the parts of the file's template, so a
// collection's code can be looked at without the rest of the file.

/// The service section of one collection.
void WriteNestedService(std::string& out, const gentypes::CRUDChild& child);
/// The five handlers of one collection.
void WriteNestedHandlers(std::string& out, const gentypes::CRUDChild& child);
/// The lines that parse the scope identifiers above the parent.
void WriteNestedAncestorParse(std::string& out, const gentypes::CRUDChild& child);
/// "parentID" and "scopeID1" ... up to the number of ancestors, joined by ", ".
std::string NestedScopeArgs(const gentypes::CRUDChild& child);

}  // namespace vorn::commands
