// Normalisation, validation and comparison of values for the types of a registry.

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/typecontract/patterns.h"
#include "app/typecontract/registry.h"
#include "app/typecontract/values.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/json/value.h"

namespace vorn::typecontract {
namespace {

// 2^53 - 1: the largest magnitude up to which every whole number is a float64.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// The kinds that IsNumberShape judges. A kind missing here would skip the number check in
// ValidateAt and keep its shape flag true.
bool IsNumericKind(std::string_view kind) {
  return kind == kKindNumber || kind == kKindInteger || kind == kKindQuantity ||
         kind == kKindStockQuantity;
}

// Applies one normalisation step. A step name that matches nothing leaves the text as it was. The
// case steps touch single ASCII letters only, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string ApplyStep(std::string_view step, std::string text) {
  if (step == "trim-space") return std::string(gosem::TrimSpace(text));
  if (step == "lower-ascii" || step == "upper-ascii") {
    const bool lower = step == "lower-ascii";
    for (char& c : text) {
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }
  // Splitting at white space and joining with one space also drops the outer space: "  Ada \t
  // Lovelace " becomes "Ada Lovelace".
  if (step == "collapse-space") {
    const std::vector<std::string_view> pieces = gosem::Fields(text);
    return gosem::JoinStrings(pieces, " ");
  }
  return text;
}

// The message key of a finding with `code` for `type`: its Errors entry, else the default.
std::string DefaultMessageKey(const Type& type, std::string_view code) {
  // An entry with an empty key counts as no entry.
  const auto it = type.Errors.find(std::string(code));
  if (it != type.Errors.end() && !it->second.empty()) return it->second;
  return std::string(kDefaultMessageKey);
}

// Leaves Parameters empty; ApplyConstraint adds the bound afterwards for the kinds that have one.
Error Finding(std::string_view type_id, std::string_view path, std::string_view code,
              std::string message_key) {
  return Error{.TypeID = std::string(type_id),
               .Path = std::string(path),
               .Code = std::string(code),
               .Parameters = {},
               .MessageKey = std::move(message_key)};
}

// Options match byte for byte, so "Paid " is found as paid only if the type's steps have already
// trimmed and lowered it.
bool HasOption(const Type& type, const Dynamic& value) {
  const std::string* text = value.IfText();
  if (text == nullptr) return false;
  for (const Option& option : type.Options) {
    if (option.Value == *text) return true;
  }
  return false;
}

bool HasFieldNamed(const Type& type, std::string_view name) {
  for (const Field& field : type.Fields) {
    if (field.Name == name) return true;
  }
  return false;
}

// An empty text stands for a date only when judging a representation; validation proper refuses
// it.
bool IsDateShape(const Dynamic& value, bool representation) {
  const std::string* text = value.IfText();
  if (text == nullptr) return false;
  if (representation && text->empty()) return true;
  return gosem::ParseDate(*text).has_value();
}

bool IsInstantShape(const Dynamic& value, bool representation) {
  const std::string* text = value.IfText();
  if (text == nullptr) return false;
  if (representation && text->empty()) return true;
  // Both checks are needed: the parser also reads some looser texts, such as a one-digit hour,
  // which IsInstantText turns down.
  return gosem::ParseRfc3339(*text).has_value() && IsInstantText(*text);
}

bool IsNumberShape(std::string_view kind, const Dynamic& value, bool representation) {
  const std::optional<double> number = NumericValue(value);
  // Written as a negated <= so that NaN fails as well, since each comparison with NaN is false.
  // The bound applies to the number kind too, not just to whole numbers.
  if (!number || !(std::fabs(*number) <= kMaxSafeInteger)) return false;
  // Truncating 1.5 gives 1, so it fails for each kind but number, while 2.0 passes as whole.
  if (kind != kKindNumber && std::trunc(*number) != *number) return false;
  // A representation skips the sign ranges below but not the whole-number rule: for a quantity, 0
  // passes here and 1.5 does not.
  if (representation) return true;
  if (kind == kKindQuantity) return *number >= 1;
  if (kind == kKindStockQuantity) return *number >= 0;
  return true;
}

// Whether "less-or-equal" between the two sides is violated (a side not found is null).
bool ViolatesLessOrEqual(const Dynamic* left, const Dynamic* right) {
  // Static, so the pointers set below stay valid, and a side not found takes the same path as one
  // that is null.
  static const Dynamic kNull;
  if (left == nullptr) left = &kNull;
  if (right == nullptr) right = &kNull;
  // A number on the left needs a number on the right: 3 against 2.5 is a violation, 2 against 2 is
  // not, and 3 against text or null is.
  if (const std::optional<double> l = NumericValue(*left)) {
    const std::optional<double> r = NumericValue(*right);
    return !r || *l > *r;
  }
  const std::string* left_text = left->IfText();
  const std::string* right_text = right->IfText();
  const std::string_view l = left_text != nullptr ? std::string_view(*left_text) : "";
  const std::string_view r = right_text != nullptr ? std::string_view(*right_text) : "";
  const Expected<gosem::Time> left_time = gosem::ParseRfc3339(l);
  const Expected<gosem::Time> right_time = gosem::ParseRfc3339(r);
  // Timestamps compare as points in time. 10:00 at +02:00 is 08:00 UTC and so comes before 09:00Z,
  // although its text sorts after it.
  if (left_time && right_time) return gosem::CompareInstants(*left_time, *right_time) > 0;
  // Plain dates are not full timestamps and end up here. Byte order equals calendar order for them
  // because year, month and day have fixed widths.
  if (left_text != nullptr && right_text != nullptr) return l > r;
  // Reached when the left side is no number and at least one side is no text, for example null.
  // The order cannot be shown then, so it counts as violated.
  return true;
}

// A value that is no list counts as having no items, so a minimum of 1 fails for it.
std::size_t ItemCount(const Dynamic& value) {
  const Dynamic::List* items = value.IfList();
  return items == nullptr ? 0 : items->size();
}

// Counts code points, not bytes: three two-byte letters have length 3. A value that is no text has
// length 0.
std::size_t TextLength(const Dynamic& value) {
  const std::string* text = value.IfText();
  return text == nullptr ? 0 : gosem::RuneCount(*text);
}

json::Value BoundParameter(double bound) {
  Expected<json::Value> number = json::Value::FromDouble(bound);
  // A bound that is not finite never passes the registry check; it is still reported, as the
  // text Go prints for it, rather than raised.
  if (!number) return json::Value(std::isnan(bound) ? "NaN" : bound > 0 ? "+Inf" : "-Inf");
  return *std::move(number);
}

// Appends the finding of `constraint` when `value` violates it; true when it was violated.
bool ApplyConstraint(const Type& type, const Constraint& constraint, const Dynamic& value,
                     std::string_view path, std::vector<Error>& findings) {
  const std::string_view kind = constraint.Kind;
  std::string parameter;
  bool violated = false;
  // Only null and the empty text count as missing; the number 0, false and an empty list satisfy
  // the rule.
  if (kind == kConstraintRequired) {
    const std::string* text = value.IfText();
    violated = value.is_null() || (text != nullptr && text->empty());
  } else if (kind == kConstraintMinLength || kind == kConstraintMaxLength) {
    const double length = static_cast<double>(TextLength(value));
    parameter = kind == kConstraintMinLength ? "min" : "max";
    // Bounds are inclusive: with a maximum of 3, length 3 passes and length 4 is a violation.
    violated = kind == kConstraintMinLength ? length < constraint.Value : length > constraint.Value;
  } else if (kind == kConstraintMinValue || kind == kConstraintMaxValue) {
    // A value without a numeric reading is judged as 0.
    const double number = NumericValue(value).value_or(0);
    parameter = kind == kConstraintMinValue ? "min" : "max";
    violated = kind == kConstraintMinValue ? number < constraint.Value : number > constraint.Value;
  } else if (kind == kConstraintMinItems || kind == kConstraintMaxItems) {
    const double count = static_cast<double>(ItemCount(value));
    parameter = kind == kConstraintMinItems ? "min" : "max";
    violated = kind == kConstraintMinItems ? count < constraint.Value : count > constraint.Value;
  } else if (kind == kConstraintLessOrEqual) {
    // Left and Right are paths into the value. Get gives a null pointer for a path it cannot
    // follow, which the comparison accepts.
    violated = ViolatesLessOrEqual(Get(value, constraint.Left), Get(value, constraint.Right));
  }
  if (!violated) return false;
  // The kind max-length gives the code max_length, and that underscored form is also the key
  // looked up in the type's Errors. The constraint's own message key wins over that entry, and the
  // default comes last.
  const std::string code = ConstraintCode(kind);
  Error finding = Finding(type.ID, path, code,
                          constraint.MessageKey.empty() ? DefaultMessageKey(type, code)
                                                        : constraint.MessageKey);
  // Only the min and max kinds set a parameter name; required and less-or-equal report no bound.
  if (!parameter.empty()) finding.Parameters.emplace(parameter, BoundParameter(constraint.Value));
  findings.push_back(std::move(finding));
  return true;
}

}  // namespace

Dynamic Registry::Normalize(std::string_view id, const Dynamic& value) const {
  return NormalizeAt(id, value, 0);
}

// Works on a copy and leaves the caller's value as it was. Members and items are normalised
// through their own types before the type's own text steps run.
Dynamic Registry::NormalizeAt(std::string_view id, const Dynamic& value, int depth) const {
  const Type* type = Find(id);
  // The depth bound ends the walk for types that refer to themselves. Beyond it, as for null or an
  // unknown type, the value comes back unchanged, with no error.
  if (depth > kMaxChainSteps || value.is_null() || type == nullptr) return value;
  // The base goes first, so the type's steps see its result: with an upper-casing base and a
  // lower-casing type, "MiXed" becomes "MIXED" and then "mixed".
  Dynamic result = type->Base.empty() ? value : NormalizeAt(type->Base, value, depth + 1);
  if (type->Kind == kKindObject) {
    if (Dynamic::Map* members = result.If<Dynamic::Map>()) {
      for (const Field& field : type->Fields) {
        const auto it = members->find(field.Name);
        // Only members that are present are replaced. Absent fields are not created, and members
        // without a field are kept for ValidateAt to refuse.
        if (it != members->end()) it->second = NormalizeAt(field.Type, it->second, depth + 1);
      }
    }
  }
  if (type->Kind == kKindList) {
    if (Dynamic::List* items = result.If<Dynamic::List>()) {
      for (Dynamic& item : *items) item = NormalizeAt(type->ElementType, item, depth + 1);
    }
  }
  std::string* text = result.If<std::string>();
  if (text == nullptr) return result;
  for (const std::string& step : type->Normalization) *text = ApplyStep(step, std::move(*text));
  return result;
}

std::vector<Error> Registry::ValidateWith(std::string_view id, const Dynamic& value,
                                          std::string_view path,
                                          const Validators& validators) const {
  // Normalize already walks the whole value, so ValidateAt expects normalised input and does not
  // repeat this for members, items or bases.
  return ValidateAt(id, Normalize(id, value), path, false, 0, validators);
}

std::vector<Error> Registry::Validate(std::string_view id, const Dynamic& value,
                                      std::string_view path) const {
  return ValidateWith(id, value, path, Validators());
}

bool Registry::Representation(std::string_view id, const Dynamic& value) const {
  // Judges the value exactly as given: it is not normalised, and native checks and constraints are
  // not applied.
  return ValidateAt(id, value, "", true, 0, Validators()).empty();
}

// Compares the JSON texts of the normalised values. A side that cannot be encoded, such as NaN,
// makes the answer false even against itself.
bool Registry::Equal(std::string_view id, const Dynamic& a, const Dynamic& b) const {
  const Expected<std::string> left = Normalize(id, a).Encode();
  const Expected<std::string> right = Normalize(id, b).Encode();
  return left && right && *left == *right;
}

// Judges the shape for the kind first, then runs the native check, the constraints and last the
// extra validator. Each stage relies on the earlier ones: constraints read a wrong shape as length
// 0 or number 0 and would add misleading findings. With representation set, only the shape stage
// runs.
std::vector<Error> Registry::ValidateAt(std::string_view id, const Dynamic& value,
                                        std::string_view path, bool representation, int depth,
                                        const Validators& validators) const {
  const Type* type = Find(id);
  // There may be no type to ask for a message key here, so the default is used. The same bound
  // that quietly stops NormalizeAt produces a finding here.
  if (type == nullptr || depth > kMaxChainSteps) {
    return {Finding(id, path, kCodeIncorrect, std::string(kDefaultMessageKey))};
  }
  std::vector<Error> findings;
  const std::string_view kind = type->Kind;
  bool shape = true;
  if (kind == kKindEnum) {
    // Returns at once, so a value that is no text is also reported as an invalid option, not as
    // incorrect.
    if (!HasOption(*type, value)) {
      return {Finding(id, path, kCodeInvalidOption, DefaultMessageKey(*type, kCodeInvalidOption))};
    }
  } else if (kind == kKindJson) {
    shape = value.Encode().has_value();
  } else if (kind == kKindList) {
    const Dynamic::List* items = value.IfList();
    shape = items != nullptr;
    // Testing shape first keeps the loop from touching a null items pointer.
    for (std::size_t i = 0; shape && i < items->size(); ++i) {
      // The dot is added even when the path is empty, so the third item of a top-level list is at
      // ".2" and that of a list at items is at "items.2".
      const std::string item_path = std::string(path) + "." + std::to_string(i);
      std::vector<Error> item_findings = ValidateAt(type->ElementType, (*items)[i], item_path,
                                                    representation, depth + 1, validators);
      for (Error& finding : item_findings) findings.push_back(std::move(finding));
    }
  } else if (kind == kKindBool) {
    shape = value.IfBool() != nullptr;
  } else if (kind == kKindShortText) {
    shape = value.IfText() != nullptr;
  } else if (kind == kKindDate) {
    shape = IsDateShape(value, representation);
  } else if (kind == kKindInstant) {
    shape = IsInstantShape(value, representation);
  } else if (IsNumericKind(kind)) {
    shape = IsNumberShape(kind, value, representation);
  } else if (kind == kKindObject) {
    const Dynamic::Map* members = value.IfMap();
    shape = members != nullptr;
    if (shape) {
      for (const Field& field : type->Fields) {
        const auto it = members->find(field.Name);
        // An absent optional field is fine. An absent required one is recorded and the loop goes
        // on, so one pass reports all the missing fields.
        if (it == members->end() && !field.Required) continue;
        const std::string member_path =
            path.empty() ? field.Name : std::string(path) + "." + field.Name;
        if (it == members->end()) {
          findings.push_back(
              Finding(id, member_path, kCodeRequired, std::string(kDefaultMessageKey)));
          continue;
        }
        // A null in a nullable field skips its type altogether; otherwise the field's type decides
        // about the null.
        if (it->second.is_null() && field.Nullable) continue;
        std::vector<Error> member_findings = ValidateAt(field.Type, it->second, member_path,
                                                        representation, depth + 1, validators);
        for (Error& finding : member_findings) findings.push_back(std::move(finding));
      }
      // A member without a field makes the whole object incorrect. Findings already made for its
      // members stay in the list ahead of that one.
      for (const auto& [key, member] : *members) {
        if (!HasFieldNamed(*type, key)) shape = false;
      }
    }
  } else if (kind == kKindSimple || kind == kKindImplemented) {
    // The base judges the same value at the same path, with its own constraints. Its findings
    // carry the base's id, so a quantity of 1.5 is reported under integer.
    findings = ValidateAt(type->Base, value, path, representation, depth + 1, validators);
  }

  if (!shape) {
    findings.push_back(Finding(id, path, kCodeIncorrect, DefaultMessageKey(*type, kCodeIncorrect)));
    return findings;
  }
  if (representation) return findings;
  // The native check runs only when nothing was found so far, so it can count on a value whose
  // members and base have passed.
  if (findings.empty() && !type->NativeValidation.empty() &&
      !NativeValid(type->NativeValidation, value)) {
    findings.push_back(Finding(id, path, kCodeIncorrect, DefaultMessageKey(*type, kCodeIncorrect)));
    return findings;
  }
  // An incorrect value or invalid option at any level, nested members included, ends the
  // judgement. Other findings, such as a missing field, still let the constraints run.
  for (const Error& finding : findings) {
    if (finding.Code == kCodeIncorrect || finding.Code == kCodeInvalidOption) return findings;
  }
  for (const Constraint& constraint : type->Constraints) {
    // Constraints run in their declared order and add up, but a failed required ends the loop, so
    // an empty text is not reported as too short as well.
    if (ApplyConstraint(*type, constraint, value, path, findings) &&
        constraint.Kind == kConstraintRequired) {
      break;
    }
  }
  if (findings.empty() && kind == kKindImplemented) {
    const auto it = validators.find(id);
    // The validator is looked up by the id asked for, and an entry that holds no callable is
    // passed over. Its result can be returned directly because findings is empty here.
    if (it != validators.end() && it->second) return it->second(value, path);
  }
  return findings;
}

}  // namespace vorn::typecontract
