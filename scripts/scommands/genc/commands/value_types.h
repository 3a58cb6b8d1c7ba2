#pragma once
// The value types of a generated application: the SQL columns of properties whose type is a
// value or contract type, and the sources of every value type (a Go value package, a zod
// schema module, an Angular field component) with the shared value editor component.

#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/app_gen.h"
#include "scripts/scommands/genc/commands/portable_types.h"
#include "scripts/scommands/genc/commands/value_editor.h"

namespace vorn::commands {

/// A copy of `model` whose Entities and BaseEntities are new copies in which every property of
/// a value or contract type holds its own copy of the type's extension, its columns typed and
/// made nullable for the property: a single column of a contract without storage gets the
/// contract column type; a required property takes each column's nullability from the
/// contract's storage (not nullable without one), an optional property's columns are
/// nullable. The type table is shared with `model` and left as it is. Never fails: a model
/// whose registry cannot be built reads as having no contracts.
appdef::Model ModelWithValueColumns(const appdef::Model& model);

/// The types a value type refers to (its list element type, or the types of its fields), by
/// the name used, each resolved with the model's look-up (an empty type when nothing is found).
std::map<std::string, gentypes::Type, std::less<>> ValueReferences(const appdef::Model& model,
                                                                   const gentypes::Type& type);

/// The formatted Go package of value type `type`; a formatter failure gives
/// "generate value <snake name>: <cause>".
[[nodiscard]] Expected<std::string> ValueGoSource(const appdef::Model& model,
                                                  const gentypes::Type& type,
                                                  const GoFormatFn& format);

/// The zod schema module of value type `type`.
std::string ValueTSSource(const appdef::Model& model, const gentypes::Type& type);

/// `text`, rendered from the template `template_name`, with the imports of value-type modules
/// pointed at the generated modules; only templates under a "ts/" directory change. A module is
/// replaced only where it stands as a whole quoted module specifier.
std::string RenderValueImports(std::string text, std::string_view template_name,
                               const appdef::Model& model);

/// Checks the model's value types, writes the contract sources, then the three files of every
/// value type in ascending name order and the value editor once, all requested from `gen` in
/// force mode. The first error is returned; files requested before it stay requested.
[[nodiscard]] Status GenerateValueTypes(gencommon::AppGen& gen, const appdef::Model& model,
                                        const GoFormatFn& format);

}  // namespace vorn::commands
