#pragma once
// The records of a project's view runtime catalogue (the compiled runtime.vorn, which also holds
// the project's portable catalogue): its operations and outlets, and their JSON form.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::fs {
class FileReader;
}

namespace vorn::viewdocument {

/// An operation published tree views may invoke.
struct RuntimeOperation {
  /// "read", "write" or "navigation".
  std::string Kind;
  std::vector<gentypes::ValueField> Input;
  /// A type name.
  std::string Result;
};

/// A registered component published tree views may place as an outlet.
struct RuntimeOutlet {
  /// The name of an object type.
  std::string Input;
  /// Event name ("change" or "drop") to the name of an object type.
  NameMap<std::string> Events;
  bool Status = false;
  /// The name of a context; empty for none.
  std::string Context;
};

/// The types, operations, outlets and route contexts published tree views may use, and the
/// project's portable catalogue when it has one.
struct RuntimeCatalogue {
  /// Set by the views-directory loader.
  std::optional<PortableCatalogue> Portable;
  /// In declaration order.
  std::vector<modeldocument::TypeDescription> Types;
  NameMap<RuntimeOperation> Operations;
  NameMap<RuntimeOutlet> Outlets;
  /// Context name to type name.
  NameMap<std::string> Contexts;

  /// Checks a published tree view against the catalogue; a view without a publication passes.
  /// `data_types` maps a node id to the type bound to its "data" property (ValidateBehavior
  /// fills it). Errors, the first ending the check: per route in order, "path %s: incompatible
  /// route context %q" and "path %s: parameter %s is not in the context" (a parameter that is
  /// no short_text field of the route context type); per action with an operation, by name,
  /// "action %s: unknown operation %q" and "action %s: incompatible operation contract %q";
  /// per load event with an operation, in order, "node %s: load requires a read operation, got
  /// %q"; per outlet node, screens in order and each tree depth first with slots by name in
  /// byte order, "node %s: unknown outlet %q", "node %s: outlet %s requires context %q", "node
  /// %s: incompatible outlet input %q" and "node %s: incompatible outlet event %q".
  [[nodiscard]] Status Validate(const NameMap<std::string>& data_types, const View& view) const;
};

/// The catalogue `text` (the runtime.vorn language) declares: exactly one runtime:add with the
/// blocks types (type:object:add, type:list:add), operations (operation:add), outlets
/// (outlet:add, its events block of event:add) and contexts (context:add). Errors, the first
/// ending the read: the declaration reader's unchanged; "expected one runtime:add"; the type
/// errors of ParseData unchanged; Fields' errors unchanged; "invalid operation %q", "operation
/// %s: unknown type %q"; "invalid outlet %q", "invalid outlet status %q", "invalid event %s on
/// outlet %s"; "invalid context %q"; "outlet %s: unknown context %q" (outlets by name in byte
/// order).
[[nodiscard]] Expected<RuntimeCatalogue> ParseRuntimeCatalogue(std::string_view text);

/// {"kind", "input", "result"}; the input list is always written ([] when empty).
json::Value ToJson(const RuntimeOperation& operation);
/// {"input", "events", "status", "context"}: events only when not empty, status only when
/// true, context only when not empty.
json::Value ToJson(const RuntimeOutlet& outlet);
/// {"portable", "types", "operations", "outlets", "contexts"}: portable only when present; the
/// list and maps always, maps keyed in byte order. Fails as a type description or the portable
/// catalogue does.
[[nodiscard]] Expected<json::Value> ToJson(const RuntimeCatalogue& catalogue);

/// The three switches of a views-directory load, handed to every view file it compiles.
struct ViewLoadFlags {
  /// Keeps only published views and components: an unpublished tree view of another kind is
  /// skipped.
  bool published_only = false;
  /// Leaves out the check of the portable catalogue inside each portable view.
  bool skip_catalogue_check = false;
  /// Leaves portable views without an artifact id.
  bool skip_artifact_id = false;
};

/// The longest view file: 2 MiB.
inline constexpr std::size_t kMaxViewFileBytes = 2 * 1024 * 1024;

/// The view one view file (exactly one view:add) compiles to. A non-empty --format makes it a
/// portable view, compiled by ParsePortable against a copy of the runtime catalogue's portable
/// catalogue with `reader` for its definition imports. Otherwise it is a tree view: its
/// metadata, --publish (ParsePublication), --data (ParseData over `reader`), --layout
/// (ParseLayout) and --actions (ParseActions) are read, the document checked
/// (ValidateWithReader without a reader, ValidateBehavior) and a published view checked against
/// `runtime` when there is one. A published view takes its types from the runtime catalogue
/// alone; an unpublished one the model's, the catalogue's added for names still unknown. With
/// `flags.published_only` an unpublished tree view that is no component is the empty View.
///
/// Errors: "view exceeds 2 MiB"; the declaration reader's unchanged; "expected one view:add";
/// "portable view requires portable.catalog.vorn"; ParsePortable's unchanged; "invalid view
/// metadata" (an id that is no identifier of at most 100 characters, a blank title or one of
/// more than 240 bytes, a kind other than "mockup", "component" or "template", a version other
/// than 1); ParsePublication's unchanged; "only views can be published"; "--data: %w",
/// "--layout: %w", "--actions: %w"; "define state and actions in the containing view" (a
/// component with a behaviour); ValidateWithReader's, ValidateBehavior's and Validate's
/// unchanged.
[[nodiscard]] Expected<View> ParseView(std::string_view text,
                                       std::span<const modeldocument::TypeDescription> model_types,
                                       const fs::FileReader* reader,
                                       const RuntimeCatalogue* runtime, ViewLoadFlags flags);

}  // namespace vorn::viewdocument
