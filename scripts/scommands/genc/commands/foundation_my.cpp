// The receipt case and adapter of an owner surface: records the acting user owns, checked and
// served by the owner service.
#include <string>

#include "scripts/scommands/genc/commands/foundation.h"
#include "scripts/scommands/genc/commands/method_go.h"

namespace vorn::commands::detail {
namespace {

// The first result is true even on failure, which marks the operation as recognised. A create has
// no record yet, so it ends after the Allowed check; update and delete decode the id and authorize
// that record, with the last argument true for a delete only.
constexpr std::string_view kReceipt =
    "\n"
    "case \"@service@.create\",\"@service@.update\",\"@service@.delete\":\n"
    " if actor==nil||models==nil{return true,fmt.Errorf(\"forbidden\")};return true,actor(ctx,func(ctx context.Context,user services.IAMUser)error{\n"
    "  service:=foundationAPI@index@.NewMyService(models.@entity@(),db)\n"
    "  if !service.Allowed(user,true){return foundationAPI@index@.QueryError{Code:\"forbidden\",Status:403}}\n"
    "  if operation==\"@service@.create\"{return nil}\n"
    "  var in DTOFoundationRecordId;if err:=json.Unmarshal(raw,&in);err!=nil{return err}\n"
    "  return service.Authorize(ctx,user,types.UnmarshalID(string(in.Id)),true,operation==\"@service@.delete\")\n"
    " })\n";

// Each method tests models for nil before calling native(), because native() calls a method on it.
// The total page count is not known, so pages is only the current page plus one when more follow:
// page 2 gives 3 with a next page and 2 without. Rows reach the DTO types through a JSON round
// trip, so the JSON names on both sides have to match.
constexpr std::string_view kReads =
    "\n"
    "type foundationAdapter@index@ struct{b foundationBindings}\n"
    "func(a foundationAdapter@index@)native()*foundationAPI@index@.MyService{return foundationAPI@index@.NewMyService(a.b.models.@entity@(),a.b.db)}\n"
    "func(a foundationAdapter@index@)List(ctx context.Context,in DTOFoundationQuery)(out DTOFoundation@suffix@Page,err error){\n"
    " if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")}\n"
    " err=a.b.actor(ctx,func(ctx context.Context,user services.IAMUser)error{page,e:=a.native().List(ctx,user,int64(in.Page),string(in.Search),string(in.OrderBy),string(in.OrderDirection));if e!=nil{return e};pages:=page.Page;if page.HasNext{pages++};raw,e:=json.Marshal(map[string]any{\"items\":page.Items,\"hasNext\":page.HasNext,\"page\":page.Page,\"pages\":pages});if e!=nil{return e};return json.Unmarshal(raw,&out)});return\n"
    "}\n"
    "func(a foundationAdapter@index@)Read(ctx context.Context,in DTOFoundationRecordId)(out DTOFoundation@suffix@Row,err error){\n"
    " if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")}\n"
    " err=a.b.actor(ctx,func(ctx context.Context,user services.IAMUser)error{row,e:=a.native().Read(ctx,user,types.UnmarshalID(string(in.Id)));if e!=nil{return e};raw,e:=json.Marshal(row);if e!=nil{return e};return json.Unmarshal(raw,&out)});return\n"
    "}\n";

// Create and Update share save, where an empty id means create. Update therefore rejects an empty
// id with status 400 first; otherwise it would insert a new record. The deferred function changes
// the named result err, turning a field path such as text into draft.text to match the request's
// shape. Slicing with [:0:0] leaves no capacity, so append copies the fields and the service's own
// error keeps its paths. Delete reports true only when err is nil.
constexpr std::string_view kWrites =
    "\n"
    "func(a foundationAdapter@index@)AuthorizeCreateResult(ctx context.Context,_ DTOFoundation@suffix@Create,out DTOFoundation@suffix@Row)error{\n"
    " if a.b.models==nil||a.b.actor==nil{return fmt.Errorf(\"foundation bindings unavailable\")}\n"
    " return a.b.actor(ctx,func(ctx context.Context,user services.IAMUser)error{return a.native().Authorize(ctx,user,types.UnmarshalID(string(out.Id)),false,false)})\n"
    "}\n"
    "func(a foundationAdapter@index@)Create(ctx context.Context,in DTOFoundation@suffix@Create)(DTOFoundation@suffix@Row,error){return a.save(ctx,types.EmptyID,in.Draft)}\n"
    "func(a foundationAdapter@index@)Update(ctx context.Context,in DTOFoundation@suffix@Update)(DTOFoundation@suffix@Row,error){id:=types.UnmarshalID(string(in.Id));if id.Empty(){return DTOFoundation@suffix@Row{},foundationAPI@index@.QueryError{Code:\"invalid_arguments\",Status:400}};return a.save(ctx,id,in.Draft)}\n"
    "func(a foundationAdapter@index@)save(ctx context.Context,id types.ID,draft DTOFoundation@suffix@Draft)(out DTOFoundation@suffix@Row,err error){\n"
    " if a.b.models==nil||a.b.write==nil{return out,fmt.Errorf(\"foundation write bindings unavailable\")}\n"
    " defer func(){var failure foundationAPI@index@.QueryError;if errors.As(err,&failure)&&len(failure.Fields)>0{failure.Fields=append(failure.Fields[:0:0],failure.Fields...);for i:=range failure.Fields{failure.Fields[i].Path=\"draft.\"+failure.Fields[i].Path};err=failure}}()\n"
    " err=a.b.write(ctx,func(ctx context.Context,user services.IAMUser)error{\n"
    "  raw,e:=json.Marshal(draft);if e!=nil{return e};var data map[string]any;if e=json.Unmarshal(raw,&data);e!=nil{return e}\n"
    "  service:=a.native();var row map[string]any\n"
    "  if id.Empty(){row,e=service.Create(ctx,user,data)}else{row,e=service.Update(ctx,user,id,data)};if e!=nil{return e}\n"
    "  raw,e=json.Marshal(row);if e!=nil{return e};return json.Unmarshal(raw,&out)\n"
    " });return\n"
    "}\n"
    "func(a foundationAdapter@index@)Delete(ctx context.Context,in DTOFoundationRecordId)(DTOBool,error){\n"
    " if a.b.models==nil||a.b.write==nil{return false,fmt.Errorf(\"foundation write bindings unavailable\")}\n"
    " err:=a.b.write(ctx,func(ctx context.Context,user services.IAMUser)error{return a.native().Delete(ctx,user,types.UnmarshalID(string(in.Id)))});return DTOBool(err==nil),err\n"
    "}\n";

}  // namespace

// A note surface at index 3 gives foundationAdapter3, DTOFoundationNoteMyRow,
// foundationNoteMy.create and models.Note(). The index must be the one its API package is imported
// under, since the text refers to foundationAPI3.
std::string FoundationMyReplacer(int index, const viewdocument::FoundationSurface& s,
                                 std::string_view text) {
  // Inserted values are not scanned again for placeholders, so the order of the pairs does not
  // affect the result.
  return ReplacePlaceholders(text, {{"@index@", std::to_string(index)},
                                    {"@suffix@", MethodGoName(s.ContractName())},
                                    {"@service@", s.ServiceName()},
                                    {"@entity@", s.Structure.Name.PascalCase}});
}

// ReadOnly is not looked at here; the caller decides whether a surface gets a receipt case at all.
// The text starts with a newline and holds a complete case, ready to be placed inside the receipt
// switch.
std::string FoundationMyReceiptGo(int index, const viewdocument::FoundationSurface& s) {
  return FoundationMyReplacer(index, s, kReceipt);
}

// The adapter type and its native() helper are part of kReads, so the write methods cannot be
// emitted without it.
std::string FoundationMyAdapterGo(int index, const viewdocument::FoundationSurface& s) {
  std::string out = FoundationMyReplacer(index, s, kReads);
  // A read-only surface ends up with List and Read only, with no save helper and no
  // AuthorizeCreateResult.
  if (!s.ReadOnly) out += FoundationMyReplacer(index, s, kWrites);
  return out;
}

}  // namespace vorn::commands::detail
