// The read-only queries of a registry along chains of bases: the type at a value path, the
// presentation of a type in a mode, and the numeric bounds of a type.

#include <map>
#include <string>
#include <string_view>

#include "app/typecontract/errors.h"
#include "app/typecontract/registry.h"

namespace vorn::typecontract {
namespace {

bool IsRefinement(std::string_view kind) { return kind == kKindSimple || kind == kKindImplemented; }

}  // namespace

Expected<std::string> Registry::Path(std::string_view id, std::string_view path) const {
  if (path.empty() || path == "$") return std::string(id);
  std::string current(id);
  std::string_view rest = path;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);

    // Resolve refinements; when the 40 steps run out, the last type looked up is the one whose
    // fields are searched (and named in the error).
    std::string resolved = current;
    const Type* type = nullptr;
    for (int step = 0; step < kMaxChainSteps; ++step) {
      type = Find(resolved);
      if (type == nullptr) return Fail(UnknownTypeOnPath(resolved));
      if (!IsRefinement(type->Kind) || step + 1 == kMaxChainSteps) break;
      resolved = type->Base;
    }

    const Field* found = nullptr;
    if (!segment.empty()) {
      for (const Field& field : type->Fields) {
        if (field.Name == segment) {
          found = &field;
          break;
        }
      }
    }
    if (found == nullptr) return Fail(UnknownPath(resolved, path));
    current = found->Type;

    if (dot == std::string_view::npos) return current;
    rest.remove_prefix(dot + 1);
  }
}

Expected<typecontract::Presentation> Registry::Presentation(std::string_view id,
                                                            std::string_view mode,
                                                            std::string_view variant) const {
  std::string key(mode);
  if (!variant.empty()) {
    key.push_back('/');
    key.append(variant);
  }
  std::string current(id);
  for (int step = 0; step < kMaxChainSteps; ++step) {
    const Type* type = Find(current);
    if (type == nullptr) break;
    if (const auto it = type->Presentations.find(key); it != type->Presentations.end()) {
      return it->second;
    }
    if (IsRefinement(type->Kind)) {
      current = type->Base;
      continue;
    }
    // Variants are never invented: only a declared presentation answers one.
    if (!variant.empty()) break;
    if (type->Kind == kKindEnum) {
      return typecontract::Presentation{
          .Component = mode == kModeDisplay ? "core.enum-value" : "core.choice-field",
          .ValueProperty = "value"};
    }
    if (type->Kind == kKindObject || type->Kind == kKindList) {
      return typecontract::Presentation{.Component = "core." + type->Kind + "-field",
                                        .ValueProperty = "value"};
    }
    break;
  }
  return Fail(NoPresentation(current, mode, variant));
}

std::map<std::string, double> Registry::ConstraintParameters(std::string_view id) const {
  std::map<std::string, double> bounds;
  // The tightest bound wins: the smallest maximum and the largest minimum.
  const auto tighten = [&bounds](const char* key, double value, bool is_max) {
    const auto it = bounds.find(key);
    if (it == bounds.end()) {
      bounds.emplace(key, value);
    } else if (is_max ? it->second > value : it->second < value) {
      it->second = value;
    }
  };
  std::string current(id);
  for (int step = 0; step < kMaxChainSteps && !current.empty(); ++step) {
    const Type* type = Find(current);
    if (type == nullptr) break;
    for (const Constraint& constraint : type->Constraints) {
      const std::string_view kind = constraint.Kind;
      if (kind == kConstraintMaxLength || kind == kConstraintMaxValue ||
          kind == kConstraintMaxItems) {
        tighten("max", constraint.Value, true);
      } else if (kind == kConstraintMinLength || kind == kConstraintMinValue ||
                 kind == kConstraintMinItems) {
        tighten("min", constraint.Value, false);
      }
    }
    current = type->Base;
  }
  return bounds;
}

}  // namespace vorn::typecontract
