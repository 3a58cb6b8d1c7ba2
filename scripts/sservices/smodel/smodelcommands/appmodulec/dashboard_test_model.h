#pragma once
// The model the dashboard and widget tests read against, and a one-line description of what a
// dashboard read gives, for tables of cases.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard.h"

namespace vorn::appmodulec::testmodel {

inline gentypes::Property Prop(std::string_view name, std::string_view type) {
  return gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                            .Type = *gentypes::LookupBuiltinType(type)};
}

inline gentypes::Relation Rel(std::string_view name, std::string_view target) {
  return gentypes::Relation{
      .Name = gencomm::NameFromUnderscore(name),
      .To = std::make_shared<const gentypes::Structure>(gentypes::NewStructure(target))};
}

// A module of `type` whose "list" lists hold the named properties and relations of `entity`.
inline gentypes::EntityModule Module(const gentypes::Structure& entity, std::string type,
                                     std::initializer_list<std::string_view> properties,
                                     std::initializer_list<std::string_view> relations = {}) {
  gentypes::EntityModule module{.Type = std::move(type)};
  auto& listed = module.PropertyList["list"];
  for (const std::string_view name : properties)
    listed.push_back(entity.Properties.at(gencomm::NameFromUnderscore(name).InnerName));
  auto& related = module.RelationList["list"];
  for (const std::string_view name : relations)
    related.push_back(entity.Relations.at(gencomm::NameFromUnderscore(name).InnerName));
  return module;
}

// Roles admin, editor and customer_service. Entities:
//   product (label name): name, price (money), stock (stock_quantity), created_at, added_on
//     (date_time), description; modules crud (crud: name, price), catalog (my_crud: name).
//   order (label number): id, number, total (money), placed_at (date_time), status; relation
//     customer; modules crud (crud: number, total, status, no relations), mine
//     (personal_row_crud: number, relation customer).
//   customer (no label): full_name; module rows (my_crud).
//   review (labelled by its relation product): rating (quantity); module crud.
//   blog_post (label headline_text): headline_text, body; modules crud (crud: headline_text,
//     body), bare (my_crud: body).
// Application modules: "account" (settings) and "store" (shop).
inline appdef::Model Shop() {
  appdef::Model model;
  for (const std::string_view role : {"admin", "editor", "customer_service"}) {
    model.Roles.All.push_back(gentypes::Role{.Name = gencomm::NameFromUnderscore(role)});
  }
  const auto label = [](gentypes::Structure& entity, std::string_view key) {
    if (!entity.SetLabel(key)) throw Panic("test model: label " + std::string(key));
  };

  gentypes::Structure product = gentypes::NewStructure(
      "product", std::vector{Prop("name", "short_text"), Prop("price", "money"),
                             Prop("stock", "stock_quantity"), Prop("created_at", "created_at"),
                             Prop("added_on", "date_time"), Prop("description", "short_text")});
  label(product, "name");
  product.Modules["crud"] = Module(product, "crud", {"name", "price"});
  product.Modules["catalog"] = Module(product, "my_crud", {"name"});

  gentypes::Structure order = gentypes::NewStructure(
      "order", std::vector{Prop("id", "ID"), Prop("number", "short_text"), Prop("total", "money"),
                           Prop("placed_at", "date_time"), Prop("status", "short_text")});
  order.AddRelation(Rel("customer", "customer"));
  label(order, "number");
  order.Modules["crud"] = Module(order, "crud", {"number", "total", "status"});
  order.Modules["mine"] = Module(order, "personal_row_crud", {"number"}, {"customer"});

  gentypes::Structure customer =
      gentypes::NewStructure("customer", std::vector{Prop("full_name", "person_name")});
  customer.Modules["rows"] = Module(customer, "my_crud", {"full_name"});

  gentypes::Structure review =
      gentypes::NewStructure("review", std::vector{Prop("rating", "quantity")});
  review.AddRelation(Rel("product", "product"));
  label(review, "product");
  review.Modules["crud"] = Module(review, "crud", {"rating"});

  gentypes::Structure post = gentypes::NewStructure(
      "blog_post", std::vector{Prop("headline_text", "short_text"), Prop("body", "short_text")});
  label(post, "headlinetext");
  post.Modules["crud"] = Module(post, "crud", {"headline_text", "body"});
  post.Modules["bare"] = Module(post, "my_crud", {"body"});

  model.Entities = {product, order, customer, review, post};
  model.AppModules["account"] =
      gentypes::AppModule{.Name = gencomm::NameFromUnderscore("account"), .Type = "settings"};
  model.AppModules["store"] =
      gentypes::AppModule{.Name = gencomm::NameFromUnderscore("store"), .Type = "shop"};
  return model;
}

inline std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : "|") + name;
  return out;
}

inline std::string DescribeCondition(const gentypes::EntityModuleQueryCondition& c) {
  std::string out = c.Operator + "(" + c.Field + c.Relation + ")";
  if (c.Conditions.empty()) return out;
  out += "{";
  for (std::size_t i = 0; i < c.Conditions.size(); ++i) {
    out += (i ? "," : "") + DescribeCondition(c.Conditions[i]);
  }
  return out + "}";
}

// Every non-empty field of the widget as key=value, separated by blanks.
inline std::string DescribeWidget(const gentypes::DashboardWidget& w) {
  std::string out;
  const auto part = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) out += (out.empty() ? "" : " ") + std::string(key) + "=" + value;
  };
  part("name", w.Name);
  part("type", w.Type);
  part("label", w.Label);
  part("entity", w.Entity);
  part("module", w.Module);
  part("aggregate", w.Aggregate);
  part("field", w.Field);
  part("chart", w.Chart);
  part("group_by", w.GroupBy);
  part("bucket", w.Bucket);
  part("fields", JoinNames(w.Fields));
  if (w.Limit != 0) part("limit", std::to_string(w.Limit));
  part("order_by", w.OrderBy);
  if (w.Query.Where) part("query", DescribeCondition(*w.Query.Where));
  for (const auto& e : w.Entities) {
    part("search", e.Entity + e.Module + ":" + JoinNames(e.Fields) + ":" + std::to_string(e.Limit));
  }
  return out;
}

// The dashboard in lines: the route, then each group with its items and each section with
// its widgets, indented; or "error: " and the message.
inline std::string Describe(const Expected<gentypes::Dashboard>& read) {
  if (!read) return "error: " + read.error().message();
  std::string out = "route " + read->Route + "\n";
  for (const auto& group : read->Navigation) {
    out += "group " + group.Name + " " + group.Label + " [" + JoinNames(group.Roles) + "]\n";
    for (const auto& item : group.Items) {
      out += "  " + item.Label + ":";
      if (!item.Entity.empty()) out += " entity=" + item.Entity;
      if (!item.Module.empty()) out += " module=" + item.Module;
      if (!item.AppModule.empty()) out += " app-module=" + item.AppModule;
      if (!item.Action.empty()) out += " action=" + item.Action;
      out += "\n";
    }
  }
  for (const auto& section : read->Sections) {
    out += "section " + section.Name + " " + section.Type + " [" + JoinNames(section.Roles) + "]\n";
    for (const auto& widget : section.Widgets) out += "  " + DescribeWidget(widget) + "\n";
  }
  return out;
}

inline std::string Read(std::string_view navigation, std::string_view home,
                        std::string_view route = "/admin") {
  static const appdef::Model model = Shop();
  return Describe(ParseDashboard(Context::Background(), model, route, navigation, home));
}

}  // namespace vorn::appmodulec::testmodel
