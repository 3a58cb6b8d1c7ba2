#pragma once
// The records of a project's view runtime catalogue (the compiled runtime.vorn, which also holds
// the project's portable catalogue): its operations and outlets, and their JSON form.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/portable_components.h"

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
};

/// {"kind", "input", "result"}; the input list is always written ([] when empty).
json::Value ToJson(const RuntimeOperation& operation);
/// {"input", "events", "status", "context"}: events only when not empty, status only when
/// true, context only when not empty.
json::Value ToJson(const RuntimeOutlet& outlet);
/// {"portable", "types", "operations", "outlets", "contexts"}: portable only when present; the
/// list and maps always, maps keyed in byte order. Fails as a type description or the portable
/// catalogue does.
[[nodiscard]] Expected<json::Value> ToJson(const RuntimeCatalogue& catalogue);

}  // namespace vorn::viewdocument
