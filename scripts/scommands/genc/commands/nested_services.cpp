#include "scripts/scommands/genc/commands/nested_services.h"

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/genc/commands/nested_crud_templates.h"

namespace vorn::commands {

namespace {

using gentypes::CRUDChild;
using gosem::Quote;

// The service's type, constructor, permission and scope checks, and the head of
// its detail selection; the placeholders are replaced in one pass.
constexpr std::string_view kServiceHead =
    "\ntype @service@ struct{models services.ModelsProvider;db services.PGDB}\n"
    "func New@service@(models services.ModelsProvider,db "
    "services.PGDB)*@service@{return "
    "&@service@{models:models,db:db}}\n"
    "func(s *@service@)Allowed(actor services.IAMUser,write bool)bool{if "
    "!NestedRootAllowed(actor){return "
    "false};selection:=@base@ListSelect(actor.Role.String());"
    "if write{selection=@base@WriteSelect(actor.Role.String())};return "
    "anyField(selection.Fields)}\n"
    "func(s *@service@)scope(ctx context.Context,tx pgx.Tx,ids "
    "[]types.ID)error{found,err:="
    "@exported@ScopeExists(ctx,tx,ids...);if err!=nil{return err};if "
    "!found{return "
    "QueryError{Code:\"not_found\",Status:404}};return nil}\n"
    "func(s *@service@)Authorize(ctx context.Context,actor "
    "services.IAMUser,write bool,ids "
    "...types.ID)error{if !s.Allowed(actor,write){return "
    "QueryError{Code:\"forbidden\",Status:403}};return s.db.Tx(ctx,func(tx "
    "pgx.Tx)error{return "
    "s.scope(ctx,tx,ids)})}\n"
    "func @base@DetailSelect(role "
    "string)@alias@.@entity@Select{allowed:=varutil.Bitmask{};"
    "allowed.Set(@alias@.IDField)\n";

// The end of the detail selection, Read, List and the head of the query
// function.
constexpr std::string_view kServiceRead =
    "return "
    "@alias@.@entity@Select{Fields:@alias@.@entity@MaskForRole(role).Read.And("
    "allowed)}}\n"
    "func(s *@service@)Read(ctx context.Context,actor services.IAMUser,id "
    "types.ID,ids "
    "...types.ID)(map[string]any,error){if !s.Allowed(actor,false){return "
    "nil,QueryError{Code:\"forbidden\",Status:403}};selection:=@base@"
    "DetailSelect(actor.Role."
    "String());var out map[string]any;err:=s.db.Tx(ctx,func(tx pgx.Tx)error{if "
    "err:=s.scope(ctx,tx,ids);err!=nil{return "
    "err};repo,ok:=s.models.@entity@().(@alias@."
    "@repository@);if !ok{return fmt.Errorf(\"nested repository "
    "unavailable\")};row,err:=repo."
    "Nested@relation@ByID(ctx,tx,id,ids[0],selection);if err!=nil{return "
    "err};out,err=@alias@.MarshalToMap(row,selection);return err});if "
    "errors.Is(err,pgx.ErrNoRows){return "
    "nil,QueryError{Code:\"not_found\",Status:404}};if "
    "err!=nil{return nil,err};return out,nil}\n"
    "func(s *@service@)List(ctx context.Context,actor services.IAMUser,input "
    "ListOptions,ids "
    "...types.ID)(ListResult,error){result:=ListResult{Items:[]map[string]any{}"
    "};if "
    "!s.Allowed(actor,false){return "
    "result,QueryError{Code:\"forbidden\",Status:403}};query,err:=@base@Query("
    "actor.Role.String("
    "),input);if err!=nil{return result,err};err=s.db.Tx(ctx,func(tx "
    "pgx.Tx)error{if "
    "err:=s.scope(ctx,tx,ids);err!=nil{return "
    "err};query.Filters=append(query.Filters,@alias@.@entity@ListFilter{Field:@"
    "alias@.@relation@"
    "IDField,Value:ids[0]});rows,err:=s.models.@entity@().List(ctx,tx,query);"
    "if err!=nil{return "
    "err};result.HasNext=len(rows)>adminListPageSize;if "
    "result.HasNext{rows=rows[:adminListPageSize]};for _,row:=range "
    "rows{item,err:=@alias@.MarshalToMap(row,query.Select);if err!=nil{return "
    "err};result.Items=append(result.Items,item)};return nil});return "
    "result,err}\n"
    "func @base@Query(role string,input "
    "ListOptions)(@alias@.@entity@ListQuery,error){query:="
    "@alias@.@entity@ListQuery{};page,err:=parseAdminListPage(input.Page);if "
    "err!=nil{return "
    "query,QueryError{Code:\"validation\",Status:400,Cause:err}};query.Select=@"
    "base@ListSelect("
    "role);query.Limit=adminListPageSize+1;query.Offset=(page-1)*"
    "adminListPageSize;query.Search="
    "strings.TrimSpace(input.Search);readMask:=@alias@.@entity@MaskForRole("
    "role).Read\n";

// The head of the order field's switch.
constexpr std::string_view kServiceOrderHead =
    "if "
    "raw:=strings.TrimSpace(input.OrderBy);raw!=\"\"{field,err:=@alias@.Parse@"
    "entity@Field("
    "raw);if err!=nil{return "
    "query,QueryError{Code:\"validation\",Status:400,Cause:err}};switch "
    "field{\n";

// The end of the order field, the order direction and the head of decoding.
constexpr std::string_view kServiceOrderTail =
    "default:return query,QueryError{Code:\"validation\",Status:400}};if "
    "!readMask.Get(field){return "
    "query,QueryError{Code:\"validation\",Status:400}};query.Order.Field=field}"
    "\n"
    "switch strings.TrimSpace(input.OrderDirection){case "
    "\"\",\"desc\":query.Order.Direction=@alias@.OrderDesc;case "
    "\"asc\":query.Order.Direction=@alias@.OrderAsc;default:return "
    "query,QueryError{Code:\"validation\",Status:400}};return query,nil}\n"
    "func(s *@service@)decode(actor services.IAMUser,data "
    "map[string]any)(*@alias@.@entity@,@alias@.@entity@Select,error){if "
    "!s.Allowed(actor,true){return "
    "nil,@alias@.@entity@Select{},QueryError{Code:\"forbidden\",Status:403}}\n";

// The rest of decoding, Create, Update and Delete.
constexpr std::string_view kServiceWrite =
    "row,selection,err:=@alias@.Unmarshal@entity@(data,@base@WriteSelect(actor."
    "Role.String()));"
    "if err!=nil{return "
    "nil,selection,QueryError{Code:\"validation\",Status:400,Cause:err}};if "
    "!anyField(selection.Fields){return "
    "nil,selection,QueryError{Code:\"forbidden\",Status:403}};row.Clean();"
    "return "
    "row,selection,nil}\n"
    "func(s *@service@)Create(ctx context.Context,actor services.IAMUser,data "
    "map[string]any,ids "
    "...types.ID)(id types.ID,err "
    "error){row,selection,err:=s.decode(actor,data);if "
    "err!=nil{return id,err};err=s.db.Tx(ctx,func(tx pgx.Tx)error{if "
    "err:=s.scope(ctx,tx,ids);err!=nil{return "
    "err};row.@relation@ID=ids[0];selection.Fields.Set(@alias@.@relation@"
    "IDField);created,"
    "failures,err:=s.models.@entity@().Insert(ctx,tx,row,selection);if "
    "err!=nil{return err};if "
    "failures.HasErrors(){return failures};id=created;return nil});if "
    "err!=nil{return "
    "id,mutationValidationError(err)};return id,nil}\n"
    "func(s *@service@)Update(ctx context.Context,actor services.IAMUser,id "
    "types.ID,data "
    "map[string]any,ids "
    "...types.ID)error{row,selection,err:=s.decode(actor,data);if "
    "err!=nil{return err};row.ID=id;err=s.db.Tx(ctx,func(tx pgx.Tx)error{if "
    "err:=s.scope(ctx,tx,ids);err!=nil{return "
    "err};repo,ok:=s.models.@entity@().(@alias@.@repository@);if !ok{return "
    "fmt.Errorf(\"nested repository "
    "unavailable\")};failures,err:=repo.Nested@relation@Update(ctx,tx,*row,"
    "selection,ids[0]);if "
    "err!=nil{return err};if failures.HasErrors(){return failures};return "
    "nil});if "
    "errors.Is(err,pgx.ErrNoRows){return "
    "QueryError{Code:\"not_found\",Status:404}};if "
    "err!=nil{return mutationValidationError(err)};return nil}\n"
    "func(s *@service@)Delete(ctx context.Context,actor services.IAMUser,id "
    "types.ID,ids "
    "...types.ID)error{if !s.Allowed(actor,true){return "
    "QueryError{Code:\"forbidden\",Status:403}};err:=s.db.Tx(ctx,func(tx "
    "pgx.Tx)error{if "
    "err:=s.scope(ctx,tx,ids);err!=nil{return "
    "err};repo,ok:=s.models.@entity@().(@alias@.@repository@);if !ok{return "
    "fmt.Errorf(\"nested repository "
    "unavailable\")};removed,err:=repo.Nested@relation@Delete(ctx,tx,id,ids[0])"
    ";if "
    "err!=nil{return err};if !removed{return "
    "QueryError{Code:\"not_found\",Status:404}};return "
    "nil});if err!=nil{return mutationValidationError(err)};return nil}\n";

// The end of the route registration, nestedRole and idsToAny.
constexpr std::string_view kInitTail =
    "}\n\n"
    "func nestedRole(h *API, r *http.Request) string "
    "{session:=h.services.IAM().Web().Session(r);"
    "if session==nil{return \"\"};return session.User.Role.String()}\n"
    "func idsToAny(ids []types.ID) []any {out:=make([]any,len(ids));for "
    "i,id:=range "
    "ids{out[i]=id};return out}\n";

constexpr std::string_view kServiceError =
    "\nfunc nestedServiceError(h *API,w http.ResponseWriter,r "
    "*http.Request,err error){if "
    "errors.Is(err,pgx.ErrNoRows){http.NotFound(w,r);return};var failure "
    "QueryError;if "
    "errors.As(err,&failure){status:=failure.Status;if "
    "status==0{status=http.StatusInternalServerError};h.writeJSON(w,status,map["
    "string]any{"
    "\"error\":failure.Code,\"fields\":failure.Fields});return};h.writeJSON(w,"
    "http."
    "StatusInternalServerError,map[string]any{\"error\":\"unavailable\"})}\n";

bool Searchable(const gentypes::Property& property) {
  return !property.Flags.System && property.Type.Name.SnakeCase != "password";
}

std::string ReplaceServicePlaceholders(std::string_view text, const CRUDChild& child) {
  const std::string base = NestedMethodBase(child);
  const std::string exported = NestedExportedName(child);
  const std::string service = exported + "Service";
  const std::string alias = NestedModelAlias(child.Entity);
  const std::string repository = NestedCRUDName(child.Parent, child.Entity, child.Relation);
  const std::string mapper = base + "MutationError(err)";
  return ReplacePlaceholders(text, {{"@service@", service},
                                    {"@base@", base},
                                    {"@exported@", exported},
                                    {"@alias@", alias},
                                    {"@entity@", child.Entity.Name.PascalCase},
                                    {"@relation@", child.Relation.Name.PascalCase},
                                    {"@repository@", repository},
                                    {"mutationValidationError(err)", mapper}});
}

void WriteSelectHelpers(std::string& out, const CRUDChild& child) {
  const std::string base = NestedMethodBase(child);
  const std::string alias = NestedModelAlias(child.Entity);
  const std::string& entity = child.Entity.Name.PascalCase;
  const std::string tail_return =
      "\treturn " + alias + "." + entity + "Select{Fields: mask}\n}\n\n";
  out += "func " + base + "ListSelect(role string) " + alias + "." + entity + "Select {\n";
  out += "\tallowed := varutil.Bitmask{}\n";
  out += "\tallowed.Set(" + alias + ".IDField)\n";
  for (const auto& p : child.ListProperties) {
    out += "\tallowed.Set(" + alias + "." + p.Name.PascalCase + "Field)\n";
  }
  for (const auto& r : child.ListRelations) {
    out += "\tallowed.Set(" + alias + "." + r.Name.PascalCase + "IDField)\n";
  }
  out += "\tmask := " + alias + "." + entity + "MaskForRole(role).Read.And(allowed)\n";
  out += tail_return;
  out += "func " + base + "WriteSelect(role string) " + alias + "." + entity + "Select {\n";
  out += "\tallowed := varutil.Bitmask{}\n";
  for (const auto& p : child.PersistProperties) {
    out += "\tallowed.Set(" + alias + "." + p.Name.PascalCase + "Field)\n";
  }
  for (const auto& r : child.PersistRelations) {
    if (r.Name.InnerName == child.Relation.Name.InnerName) continue;
    out += "\tallowed.Set(" + alias + "." + r.Name.PascalCase + "IDField)\n";
  }
  out += "\tmask := " + alias + "." + entity + "MaskForRole(role).Write.And(allowed)\n";
  out += tail_return;
}

void WriteRootPermission(std::string& out, const gentypes::Structure& root) {
  const std::string r = NestedModelAlias(root);
  const std::string& p = root.Name.PascalCase;
  out +=
      "func NestedRootAllowed(actor services.IAMUser) bool {\nif "
      "actor.ID.Empty(){return "
      "false}\npermissions:=" +
      r + "." + p + "MaskForRole(actor.Role.String())\n";
  out += "\tallowed := " + r + "." + p + "CRUDListMask.Or(" + r + "." + p +
         "CRUDPersistMask); allowed.Set(" + r + ".IDField)\n";
  out +=
      "\treturn len(" + r + "." + p + "MaskFieldNames(permissions.Read.And(allowed))) > 0\n}\n\n";
  out +=
      "func(h *API)nestedRootAccess(r "
      "*http.Request)bool{session:=h.services.IAM().Web()."
      "Session(r);return session!=nil&&NestedRootAllowed(session.User)}\n";
}

void WriteScopeExists(std::string& out, const CRUDChild& child) {
  const std::vector<CRUDChild>& ancestors = child.AncestorList();
  const std::size_t n = ancestors.size();
  const std::string scope = NestedExportedName(child) + "ScopeExists";
  out += "func " + scope + "(ctx context.Context, tx pgx.Tx, ids ...types.ID) (bool, error) {\n";
  out += "\tif len(ids) != " + std::to_string(n + 1) +
         " { return false, fmt.Errorf(\"invalid nested scope\") }\n";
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
  const std::string sql = "SELECT p.id FROM " + source + " WHERE " + condition + " FOR SHARE";
  out += "\tvar found types.ID\n\terr := tx.QueryRow(ctx, " + Quote(sql) +
         ", idsToAny(ids)...).Scan(&found)\nif "
         "errors.Is(err,pgx.ErrNoRows){return "
         "false,nil};return err==nil,err\n}\n\n";
  out += "func(h *API)" + NestedMethodBase(child) +
         "ScopeExists(ctx context.Context,tx pgx.Tx,ids "
         "...types.ID)(bool,error){return " +
         scope + "(ctx,tx,ids...)}\n";
}

void WriteRoutes(std::string& out, std::span<const CRUDChild> children, const std::string& prefix) {
  for (const CRUDChild& child : children) {
    const std::string base = NestedMethodBase(child);
    const std::string list = prefix + "/" + child.Alias;
    const std::string item = list + "/{" + NestedIdentifierName(child.Entity) + "}";
    const auto route = [&](std::string_view method, const std::string& path, std::string_view op) {
      out += "\tweb.Route(http.Method" + std::string(method) + ", " + Quote(path) +
             ", http.HandlerFunc(NewAPI(s)." + base + std::string(op) + "), web.RequireRoles())\n";
    };
    route("Get", list, "List");
    route("Post", list, "Create");
    route("Get", item, "ByID");
    route("Put", item, "Update");
    route("Patch", item, "Update");
    route("Delete", item, "Delete");
    WriteRoutes(out, child.Children, item);
  }
}

void WriteInit(std::string& out, const gentypes::Structure& root, std::span<const CRUDChild> tree) {
  out += "func InitNestedCRUD(s services.Services) {\n\tweb := s.IAM().Web()\n";
  WriteRoutes(out, tree, "/api/" + root.Name.KebabCase + "/{" + root.Name.CamelCase + "Id}");
  out += kInitTail;
  out += kServiceError;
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
  const std::vector<CRUDChild>& ancestors = child.AncestorList();
  const std::size_t n = ancestors.size();
  for (std::size_t j = 1; j <= n; ++j) {
    out += "\tscopeID" + std::to_string(j) + ", err := h.parseID(r.PathValue(" +
           Quote(NestedIdentifierName(ancestors[n - j].Parent)) +
           ")); if err != nil { h.writeError(w, err, http.StatusBadRequest); "
           "return }\n";
  }
}

void WriteNestedService(std::string& out, const CRUDChild& child) {
  const std::string base = NestedMethodBase(child);
  const std::string alias = NestedModelAlias(child.Entity);
  // 1. The mutation-error mapper.
  out += "func " + base +
         "MutationError(err error)error{return "
         "mutationValidationErrorFor(err,func(column "
         "string)(field,typeID string){switch column{\n";
  for (const auto& p : child.PersistProperties) {
    out += "case " + Quote(p.Name.SnakeCase) + ":field=" + Quote(p.Name.CamelCase) +
           ";typeID=" + Quote(p.Type.Name.SnakeCase) + "\n";
  }
  out += "};return})}\n";
  // 2. The type, its checks and the head of the detail selection.
  out += ReplaceServicePlaceholders(kServiceHead, child);
  // 3. The detail selection: each field once, properties and relations sharing
  // the names.
  std::set<std::string, std::less<>> fields;
  const auto field = [&](const std::string& name) {
    if (fields.insert(name).second) out += "allowed.Set(" + alias + "." + name + "Field)\n";
  };
  for (const auto& p : child.ListProperties) field(p.Name.PascalCase);
  for (const auto& p : child.PersistProperties) field(p.Name.PascalCase);
  for (const auto& r : child.ListRelations) field(r.Name.PascalCase + "ID");
  for (const auto& r : child.PersistRelations) field(r.Name.PascalCase + "ID");
  // 4. Read, List and the head of the query.
  out += ReplaceServicePlaceholders(kServiceRead, child);
  // 5. Search fields.
  std::vector<std::string> searchable;
  for (const auto& p : child.ListProperties) {
    if (!Searchable(p)) continue;
    const std::string name = alias + "." + p.Name.PascalCase + "Field";
    out += "if readMask.Get(" + name + "){query.SearchFields=append(query.SearchFields," + name +
           ")}\n";
    searchable.push_back(name);
  }
  // 6. The order field; a property listed twice is one case of the switch.
  out += ReplaceServicePlaceholders(kServiceOrderHead, child);
  std::set<std::string, std::less<>> cases;
  for (const std::string& name : searchable) {
    if (cases.insert(name).second) out += "case " + name + ":\n";
  }
  // 7. The order direction and the head of decoding.
  out += ReplaceServicePlaceholders(kServiceOrderTail, child);
  // 8. The parent relation cannot be supplied under any of its three keys.
  const gentypes::Relation& relation = child.Relation;
  for (const std::string& key :
       {relation.Name.CamelCase + "Id", relation.Name.SnakeCase + "_id", relation.Name.SnakeCase}) {
    out += "if _,supplied:=data[" + Quote(key) + "];supplied{return nil," + alias + "." +
           child.Entity.Name.PascalCase +
           "Select{},QueryError{Code:\"validation\",Status:400,Cause:fmt."
           "Errorf(\"scope relation "
           "cannot be supplied\")}}\n";
  }
  // 9. Decoding, creation, update and deletion.
  out += ReplaceServicePlaceholders(kServiceWrite, child);
}

void WriteNestedHandlers(std::string& out, const CRUDChild& child) {
  const std::string base = NestedMethodBase(child);
  const std::string service = NestedExportedName(child) + "Service";
  const std::string args = NestedScopeArgs(child);
  for (const std::string_view op : {"List", "ByID", "Create", "Update", "Delete"}) {
    out += "func(h *API)" + base + std::string(op) +
           "(w http.ResponseWriter,r "
           "*http.Request){\nactor:=services.IAMUser{};if "
           "session:=h.services.IAM().Web().Session(r);session!=nil{actor="
           "session.User};service:="
           "New" +
           service + "(h.services.Models(),h.db())\n";
    out += "parentID,err:=h.parseID(r.PathValue(" + Quote(NestedIdentifierName(child.Parent)) +
           "));if err!=nil{h.writeError(w,err,http.StatusBadRequest);return}\n";
    WriteNestedAncestorParse(out, child);
    if (op == "List") {
      out +=
          "page,err:=service.List(r.Context(),actor,ListOptions{Page:r.URL."
          "Query().Get(\"page\"),"
          "Search:r.URL.Query().Get(\"q\"),OrderBy:r.URL.Query().Get("
          "\"orderBy\"),"
          "OrderDirection:r.URL.Query().Get(\"orderDirection\")}," +
          args +
          ");if "
          "err!=nil{nestedServiceError(h,w,r,err);return};w.Header().Set("
          "\"X-Vorn-Has-"
          "Next\",strconv.FormatBool(page.HasNext));h.writeJSON(w,http."
          "StatusOK,page.Items)}\n";
      continue;
    }
    if (op != "Create") {
      out += "id,err:=h.parseID(r.PathValue(" + Quote(NestedIdentifierName(child.Entity)) +
             "));if err!=nil{h.writeError(w,err,http.StatusBadRequest);return}\n";
    }
    if (op == "Create" || op == "Update") {
      out +=
          "var data map[string]any;if "
          "err:=json.NewDecoder(r.Body).Decode(&data);err!=nil{h.writeError("
          "w,err,http."
          "StatusBadRequest);return}\n";
    }
    std::string_view status = "http.StatusOK";
    if (op == "Create") {
      out += "id,err:=service.Create(r.Context(),actor,data," + args +
             ");if err!=nil{nestedServiceError(h,w,r,err);return}\n";
      status = "http.StatusCreated";
    } else if (op == "Update") {
      out += "if err:=service.Update(r.Context(),actor,id,data," + args +
             ");err!=nil{nestedServiceError(h,w,r,err);return}\n";
    } else if (op == "Delete") {
      out += "if err:=service.Delete(r.Context(),actor,id," + args +
             ");err!=nil{nestedServiceError(h,w,r,err);return};w.WriteHeader(http."
             "StatusNoContent)}\n";
      continue;
    }
    out += "row,err:=service.Read(r.Context(),actor,id," + args +
           ");if err!=nil{nestedServiceError(h,w,r,err);return};h.writeJSON(w," +
           std::string(status) + ",row)}\n";
  }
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
  std::string out = "\nimport (\n";
  for (const std::string_view std_import :
       {"context", "encoding/json", "errors", "fmt", "net/http", "strconv", "strings"}) {
    out += "\t" + Quote(std_import) + "\n";
  }
  for (const std::string_view core : {"app/core/varutil", "app/services", "app/types"}) {
    out += "\t" + Quote(gosem::Join({prefix, core})) + "\n";
  }
  out += "\t" + Quote(kPgxImportPath) + "\n";
  for (const auto& [alias, snake] : aliases) {
    out += "\t" + alias + " " + Quote(gosem::Join({prefix, "app/models", snake})) + "\n";
  }
  out += ")\n\n";
  for (const CRUDChild& child : flat) WriteSelectHelpers(out, child);
  WriteRootPermission(out, root);
  for (const CRUDChild& child : flat) {
    WriteScopeExists(out, child);
    WriteNestedService(out, child);
    WriteNestedHandlers(out, child);
  }
  WriteInit(out, root, tree);
  return out;
}

}  // namespace vorn::commands
