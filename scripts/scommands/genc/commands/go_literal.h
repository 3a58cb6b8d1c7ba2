#pragma once
// The Go literal writer: a record tree, through its template bindings, as the text of one Go
// composite literal with the imports that the text needs, so generated Go code carries the
// tool's data as values of the same record types.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"

namespace vorn::commands {

/// One package a literal names: `Name` as the literal writes it, imported from `Path`.
struct GoLiteralImport {
  std::string Name;
  std::string Path;

  friend bool operator==(const GoLiteralImport&, const GoLiteralImport&) = default;
};

/// A written literal: the imports it needs, sorted by path, and the expression itself.
struct GoLiteralSource {
  std::vector<GoLiteralImport> Imports;
  std::string Expression;
};

void BindRecord(gotemplate::Binding<GoLiteralImport>& b);
void BindRecord(gotemplate::Binding<GoLiteralSource>& b);

/// The Go import path of the package a record's binding names (RecordInfo::package).
using GoImportPathFn = std::function<std::string(std::string_view package)>;

/// `value` as one Go expression. Types are named as Go names them: predeclared types bare
/// ("float64"), records by the last element of their binding's package path and their own
/// name ("viewdocument.View"), lists "[]T", maps "map[K]T", pointers "*T", interface values
/// "any". Scalars other than bool, string and int are written as conversions ("float64(2)",
/// "int64(7)"); floats in their shortest form at their width, with an exponent below 1e-4 and
/// from 1e+06 on; texts quoted as Go quotes them. Lists, maps and records are written as
/// their type name and braces with each element, entry (keys in byte order) or non-zero field
/// on a line of its own with a trailing comma; a nil list, map, pointer or interface is "nil";
/// a pointer to a record is "&" and the record. No indentation is written.
///
/// Failures (kInvalidArgument), nested outward through "index %d: %w" (list elements) and
/// "%s: %w" (map keys, field names) from the top value down:
///   "cannot write Go literal of type %s"            a record without a package path, an
///     unexported record type, a package whose last element is not a Go identifier, or a
///     kind Go literals cannot hold (functions, uintptr)
///   "Go literal imports %s and %s as %s"            two package paths with one last element
///   "cannot write Go literal of pointer to %s"      a pointer to anything but a record
///   "Go literal map needs string keys, got %s"      a present map with other keys
///   "cannot write unexported field %s.%s"           a non-zero field named in lower case
///   "cannot write non-finite Go literal for %s"     NaN or an infinity
/// Nothing is returned on failure. Nesting depth is not limited by the stack. Thread-safe:
/// each call has its own output and import table.
///
/// A record's package is its binding's, mapped through `import_path` when one is given (the
/// bindings of the tool's own records name their directories in the source tree, which lie
/// below different Go modules); the package name is the last element of the import path.
[[nodiscard]] Expected<GoLiteralSource> GoLiteral(const gotemplate::Value& value,
                                                  const GoImportPathFn& import_path = nullptr);

/// The Go name of `type` as GoLiteral names it in a literal ("[]protocol.PublishedRoute",
/// "map[string]any", "*viewdocument.CompiledPublicProjection") as the expression, with the
/// imports it needs; fails with GoLiteral's messages for a type it cannot name.
[[nodiscard]] Expected<GoLiteralSource> GoTypeName(const gotemplate::Type& type,
                                                   const GoImportPathFn& import_path = nullptr);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::GoLiteralImport);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::GoLiteralSource);
