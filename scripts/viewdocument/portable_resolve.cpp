#include "scripts/viewdocument/portable_resolve.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/typecontract/dynamic_value.h"
#include "app/typecontract/type.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/methods.h"
#include "scripts/viewdocument/portable_assignable.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// The most Base moves of base resolution and of the lenient base chain.
constexpr int kMaxBaseMoves = 40;

bool StandsForBase(const typecontract::Type* type) {
  return type != nullptr &&
         (type->Kind == typecontract::kKindSimple || type->Kind == typecontract::kKindImplemented);
}

// `text` cut at its first "." (the second part empty when there is none).
std::pair<std::string_view, std::string_view> CutAtDot(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {text, std::string_view()};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

// Messages join their parts as bytes, so an identifier holding a zero byte prints whole.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

std::unexpected<Error> Failure(std::initializer_list<std::string_view> parts) {
  return FailInvalid(Joined(parts));
}

// `value` as the contract values take it (numbers as doubles), or nothing when it does not
// convert.
std::optional<typecontract::Dynamic> ContractValue(const json::Value& value) {
  Expected<typecontract::Dynamic> dynamic =
      typecontract::Dynamic::FromJson(value, typecontract::Dynamic::JsonNumbers::kFloat64);
  if (!dynamic) return std::nullopt;
  return std::move(*dynamic);
}

bool IsNullLiteral(const PortableValue& value) {
  return value.Kind == "literal" && value.Value.is_null();
}

bool IsNullBinding(const PortableBinding& binding) {
  if (binding.Tree) return IsNullLiteral(*binding.Tree);
  return binding.From.empty() && binding.Value.is_null();
}

// Whether `source` is one of the types met while following the Base of `expected` through
// simple and implemented types, at most 40 moves.
bool IsBaseOf(const typecontract::Registry& types, std::string_view source,
              std::string_view expected) {
  const typecontract::Type* type = types.Find(expected);
  for (int moves = 0; moves < kMaxBaseMoves && StandsForBase(type); ++moves) {
    if (type->Base == source) return true;
    type = types.Find(type->Base);
  }
  return false;
}

const typecontract::Field* FieldNamed(std::span<const Field> fields, std::string_view name) {
  const auto found = std::ranges::find(fields, name, &Field::Name);
  return found == fields.end() ? nullptr : &*found;
}

bool HasResource(const PortableDocument& document, std::string_view name) {
  return document.Resources &&
         std::ranges::find(*document.Resources, name, &PortableResource::Name) !=
             document.Resources->end();
}

Expected<std::string> RequestPropertyType(const PortableExecution& execution,
                                          std::string_view rest) {
  const auto [group, property] = CutAtDot(rest);
  const auto operation = execution.RequestOperations.find(group);
  if (operation != execution.RequestOperations.end() && !operation->second.empty()) {
    if (property == "pending" || property == "unsettled") return std::string("bool");
    if (property == "idempotencyKey") return std::string("short_text");
    if (property == "input") return std::string("json_value");
  }
  return Failure({"unknown request property ", rest});
}

Status CheckLiteral(const PortableExecution& execution, const json::Value& literal,
                    std::string_view expected, PortableTyping typing) {
  const std::optional<typecontract::Dynamic> value = ContractValue(literal);
  const bool valid =
      value && (typing == PortableTyping::kLenient
                    ? execution.Types.Representation(expected, *value)
                    : execution.Types.ValidateWith(expected, *value, "", {}).empty());
  if (!valid) return Failure({"invalid literal for ", expected});
  return Ok();
}

Status CheckList(const PortableExecution& execution, const PortableValue& value,
                 std::string_view expected, PortableTyping typing, const ExecutionScope& scope) {
  const typecontract::Type* list = execution.Types.Find(PortableBaseType(execution, expected));
  if (list == nullptr || list->Kind != typecontract::kKindList) {
    return FailInvalid("list requires list type");
  }
  for (const PortableValue& item : value.Items) {
    VORN_TRY(CheckPortableValue(execution, &item, list->ElementType, typing, scope), "");
  }
  return Ok();
}

Status CheckRecord(const PortableExecution& execution, const PortableValue& value,
                   std::string_view expected, PortableTyping typing, const ExecutionScope& scope) {
  const typecontract::Type* object = execution.Types.Find(PortableBaseType(execution, expected));
  if (object == nullptr || object->Kind != typecontract::kKindObject) {
    return Failure({"record requires object ", expected});
  }
  for (const auto& [name, entry] : value.Fields) {
    const typecontract::Field* field = FieldNamed(object->Fields, name);
    if (field == nullptr) return Failure({"unknown value field ", name});
    if (field->Nullable && IsNullLiteral(entry)) continue;
    VORN_TRY(CheckPortableValue(execution, &entry, field->Type, typing, scope), "");
  }
  for (const typecontract::Field& field : object->Fields) {
    if (field.Required && !value.Fields.contains(field.Name)) {
      return Failure({"missing value field ", field.Name});
    }
  }
  return Ok();
}

bool InitializerMayRead(const PortableExecution& execution, std::string_view path) {
  const std::vector<std::string_view> parts = gosem::SplitString(path, ".");
  if (parts.size() < 2) return false;
  return parts[0] == "context" ||
         (parts[0] == "state" && execution.EarlierStates.contains(parts[1]));
}

}  // namespace

std::string PortableSyntheticInputType(std::string_view operation) {
  std::string id(1, '\0');
  id.append("input:");
  id.append(operation);
  return id;
}

PortableExecution NewPortableExecution(const PortableDocument& document,
                                       PortablePathResolver resolve) {
  PortableExecution execution{.Document = &document,
                              .Resolve = std::move(resolve),
                              .Types = document.Catalogue.Types};
  for (const auto& [name, operation] : document.Catalogue.Operations) {
    if (!operation.InputType.empty()) {
      execution.InputTypes.emplace(name, operation.InputType);
      continue;
    }
    std::string id = PortableSyntheticInputType(name);
    execution.Types.Put({.ID = id,
                         .Kind = std::string(typecontract::kKindObject),
                         .Fields = operation.Input.value_or(std::vector<Field>())});
    execution.InputTypes.emplace(name, std::move(id));
  }
  return execution;
}

bool PortableSecretType(const PortableExecution& execution, std::string_view type) {
  return SecretContractType(execution.Types, type);
}

std::string PortableBaseType(const PortableExecution& execution, std::string_view type) {
  std::string_view id = type;
  for (int moves = 0;; ++moves) {
    const typecontract::Type* found = execution.Types.Find(id);
    if (!StandsForBase(found)) return std::string(id);
    if (moves == kMaxBaseMoves) return std::string();
    id = found->Base;
  }
}

Expected<std::string> PortableSourceType(const PortableExecution& execution,
                                         std::string_view path, const ExecutionScope& scope) {
  const auto [word, rest] = CutAtDot(path);
  const auto along = [&](const std::string& root) -> Expected<std::string> {
    if (root.empty()) return Failure({word, " is unavailable in ", path});
    return execution.Types.Path(root, rest);
  };
  if (word == "event") return along(scope.Event);
  if (word == "input") return along(scope.Input);
  if (word == "result") return along(scope.Result);
  if (word == "access") {
    if (execution.AccessNames.contains(rest)) return std::string("bool");
    return Failure({"unknown access ", rest});
  }
  if (word == "request") return RequestPropertyType(execution, rest);
  if (word == "resource") {
    const auto [name, property] = CutAtDot(rest);
    if (!HasResource(*execution.Document, name)) return Failure({"unknown resource ", name});
    if (property != "data" && !property.starts_with("data.") &&
        !OneOf(property, {"available", "pending", "stale", "failed"})) {
      return Failure({"unknown resource property ", property});
    }
  }
  return execution.Resolve(path, scope.Item);
}

Status CheckPortableBinding(const PortableExecution& execution, const PortableBinding& binding,
                            std::string_view expected, PortableTyping typing,
                            const ExecutionScope& scope) {
  if (binding.Tree) {
    return CheckPortableValue(execution, binding.Tree.get(), expected, typing, scope);
  }
  if (binding.From.empty()) return CheckLiteral(execution, binding.Value, expected, typing);
  VORN_ASSIGN_OR_RETURN(const std::string source,
                        PortableSourceType(execution, binding.From, scope), "");
  if (PortableAssignable(execution.Types, source, expected, 0)) return Ok();
  if (typing == PortableTyping::kLenient && IsBaseOf(execution.Types, source, expected)) {
    return Ok();
  }
  return Failure({"binding ", binding.From, " has type ", source, "; expected ", expected});
}

Status CheckPortableArguments(const PortableExecution& execution,
                              const NameMap<PortableBinding>& arguments,
                              std::span<const Field> fields, const NameMap<json::Value>* defaults,
                              const ExecutionScope& scope) {
  for (const auto& [name, binding] : arguments) {
    const typecontract::Field* field = FieldNamed(fields, name);
    if (field == nullptr) return Failure({"unknown argument ", name});
    if (field->Nullable && IsNullBinding(binding)) continue;
    VORN_TRY(
        CheckPortableBinding(execution, binding, field->Type, PortableTyping::kStrict, scope), "");
  }
  for (const typecontract::Field& field : fields) {
    if (!field.Required || arguments.contains(field.Name)) continue;
    if (defaults != nullptr && defaults->contains(field.Name)) continue;
    return Failure({"missing argument ", field.Name});
  }
  return Ok();
}

Status CheckPortableValue(const PortableExecution& execution, const PortableValue* value,
                          std::string_view expected, PortableTyping typing,
                          const ExecutionScope& scope) {
  if (value == nullptr) return Failure({"missing value for ", expected});
  if (value->Kind == "from") {
    return CheckPortableBinding(execution, PortableBinding{.From = value->From}, expected, typing,
                                scope);
  }
  if (value->Kind == "literal") return CheckLiteral(execution, value->Value, expected, typing);
  if (value->Kind == "list") return CheckList(execution, *value, expected, typing, scope);
  if (value->Kind == "record") return CheckRecord(execution, *value, expected, typing, scope);
  return FailInvalid("invalid initializer kind");
}

Status CheckPortableInitializerSource(const PortableExecution& execution,
                                      const PortableValue& value) {
  if (value.Kind == "from" && !InitializerMayRead(execution, value.From)) {
    return Failure({"initializer requires context or earlier state: ", value.From});
  }
  for (const auto& [name, entry] : value.Fields) {
    VORN_TRY(CheckPortableInitializerSource(execution, entry), "");
  }
  for (const PortableValue& item : value.Items) {
    VORN_TRY(CheckPortableInitializerSource(execution, item), "");
  }
  return Ok();
}

}  // namespace vorn::viewdocument
