#pragma once
// Registry: the contract types of a project by identifier, with the read-only operations on
// them: the well-formedness check, value paths, presentations, numeric bounds and the
// fingerprint of the contract JSON. Every error these operations return has the code
// kInvalidArgument: the registry, not the caller's environment, is at fault.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/typecontract/column_target.h"
#include "app/typecontract/dynamic_value.h"
#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/sql/value.h"

namespace vorn::typecontract {

/// A map from type identifier to Type. The operations only read it and may run on many threads
/// at once; adding or replacing types while others read is not supported.
class Registry {
 public:
  using Map = std::map<std::string, Type, std::less<>>;

  Registry() = default;
  explicit Registry(Map types) : types_(std::move(types)) {}

  const Map& types() const { return types_; }
  Map& types() { return types_; }
  std::size_t size() const { return types_.size(); }
  bool empty() const { return types_.empty(); }

  /// The type stored under `id`, or nullptr.
  const Type* Find(std::string_view id) const;
  Type* Find(std::string_view id);
  /// Stores `type` under its own ID, replacing any type stored there.
  void Put(Type type);

  /// Whether the whole registry is well formed: identifiers, kinds, references (no cycles, no
  /// chain of more than 40 links), options, fields, constraints, normalisation steps and
  /// storage. Types are checked in ascending byte order of their identifiers; the first
  /// problem found is returned as one plain error.
  [[nodiscard]] Status Check() const;

  /// The identifier of the type at the dotted value `path` inside type `id`. The empty path
  /// and "$" name `id` itself; each segment names a field of the type reached so far, after
  /// following simple and implemented bases (at most 40 of them). The last type is not
  /// resolved further. Fails with "unknown type %s" or "unknown path %s.%s".
  [[nodiscard]] Expected<std::string> Path(std::string_view id, std::string_view path) const;

  /// The component, value property and properties that present type `id` in `mode` (and
  /// `variant`, when not empty), searched along simple and implemented bases for at most 40
  /// steps; enums, objects and lists without a presentation of their own get the core
  /// component of their kind, but never for a variant. Fails with
  /// "type %s has no %s presentation %q" naming the type where the search stopped.
  [[nodiscard]] Expected<typecontract::Presentation> Presentation(std::string_view id,
                                                                  std::string_view mode,
                                                                  std::string_view variant) const;

  /// The tightest numeric bounds of type `id` and its chain of bases (followed through Base
  /// whatever the kind, at most 40 types): "max" is the smallest value of their max-length,
  /// max-value and max-items constraints, "min" the largest of their min-length, min-value and
  /// min-items ones. A key is absent when no constraint gives it; an unknown type has none.
  std::map<std::string, double> ConstraintParameters(std::string_view id) const;

  // ---- values --------------------------------------------------------------------------------
  // The value operations never fail and never raise: a value of the wrong shape, an unknown
  // type or nesting beyond the 40 steps of a chain gives findings, not errors. Inputs are never
  // changed.

  /// `value` normalised for type `id`: the base's normalisation first, object members and list
  /// items for their own types, then the type's text steps (trim-space, lower-ascii,
  /// upper-ascii, collapse-space) in order. Null, an unknown type and anything deeper than 40
  /// steps stay as they are.
  Dynamic Normalize(std::string_view id, const Dynamic& value) const;

  /// The findings of `value` normalised for type `id`, found at value path `path`: the shape of
  /// every kind, the native validation, the constraints, then the extra `validators` of
  /// implemented types. Empty when the value is valid.
  std::vector<Error> ValidateWith(std::string_view id, const Dynamic& value,
                                  std::string_view path, const Validators& validators) const;
  /// ValidateWith without extra validators.
  std::vector<Error> Validate(std::string_view id, const Dynamic& value,
                              std::string_view path) const;
  /// Whether `value`, as it is (not normalised), has the shape of type `id`: the shape rules
  /// only, no native validation or constraints, and the empty text passes as a date or instant.
  bool Representation(std::string_view id, const Dynamic& value) const;
  /// Whether the two values, each normalised for type `id`, have the same JSON text (maps with
  /// their keys in byte order); never when either has none.
  bool Equal(std::string_view id, const Dynamic& a, const Dynamic& b) const;

  // ---- SQL columns ---------------------------------------------------------------------------
  // Both directions validate, so nothing invalid is written or read back. Errors have the code
  // kInvalidArgument; their texts are in errors.h.

  /// The column values that store `value` of type `id`, in the order of its storage columns.
  /// The value is normalised first; null gives one SQL NULL per column. Fails with
  /// "no storage for %s", "invalid %s: %v" (the findings), "missing column value %s" (a column
  /// that is not nullable without its member), or the error of reading a date or instant text
  /// or of encoding a JSONB member. DATE columns get midnight UTC of the day, TIMESTAMP WITH
  /// TIME ZONE columns the time with its offset, BIGINT and INTEGER columns the number without
  /// its fraction, JSONB columns the member's JSON text as bytes.
  [[nodiscard]] Expected<std::vector<sql::Value>> ColumnValues(std::string_view id,
                                                               const Dynamic& value) const;

  /// The value of type `id` stored in `columns` (in storage column order), normalised and
  /// validated; null when every column is NULL. Fails with "column count mismatch for %s",
  /// "partial NULL for %s", the error of decoding a JSONB column, "inconsistent column mapping",
  /// "overlapping column mapping" or "invalid columns for %s: %v". Numbers come back as
  /// float64, dates and instants as their text.
  [[nodiscard]] Expected<Dynamic> FromColumns(std::string_view id,
                                              std::span<const sql::Value> columns) const;

  /// One scan target per storage column of type `id`, in column order, sharing one row; none
  /// when the type has no storage. `callback` receives each rebuilt value. The registry must
  /// outlive the targets.
  std::vector<ColumnTarget> ColumnTargets(std::string_view id, ColumnCallback callback) const;

  /// SHA-256 of the registry's contract JSON (see ContractJson), as 64 lower-case hexadecimal
  /// digits. The order in which types were added does not matter. Raises vorn::Panic when the
  /// registry has no contract JSON (a constraint value that is not finite; such a registry
  /// never passes Check).
  std::string Fingerprint() const;

  friend bool operator==(const Registry&, const Registry&) = default;

 private:
  Dynamic NormalizeAt(std::string_view id, const Dynamic& value, int depth) const;
  std::vector<Error> ValidateAt(std::string_view id, const Dynamic& value, std::string_view path,
                                bool representation, int depth,
                                const Validators& validators) const;

  Map types_;
};

}  // namespace vorn::typecontract
