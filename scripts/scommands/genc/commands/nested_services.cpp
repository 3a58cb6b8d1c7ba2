#include "scripts/scommands/genc/commands/nested_services.h"

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gotemplate/binding.h"
#include "scripts/scommands/genc/commands/nested_crud_templates.h"
#include "scripts/scommands/genc/commands/skeleton.h"

namespace vorn::commands {

namespace {

using gentypes::CRUDChild;
using gosem::Quote;

constexpr std::string_view kSkeleton = "go/nested_crud_api.go.tmpl";

struct MutationCase {
  std::string Column;  // the quoted snake-case column
  std::string Field;   // the quoted camel-case field
  std::string Type;    // the quoted type identifier
};

/// The parent relation under one of the keys a client could send it by.
struct SuppliedKey {
  std::string Key;     // quoted
  std::string Select;  // the child's selection type
};

struct AncestorParse {
  std::size_t Index = 0;  // 1 for the parent's parent
  std::string Param;      // the quoted path value
};

/// One of the five handlers of a collection.
struct Handler {
  std::string Op;  // List, ByID, Create, Update or Delete
  std::string Base;
  std::string Service;
  std::string ParentParam;  // quoted
  std::string EntityParam;  // quoted
  std::string Args;
  std::vector<AncestorParse> Ancestors;
};

/// What the parts of one collection are rendered over. Field lists name the model's fields
/// with their package alias.
struct ChildData {
  std::string Base;
  std::string Exported;
  std::string Service;
  std::string Alias;
  std::string Entity;
  std::string Relation;
  std::string Repository;
  std::vector<std::string> ListFields;
  std::vector<std::string> WriteFields;
  std::size_t ScopeIDs = 0;
  std::string ScopeSQL;  // quoted
  std::vector<MutationCase> MutationCases;
  std::vector<std::string> DetailFields;  // each once
  std::vector<std::string> SearchFields;
  std::vector<std::string> OrderCases;  // the search fields, each once
  std::vector<SuppliedKey> SuppliedKeys;
  std::vector<AncestorParse> Ancestors;
  std::vector<Handler> Handlers;
};

struct Route {
  std::string Method;
  std::string Path;  // quoted
  std::string Handler;
};

struct GoImportAlias {
  std::string Alias;
  std::string Path;  // quoted
};

/// What the whole file is rendered over.
struct APIData {
  std::vector<std::string> Imports;  // quoted
  std::vector<GoImportAlias> Aliases;
  std::string RootAlias;
  std::string Root;
  std::vector<ChildData> Children;
  std::vector<Route> Routes;
};

void BindRecord(gotemplate::Binding<MutationCase>& b) {
  b.Name("commands.MutationCase")
      .Field("Column", &MutationCase::Column)
      .Field("Field", &MutationCase::Field)
      .Field("Type", &MutationCase::Type);
}

void BindRecord(gotemplate::Binding<SuppliedKey>& b) {
  b.Name("commands.SuppliedKey")
      .Field("Key", &SuppliedKey::Key)
      .Field("Select", &SuppliedKey::Select);
}

void BindRecord(gotemplate::Binding<AncestorParse>& b) {
  b.Name("commands.AncestorParse")
      .Field("Index", &AncestorParse::Index)
      .Field("Param", &AncestorParse::Param);
}

void BindRecord(gotemplate::Binding<Handler>& b) {
  b.Name("commands.Handler")
      .Field("Op", &Handler::Op)
      .Field("Base", &Handler::Base)
      .Field("Service", &Handler::Service)
      .Field("ParentParam", &Handler::ParentParam)
      .Field("EntityParam", &Handler::EntityParam)
      .Field("Args", &Handler::Args)
      .Field("Ancestors", &Handler::Ancestors);
}

void BindRecord(gotemplate::Binding<ChildData>& b) {
  b.Name("commands.ChildData")
      .Field("Base", &ChildData::Base)
      .Field("Exported", &ChildData::Exported)
      .Field("Service", &ChildData::Service)
      .Field("Alias", &ChildData::Alias)
      .Field("Entity", &ChildData::Entity)
      .Field("Relation", &ChildData::Relation)
      .Field("Repository", &ChildData::Repository)
      .Field("ListFields", &ChildData::ListFields)
      .Field("WriteFields", &ChildData::WriteFields)
      .Field("ScopeIDs", &ChildData::ScopeIDs)
      .Field("ScopeSQL", &ChildData::ScopeSQL)
      .Field("MutationCases", &ChildData::MutationCases)
      .Field("DetailFields", &ChildData::DetailFields)
      .Field("SearchFields", &ChildData::SearchFields)
      .Field("OrderCases", &ChildData::OrderCases)
      .Field("SuppliedKeys", &ChildData::SuppliedKeys)
      .Field("Ancestors", &ChildData::Ancestors)
      .Field("Handlers", &ChildData::Handlers);
}

void BindRecord(gotemplate::Binding<Route>& b) {
  b.Name("commands.Route")
      .Field("Method", &Route::Method)
      .Field("Path", &Route::Path)
      .Field("Handler", &Route::Handler);
}

void BindRecord(gotemplate::Binding<GoImportAlias>& b) {
  b.Name("commands.GoImportAlias")
      .Field("Alias", &GoImportAlias::Alias)
      .Field("Path", &GoImportAlias::Path);
}

void BindRecord(gotemplate::Binding<APIData>& b) {
  b.Name("commands.APIData")
      .Field("Imports", &APIData::Imports)
      .Field("Aliases", &APIData::Aliases)
      .Field("RootAlias", &APIData::RootAlias)
      .Field("Root", &APIData::Root)
      .Field("Children", &APIData::Children)
      .Field("Routes", &APIData::Routes);
}

bool Searchable(const gentypes::Property& property) {
  return !property.Flags.System && property.Type.Name.SnakeCase != "password";
}

std::vector<AncestorParse> AncestorParses(const CRUDChild& child) {
  const std::vector<CRUDChild>& ancestors = child.AncestorList();
  const std::size_t n = ancestors.size();
  std::vector<AncestorParse> out;
  for (std::size_t j = 1; j <= n; ++j) {
    out.push_back({j, Quote(NestedIdentifierName(ancestors[n - j].Parent))});
  }
  return out;
}

// The parent-chain query: the collection's parent joined up to the root, one placeholder per
// identifier from the parent up.
std::string ScopeSQL(const CRUDChild& child) {
  const std::vector<CRUDChild>& ancestors = child.AncestorList();
  const std::size_t n = ancestors.size();
  std::string source = child.Parent.Name.SnakeCase + "_table AS p";
  std::string condition = "p.id=$1";
  std::string previous = "p";
  for (std::size_t k = 1; k <= n; ++k) {
    const CRUDChild& ancestor = ancestors[n - k];
    const std::string table = "a" + std::to_string(k);
    source += " JOIN " + ancestor.Parent.Name.SnakeCase + "_table AS " + table + " ON " + previous +
              "." + ancestor.Relation.Name.SnakeCase + "_id=" + table + ".id";
    condition += " AND " + table + ".id=$" + std::to_string(k + 1);
    previous = table;
  }
  return "SELECT p.id FROM " + source + " WHERE " + condition + " FOR SHARE";
}

ChildData ChildRecord(const CRUDChild& child) {
  const std::string alias = NestedModelAlias(child.Entity);
  const std::string& entity = child.Entity.Name.PascalCase;
  ChildData data{.Base = NestedMethodBase(child),
                 .Exported = NestedExportedName(child),
                 .Alias = alias,
                 .Entity = entity,
                 .Relation = child.Relation.Name.PascalCase,
                 .Repository = NestedCRUDName(child.Parent, child.Entity, child.Relation)};
  data.Service = data.Exported + "Service";
  const auto field = [&](const std::string& name) { return alias + "." + name + "Field"; };
  // The list and write selections.
  for (const auto& p : child.ListProperties) data.ListFields.push_back(field(p.Name.PascalCase));
  for (const auto& r : child.ListRelations) {
    data.ListFields.push_back(field(r.Name.PascalCase + "ID"));
  }
  for (const auto& p : child.PersistProperties) {
    data.WriteFields.push_back(field(p.Name.PascalCase));
  }
  for (const auto& r : child.PersistRelations) {
    if (r.Name.InnerName == child.Relation.Name.InnerName) continue;
    data.WriteFields.push_back(field(r.Name.PascalCase + "ID"));
  }
  // The parent-chain check.
  data.ScopeIDs = child.AncestorList().size() + 1;
  data.ScopeSQL = Quote(ScopeSQL(child));
  // The mutation-error mapper.
  for (const auto& p : child.PersistProperties) {
    data.MutationCases.push_back(
        {Quote(p.Name.SnakeCase), Quote(p.Name.CamelCase), Quote(p.Type.Name.SnakeCase)});
  }
  // The detail selection: each field once, properties and relations sharing the names.
  std::set<std::string, std::less<>> detail;
  const auto detail_field = [&](const std::string& name) {
    if (detail.insert(name).second) data.DetailFields.push_back(field(name));
  };
  for (const auto& p : child.ListProperties) detail_field(p.Name.PascalCase);
  for (const auto& p : child.PersistProperties) detail_field(p.Name.PascalCase);
  for (const auto& r : child.ListRelations) detail_field(r.Name.PascalCase + "ID");
  for (const auto& r : child.PersistRelations) detail_field(r.Name.PascalCase + "ID");
  // Search fields; a property listed twice is one case of the order switch.
  std::set<std::string, std::less<>> cases;
  for (const auto& p : child.ListProperties) {
    if (!Searchable(p)) continue;
    data.SearchFields.push_back(field(p.Name.PascalCase));
    if (cases.insert(data.SearchFields.back()).second) {
      data.OrderCases.push_back(data.SearchFields.back());
    }
  }
  // The parent relation cannot be supplied under any of its three keys.
  const gentypes::Relation& relation = child.Relation;
  for (const std::string& key :
       {relation.Name.CamelCase + "Id", relation.Name.SnakeCase + "_id", relation.Name.SnakeCase}) {
    data.SuppliedKeys.push_back({Quote(key), alias + "." + entity + "Select"});
  }
  // The handlers.
  data.Ancestors = AncestorParses(child);
  for (const std::string_view op : {"List", "ByID", "Create", "Update", "Delete"}) {
    data.Handlers.push_back({.Op = std::string(op),
                             .Base = data.Base,
                             .Service = data.Service,
                             .ParentParam = Quote(NestedIdentifierName(child.Parent)),
                             .EntityParam = Quote(NestedIdentifierName(child.Entity)),
                             .Args = NestedScopeArgs(child),
                             .Ancestors = data.Ancestors});
  }
  return data;
}

void AddRoutes(std::vector<Route>& out, std::span<const CRUDChild> children,
               const std::string& prefix) {
  for (const CRUDChild& child : children) {
    const std::string base = NestedMethodBase(child);
    const std::string list = prefix + "/" + child.Alias;
    const std::string item = list + "/{" + NestedIdentifierName(child.Entity) + "}";
    out.push_back({"Get", Quote(list), base + "List"});
    out.push_back({"Post", Quote(list), base + "Create"});
    out.push_back({"Get", Quote(item), base + "ByID"});
    out.push_back({"Put", Quote(item), base + "Update"});
    out.push_back({"Patch", Quote(item), base + "Update"});
    out.push_back({"Delete", Quote(item), base + "Delete"});
    AddRoutes(out, child.Children, item);
  }
}

// One part of the file (a template of the skeleton) over `data`, appended to `out`.
template <class T>
void AppendPart(std::string& out, std::string_view part, const T& data) {
  out += RenderSkeleton(kSkeleton, gotemplate::Value::Borrow(data), part);
}

}  // namespace

std::string NestedScopeArgs(const CRUDChild& child) {
  std::string args = "parentID";
  for (std::size_t j = 1; j <= child.AncestorList().size(); ++j) {
    args += ", scopeID" + std::to_string(j);
  }
  return args;
}

void WriteNestedAncestorParse(std::string& out, const CRUDChild& child) {
  const ChildData data{.Ancestors = AncestorParses(child)};
  AppendPart(out, "ancestors", data);
}

void WriteNestedService(std::string& out, const CRUDChild& child) {
  AppendPart(out, "service", ChildRecord(child));
}

void WriteNestedHandlers(std::string& out, const CRUDChild& child) {
  AppendPart(out, "handlers", ChildRecord(child));
}

std::string NestedCRUDAPI(const appdef::Model& model, const gentypes::Structure& root) {
  const std::vector<CRUDChild> tree = CRUDChildren(model, root);
  if (tree.empty()) return "";
  const std::vector<CRUDChild> flat = FlattenNestedCRUDChildren(tree);
  // Model aliases in byte order, each written once.
  std::map<std::string, std::string, std::less<>> aliases;
  aliases.emplace(NestedModelAlias(root), root.Name.SnakeCase);
  for (const CRUDChild& child : flat) {
    aliases.emplace(NestedModelAlias(child.Entity), child.Entity.Name.SnakeCase);
  }
  const std::string& prefix = model.GO.Prefix;
  APIData data{.RootAlias = NestedModelAlias(root), .Root = root.Name.PascalCase};
  for (const std::string_view std_import :
       {"context", "encoding/json", "errors", "fmt", "net/http", "strconv", "strings"}) {
    data.Imports.push_back(Quote(std_import));
  }
  for (const std::string_view core : {"app/core/varutil", "app/services", "app/types"}) {
    data.Imports.push_back(Quote(gosem::Join({prefix, core})));
  }
  data.Imports.push_back(Quote(kPgxImportPath));
  for (const auto& [alias, snake] : aliases) {
    data.Aliases.push_back({alias, Quote(gosem::Join({prefix, "app/models", snake}))});
  }
  for (const CRUDChild& child : flat) data.Children.push_back(ChildRecord(child));
  AddRoutes(data.Routes, tree, "/api/" + root.Name.KebabCase + "/{" + root.Name.CamelCase + "Id}");
  return RenderSkeleton(kSkeleton, gotemplate::Value::Borrow(data));
}

}  // namespace vorn::commands
