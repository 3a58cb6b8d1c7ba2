// The permission cases, receipt case and adapter of a plain (field-masked) surface.
#include <string>

#include "scripts/scommands/genc/commands/foundation.h"
#include "scripts/scommands/genc/commands/method_go.h"
#include "scripts/viewdocument/foundation_access.h"

namespace vorn::commands::detail {
namespace {

using viewdocument::FoundationField;
using viewdocument::FoundationSurface;

// Go statement spliced at the head of a closure body. It refuses with 403 when the user has an
// empty ID or when the role's read mask shares no field with the list mask. The third and sixth
// slots take the name of the Go variable holding the user, which differs between callers. The
// short-lived name selected keeps it from clashing with a mask declared later in the same body.
constexpr std::string_view kCredentialGuard =
    "if selected:=foundationModel%d.%sMaskForRole(%s.Role.String()).Read.And(foundationModel%d.%sCRUDListMask);%s.ID.Empty()||len(foundationModel%d.%sMaskFieldNames(selected))==0{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};";

constexpr std::string_view kReadPermission =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{mask:=foundationModel%d.%sMaskForRole(user.Role.String()).Read.And(foundationModel%d.%sCRUDListMask);if user.ID.Empty()||len(foundationModel%d.%sMaskFieldNames(mask))==0{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

constexpr std::string_view kFieldPermission =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{if user.ID.Empty()||!foundationModel%d.%sMaskForRole(user.Role.String()).%s.Get(foundationModel%d.%s){return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

// Wider than the read case: the role's read mask is matched against the union of list and persist
// masks, so a role that can read only a persisted field missing from the list still passes.
constexpr std::string_view kRecordPermission =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{mask:=foundationModel%d.%sMaskForRole(user.Role.String()).Read.And(foundationModel%d.%sCRUDListMask.Or(foundationModel%d.%sCRUDPersistMask));if user.ID.Empty()||len(foundationModel%d.%sMaskFieldNames(mask))==0{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

// Go binds && tighter than ||, so the test reads as: empty ID, or neither a readable list field
// nor a writable persisted field. Either kind of access is therefore enough for a user with an ID.
constexpr std::string_view kListPermission =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{mask:=foundationModel%d.%sMaskForRole(user.Role.String());read:=mask.Read.And(foundationModel%d.%sCRUDListMask);write:=mask.Write.And(foundationModel%d.%sCRUDPersistMask);if user.ID.Empty()||len(foundationModel%d.%sMaskFieldNames(read))==0&&len(foundationModel%d.%sMaskFieldNames(write))==0{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

constexpr std::string_view kWritePermission =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{mask:=foundationModel%d.%sMaskForRole(user.Role.String()).Write.And(foundationModel%d.%sCRUDPersistMask);if user.ID.Empty()||len(foundationModel%d.%sMaskFieldNames(mask))==0{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

constexpr std::string_view kRoleCase =
    "case %q:return actor(ctx,func(ctx context.Context,user services.IAMUser)error{if user.ID.Empty()||!(%s){return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

constexpr std::string_view kRoleCompare =
    "user.Role.String()==%q";

// The first slot takes a whole comma-separated case label that is already quoted, hence %s and not
// %q. The guard slot may be empty. Here actor is the function that supplies the user, so the guard
// must be built with the name user.
constexpr std::string_view kReceiptCase =
    "case %s:if actor==nil{return true,fmt.Errorf(\"forbidden\")};return true,actor(ctx,func(ctx context.Context,user services.IAMUser)error{%smask:=foundationModel%d.%sMaskForRole(user.Role.String()).Write.And(foundationModel%d.%sCRUDPersistMask);if user.ID.Empty()||len(foundationModel%d.%sMaskFieldNames(mask))==0{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};return nil})\n";

constexpr std::string_view kAdapterType =
    "type foundationAdapter%d struct{b foundationBindings}\n";

// The pages value is not a total: it is the current page, plus one when another follows, so page 3
// with more to come reports 4 and a last page 3 reports 3. Marshalling to JSON and back converts
// the service's items into the reply type by field name.
constexpr std::string_view kList =
    "func(a foundationAdapter%d)List(ctx context.Context,in DTOFoundationQuery)(out DTOFoundation%sPage,err error){if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")};err=a.b.actor(ctx,func(ctx context.Context,actor services.IAMUser)error{%spage,e:=foundationAPI%d.NewQueryService(a.b.models.%s(),a.b.db).List(ctx,actor,foundationAPI%d.ListOptions{Page:strconv.FormatInt(int64(in.Page),10),Search:string(in.Search),OrderBy:string(in.OrderBy),OrderDirection:string(in.OrderDirection)});if e!=nil{return e};pages:=in.Page;if page.HasNext{pages++};raw,e:=json.Marshal(map[string]any{\"items\":page.Items,\"hasNext\":page.HasNext,\"page\":in.Page,\"pages\":pages});if e!=nil{return e};return json.Unmarshal(raw,&out)});return}\n";

constexpr std::string_view kRead =
    "func(a foundationAdapter%d)Read(ctx context.Context,in DTOFoundationRecordId)(out DTOFoundation%sRow,err error){if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")};err=a.b.actor(ctx,func(ctx context.Context,actor services.IAMUser)error{%srow,e:=foundationAPI%d.NewQueryService(a.b.models.%s(),a.b.db)%s.Read(ctx,actor,types.UnmarshalID(string(in.Id)));if e!=nil{return e};raw,e:=json.Marshal(row);if e!=nil{return e};return json.Unmarshal(raw,&out)});return}\n";

// Prefixes each field path with "draft.", so "name" becomes "draft.name", matching the request
// where the values sit under Draft. Slicing to [:0:0] leaves no capacity, which forces append to
// allocate; without it the rewrite would alter the Fields array shared with the original error.
// Errors without fields pass through unchanged.
constexpr std::string_view kMutationError =
    "func foundationMutationError%d(err error)error{var failure foundationAPI%d.QueryError;if errors.As(err,&failure)&&len(failure.Fields)>0{failure.Fields=append(failure.Fields[:0:0],failure.Fields...);for i:=range failure.Fields{failure.Fields[i].Path=\"draft.\"+failure.Fields[i].Path};return failure};return err}\n";

// Leaves the closure open for kWriteClose to finish. The deferred call works on the named result
// err, so it covers every return path. It also declares raw, e, data and service, which the later
// fragments use by name.
constexpr std::string_view kWriteOpen =
    "func(a foundationAdapter%d)%s(ctx context.Context,in DTOFoundation%s%s)(out DTOFoundation%sRow,err error){defer func(){err=foundationMutationError%d(err)}();if a.b.models==nil||a.b.%s==nil{return out,fmt.Errorf(\"foundation write bindings unavailable\")};err=a.b.%s(ctx,func(ctx context.Context,actor services.IAMUser)error{%sraw,e:=json.Marshal(in.Draft);if e!=nil{return e};var data map[string]any;if e=json.Unmarshal(raw,&data);e!=nil{return e};service:=foundationAPI%d.NewMutationService(a.b.models.%s(),a.b.db,nil,\"\");";

constexpr std::string_view kPasswordMask =
    "mask:=foundationModel%d.%sMaskForRole(actor.Role.String()).Write;";

// Opens a Go block that kPasswordCheck closes, so the two must be emitted as a pair; the block
// lets key, credential and allowed be declared again for the next field. A missing or non-string
// value yields an empty credential.
constexpr std::string_view kPasswordOpen =
    "{key:=%q;credential,_:=data[key].(string);allowed:=mask.Get(foundationModel%d.%sField);";

// Goes between kPasswordOpen and kPasswordCheck. Permission is tested first, so a role that may
// not write the field gets 403 even when the value is blank, and 422 is left for permitted roles.
constexpr std::string_view kPasswordRequired =
    "if !allowed{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}};if credential==\"\"{return foundationAPI%d.QueryError{Code:\"validation\",Status:422,Fields:[]typecontract.Error{{TypeID:\"password\",Path:key,Code:\"required\"}}}};";

// A blank credential is removed from data, so the mutation service never receives an empty
// password. The limit counts bytes, as Go's len does: 72 pass, 73 give 422. The last brace closes
// the block from kPasswordOpen.
constexpr std::string_view kPasswordCheck =
    "if credential==\"\"{delete(data,key)}else if !allowed{return foundationAPI%d.QueryError{Code:\"forbidden\",Status:403}}else if len(credential)>72{return foundationAPI%d.QueryError{Code:\"validation\",Status:422,Fields:[]typecontract.Error{{TypeID:\"password\",Path:key,Code:\"incorrect\"}}}}};";

constexpr std::string_view kCreateCall =
    "id,e:=service.Create(ctx,actor,data);if e!=nil{return e};";

// Like kCreateCall, this must leave a variable named id behind, because kWriteClose reads the
// record back through it.
constexpr std::string_view kUpdateCall =
    "id:=types.UnmarshalID(string(in.Id));if e:=service.Update(ctx,actor,id,data);e!=nil{return e};";

// Answers with the stored row read back under the actor's own access, not with the submitted
// draft. The second raw,e uses plain assignment because both names already exist in that scope and
// Go rejects := without a new variable.
constexpr std::string_view kWriteClose =
    "row,e:=foundationAPI%d.NewQueryService(a.b.models.%s(),a.b.db)%s.Read(ctx,actor,id);if e!=nil{return e};raw,e=json.Marshal(row);if e!=nil{return e};return json.Unmarshal(raw,&out)});return}\n";

constexpr std::string_view kDelete =
    "func(a foundationAdapter%d)Delete(ctx context.Context,in DTOFoundationRecordId)(out DTOBool,err error){if a.b.models==nil||a.b.write==nil{return false,fmt.Errorf(\"foundation write bindings unavailable\")};err=a.b.write(ctx,func(ctx context.Context,actor services.IAMUser)error{%sreturn foundationAPI%d.NewMutationService(a.b.models.%s(),a.b.db,nil,\"\").Delete(ctx,actor,types.UnmarshalID(string(in.Id)))});return DTOBool(err==nil),err}\n";

// The symbols every plain fragment fills in: the index, the Pascal-case entity name and the
// middle of the request and reply type names.
struct Plain {
  // Held as text because FillGoText is given strings even for %d slots.
  std::string i;
  std::string P;
  // Fills the DTO type names, while P fills the model names; the two come from different spellings
  // of the entity name and are not interchangeable.
  std::string G;
};

Plain PlainOf(int index, const FoundationSurface& s) {
  return {std::to_string(index), s.Structure.Name.PascalCase,
          MethodGoName(s.Structure.Name.KebabCase)};
}

std::string_view WithoutCredentials(const FoundationSurface& s) {
  return s.CredentialWrites ? ".WithoutCredentials()" : "";
}

// The mask is declared once and shared by the per-field blocks. At least one password field is
// expected in Persist, since Go refuses an unused local variable.
std::string Passwords(const Plain& p, bool create, const FoundationSurface& s) {
  std::string out = FillGoText(kPasswordMask, {p.i, p.P});
  for (const FoundationField& field : s.Persist) {
    if (field.Type != "password") continue;
    out += FillGoText(kPasswordOpen, {field.Name, p.i, MethodGoName(field.ModelName)});
    if (create && field.Required) out += FillGoText(kPasswordRequired, {p.i, p.i});
    out += FillGoText(kPasswordCheck, {p.i, p.i});
  }
  return out;
}

// The pieces share one Go scope, so their order matters: the opening declares data, the password
// and media steps act on it, and only then does the service call use it. Credential surfaces go
// through the memoryWrite binding instead of write.
std::string Mutation(const Plain& p, bool create, const FoundationSurface& s, int index) {
  const std::string_view op = create ? "Create" : "Update";
  const std::string_view binding = s.CredentialWrites ? "memoryWrite" : "write";
  std::string out = FillGoText(kWriteOpen, {p.i, op, p.G, op, p.G, p.i, binding, binding,
                                        FoundationCredentialAccessGo(index, "actor", s), p.i, p.P});
  if (s.CredentialWrites) out += Passwords(p, create, s);
  // Passed as a Go expression because the id variable is declared only by the call fragment that
  // follows; a create has no record yet and gets the empty ID.
  out += FoundationMediaDraftGo(s, create ? "types.EmptyID" : "types.UnmarshalID(string(in.Id))");
  out += create ? kCreateCall : kUpdateCall;
  return out + FillGoText(kWriteClose, {p.i, p.P, WithoutCredentials(s)});
}

}  // namespace

// Returns an empty string for surfaces without credential writes, so callers can splice the result
// in unconditionally.
std::string FoundationCredentialAccessGo(int index, std::string_view user,
                                         const FoundationSurface& s) {
  if (!s.CredentialWrites) return "";
  const std::string i = std::to_string(index);
  const std::string& P = s.Structure.Name.PascalCase;
  return FillGoText(kCredentialGuard, {i, P, user, i, P, user, i, P, i});
}

std::string FoundationPlainPermissionGo(int index, const FoundationSurface& s) {
  const Plain p = PlainOf(index, s);
  const std::string contract = s.ContractName();
  const std::string read = "foundation." + contract + "-read";
  std::string out = FillGoText(kReadPermission, {read, p.i, p.P, p.i, p.P, p.i, p.P, p.i});
  for (const viewdocument::FoundationFieldPermission& field : viewdocument::FieldPermissions(s)) {
    out += FillGoText(kFieldPermission, {"foundation." + field.Name, p.i, p.P,
                                     field.Write ? "Write" : "Read", p.i, field.GoField, p.i});
  }
  // Skipped when the name equals the read permission, because the Go compiler rejects a repeated
  // constant string in one switch. The list case below follows the same rule.
  if (const std::string record = viewdocument::RecordPermission(s); record != read) {
    out += FillGoText(kRecordPermission, {record, p.i, p.P, p.i, p.P, p.i, p.P, p.i, p.P, p.i});
  }
  if (const std::string list = viewdocument::ListPermission(s); list != read) {
    out += FillGoText(kListPermission,
                  {list, p.i, p.P, p.i, p.P, p.i, p.P, p.i, p.P, p.i, p.P, p.i});
  }
  // The write, create and writer cases that follow are left out for read-only surfaces, just as
  // FoundationPlainAdapterGo leaves out their write methods.
  if (s.ReadOnly) return out;
  out += FillGoText(kWritePermission,
                {"foundation." + contract + "-write", p.i, p.P, p.i, p.P, p.i, p.P, p.i});
  if (s.CredentialWrites) {
    // Starting from false keeps the expression valid for any number of roles: none gives false and
    // refuses everyone, one gives false||user.Role.String()=="x".
    std::string condition = "false";
    for (const std::string& role : viewdocument::CredentialCreateRoles(s)) {
      condition += "||" + FillGoText(kRoleCompare, {role});
    }
    out += FillGoText(kRoleCase, {viewdocument::CreatePermission(s), condition, p.i});
  }
  for (const viewdocument::FoundationWriter& writer : viewdocument::Writers(s)) {
    out += FillGoText(kRoleCase, {"foundation." + contract + "-" + writer.Name,
                              GoRoleCondition(writer.Roles), p.i});
  }
  return out;
}

std::string FoundationPlainReceiptGo(int index, const FoundationSurface& s) {
  const Plain p = PlainOf(index, s);
  const std::string operation = "foundation" + p.P;
  std::string label = FillGoText("%q", {operation + ".delete"});
  // Credential surfaces get a receipt case for delete alone. This pairs with Mutation, which sends
  // their create and update through memoryWrite while kDelete keeps using write. Other surfaces
  // get a label such as "foundationX.create","foundationX.update","foundationX.delete".
  if (!s.CredentialWrites) {
    label = FillGoText("%q,%q,", {operation + ".create", operation + ".update"}) + label;
  }
  return FillGoText(kReceiptCase, {label, FoundationCredentialAccessGo(index, "user", s), p.i, p.P,
                               p.i, p.P, p.i, p.P, p.i});
}

std::string FoundationPlainAdapterGo(int index, const FoundationSurface& s) {
  const Plain p = PlainOf(index, s);
  const std::string guard = FoundationCredentialAccessGo(index, "actor", s);
  std::string out = FillGoText(kAdapterType, {p.i});
  out += FoundationSummaryAdapterGo(index, s);
  out += FillGoText(kList, {p.i, p.G, guard, p.i, p.P, p.i});
  out += FillGoText(kRead, {p.i, p.G, guard, p.i, p.P, WithoutCredentials(s)});
  if (!s.ReadOnly) out += FoundationWriteGo(index, s);
  return out;
}

// Emits the error helper once, shared by create and update; its index suffix keeps the name
// distinct between surfaces. Delete takes no draft and returns its error without the path rewrite.
std::string FoundationWriteGo(int index, const FoundationSurface& s) {
  const Plain p = PlainOf(index, s);
  std::string out = FillGoText(kMutationError, {p.i, p.i});
  out += Mutation(p, true, s, index);
  out += Mutation(p, false, s, index);
  return out + FillGoText(kDelete, {p.i, FoundationCredentialAccessGo(index, "actor", s), p.i, p.P});
}

}  // namespace vorn::commands::detail
