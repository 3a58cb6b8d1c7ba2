#pragma once
// The portable registry of a model: every type of the model as a type contract, beside the
// built-in contracts and the built-in generation types, in one checked registry; and the
// binding of an implemented type's contract from its declaration.

#include <string_view>

#include "app/typecontract/registry.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {

/// The registry of `types` (model type name to type), built in four steps:
/// 1. the built-in contracts (typecontract::Builtins);
/// 2. each built-in generation type under its snake name when no contract has that name:
///    "image", "file_set", "json_value" and "block_content" of kind json, "created_at" and
///    "modified_at" simple over instant, any other simple over short_text;
/// 3. each model type in ascending byte order of its name: a copy of its extension's contract
///    (written to the contract JSON and read back), or else, for a value type, a contract of
///    the definition's kind and element type whose fields are the value fields with their
///    names in camel case (street_name is streetName; doc and relation are not carried);
///    types with neither are left out. The contract's ID is the type's name when empty, its
///    ModelName always the type's name. An ID already in the registry fails with
///    "type identity collision %s"; an ID other than the name adds an alias under the name
///    (simple over the ID), and a name already in the registry then fails with
///    "model alias collision %s";
/// 4. the whole registry checked (Registry::Check, its error returned as it is).
/// No registry is returned with an error; the result shares nothing with `types`.
[[nodiscard]] Expected<typecontract::Registry> PortableRegistry(const TypeTable& types);

/// PortableRegistry's error when at least one type of `types` has a contract; nothing is built
/// or checked for a model without contract types.
[[nodiscard]] Status ValidatePortableTypes(const TypeTable& types);

/// Binds the contract of the implemented type `name` to `extension`: a contract of kind
/// implemented with ID `identifier` (or `name` when empty), ModelName `name`, Base `base` and
/// the extension's seven code bindings as its Implementation (GoPackage to FieldName; Initial
/// and SearchColumn are not carried), filled from the type body `body` (typecontract::
/// ParseBody). On success the extension's Contract is the new contract and, when the body
/// declares a storage, its Columns are that storage's columns in order (suffix, SQL type and
/// nullability; none for a storage without columns). On failure ParseBody's error is
/// returned and the extension is left as it was. Changes `extension`: no other thread may read
/// it meanwhile. The body is read under `ctx`, the caller's.
[[nodiscard]] Status BindImplementedContract(const Context& ctx, std::string_view name,
                                             std::string_view identifier, std::string_view base,
                                             std::string_view body, TypeExtension& extension);

}  // namespace vorn::gentypes
