#pragma once
// Test support of the application module statements: a sink over an in-memory model holding
// roles, a few entities and the two statements' terminal.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_add.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_def.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/sink.h"

namespace vorn::appmodulec::testing {

inline gentypes::Property Prop(std::string_view name, std::string_view type) {
  return gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                            .Type = *gentypes::LookupBuiltinType(type)};
}

inline gentypes::Relation Rel(std::string_view name, const gentypes::Structure& to) {
  return gentypes::Relation{.Name = gencomm::NameFromUnderscore(name),
                            .To = std::make_shared<const gentypes::Structure>(to)};
}

/// A sink over a model with the roles admin and editor and the entities customer (label
/// name), product (label title; title, price, created_at), order (customer relation; no
/// label), fulfillment (order relation, type; unique by both) and parcel (like fulfillment,
/// without the constraint). Definitions and instances are stored as the provider does.
class FakeSink : public Sink {
 public:
  FakeSink() {
    for (const char* role : {"admin", "editor"}) {
      model.Roles.All.push_back(gentypes::Role{.Name = gencomm::NameFromUnderscore(role)});
    }
    gentypes::Structure customer =
        gentypes::NewStructure("customer", std::vector{Prop("id", "ID"), Prop("name", "short_text")});
    IgnoreError(customer.SetLabel("name"), "name is a property of the fixture");
    gentypes::Structure product = gentypes::NewStructure(
        "product", std::vector{Prop("id", "ID"), Prop("title", "web_title"),
                               Prop("price", "money"), Prop("created_at", "created_at")});
    IgnoreError(product.SetLabel("title"), "title is a property of the fixture");
    gentypes::Structure order = gentypes::NewStructure("order", std::vector{Prop("id", "ID")});
    order.AddRelation(Rel("customer", customer));
    gentypes::Structure fulfillment = gentypes::NewStructure(
        "fulfillment", std::vector{Prop("id", "ID"), Prop("type", "short_text")});
    fulfillment.AddRelation(Rel("order", order));
    gentypes::Structure parcel = fulfillment;
    parcel.Name = gencomm::NameFromUnderscore("parcel");
    const std::vector<std::string> unique = {"order", "type"};
    IgnoreError(fulfillment.AddUniqueConstraint(unique), "both fields exist");
    model.Entities = {customer, product, order, fulfillment, parcel};
  }

  Status AddAppModule(const std::string& name, gentypes::AppModule instance) override {
    if (model.AppModules.contains(name)) return FailInvalid("name used");
    model.AppModules[name] = std::move(instance);
    return Ok();
  }
  appdef::Model& AppModuleModel() override { return model; }
  Status DefineAppModule(std::string_view name, gentypes::AppModuleDef def) override {
    model.AppModuleDefs[std::string(name)] = std::move(def);
    return Ok();
  }

  appdef::Model model;
};

/// Runs `text` (lines located from m.vorn:1) with app:module:def and app:module:add.
inline Status RunLines(Sink& sink, std::string_view text) {
  auto term = terminal::NewDeclarationTerminal(terminal::TerminalParams{});
  term->SetCommand("app:module:def", std::make_shared<DefinitionCommand>(sink));
  term->SetCommand("app:module:add", std::make_shared<AddCommand>(sink));
  const Status ran = term->RunCommandsStringAt(Context::Background(), text, {"m.vorn", 1});
  term->Close();
  return ran;
}

}  // namespace vorn::appmodulec::testing
