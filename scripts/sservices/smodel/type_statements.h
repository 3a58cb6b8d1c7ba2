#pragma once
// The six statements that declare the model's own types: type:add and type:implemented:add
// (a local type the project implements), type:simple:add and type:enum:add (a project-owned
// type contract), type:object:add and type:list:add (an owned value type). Each stores one
// type under its declared name, refusing a name the model or the built-in table already has.

#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::smodel {

class Provider;

/// Whether the text matches "^[A-Za-z][A-Za-z0-9]*$", the rule of Go, TypeScript and
/// component symbols.
bool IsSymbolName(std::string_view text);
/// Whether the text matches "^[a-z][a-z0-9_-]*(?:\.[a-z][a-z0-9_-]*)*$", the rule of
/// catalogue identities.
bool IsCatalogIdentity(std::string_view text);

struct LocalTypeOptions {
  std::string name, doc, catalog_id, base, body, go_package, go_name, ts_module, ts_name,
      ts_schema, field_module, field_name, initial, search_column, columns;
};
struct ContractTypeOptions {
  std::string name, doc, catalog_id, base, body, values, invalid_message_key;
};
struct ValueTypeOptions {
  std::string name, doc, body, catalog_id, fields, element_type;
};

/// The steps of the statements, on the provider's model; the type bodies are read under
/// `ctx`, the statement's.
[[nodiscard]] Status AddLocalType(const Context& ctx, Provider& provider, bool portable,
                                  const LocalTypeOptions& o);
[[nodiscard]] Status AddContractType(const Context& ctx, Provider& provider, std::string_view kind,
                                     const ContractTypeOptions& o);
[[nodiscard]] Status AddValueType(const Context& ctx, Provider& provider, std::string_view kind,
                                  const ValueTypeOptions& o);

namespace detail {
// The help text of a type statement: name and description, no option list.
std::string TypeStatementDoc(std::string_view name, std::string_view desc);
terminal::OptionFields<LocalTypeOptions> LocalTypeFields(bool portable);
terminal::OptionFields<ContractTypeOptions> ContractTypeFields(bool is_enum);
terminal::OptionFields<ValueTypeOptions> ValueTypeFields(bool is_object);
}  // namespace detail

/// type:add (Portable false, with "columns") and type:implemented:add (a base required).
template <bool Portable>
class TypeAddCommand : public terminal::CommandBase<TypeAddCommand<Portable>, LocalTypeOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = Portable ? "type:implemented:add" : "type:add",
      .short_desc = "Define an application-local value type"};
  static terminal::OptionFields<LocalTypeOptions> DescribeOptions() {
    return detail::LocalTypeFields(Portable);
  }
  explicit TypeAddCommand(Provider& provider) : provider_(&provider) {}
  std::string Doc() const override { return detail::TypeStatementDoc(kInfo.name, kInfo.short_desc); }
  Status Run(const Context& ctx) override {
    return AddLocalType(ctx, *provider_, Portable, this->options());
  }

 private:
  Provider* provider_;  // not owned; outlives the terminal
};

/// type:simple:add and, with Enum, type:enum:add (with "values" and "invalid-message-key").
template <bool Enum>
class ContractTypeCommand
    : public terminal::CommandBase<ContractTypeCommand<Enum>, ContractTypeOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = Enum ? "type:enum:add" : "type:simple:add",
      .short_desc = "Declare a project-owned type contract"};
  static terminal::OptionFields<ContractTypeOptions> DescribeOptions() {
    return detail::ContractTypeFields(Enum);
  }
  explicit ContractTypeCommand(Provider& provider) : provider_(&provider) {}
  std::string Doc() const override { return detail::TypeStatementDoc(kInfo.name, kInfo.short_desc); }
  Status Run(const Context& ctx) override {
    return AddContractType(ctx, *provider_, Enum ? "enum" : "simple", this->options());
  }

 private:
  Provider* provider_;  // not owned; outlives the terminal
};

/// type:object:add (with "fields") and type:list:add (with "element-type").
template <bool Object>
class ValueTypeCommand : public terminal::CommandBase<ValueTypeCommand<Object>, ValueTypeOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = Object ? "type:object:add" : "type:list:add",
      .short_desc = Object ? "Declare an owned object value type" : "Declare an owned list value type"};
  static terminal::OptionFields<ValueTypeOptions> DescribeOptions() {
    return detail::ValueTypeFields(Object);
  }
  explicit ValueTypeCommand(Provider& provider) : provider_(&provider) {}
  std::string Doc() const override { return detail::TypeStatementDoc(kInfo.name, kInfo.short_desc); }
  Status Run(const Context& ctx) override {
    return AddValueType(ctx, *provider_, Object ? "object" : "list", this->options());
  }

 private:
  Provider* provider_;  // not owned; outlives the terminal
};

}  // namespace vorn::smodel
