// The permission cases of every scoped surface (owner, personal, nested), asked of its native
// service, and the receipt case and adapter of a nested surface, which confine every call to
// the children of the parent records the request names.
#include <string>

#include "scripts/scommands/genc/commands/foundation.h"
#include "scripts/scommands/genc/commands/method_go.h"
#include "scripts/viewdocument/foundation_access.h"

namespace vorn::commands::detail {
namespace {

using viewdocument::FoundationSurface;

// The service is built with nil models and database, so Allowed must decide from the user and the
// write flag alone. The index is needed twice because QueryError belongs to the same numbered
// package as the service.
constexpr std::string_view kAccessCase =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{if !foundationAPI%d.New%s(nil,nil).Allowed(user,%t){return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

// The user must pass both the service's own write check and the writer's role list. The
// parentheses around the condition matter: roles are joined with ||, and without them the negation
// would cover only the first role.
constexpr std::string_view kWriterCase =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{if !foundationAPI%d.New%s(nil,nil).Allowed(user,true)||!(%s){return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

// Opens an anonymous struct that kReceiptField fills line by line and kReceiptClose ends, so the
// three must be joined in that order.
constexpr std::string_view kReceiptOpen =
    "case %q,%q,%q:if actor==nil{return true,fmt.Errorf(\"forbidden\")};return true,actor(ctx,func(ctx context.Context,user services.IAMUser)error{var in struct{\n";

// The Go name has to be exported for json.Unmarshal to fill it, while the tag keeps the request's
// own key: blogPostId becomes BlogPostId.
constexpr std::string_view kReceiptField =
    "%s DTOId `json:%q`\n";

constexpr std::string_view kReceiptClose =
    "};if err:=json.Unmarshal(raw,&in);err!=nil{return err};return foundationAPI%d.New%s(models,db).Authorize(ctx,user,true,%s)})\n";

// The page number is sent to the service as decimal text and echoed back from the request, not
// from the result. As the total is unknown, pages is one more than the current page when another
// follows, so page 1 with a next page reports 2.
constexpr std::string_view kListRead =
    "type foundationAdapter@index@ struct{b foundationBindings}\n"
    "func(a foundationAdapter@index@)List(ctx context.Context,in DTOFoundation@suffix@Query)(out DTOFoundation@suffix@Page,err error){\n"
    " if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")}\n"
    " err=a.b.actor(ctx,func(ctx context.Context,actor services.IAMUser)error{page,e:=foundationAPI@index@.New@native@(a.b.models,a.b.db).List(ctx,actor,foundationAPI@index@.ListOptions{Page:strconv.FormatInt(int64(in.Page),10),Search:string(in.Search),OrderBy:string(in.OrderBy),OrderDirection:string(in.OrderDirection)},@scope@);if e!=nil{return e};pages:=in.Page;if page.HasNext{pages++};raw,e:=json.Marshal(map[string]any{\"items\":page.Items,\"hasNext\":page.HasNext,\"page\":in.Page,\"pages\":pages});if e!=nil{return e};return json.Unmarshal(raw,&out)});return\n"
    "}\n"
    "func(a foundationAdapter@index@)Read(ctx context.Context,in DTOFoundation@suffix@RecordId)(out DTOFoundation@suffix@Row,err error){\n"
    " if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")}\n"
    " err=a.b.actor(ctx,func(ctx context.Context,actor services.IAMUser)error{row,e:=foundationAPI@index@.New@native@(a.b.models,a.b.db).Read(ctx,actor,types.UnmarshalID(string(in.Id)),@scope@);if e!=nil{return e};raw,e:=json.Marshal(row);if e!=nil{return e};return json.Unmarshal(raw,&out)});return\n"
    "}\n";

// Emitted once per writable surface and shared by its Create and Update. It copies the field list
// before prefixing, so the service's error is left unchanged, and body becomes draft.body. Errors
// without fields pass through as they are.
constexpr std::string_view kMutationError =
    "func foundationMutationError@index@(err error)error{var failure foundationAPI@index@.QueryError;if errors.As(err,&failure)&&len(failure.Fields)>0{failure.Fields=append(failure.Fields[:0:0],failure.Fields...);for i:=range failure.Fields{failure.Fields[i].Path=\"draft.\"+failure.Fields[i].Path};return failure};return err}\n";

constexpr std::string_view kWriteHead =
    "func(a foundationAdapter%d)%s(ctx context.Context,in DTOFoundation%s%s)(out DTOFoundation%sRow,err error){\n";

// The defer is registered first and reads err only when the method returns, so it sees the error
// of the write as well.
constexpr std::string_view kWriteGuard =
    "defer func(){err=foundationMutationError@index@(err)}();if a.b.models==nil||a.b.write==nil{return out,fmt.Errorf(\"foundation write bindings unavailable\")}";

// Declares raw, e, data and service inside the write callback, all of which the following pieces
// rely on. The callback stays open until kWriteClose.
constexpr std::string_view kWriteService =
    "err=a.b.write(ctx,func(ctx context.Context,actor services.IAMUser)error{raw,e:=json.Marshal(in.Draft);if e!=nil{return e};var data map[string]any;if e=json.Unmarshal(raw,&data);e!=nil{return e};service:=foundationAPI@index@.New@native@(a.b.models,a.b.db)";

// Declares id for the read in kWriteClose; the short declaration compiles because id is new even
// though e already exists.
constexpr std::string_view kCreateCall =
    "id,e:=service.Create(ctx,actor,data,@scope@);if e!=nil{return e}";

// Update yields only an error, so id is taken from the request to give kWriteClose the same
// variable as a create does.
constexpr std::string_view kUpdateCall =
    "id:=types.UnmarshalID(string(in.Id));if e:=service.Update(ctx,actor,id,data,@scope@);e!=nil{return e}";

// Reads the record back within the same write callback and parent scope, so the reply is the row
// as stored. The second assignment uses a plain = because raw and e are already declared and :=
// would not compile.
constexpr std::string_view kWriteClose =
    "row,e:=service.Read(ctx,actor,id,@scope@);if e!=nil{return e};raw,e=json.Marshal(row);if e!=nil{return e};return json.Unmarshal(raw,&out)});return}";

constexpr std::string_view kDelete =
    "func(a foundationAdapter@index@)Delete(ctx context.Context,in DTOFoundation@suffix@RecordId)(out DTOBool,err error){\n"
    " if a.b.models==nil||a.b.write==nil{return false,fmt.Errorf(\"foundation write bindings unavailable\")}\n"
    " err=a.b.write(ctx,func(ctx context.Context,actor services.IAMUser)error{return foundationAPI@index@.New@native@(a.b.models,a.b.db).Delete(ctx,actor,types.UnmarshalID(string(in.Id)),@scope@)});return DTOBool(err==nil),err\n"
    "}\n";

// The scope is always built from a variable called in, so templates passed here must name their
// request parameter that way.
std::string Replaced(int index, const FoundationSurface& s, std::string_view text) {
  const std::string i = std::to_string(index);
  const std::string suffix = MethodGoName(s.ContractName());
  const std::string native = s.NativeServiceName();
  const std::string scope = FoundationScopeGo("in", s);
  return ReplacePlaceholders(
      text, {{"@index@", i}, {"@suffix@", suffix}, {"@native@", native}, {"@scope@", scope}});
}

// The newlines between pieces end Go statements, as the pieces carry no trailing semicolon. The
// head is filled on its own because it uses printf-style verbs, while the body uses placeholders.
std::string Mutation(int index, const FoundationSurface& s, bool create) {
  const std::string_view op = create ? "Create" : "Update";
  const std::string suffix = MethodGoName(s.ContractName());
  std::string body(kWriteGuard);
  body += "\n";
  body += kWriteService;
  body += "\n";
  body += create ? kCreateCall : kUpdateCall;
  body += "\n";
  body += kWriteClose;
  body += "\n";
  return FillGoText(kWriteHead, {std::to_string(index), op, suffix, op, suffix}) +
         Replaced(index, s, body);
}

}  // namespace

// Serves owner, personal and nested surfaces alike, as NativeServiceName picks the constructor.
// Replies under a post's comments give foundation.blog-post-comments-replies-read, and the same
// stem ending in writer0 for the first writer.
std::string FoundationScopedPermissionGo(int index, const FoundationSurface& s) {
  const std::string i = std::to_string(index);
  const std::string native = s.NativeServiceName();
  const std::string permission = "foundation." + s.ContractName() + "-";
  std::string out = FillGoText(kAccessCase, {permission + "read", i, native, "false", i});
  if (!s.ReadOnly) out += FillGoText(kAccessCase, {permission + "write", i, native, "true", i});
  for (const viewdocument::FoundationWriter& writer : viewdocument::Writers(s)) {
    out += FillGoText(kWriterCase,
                  {permission + writer.Name, i, native, GoRoleCondition(writer.Roles), i});
  }
  return out;
}

// Context lists parents from the root down, but the services take them innermost first, hence the
// reverse walk. With blogPostId then commentId, the result passes in.CommentId before
// in.BlogPostId. Swapping them would still compile, as both are plain ids, but would look up the
// wrong parents. A surface without parents gives an empty text.
std::string FoundationScopeGo(std::string_view in, const FoundationSurface& s) {
  std::string out;
  for (auto link = s.Context.rbegin(); link != s.Context.rend(); ++link) {
    if (!out.empty()) out += ",";
    out += "types.UnmarshalID(string(";
    out += in;
    out += "." + MethodGoName(link->Name) + "))";
  }
  return out;
}

std::string FoundationScopedReceiptGo(int index, const FoundationSurface& s) {
  const std::string service = s.ServiceName();
  std::string out =
      FillGoText(kReceiptOpen, {service + ".create", service + ".update", service + ".delete"});
  // Fields are declared root first, which is harmless because JSON matches them by name; only the
  // argument order in the closing Authorize call counts.
  for (const viewdocument::FoundationContext& link : s.Context) {
    out += FillGoText(kReceiptField, {MethodGoName(link.Name), link.Name});
  }
  return out + FillGoText(kReceiptClose, {std::to_string(index), s.NativeServiceName(),
                                      FoundationScopeGo("in", s)});
}

// For a writable surface the scope is passed in seven service calls: List, Read, Delete, and both
// the write and the read-back of Create and Update. A new call must carry it too, or it would not
// be confined to the named parents.
std::string FoundationScopedAdapterGo(int index, const FoundationSurface& s) {
  std::string out = Replaced(index, s, kListRead);
  if (s.ReadOnly) return out;
  out += Replaced(index, s, kMutationError);
  out += Mutation(index, s, true);
  out += Mutation(index, s, false);
  return out + Replaced(index, s, kDelete);
}

}  // namespace vorn::commands::detail
