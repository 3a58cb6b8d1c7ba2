#include "scripts/sservices/smodel/testing/dump_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/typecontract/contract_json.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::smodel::testing {
namespace {

// An object that leaves out the fields holding their zero value.
class Record {
 public:
  Record& Text(std::string_view key, std::string_view value) {
    if (!value.empty()) members_.push_back(json::Member{std::string(key), json::Value(value)});
    return *this;
  }
  Record& Flag(std::string_view key, bool value) {
    if (value) members_.push_back(json::Member{std::string(key), json::Value(true)});
    return *this;
  }
  // A nested record or list; an empty one is its zero value.
  Record& Value(std::string_view key, json::Value value) {
    const bool empty = (value.is_object() && value.IfObject()->empty()) ||
                       (value.is_array() && value.IfArray()->empty()) || value.is_null();
    if (!empty) members_.push_back(json::Member{std::string(key), std::move(value)});
    return *this;
  }
  json::Value Done() { return json::Value(std::move(members_)); }

 private:
  json::Object members_;
};

json::Value Texts(const std::vector<std::string>& items) {
  json::Array out;
  for (const std::string& item : items) out.push_back(json::Value(item));
  return json::Value(std::move(out));
}

Expected<json::Value> DumpType(const gentypes::Type& type) {
  Record record;
  record.Text("Name", type.Name.SnakeCase);
  if (const auto& ext = type.Extension) {
    Record e;
    if (ext->Contract) {
      VORN_ASSIGN_OR_RETURN(json::Value contract, typecontract::ToJson(*ext->Contract), "");
      e.Value("Contract", std::move(contract));
    }
    json::Array columns;
    for (const gentypes::TypeColumn& column : ext->Columns) {
      columns.push_back(Record()
                            .Text("Suffix", column.Suffix)
                            .Text("SQL", column.SQL)
                            .Flag("Nullable", column.Nullable)
                            .Done());
    }
    e.Text("GoPackage", ext->GoPackage)
        .Text("GoName", ext->GoName)
        .Text("TSModule", ext->TSModule)
        .Text("TSName", ext->TSName)
        .Text("TSSchema", ext->TSSchema)
        .Text("FieldModule", ext->FieldModule)
        .Text("FieldName", ext->FieldName)
        .Text("Initial", ext->Initial)
        .Text("SearchColumn", ext->SearchColumn)
        .Value("Columns", json::Value(std::move(columns)));
    record.Value("Extension", e.Done());
  }
  if (const auto& value = type.Value) {
    json::Array fields;
    for (const gentypes::ValueField& field : value->Fields) {
      fields.push_back(Record()
                           .Text("Name", field.Name)
                           .Text("Type", field.Type)
                           .Flag("Required", field.Required)
                           .Flag("Nullable", field.Nullable)
                           .Text("LabelKey", field.LabelKey)
                           .Text("HelpKey", field.HelpKey)
                           .Text("Doc", field.Doc)
                           .Flag("Relation", field.Relation)
                           .Done());
    }
    record.Value("Value", Record()
                              .Text("Kind", value->Kind)
                              .Value("Fields", json::Value(std::move(fields)))
                              .Text("ElementType", value->ElementType)
                              .Done());
  }
  return record.Done();
}

// A map whose every entry is written, its value made by `dump`.
template <class Map, class Fn>
json::Value MapOf(const Map& map, Fn dump) {
  json::Object out;
  for (const auto& [key, value] : map) out.push_back(json::Member{std::string(key), dump(value)});
  return json::Value(std::move(out));
}

json::Value Roles(const std::vector<gentypes::Role>& roles) {
  json::Array out;
  for (const gentypes::Role& role : roles) out.push_back(json::Value(role.Name.SnakeCase));
  return json::Value(std::move(out));
}

json::Value Perms(const gentypes::NodePermissions& perms) {
  return Record().Value("R", Roles(perms.R)).Value("RW", Roles(perms.RW)).Done();
}

json::Value DumpProperty(const gentypes::Property& p) {
  Record group;
  if (p.Group) {
    group.Text("Name", p.Group->Name.SnakeCase)
        .Text("Label", p.Group->Label)
        .Text("Checkbox", p.Group->Checkbox)
        .Flag("Optional", p.Group->Optional);
  }
  return Record()
      .Text("Name", p.Name.SnakeCase)
      .Text("Type", p.Type.Name.SnakeCase)
      .Text("Doc", p.Doc)
      .Value("Flags", Record()
                          .Flag("Required", p.Flags.Required)
                          .Flag("Unique", p.Flags.Unique)
                          .Flag("System", p.Flags.System)
                          .Flag("List", p.Flags.List)
                          .Done())
      .Value("Perms", Perms(p.Perms))
      .Value("Group", group.Done())
      .Done();
}

json::Value DumpRelation(const gentypes::Relation& r) {
  return Record()
      .Text("Name", r.Name.SnakeCase)
      .Text("Doc", r.Doc)
      .Value("Flags", Record()
                          .Flag("OnRemove", r.Flags.OnRemove)
                          .Flag("System", r.Flags.System)
                          .Flag("Required", r.Flags.Required)
                          .Done())
      .Text("To", r.To ? std::string_view(r.To->Name.SnakeCase) : std::string_view())
      .Value("Perms", Perms(r.Perms))
      .Done();
}

json::Value DumpCondition(const gentypes::EntityModuleQueryCondition& c) {
  json::Array conditions;
  for (const auto& inner : c.Conditions) conditions.push_back(DumpCondition(inner));
  return Record()
      .Text("Operator", c.Operator)
      .Text("Field", c.Field)
      .Text("Relation", c.Relation)
      .Text("Value", c.Value)
      .Value("Values", Texts(c.Values))
      .Text("ValueSource", c.ValueSource)
      .Value("Conditions", json::Value(std::move(conditions)))
      .Done();
}

json::Value DumpChild(const gentypes::EntityCRUDChild& c) {
  return Record()
      .Text("Name", c.Name)
      .Text("Entity", c.Entity)
      .Text("Relation", c.Relation)
      .Value("PropertyList", MapOf(c.PropertyList, Texts))
      .Value("RelationList", MapOf(c.RelationList, Texts))
      .Value("Children", MapOf(c.Children, DumpChild))
      .Done();
}

template <class List>
json::Value MemberNames(const List& members) {
  json::Array out;
  for (const auto& m : members) out.push_back(json::Value(m.Name.SnakeCase));
  return json::Value(std::move(out));
}

json::Value DumpModule(const gentypes::EntityModule& m) {
  const auto name_of = [](const auto& member) { return json::Value(member.Name.SnakeCase); };
  return Record()
      .Text("Type", m.Type)
      .Value("PropertyList",
             MapOf(m.PropertyList, [](const auto& list) { return MemberNames(list); }))
      .Value("RelationList",
             MapOf(m.RelationList, [](const auto& list) { return MemberNames(list); }))
      .Value("PropertyMap", MapOf(m.PropertyMap, [&](const auto& f) { return MapOf(f, name_of); }))
      .Value("RelationMap", MapOf(m.RelationMap, [&](const auto& f) { return MapOf(f, name_of); }))
      .Value("Property", MapOf(m.Property,
                               [](const gentypes::EntityModuleValue& v) {
                                 return Record()
                                     .Text("Type", v.Type.Name.SnakeCase)
                                     .Text("Value", v.Value)
                                     .Done();
                               }))
      .Value("Modules", MapOf(m.Modules, [](const auto& c) { return MapOf(c, DumpModule); }))
      .Value("Queries", MapOf(m.Queries,
                              [](const gentypes::EntityModuleQuery& q) {
                                return Record()
                                    .Value("Where", q.Where ? DumpCondition(*q.Where)
                                                            : json::Value())
                                    .Done();
                              }))
      .Text("OwnerRelation", m.OwnerRelation)
      .Value("Children", MapOf(m.Children, DumpChild))
      .Done();
}

json::Value DumpEntity(const gentypes::Structure& e) {
  json::Array constraints;
  for (const gentypes::UniqueConstraint& c : e.UniqueConstraints) {
    json::Array fields;
    for (const gentypes::UniqueConstraintField& f : c.Fields) {
      fields.push_back(
          Record().Text("Name", f.Name.SnakeCase).Flag("IsRelation", f.IsRelation).Done());
    }
    constraints.push_back(json::Value(std::move(fields)));
  }
  return Record()
      .Text("Name", e.Name.SnakeCase)
      .Text("Doc", e.Doc)
      .Text("Label", e.Label)
      .Value("Properties", MapOf(e.Properties, DumpProperty))
      .Value("Relations", MapOf(e.Relations, DumpRelation))
      .Value("UniqueConstraints", json::Value(std::move(constraints)))
      .Value("Modules", MapOf(e.Modules, DumpModule))
      .Done();
}

json::Value Required(bool required) { return Record().Flag("Required", required).Done(); }

json::Value DumpMapFields(const gentypes::TextMap<gentypes::RowEntityModuleMapDef>& fields) {
  return MapOf(fields, [](const gentypes::RowEntityModuleMapDef& f) {
    return Record()
        .Flag("Required", f.Required)
        .Text("DefaultPropertyName", f.DefaultPropertyName)
        .Text("Type", f.Type.Name.SnakeCase)
        .Done();
  });
}

json::Value DumpVarDef(const gentypes::EntityModuleVarDef& v) {
  return Record()
      .Text("Type", v.Type.Name.SnakeCase)
      .Text("Default", v.Default)
      .Flag("HasDefault", v.HasDefault)
      .Flag("Required", v.EntityModuleVarFlags.Required)
      .Done();
}

json::Value DumpModuleDef(const gentypes::EntityModuleDef& d) {
  const auto flags = [](const gentypes::EntityModuleFlags& f) { return Required(f.Required); };
  return Record()
      .Value("PropertyList", MapOf(d.PropertyList, flags))
      .Value("RelationList", MapOf(d.RelationList, flags))
      .Value("PropertyMap", MapOf(d.PropertyMap,
                                  [](const gentypes::EntityModuleMapDef& m) {
                                    return Record()
                                        .Value("Field", DumpMapFields(m.Field))
                                        .Flag("Extendable", m.Extendable)
                                        .Done();
                                  }))
      .Value("RelationMap", MapOf(d.RelationMap,
                                  [](const gentypes::EntityModuleRelationMapDef& m) {
                                    return Record().Value("Field", DumpMapFields(m.Field)).Done();
                                  }))
      .Value("PropertyVars", MapOf(d.PropertyVars, DumpVarDef))
      .Value("Modules", MapOf(d.Modules,
                              [](const gentypes::EntityModuleCollectionDef& c) {
                                return Record()
                                    .Value("Types", Texts(c.Types))
                                    .Flag("Required", c.Required)
                                    .Done();
                              }))
      .Value("Queries", MapOf(d.Queries,
                              [](const gentypes::EntityModuleQueryDef& q) {
                                return Required(q.Required);
                              }))
      .Flag("OwnerRelationRequired", d.OwnerRelationRequired)
      .Flag("ChildrenAllowed", d.ChildrenAllowed)
      .Done();
}

json::Value DumpAppModuleDef(const gentypes::AppModuleDef& d) {
  return Record()
      .Value("Entities", MapOf(d.Entities,
                               [](const gentypes::AppModuleEntityDef& e) {
                                 return Required(e.Required);
                               }))
      .Value("PropertyMap", MapOf(d.PropertyMap,
                                  [](const gentypes::EntityModuleMapDef& m) {
                                    return Record()
                                        .Value("Field", DumpMapFields(m.Field))
                                        .Flag("Extendable", m.Extendable)
                                        .Done();
                                  }))
      .Value("RelationMap",
             MapOf(d.RelationMap,
                   [](const gentypes::AppModuleRelationMapDef& m) {
                     return Record()
                         .Value("Field", MapOf(m.Field,
                                               [](const gentypes::AppModuleRelationFieldDef& f) {
                                                 return Record()
                                                     .Flag("Required", f.Required)
                                                     .Text("DefaultRelationName",
                                                           f.DefaultRelationName)
                                                     .Text("TargetEntityRole", f.TargetEntityRole)
                                                     .Done();
                                               }))
                         .Done();
                   }))
      .Value("PropertyVars", MapOf(d.PropertyVars, DumpVarDef))
      .Value("Modules", MapOf(d.Modules,
                              [](const gentypes::AppModuleRefDef& r) {
                                return Record().Text("Type", r.Type).Flag("Required", r.Required).Done();
                              }))
      .Flag("Dashboard", d.Dashboard)
      .Flag("Settings", d.Settings)
      .Done();
}

json::Value Number(long n) { return json::Value(static_cast<std::int64_t>(n)); }

json::Value DumpWidget(const gentypes::DashboardWidget& w) {
  json::Array entities;
  for (const gentypes::DashboardSearchEntity& e : w.Entities) {
    Record entity;
    entity.Text("Entity", e.Entity).Text("Module", e.Module).Value("Fields", Texts(e.Fields));
    if (e.Limit != 0) entity.Value("Limit", Number(e.Limit));
    entities.push_back(entity.Done());
  }
  Record widget;
  widget.Text("Name", w.Name)
      .Text("Label", w.Label)
      .Text("Type", w.Type)
      .Text("Entity", w.Entity)
      .Text("Module", w.Module)
      .Text("Aggregate", w.Aggregate)
      .Text("Field", w.Field)
      .Text("Chart", w.Chart)
      .Text("GroupBy", w.GroupBy)
      .Text("Bucket", w.Bucket)
      .Value("Fields", Texts(w.Fields));
  if (w.Limit != 0) widget.Value("Limit", Number(w.Limit));
  return widget.Text("OrderBy", w.OrderBy)
      .Value("Query",
             Record().Value("Where", w.Query.Where ? DumpCondition(*w.Query.Where) : json::Value()).Done())
      .Value("Entities", json::Value(std::move(entities)))
      .Done();
}

json::Value DumpDashboard(const gentypes::Dashboard& d) {
  json::Array navigation;
  for (const gentypes::DashboardNavigationGroup& g : d.Navigation) {
    json::Array items;
    for (const gentypes::DashboardNavigationItem& i : g.Items) {
      items.push_back(Record()
                          .Text("Label", i.Label)
                          .Text("Entity", i.Entity)
                          .Text("Module", i.Module)
                          .Text("AppModule", i.AppModule)
                          .Text("Action", i.Action)
                          .Done());
    }
    navigation.push_back(Record()
                             .Text("Name", g.Name)
                             .Text("Label", g.Label)
                             .Value("Roles", Texts(g.Roles))
                             .Value("Items", json::Value(std::move(items)))
                             .Done());
  }
  json::Array sections;
  for (const gentypes::DashboardSection& s : d.Sections) {
    json::Array widgets;
    for (const gentypes::DashboardWidget& w : s.Widgets) widgets.push_back(DumpWidget(w));
    sections.push_back(Record()
                           .Text("Name", s.Name)
                           .Text("Type", s.Type)
                           .Value("Roles", Texts(s.Roles))
                           .Value("Widgets", json::Value(std::move(widgets)))
                           .Done());
  }
  return Record()
      .Text("Route", d.Route)
      .Value("Navigation", json::Value(std::move(navigation)))
      .Value("Sections", json::Value(std::move(sections)))
      .Done();
}

json::Value DumpAppModule(const gentypes::AppModule& m) {
  const auto name_of = [](const auto& member) { return json::Value(member.Name.SnakeCase); };
  Record record;
  record.Text("Name", m.Name.SnakeCase)
      .Text("Type", m.Type)
      .Value("Entities", MapOf(m.Entities, name_of))
      .Value("PropertyMap", MapOf(m.PropertyMap, [&](const auto& f) { return MapOf(f, name_of); }))
      .Value("RelationMap", MapOf(m.RelationMap, [&](const auto& f) { return MapOf(f, name_of); }))
      .Value("Property", MapOf(m.Property,
                               [](const gentypes::EntityModuleValue& v) {
                                 return Record()
                                     .Text("Type", v.Type.Name.SnakeCase)
                                     .Text("Value", v.Value)
                                     .Done();
                               }))
      .Value("Modules", MapOf(m.Modules, [](const std::string& n) { return json::Value(n); }));
  if (m.Dashboard) record.Value("Dashboard", DumpDashboard(*m.Dashboard));
  if (m.Settings) record.Value("Settings", Record().Value("Fields", DumpEntity(m.Settings->Fields)).Done());
  return record.Done();
}

}  // namespace

Expected<std::string> DumpModel(const appdef::Model& model) {
  Record root;
  root.Value("MethodDeclarations", Texts(model.MethodDeclarations));
  json::Object types;
  for (const auto& [name, type] : model.Types) {
    VORN_ASSIGN_OR_RETURN(json::Value dumped, DumpType(type), "");
    types.push_back(json::Member{name, std::move(dumped)});
  }
  root.Value("Types", json::Value(std::move(types)));
  root.Value("AppDef", Record()
                           .Text("Name", model.AppDef.Name)
                           .Text("Version", model.AppDef.Version)
                           .Value("Terminal", Record()
                                                  .Text("EnvPrefix", model.AppDef.Terminal.EnvPrefix)
                                                  .Done())
                           .Done());
  root.Text("OutDir", model.OutDir);
  root.Value("GO", Record().Text("Prefix", model.GO.Prefix).Done());
  root.Value("Terminal", Record().Text("EnvPrefix", model.Terminal.EnvPrefix).Done());
  root.Text("DefaultLanguage", model.DefaultLanguage);
  root.Value("SupportedLanguages", Texts(model.SupportedLanguages));
  json::Array roles;
  for (const gentypes::Role& role : model.Roles.All) {
    roles.push_back(Record()
                        .Text("Name", role.Name.SnakeCase)
                        .Value("Flags", Record().Flag("Super", role.Flags.Super).Done())
                        .Done());
  }
  root.Value("Roles", Record().Value("All", json::Value(std::move(roles))).Done());
  // Entities keep their order of declaration; a relation shows its target by name.
  json::Array entities;
  for (const gentypes::Structure& entity : model.Entities) entities.push_back(DumpEntity(entity));
  root.Value("Entities", json::Value(std::move(entities)));
  json::Array bases;
  for (const gentypes::Structure& entity : model.BaseEntities) bases.push_back(DumpEntity(entity));
  root.Value("BaseEntities", json::Value(std::move(bases)));
  root.Value("ModuleDefs", MapOf(model.ModuleDefs, DumpModuleDef));
  root.Value("AppModuleDefs", MapOf(model.AppModuleDefs, DumpAppModuleDef));
  root.Value("AppModules", MapOf(model.AppModules, DumpAppModule));
  json::Value out = root.Done();
  out.SortKeysDeep();
  return json::WriteIndented(out) + "\n";
}

}  // namespace vorn::smodel::testing
