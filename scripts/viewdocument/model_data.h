#pragma once
// The checks of the sample data of a legacy tree view: its model types, their fields and the
// graph of their references, every source value against its type, and the model_bindings
// property of one node.

#include <cstddef>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/document.h"

namespace vorn::viewdocument {

/// The most types, sources and fields per type of one model data record.
inline constexpr std::size_t kMaxModelTypes = 300;
inline constexpr std::size_t kMaxModelSources = 50;
inline constexpr std::size_t kMaxModelFields = 200;
/// The deepest value check and the most value checks of one ValidateModelData call.
inline constexpr int kMaxModelValueDepth = 40;
inline constexpr int kMaxModelValueChecks = 10'000;
/// The most items of a list value.
inline constexpr std::size_t kMaxModelListItems = 100;
/// The most entries of a model_bindings property, and the longest binding path (bytes and
/// segments).
inline constexpr std::size_t kMaxModelBindings = 4;
inline constexpr std::size_t kMaxBindingPathBytes = 1000;
inline constexpr std::size_t kMaxBindingPathSegments = 40;

/// Checks sample model data (absent data is valid): the type names and kinds, their fields
/// and relations, that every referenced type is declared, the reference graph (no cycle, no
/// chain deeper than 40), then every source, its value checked against its type with one
/// bounded counter for the whole call. The first fault ends the check with a kInvalidArgument
/// error whose message is the bare code: model_data_too_large, invalid_model_type,
/// builtin_model_type_shadowed, unknown_builtin_type, invalid_model_relation,
/// invalid_model_field, unknown_model_type, "model_type_cycle: <graph error>",
/// invalid_model_source, invalid_model_list, null_model_list_element, expected_model_object,
/// required_model_field, unknown_model_field or invalid_model_scalar. Types are checked for
/// unknown references in byte order of their names.
[[nodiscard]] Status ValidateModelData(const ModelData* data);

/// Checks the value of `node`'s model_bindings property against the node's type (nothing else
/// of the node is read): an object of at most 4 entries, each target offered by the type and
/// each path a text of at most 1,000 bytes and 40 segments, "$" or "item" first and safe data
/// keys after. Entries are visited in byte order of their targets. Fails with the bare code:
/// invalid_model_bindings, invalid_model_binding_target or invalid_model_binding_path.
[[nodiscard]] Status ValidateModelBindings(const Node& node, const json::Value& bindings);

}  // namespace vorn::viewdocument
