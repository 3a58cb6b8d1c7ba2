// Registry::Check: the well-formedness of a whole contract registry. Types are visited
// depth first along their references (bases, element types, member types); every type is
// checked once per call and answered from its recorded depth when reached again.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/errors.h"
#include "app/typecontract/patterns.h"
#include "app/typecontract/registry.h"

namespace vorn::typecontract {
namespace {

template <std::size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

// Callers pass the root or column kind, not the type's own: a refinement is "simple" or
// "implemented" and matches nothing here.
bool IsNumericKind(std::string_view kind) {
  return kind == kKindNumber || kind == kKindInteger || kind == kKindQuantity ||
         kind == kKindStockQuantity;
}

// NaN gets past the negated comparison but differs from its own truncation, so it fails. Positive
// infinity equals its truncation and passes, which is why CheckConstraints still tests for a
// finite value. So 3 passes, while 2.5 and -1 fail.
bool IsWholeNonNegative(double value) { return !(value < 0) && value == std::trunc(value); }

// Whether one column path lies inside another or equals it.
bool Overlaps(std::string_view a, std::string_view b) {
  if (a == b || a == "$" || b == "$") return true;
  const auto inside = [](std::string_view outer, std::string_view inner) {
    // The length test keeps the index in range. The dot separates names that only share a prefix:
    // "a" contains "a.value" but not "ab".
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '.';
  };
  return inside(a, b) || inside(b, a);
}

// JSONB accepts whatever kind it is given, even the empty one. DOUBLE PRECISION also takes the
// whole-number kinds, but BIGINT and INTEGER refuse kKindNumber. A type added to kColumnSqlTypes
// needs a branch here too, or its columns fail as incompatible.
bool SqlHolds(std::string_view sql, std::string_view kind) {
  if (sql == "JSONB") return true;
  if (sql == "TEXT") return kind == kKindShortText || kind == kKindEnum;
  if (sql == "BOOLEAN") return kind == kKindBool;
  if (sql == "TIMESTAMP WITH TIME ZONE") return kind == kKindInstant;
  if (sql == "DATE") return kind == kKindDate;
  if (sql == "BIGINT" || sql == "INTEGER") {
    return kind == kKindInteger || kind == kKindQuantity || kind == kKindStockQuantity;
  }
  if (sql == "DOUBLE PRECISION") return IsNumericKind(kind);
  return false;
}

// Holds the state of one walk over a registry that must outlive it and stay unchanged. A failure
// returns at once and leaves the unfinished chain in chain_, so a checker that has reported an
// error must not be used again.
class Checker {
 public:
  explicit Checker(const Registry& registry) : registry_(registry) {}

  // `level` counts the links from the type where the walk began, and a recorded depth counts the
  // links below a type; their sum may reach kMaxChainSteps but not exceed it. The order of the
  // steps decides which error a type with several gets.
  Status Visit(const std::string& id, int level) {
    const Type* type = registry_.Find(id);
    if (type == nullptr) return Fail(UnknownType(id));
    // A type enters depth_ only when it is finished, so one that is still on the chain has to be
    // caught here, before the lookup below.
    if (chain_.contains(id) || level > kMaxChainSteps) {
      return Fail(CyclicOrDeepType(id));
    }
    if (const auto done = depth_.find(id); done != depth_.end()) {
      // The same type can be within the bound from one place and beyond it from another, so the
      // sum is tested at each use: depth 39 is accepted at level 1 and refused at level 2.
      if (level + done->second <= kMaxChainSteps) return Ok();
      return Fail(DeepType(id));
    }
    chain_.insert(id);
    if (type->ID != id || !IsTypeIdentifier(id)) {
      return Fail(InvalidTypeId(id));
    }

    std::vector<std::string> references;
    // The type's own members are checked before a reference is followed, so a malformed second
    // field is reported ahead of an unknown type in the first.
    VORN_TRY(CheckKind(id, *type, references), "");
    int depth = 0;
    for (const std::string& reference : references) {
      VORN_TRY(Visit(reference, level + 1), "");
      // A successful Visit has recorded the reference, so at() finds it. With references of depth
      // 0 and 2 this type gets 3; without references it stays at 0.
      depth = std::max(depth, depth_.at(reference) + 1);
    }
    if (level + depth > kMaxChainSteps) return Fail(DeepType(id));

    if (!type->NativeValidation.empty() &&
        !OneOf(type->NativeValidation, kNativeValidationAdapters)) {
      return Fail(UnknownNativeValidation(type->NativeValidation));
    }
    // These steps look up bases and paths in the registry, so they come after the references have
    // been visited and found to exist without a cycle.
    VORN_TRY(CheckConstraints(id, *type), "");
    VORN_TRY(CheckNormalization(id, *type), "");
    if (type->Storage) VORN_TRY(CheckStorage(id, *type->Storage), "");

    // Without this, a second use of the type, such as two fields of the same type, would be taken
    // for a cycle.
    chain_.erase(id);
    depth_.emplace(id, depth);
    return Ok();
  }

 private:
  // Validates the members that belong to the type's kind and collects its references.
  Status CheckKind(const std::string& id, const Type& type,
                   std::vector<std::string>& references) const {
    const std::string_view kind = type.Kind;
    if (kind == kKindBool || kind == kKindDate || kind == kKindJson || kind == kKindNumber ||
        kind == kKindInstant || kind == kKindInteger || kind == kKindQuantity ||
        kind == kKindShortText || kind == kKindStockQuantity) {
      return Ok();
    }
    if (kind == kKindEnum) return CheckOptions(id, type.Options);
    if (kind == kKindList) {
      // An empty ElementType is passed on as it is; Visit then reports it as the unknown type "".
      // The same goes for the Base of a simple type.
      references.push_back(type.ElementType);
      return Ok();
    }
    if (kind == kKindSimple) {
      references.push_back(type.Base);
      return Ok();
    }
    if (kind == kKindImplemented) {
      if (!type.Implementation || type.Base.empty()) {
        return Fail(NeedsImplementationAndRepresentation(id));
      }
      references.push_back(type.Base);
      return Ok();
    }
    if (kind == kKindObject) return CheckFields(id, type.Fields, references);
    return Fail(UnsupportedTypeKind(kind));
  }

  // An empty value counts like others: one option may have it, a second may not.
  static Status CheckOptions(const std::string& id, const std::vector<Option>& options) {
    if (options.empty()) return Fail(EmptyEnum(id));
    std::set<std::string_view> seen;
    for (const Option& option : options) {
      if (!seen.insert(option.Value).second || !IsTranslationKey(option.LabelKey)) {
        return Fail(InvalidOption(id));
      }
    }
    return Ok();
  }

  // Types are collected in declaration order and Visit follows them in that order. Label and help
  // keys may be empty, but one that is present must be well formed, and this is tested before the
  // name.
  static Status CheckFields(const std::string& id, const std::vector<Field>& fields,
                            std::vector<std::string>& references) {
    std::set<std::string_view> seen;
    for (const Field& field : fields) {
      if ((!field.LabelKey.empty() && !IsTranslationKey(field.LabelKey)) ||
          (!field.HelpKey.empty() && !IsTranslationKey(field.HelpKey))) {
        return Fail(InvalidFieldTranslationKey(id, field.Name));
      }
      if (!IsFieldName(field.Name) || !seen.insert(field.Name).second ||
          field.Name == "constructor" || field.Name == "prototype") {
        return Fail(InvalidField(id, field.Name));
      }
      references.push_back(field.Type);
    }
    return Ok();
  }

  // The kind of the first type without a base, following Base from `id` itself and looking at
  // no more than 40 types; empty for a missing type or a chain that does not end in time.
  std::string RootKind(std::string_view id) const {
    std::string current(id);
    for (int step = 0; step < kMaxChainSteps; ++step) {
      const Type* type = registry_.Find(current);
      if (type == nullptr) return "";
      // The walk goes by Base alone, whatever the kind. Callers need no test for the empty result,
      // since it equals none of the kinds they accept.
      if (type->Base.empty()) return type->Kind;
      current = type->Base;
    }
    return "";
  }

  // The kind a column stores: from the type at the column's path, simple and implemented
  // bases are followed for at most 40 steps.
  std::string ColumnKind(std::string_view id) const {
    std::string current(id);
    for (int step = 0; step <= kMaxChainSteps; ++step) {
      const Type* type = registry_.Find(current);
      if (type == nullptr) return "";
      const bool refines = type->Kind == kKindSimple || type->Kind == kKindImplemented;
      // At the last step a refinement's own kind is returned, which SqlHolds accepts for JSONB
      // alone.
      if (!refines || step == kMaxChainSteps) return type->Kind;
      current = type->Base;
    }
    return "";
  }

  Status CheckConstraints(const std::string& id, const Type& type) const {
    for (const Constraint& constraint : type.Constraints) {
      if (!IsTranslationKey(constraint.MessageKey)) {
        return Fail(InvalidConstraintMessage(id));
      }
      const std::string_view kind = constraint.Kind;
      if (kind == kConstraintRequired) {
        // Nothing further.
      } else if (kind == kConstraintMinItems || kind == kConstraintMaxItems) {
        if (RootKind(id) != kKindList) return Fail(ItemConstraintRequiresList(id));
        if (!IsWholeNonNegative(constraint.Value)) return Fail(InvalidItemBound());
      } else if (kind == kConstraintMinValue || kind == kConstraintMaxValue) {
        if (!IsNumericKind(RootKind(id))) {
          return Fail(NumericConstraintRequiresNumber(id));
        }
      } else if (kind == kConstraintMinLength || kind == kConstraintMaxLength) {
        if (RootKind(id) != kKindShortText) {
          return Fail(LengthConstraintRequiresText(id));
        }
        if (!IsWholeNonNegative(constraint.Value)) return Fail(InvalidLengthBound());
      } else if (kind == kConstraintLessOrEqual) {
        VORN_ASSIGN_OR_RETURN(const std::string left, registry_.Path(id, constraint.Left), "");
        VORN_ASSIGN_OR_RETURN(const std::string right, registry_.Path(id, constraint.Right), "");
        const std::string left_kind = RootKind(left);
        const bool comparable = IsNumericKind(left_kind) || left_kind == kKindShortText ||
                                left_kind == kKindDate || left_kind == kKindInstant;
        // Both sides need the same root kind, so a number cannot be compared with an integer. The
        // first condition also refuses two empty kinds, which would otherwise count as equal.
        if (!comparable || left_kind != RootKind(right)) {
          return Fail(IncompatibleComparison(id));
        }
      } else {
        return Fail(UnsupportedConstraint(kind));
      }
      // Applies to "required" and "less-or-equal" as well, although their branches do not read the
      // value.
      if (!std::isfinite(constraint.Value)) return Fail(InvalidConstraintValue());
    }
    return Ok();
  }

  Status CheckNormalization(const std::string& id, const Type& type) const {
    for (const std::string& step : type.Normalization) {
      if (!OneOf(step, kNormalizations)) return Fail(UnknownNormalization(step));
      const std::string root = RootKind(id);
      if (root != kKindShortText && root != kKindEnum) {
        return Fail(NormalizationRequiresText(id));
      }
    }
    return Ok();
  }

  Status CheckStorage(const std::string& id, const Storage& storage) const {
    if (storage.Strategy != kStorageJsonb && storage.Strategy != kStorageColumns) {
      return Fail(InvalidStorageStrategy());
    }
    if (storage.Columns.empty()) return Fail(StorageRequiresColumns(id));
    std::set<std::string_view> suffixes;
    for (std::size_t i = 0; i < storage.Columns.size(); ++i) {
      const Column& column = storage.Columns[i];
      if (column.Path.empty()) return Fail(ColumnRequiresValuePath(id));
      // Comparing with the earlier columns covers each pair once.
      for (std::size_t j = 0; j < i; ++j) {
        if (Overlaps(storage.Columns[j].Path, column.Path)) {
          return Fail(OverlappingColumnPaths(id));
        }
      }
      if (!IsColumnSuffix(column.Suffix) || !suffixes.insert(column.Suffix).second) {
        return Fail(InvalidColumnSuffix(column.Suffix));
      }
      if (!OneOf(column.SQL, kColumnSqlTypes)) {
        return Fail(UnsupportedColumnSqlType(column.SQL));
      }
      VORN_ASSIGN_OR_RETURN(const std::string at, registry_.Path(id, column.Path), "");
      if (!SqlHolds(column.SQL, ColumnKind(at))) {
        return Fail(IncompatibleSqlMapping(id, column.Path));
      }
    }
    // Runs after the loop, so an error in a single column is reported first. The SQL clause
    // matters for a text type, where a TEXT column at "$" passes the loop.
    if (storage.Strategy == kStorageJsonb &&
        (storage.Columns.size() != 1 || storage.Columns[0].Path != "$" ||
         storage.Columns[0].SQL != "JSONB")) {
      return Fail(JsonbRequiresOneRootMapping(id));
    }
    for (const std::string& search_path : storage.SearchPaths) {
      VORN_TRY(registry_.Path(id, search_path), "");
    }
    return Ok();
  }

  const Registry& registry_;
  // The identifiers on the current chain of references.
  std::set<std::string, std::less<>> chain_;
  // Every identifier checked so far, with the length of its longest chain of references.
  std::map<std::string, int, std::less<>> depth_;
};

}  // namespace

Status Registry::Check() const {
  // The registry's map already iterates in ascending byte order.
  Checker checker(*this);
  // Each type starts a walk at level 0, while the shared checker keeps the depths recorded by
  // earlier walks. The first failure ends the call.
  for (const auto& [id, type] : types_) VORN_TRY(checker.Visit(id, 0), "");
  return Ok();
}

}  // namespace vorn::typecontract
