#include "scripts/viewdocument/model_data.h"

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/value_check.h"
#include "scripts/viewdocument/commands.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;
using TypeIndex = std::map<std::string, const TypeDescription*, std::less<>>;

constexpr std::string_view kEntityPrefix = "entity:";

std::unexpected<Error> Code(std::string_view code) { return FailInvalid(std::string(code)); }

bool IsEntityName(std::string_view name) { return name.starts_with(kEntityPrefix); }

bool ValidTypeName(std::string_view name) {
  if (IsEntityName(name)) name.remove_prefix(kEntityPrefix.size());
  return Matches(TypeNamePattern(), name);
}

bool KnownKind(std::string_view kind) {
  return kind == "list" || kind == "object" || kind == "extension";
}

// One description's own rules: name, kind against the built-in names, and its fields.
Status CheckDescription(const TypeDescription& type, const TypeIndex& recorded) {
  if (!ValidTypeName(type.Name) || recorded.contains(type.Name)) {
    return Code("invalid_model_type");
  }
  const bool builtin_name = gentypes::LookupBuiltinType(type.Name) != nullptr;
  if (builtin_name && type.Kind != "builtin") return Code("builtin_model_type_shadowed");
  if (type.Kind == "builtin") {
    if (!builtin_name) return Code("unknown_builtin_type");
  } else if (!KnownKind(type.Kind)) {
    return Code("invalid_model_type");
  }
  if (type.Fields.size() > kMaxModelFields) return Code("model_data_too_large");
  std::set<std::string_view> names;
  for (const gentypes::ValueField& field : type.Fields) {
    if (field.Relation && !IsEntityName(type.Name)) return Code("invalid_model_relation");
    if (!SafeDataKey(field.Name) || !names.insert(field.Name).second) {
      return Code("invalid_model_field");
    }
  }
  return Ok();
}

Status CheckReferences(const TypeIndex& recorded) {
  for (const auto& [name, type] : recorded) {
    if (type->Kind == "list" && !recorded.contains(type->ElementType)) {
      return Code("unknown_model_type");
    }
    for (const gentypes::ValueField& field : type->Fields) {
      if (!recorded.contains(field.Type)) return Code("unknown_model_type");
    }
  }
  return Ok();
}

// Relations point at entities by reference, so they are no edges: two entities may refer to
// each other.
Status CheckGraph(const TypeIndex& recorded) {
  gentypes::ValueGraph graph;
  for (const auto& [name, type] : recorded) {
    std::vector<std::string>& edges = graph[name];
    if (type->Kind == "list") edges.push_back(type->ElementType);
    for (const gentypes::ValueField& field : type->Fields) {
      if (!field.Relation) edges.push_back(field.Type);
    }
  }
  if (Status graph_status = gentypes::ValidateValueGraph(graph); !graph_status) {
    return Fail(Error::Wrap("model_type_cycle", graph_status.error()));
  }
  return Ok();
}

bool AnyValueBuiltin(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kAny = {"image", "money", "file_set",
                                                           "json_value", "block_content"};
  for (std::string_view any : kAny) {
    if (name == any) return true;
  }
  return false;
}

// A whole number within the range of a signed 64-bit integer and at least `minimum`.
bool WholeAtLeast(const json::Value& value, double minimum) {
  if (!value.is_number()) return false;
  const Expected<double> number = value.AsDouble();
  if (!number) return false;
  // -2^63 is the least int64; 2^63 itself is one past the greatest.
  constexpr double kTwo63 = 9223372036854775808.0;
  return std::trunc(*number) == *number && *number >= -kTwo63 && *number < kTwo63 &&
         *number >= minimum;
}

bool ValidScalar(std::string_view name, const json::Value& value) {
  if (name == "bool") return value.is_bool();
  if (AnyValueBuiltin(name)) return true;
  if (name == "quantity") return WholeAtLeast(value, 1);
  if (name == "stock_quantity") return WholeAtLeast(value, 0);
  return value.is_string();
}

// Checks values against the recorded types; one instance per ValidateModelData call, so its
// counter bounds the work of the whole call. The depth bound keeps the recursion shallow.
class ValueChecker {
 public:
  explicit ValueChecker(const TypeIndex& recorded) : recorded_(recorded) {}

  Status Check(std::string_view type_name, const json::Value& value, int depth) {
    if (depth > kMaxModelValueDepth || ++checks_ > kMaxModelValueChecks) {
      return Code("model_data_too_large");
    }
    const auto found = recorded_.find(type_name);
    if (found == recorded_.end()) return Code("unknown_model_type");
    if (value.is_null()) return Ok();
    const TypeDescription& type = *found->second;
    if (type.Kind == "list") return CheckList(type, value, depth);
    if (type.Kind == "object") return CheckObject(type, value, depth);
    if (type.Kind == "builtin" && !ValidScalar(type.Name, value)) {
      return Code("invalid_model_scalar");
    }
    return Ok();
  }

 private:
  Status CheckList(const TypeDescription& type, const json::Value& value, int depth) {
    const json::Array* items = value.IfArray();
    if (items == nullptr || items->size() > kMaxModelListItems) return Code("invalid_model_list");
    for (const json::Value& item : *items) {
      if (item.is_null()) return Code("null_model_list_element");
      VORN_TRY(Check(type.ElementType, item, depth + 1), "");
    }
    return Ok();
  }

  Status CheckObject(const TypeDescription& type, const json::Value& value, int depth) {
    const json::Object* members = value.IfObject();
    if (members == nullptr) return Code("expected_model_object");
    std::set<std::string_view> declared;
    for (const gentypes::ValueField& field : type.Fields) {
      declared.insert(field.Name);
      const json::Value* item = value.Find(field.Name);
      if (field.Required && (item == nullptr || item->is_null())) {
        return Code("required_model_field");
      }
      if (item != nullptr) VORN_TRY(Check(field.Type, *item, depth + 1), "");
    }
    for (const json::Member& member : *members) {
      if (!declared.contains(member.key)) return Code("unknown_model_field");
    }
    return Ok();
  }

  const TypeIndex& recorded_;
  int checks_ = 0;
};

bool OneOf(std::string_view type, std::span<const std::string_view> types) {
  for (std::string_view candidate : types) {
    if (type == candidate) return true;
  }
  return false;
}

bool OffersTarget(std::string_view node_type, std::string_view target) {
  static constexpr std::array<std::string_view, 15> kValueTypes = {
      "input",    "email",  "password", "checkbox", "switch",    "radio",    "number",    "date",
      "datetime", "search", "progress", "counter",  "statistic", "combobox", "pagination"};
  static constexpr std::array<std::string_view, 4> kRecordTypes = {"table", "list", "card-grid",
                                                                   "chart"};
  if (target == "text") return true;
  if (target == "src") return node_type == "image";
  if (target == "value") return OneOf(node_type, kValueTypes);
  if (target == "records") return OneOf(node_type, kRecordTypes);
  return false;
}

bool ValidBindingPath(const json::Value& value) {
  const std::optional<std::string_view> path = value.IfString();
  if (!path || path->size() > kMaxBindingPathBytes) return false;
  std::string_view rest = *path;
  std::size_t segments = 0;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    if (++segments > kMaxBindingPathSegments) return false;
    const bool valid = segments == 1 ? (segment == "$" || segment == "item") : SafeDataKey(segment);
    if (!valid) return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace

Status ValidateModelData(const ModelData* data) {
  if (data == nullptr) return Ok();
  if (data->Types.size() > kMaxModelTypes || data->Sources.size() > kMaxModelSources) {
    return Code("model_data_too_large");
  }
  TypeIndex recorded;
  for (const TypeDescription& type : data->Types) {
    VORN_TRY(CheckDescription(type, recorded), "");
    recorded.emplace(type.Name, &type);
  }
  VORN_TRY(CheckReferences(recorded), "");
  VORN_TRY(CheckGraph(recorded), "");
  ValueChecker checker(recorded);
  std::set<std::string_view> sources;
  for (const DataSource& source : data->Sources) {
    if (!SafeDataKey(source.Name) || !sources.insert(source.Name).second) {
      return Code("invalid_model_source");
    }
    VORN_TRY(checker.Check(source.Type, source.Value, 0), "");
  }
  return Ok();
}

Status ValidateModelBindings(const Node& node, const json::Value& bindings) {
  const json::Object* members = bindings.IfObject();
  if (members == nullptr) return Code("invalid_model_bindings");
  // Entries by target, the last of a repeated key winning as a decoded map keeps it.
  std::map<std::string_view, const json::Value*> entries;
  for (const json::Member& member : *members) entries[member.key] = &member.value;
  if (entries.size() > kMaxModelBindings) return Code("invalid_model_bindings");
  for (const auto& [target, path] : entries) {
    if (!OffersTarget(node.Type, target)) return Code("invalid_model_binding_target");
    if (!ValidBindingPath(*path)) return Code("invalid_model_binding_path");
  }
  return Ok();
}

}  // namespace vorn::viewdocument
