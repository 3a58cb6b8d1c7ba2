#pragma once
// The validator records of the types that published methods reach: an unchanged built-in type
// is marked as such, any other type carries its constraints compiled to Go checks over a
// variable named value, for templates that write the validator functions.

#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "scripts/viewdocument/project.h"

namespace vorn::commands {

/// One compiled constraint.
struct GoValidationCheck {
  /// A Go boolean expression over `value`, true when the value breaks the constraint.
  std::string Test;
  /// The constraint kind with every "-" replaced by "_".
  std::string Code;
  /// The constraint's message key, else the type's key for Code, else empty.
  std::string Message;
  /// "nil" or a map literal of the bound: map[string]any{"min": float64(3)}.
  std::string Parameters;
};

/// One field of an object type with the validator of its type.
struct GoValidationField {
  typecontract::Field Field;
  std::string Validator;
};

/// The validator of one type: the contract (its members seen inline), the function name
/// ("validate" and the Go name of the id), whether it is an unchanged built-in type (then no
/// checks), and its constraints compiled in contract order.
struct GoValidationType {
  typecontract::Type Type;
  std::string Function;
  bool Builtin = false;
  std::vector<GoValidationCheck> Checks;

  /// "validate" and the Go name of Base ("validate" alone without one).
  std::string BaseValidator() const;
  /// "validate" and the Go name of ElementType ("validate" alone without one).
  std::string ElementValidator() const;
  /// One record per contract field, in contract order.
  std::vector<GoValidationField> ObjectFields() const;
  /// The type's message keys for the codes "incorrect" and "invalid_option"; empty without.
  std::string IncorrectKey() const;
  std::string InvalidOptionKey() const;
};

/// Whether `a` and `b` validate values alike: equal once their model names, presentations,
/// storage and the label and help keys of their fields are cleared.
[[nodiscard]] bool SameValueChecks(const typecontract::Type& a, const typecontract::Type& b);

/// The check of `constraint` on `type`: "required", "less-or-equal" and the min and max bounds
/// of "length", "items" and "value", bounds written as Go writes the shortest float64 ("3",
/// "0.5", "1e+06"). Fails with "type %s: cannot compile constraint %s" for another kind.
[[nodiscard]] Expected<GoValidationCheck> GoValidationConstraint(
    const typecontract::Constraint& constraint, const typecontract::Type& type);

/// One record per published method type (PublishedMethodTypes, its failures unchanged), in
/// byte order of ids, compared with a fresh copy of the built-in types. A type that is not an
/// unchanged built-in fails with "type %s: cannot compile modified platform validation %s"
/// when it names a native validation, with "type %s: cannot compile validation for %s" for a
/// kind other than simple, enum, json, list, object and implemented, or with its first
/// constraint that does not compile. No list comes with a failure.
[[nodiscard]] Expected<std::vector<GoValidationType>> GoValidators(
    const viewdocument::Project& project);

void BindRecord(gotemplate::Binding<GoValidationCheck>& b);
void BindRecord(gotemplate::Binding<GoValidationField>& b);
void BindRecord(gotemplate::Binding<GoValidationType>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::GoValidationCheck);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::GoValidationField);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::GoValidationType);
