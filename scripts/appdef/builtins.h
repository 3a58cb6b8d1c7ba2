#pragma once
// The built-in entity structures and roles of the application definition: made
// once, on first use, and only read afterwards, so any thread may read them.
// The tool's own commands do not consult them; an application's entities and
// roles come from its model files.

#include <array>

#include "scripts/gencommon/gencode/gencomm/symbol_set.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::appdef {

/// The names of the built-in structures, "unnamedEntity", "user" and "content",
/// each added once before its structure is made.
const gencomm::SymbolSet& BuiltinStructureNames();

/// "unnamedEntity": the properties "ID", "created_at" and "modified_at" of the
/// built-in types of those names.
const gentypes::Structure& UnnamedEntity();

/// UnnamedEntity extended under its own name with "password" (required),
/// "email" (required, unique), "name" (username, required, unique) and "role"
/// (required).
const gentypes::Structure& ExtendedUnnamedEntity();

/// "user": the extended copy overwritten under that name with nothing added;
/// seven properties, no relations.
const gentypes::Structure& UserEntity();

/// "content": UnnamedEntity extended with "title" and "name" (both nice_name,
/// required, unique) and the relation "owner" to UserEntity with OnRemove set.
const gentypes::Structure& ContentEntity();

/// The built-in roles in the order "super_admin" (Super set), "user" (Super not
/// set).
const std::array<gentypes::Role, 2>& BuiltinRoles();

}  // namespace vorn::appdef
