/*
 * Turns the types that a project's published methods reach into records from which templates write
 * Go validator functions. GoValidators walks those types and compares each with a fresh built-in
 * of the same id. An equal one is only marked; another has its constraints compiled one by one
 * through GoValidationConstraint. The first failure ends the run and no records are returned. The
 * BindRecord overloads then expose the records to templates, where the methods that derive names
 * and keys run on demand from the stored contract.
 */
#include "scripts/scommands/genc/commands/go_validation.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/registry.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/genc/commands/go_check_text.h"
#include "scripts/scommands/genc/commands/go_normalization.h"
#include "scripts/scommands/genc/commands/method_go.h"

namespace vorn::commands {
namespace {

namespace text = go_check_text;

// An empty id leaves just the prefix, so a type without a base or element type yields "validate";
// "order.code" yields "validateOrderCode".
std::string ValidatorName(std::string_view id) {
  return std::string(text::kValidatePrefix) + MethodGoName(id);
}

// A missing code gives an empty string, which callers can't tell from an entry whose key is empty.
std::string ErrorKey(const typecontract::Type& type, std::string_view code) {
  const auto at = type.Errors.find(std::string(code));
  return at == type.Errors.end() ? "" : at->second;
}

// The contract with what validation does not depend on cleared.
typecontract::Type ValueChecks(typecontract::Type type) {
  // The parameter is a copy, so clearing here leaves the caller's contract intact, labels
  // included. Whatever is not cleared counts as a difference in SameValueChecks.
  type.ModelName.clear();
  type.Presentations.clear();
  type.Storage.reset();
  for (typecontract::Field& field : type.Fields) {
    field.LabelKey.clear();
    field.HelpKey.clear();
  }
  return type;
}

}  // namespace

std::string GoValidationType::BaseValidator() const { return ValidatorName(Type.Base); }
std::string GoValidationType::ElementValidator() const { return ValidatorName(Type.ElementType); }

std::vector<GoValidationField> GoValidationType::ObjectFields() const {
  std::vector<GoValidationField> out;
  out.reserve(Type.Fields.size());
  for (const typecontract::Field& field : Type.Fields) {
    out.push_back({.Field = field, .Validator = ValidatorName(field.Type)});
  }
  return out;
}

std::string GoValidationType::IncorrectKey() const { return ErrorKey(Type, text::kIncorrect); }
std::string GoValidationType::InvalidOptionKey() const {
  return ErrorKey(Type, text::kInvalidOption);
}

bool SameValueChecks(const typecontract::Type& a, const typecontract::Type& b) {
  return ValueChecks(a) == ValueChecks(b);
}

Expected<GoValidationCheck> GoValidationConstraint(const typecontract::Constraint& constraint,
                                                   const typecontract::Type& type) {
  GoValidationCheck out{.Code = typecontract::ConstraintCode(constraint.Kind),
                        .Message = constraint.MessageKey,
                        .Parameters = std::string(text::kNoParameters)};
  // The lookup uses the code with underscores: "min-length" finds the type's entry "min_length".
  // It runs before the early returns below, so "required" and "less-or-equal" get the same
  // fallback.
  if (out.Message.empty()) out.Message = ErrorKey(type, out.Code);
  if (constraint.Kind == text::kRequired) {
    out.Test = text::kRequiredTest;
    return out;
  }
  // Must be handled before the split at the dash: "less-or-equal" would split into the bound
  // "less" and be rejected.
  if (constraint.Kind == text::kLessOrEqual) {
    out.Test = FillGoText(text::kOrderedTest, {constraint.Left, constraint.Right});
    return out;
  }
  const std::string_view kind = constraint.Kind;
  // Only the first dash splits: "min-length" gives "min" and "length". Without a dash the whole
  // kind becomes the bound and the measure stays empty, so a bare "min" passes the bound test but
  // finds no row and fails.
  const std::size_t dash = kind.find('-');
  const std::string_view bound = kind.substr(0, dash);
  const std::string_view measure = dash == std::string_view::npos ? "" : kind.substr(dash + 1);
  const auto* row = std::find_if(text::kMeasures.begin(), text::kMeasures.end(),
                                 [&](const auto& r) { return r[0] == measure; });
  if ((bound != text::kMin && bound != text::kMax) || row == text::kMeasures.end()) {
    return FailInvalid(FillGoText(text::kNoConstraint, {type.ID, constraint.Kind}));
  }
  const std::string n = gosem::FormatFloat(constraint.Value, 'g', -1, 64);
  // The comparison is inverted because the test is true on a breach: a "min-length" of 3 becomes
  // "checks.TextLength(value) < 3".
  out.Test = std::string((*row)[1]) + " " +
             std::string(bound == text::kMin ? text::kBelow : text::kAbove) + " " + n;
  out.Parameters = FillGoText(text::kBoundParameters, {bound, n});
  return out;
}

Expected<std::vector<GoValidationType>> GoValidators(const viewdocument::Project& project) {
  VORN_ASSIGN_OR_RETURN(std::vector<typecontract::Type> types, PublishedMethodTypes(project), "");
  const typecontract::Registry builtins = typecontract::Builtins();
  std::vector<GoValidationType> out;
  out.reserve(types.size());
  for (typecontract::Type& type : types) {
    GoValidationType record{.Type = std::move(type)};
    // Refers to the contract inside the record, since `type` has been moved from. It is valid
    // until the record itself is moved into the list.
    const typecontract::Type& contract = record.Type;
    record.Function = ValidatorName(contract.ID);
    const typecontract::Type* builtin = builtins.Find(contract.ID);
    // Tested before the native validation, so an unchanged built-in that names one is accepted,
    // while the same type with one more constraint fails below.
    if (builtin != nullptr && SameValueChecks(*builtin, contract)) {
      record.Builtin = true;
    } else {
      if (!contract.NativeValidation.empty()) {
        return FailInvalid(
            FillGoText(text::kModifiedNative, {contract.ID, contract.NativeValidation}));
      }
      // The kind is checked ahead of the constraints, so a type that fails on both counts is
      // reported by its kind.
      if (std::find(text::kCompiledKinds.begin(), text::kCompiledKinds.end(), contract.Kind) ==
          text::kCompiledKinds.end()) {
        return FailInvalid(FillGoText(text::kNoValidation, {contract.ID, contract.Kind}));
      }
      for (const typecontract::Constraint& constraint : contract.Constraints) {
        VORN_ASSIGN_OR_RETURN(GoValidationCheck check, GoValidationConstraint(constraint, contract),
                              "");
        record.Checks.push_back(std::move(check));
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

void BindRecord(gotemplate::Binding<GoValidationCheck>& b) {
  using C = GoValidationCheck;
  b.Name("commands.goValidationCheck")
      .Field("Test", &C::Test)
      .Field("Code", &C::Code)
      .Field("Message", &C::Message)
      .Field("Parameters", &C::Parameters);
}

void BindRecord(gotemplate::Binding<GoValidationField>& b) {
  // Embedding lets a template read the contract's own members directly on the record, next to
  // Validator.
  b.Name("commands.goValidationField")
      .Embedded(&GoValidationField::Field)
      .Field("Validator", &GoValidationField::Validator);
}

void BindRecord(gotemplate::Binding<GoValidationType>& b) {
  using V = GoValidationType;
  b.Name("commands.goValidationType")
      .Embedded(&V::Type)
      .Field("Function", &V::Function)
      .Field("Builtin", &V::Builtin)
      .Field("Checks", &V::Checks)
      .Method("BaseValidator", &V::BaseValidator)
      .Method("ElementValidator", &V::ElementValidator)
      .Method("ObjectFields", &V::ObjectFields)
      .Method("IncorrectKey", &V::IncorrectKey)
      .Method("InvalidOptionKey", &V::InvalidOptionKey);
}

}  // namespace vorn::commands

VORN_GOTEMPLATE_RECORD(vorn::commands::GoValidationCheck);
VORN_GOTEMPLATE_RECORD(vorn::commands::GoValidationField);
VORN_GOTEMPLATE_RECORD(vorn::commands::GoValidationType);
