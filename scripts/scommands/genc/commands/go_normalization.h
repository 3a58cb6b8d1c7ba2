#pragma once
// The normalizer records of the types that published methods reach: for each, the Go function
// names a template defines and calls to normalise values of the type as the contract registry
// does (base first, then object fields or list elements, then the text steps).

#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "scripts/viewdocument/project.h"

namespace vorn::commands {

/// One field of an object type: its contract name and the normalizer of its type (empty when
/// the field has no type).
struct NormalizationField {
  std::string Name;
  std::string Function;
};

/// The normalizer of one type. Function names are "normalize" and the Go name of a type id
/// (MethodGoName); the name of an empty id is empty.
struct NormalizationType {
  std::string ID;
  std::string Function;
  /// The base type's normalizer; empty without a base.
  std::string Base;
  /// A list's element normalizer; empty for other kinds.
  std::string Element;
  bool Object = false;
  /// An object's fields in contract order; empty for other kinds.
  std::vector<NormalizationField> Fields;
  /// The Go function of each normalisation step, in contract order: "strings.TrimSpace",
  /// "collapsePanelSpace", "lowerPanelASCII", "upperPanelASCII".
  std::vector<std::string> Steps;
};

/// The normalizer name of type `id`: "normalize" and its Go name, empty for an empty id.
[[nodiscard]] std::string NormalizerName(std::string_view id);

/// The contract types that the inputs and outputs of the methods published on the web or over
/// MCP reach through bases, elements and fields, each once, in byte order of ids; empty
/// without a runtime or portable catalogue. Services and methods are walked in byte order, so
/// a failure names the same pair on every run: "type normalizer names collide for %s and %s"
/// (the id reached, then the one that took the name first), "type %s has no normalization
/// contract" (a reached id the registry lacks).
[[nodiscard]] Expected<std::vector<typecontract::Type>> PublishedMethodTypes(
    const viewdocument::Project& project);

/// The normalizer record of `type` under `id`; "type %s has unsupported normalization %q" for
/// a step outside the four.
[[nodiscard]] Expected<NormalizationType> NewNormalizationType(std::string_view id,
                                                               const typecontract::Type& type);

/// One record per published method type, in byte order of ids; the first failure of either
/// step above, and no list, otherwise.
[[nodiscard]] Expected<std::vector<NormalizationType>> GoNormalizers(
    const viewdocument::Project& project);

void BindRecord(gotemplate::Binding<NormalizationField>& b);
void BindRecord(gotemplate::Binding<NormalizationType>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::NormalizationField);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::NormalizationType);
