/*
 * Merges the built-in contracts, the built-in generation types and a model's own types into one
 * registry, in that order, so a model type collides with a name already taken. The registry is
 * checked only once complete, since contracts refer to each other by name. Binding works the other
 * way round: it parses a declaration into a contract and stores it in the extension, from which
 * the registry later copies it.
 */
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/typecontract/body.h"
#include "app/typecontract/builtins.h"
#include "app/typecontract/contract_json.h"
#include "scripts/gencommon/gencode/gencomm/name.h"

namespace vorn::gentypes {
namespace {

namespace tc = typecontract;

// The contract of a built-in generation type that has no built-in contract of its name.
tc::Type BuiltinGenerationContract(const std::string& name) {
  // ID and ModelName are the same here, so these types need no alias. postal_address, for example,
  // takes the last branch and becomes simple over short_text.
  tc::Type contract{.ID = name, .ModelName = name};
  if (name == "image" || name == "file_set" || name == "json_value" || name == "block_content") {
    contract.Kind = std::string(tc::kKindJson);
  } else if (name == "created_at" || name == "modified_at") {
    contract.Kind = std::string(tc::kKindSimple);
    contract.Base = std::string(tc::kKindInstant);
  } else {
    contract.Kind = std::string(tc::kKindSimple);
    contract.Base = std::string(tc::kKindShortText);
  }
  return contract;
}

// The camel-case member name of a value field. A name that does not start with a letter has
// no camel form; it is kept, and the registry check refuses it as a field name.
std::string MemberName(const std::string& field_name) {
  // Tested before the conversion, so 1a stays 1a and the final check can name it in its error.
  if (!gencomm::StartsWithLetter(field_name)) return field_name;
  return gencomm::NameFromUnderscore(field_name).CamelCase;
}

tc::Type ValueContract(const std::string& name, const ValueDefinition& value) {
  tc::Type contract{.ID = name, .ModelName = name, .Kind = value.Kind,
                    .ElementType = value.ElementType};
  contract.Fields.reserve(value.Fields.size());
  for (const ValueField& field : value.Fields) {
    contract.Fields.push_back(tc::Field{.Name = MemberName(field.Name),
                                        .Type = field.Type,
                                        .LabelKey = field.LabelKey,
                                        .HelpKey = field.HelpKey,
                                        .Required = field.Required,
                                        .Nullable = field.Nullable});
  }
  return contract;
}

// A copy that shares nothing with `contract`, made through its contract JSON.
Expected<tc::Type> CopyContract(const tc::Type& contract) {
  // The round trip can fail: a contract with an infinite number has no JSON form, and that error
  // is returned to the caller.
  VORN_ASSIGN_OR_RETURN(const json::Value written, tc::ToJson(contract), "");
  return tc::FromJson(written);
}

}  // namespace

Expected<tc::Registry> PortableRegistry(const TypeTable& types) {
  tc::Registry registry = tc::Builtins();
  std::set<std::string, std::less<>> generation_names;
  // The set holds each snake name once, even if several built-in types share it.
  for (const auto& [id, type] : BuiltinTypes()) generation_names.insert(type.Name.SnakeCase);
  for (const std::string& name : generation_names) {
    // A contract of that name takes precedence and is left as it is.
    if (registry.Find(name) == nullptr) registry.Put(BuiltinGenerationContract(name));
  }

  for (const auto& [name, type] : types) {
    tc::Type contract;
    // A contract wins over a value definition when a type has both.
    if (type.Extension != nullptr && type.Extension->Contract != nullptr) {
      VORN_ASSIGN_OR_RETURN(contract, CopyContract(*type.Extension->Contract), "");
    } else if (type.Value != nullptr) {
      contract = ValueContract(name, *type.Value);
    } else {
      continue;
    }
    if (contract.ID.empty()) contract.ID = name;
    contract.ModelName = name;
    if (registry.Find(contract.ID) != nullptr) {
      return FailInvalid("type identity collision {}", contract.ID);
    }
    // Kept because the contract is moved away in the next step, while the alias still needs its
    // ID.
    const std::string id = contract.ID;
    registry.Put(std::move(contract));
    if (id == name) continue;
    // With a declared under ID b, and b under ID c, a registers b first; the alias for b then
    // collides.
    if (registry.Find(name) != nullptr) return FailInvalid("model alias collision {}", name);
    registry.Put(tc::Type{.ID = name, .ModelName = name, .Kind = std::string(tc::kKindSimple),
                          .Base = id});
  }

  VORN_TRY(registry.Check(), "");
  return registry;
}

Status ValidatePortableTypes(const TypeTable& types) {
  for (const auto& [name, type] : types) {
    // The first type with a contract decides: the whole table is built and checked once, value
    // types included.
    if (type.Extension != nullptr && type.Extension->Contract != nullptr) {
      VORN_TRY(PortableRegistry(types), "");
      return Ok();
    }
  }
  return Ok();
}

Status BindImplementedContract(const Context& ctx, std::string_view name,
                               std::string_view identifier, std::string_view base,
                               std::string_view body, TypeExtension& extension) {
  tc::Type contract{.ID = std::string(identifier.empty() ? name : identifier),
                    .ModelName = std::string(name),
                    .Kind = std::string(tc::kKindImplemented),
                    .Base = std::string(base)};
  contract.Implementation = ContractImplementation(extension);
  // Works on a local contract, so returning here leaves the extension untouched.
  VORN_TRY(tc::ParseBody(ctx, contract, body), "");
  auto bound = std::make_shared<tc::Type>(std::move(contract));
  if (bound->Storage) {
    std::vector<TypeColumn> columns;
    columns.reserve(bound->Storage->Columns.size());
    for (const tc::Column& column : bound->Storage->Columns) {
      columns.push_back(
          TypeColumn{.Suffix = column.Suffix, .SQL = column.SQL, .Nullable = column.Nullable});
    }
    // Without a storage this is skipped and the earlier columns stay; an empty storage replaces
    // them with none.
    extension.Columns = std::move(columns);
  }
  extension.Contract = std::move(bound);
  return Ok();
}

}  // namespace vorn::gentypes
