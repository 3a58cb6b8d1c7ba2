#pragma once
// The --data block of a legacy tree view: the view's own types, sample sources, states and
// route context read into the view's data record and type map; the field lists of object
// types and action inputs; and the closure of the types a set of names reaches.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::fs {
class FileReader;
}

namespace vorn::viewdocument {

/// Type name to its description. A name is known when its description has a non-empty Name.
using TypeMap = NameMap<modeldocument::TypeDescription>;

/// What the --data block of a legacy view declares.
struct LegacyViewData {
  /// The route context type; empty when not declared.
  std::string Route;
  /// The sample model: set when the block declares at least one source.
  std::optional<viewdocument::ModelData> ModelData;
  /// In declaration order.
  std::vector<viewdocument::State> States;
  /// The types the block declares, in declaration order.
  std::vector<modeldocument::TypeDescription> LocalTypes;
  /// Built-ins, model types, local types, then catalogue types for names still unknown.
  TypeMap Types;
};

/// The most bytes a sample file may hold (512 KiB).
inline constexpr std::size_t kMaxSampleBytes = 524288;
/// The most descriptions one type closure may reach.
inline constexpr std::size_t kMaxClosureTypes = 300;

/// Reads the --data block `text` into `data`. The type map starts with every built-in type
/// under its snake-case name (Kind "builtin"), then `model_types` by Name (replacing a
/// built-in); the block's declarations follow in order, then the `catalogue_types` whose names
/// are still unknown. Sample files are read through `reader` (none: every --sample-file is
/// refused), asking for at most kMaxSampleBytes + 1 bytes so that a read never exceeds the
/// bound. On failure `data` holds what was built before the failing declaration.
///
/// Errors, the first failing declaration ending the block: the declaration reader's errors
/// unchanged; "invalid or repeated route context"; "invalid state %q"; "invalid source %q";
/// "invalid sample path %q"; "sample %s: %w" (a read failure); "sample %s exceeds 512 KiB" (a
/// longer text, or a read refused as too large); "source %s: %w" over Literal's error;
/// "invalid or repeated type %q"; the errors of Fields and TypeClosure unchanged; Literal's
/// error of an --initial-json unchanged. Without a source the closure of the block's types is
/// checked by ValidateModelData, whose error comes back unchanged, and ModelData stays unset.
[[nodiscard]] Status ParseData(std::string_view text,
                               std::span<const modeldocument::TypeDescription> model_types,
                               std::span<const modeldocument::TypeDescription> catalogue_types,
                               const fs::FileReader* reader, LegacyViewData& data);

/// The `add` lines of a field list in line order, each {Name, Type, Required, Relation};
/// `--relation` is accepted only when `allow_relations` is set (projection types). Errors: the
/// declaration reader's unchanged; "invalid or repeated field %q" for a name that is no safe
/// data key or repeats, an empty --type, or a --relation other than "true" or "false".
[[nodiscard]] Expected<std::vector<gentypes::ValueField>> Fields(std::string_view text,
                                                                 bool allow_relations);

/// The descriptions reachable from `names` (repeats and empty names allowed) through list
/// element types and field types, each once, sorted by name in byte order. A description is
/// marked before its element and field types are visited, so cycles end. Errors: "unknown or
/// unresolved type %q" for a name the map does not know; "view type graph exceeds 300 types".
[[nodiscard]] Expected<std::vector<modeldocument::TypeDescription>> TypeClosure(
    const TypeMap& types, std::span<const std::string> names);

}  // namespace vorn::viewdocument
