#pragma once
// Registry: the contract types of a project by identifier, with the read-only operations on
// them: the well-formedness check, value paths, presentations, numeric bounds and the
// fingerprint of the contract JSON. Every error these operations return has the code
// kInvalidArgument: the registry, not the caller's environment, is at fault.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "app/typecontract/type.h"
#include "platform/base/error.h"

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

  /// SHA-256 of the registry's contract JSON (see ContractJson), as 64 lower-case hexadecimal
  /// digits. The order in which types were added does not matter. Raises vorn::Panic when the
  /// registry has no contract JSON (a constraint value that is not finite; such a registry
  /// never passes Check).
  std::string Fingerprint() const;

  friend bool operator==(const Registry&, const Registry&) = default;

 private:
  Map types_;
};

}  // namespace vorn::typecontract
