// The receipt case and adapter of a personal surface: the acting user's own record, read and
// updated through the personal service without a record id.
#include <string>

#include "scripts/scommands/genc/commands/foundation.h"
#include "scripts/scommands/genc/commands/method_go.h"

namespace vorn::commands::detail {
namespace {

// Update is the sole operation with a receipt here. No request body is decoded, because the
// service finds the record from the user alone, and models is tested for nil because the case
// calls a method on it.
constexpr std::string_view kReceipt =
    "case %q:if actor==nil||models==nil{return true,fmt.Errorf(\"forbidden\")};return true,actor(ctx,func(ctx context.Context,user services.IAMUser)error{return foundationAPI%d.NewPersonalService(models.%s(),db).Authorize(ctx,user)})\n";

// The input of Read is accepted but not used, which Go allows for parameters. In Update the
// deferred function is registered before the bindings check and acts through the named result err:
// it copies the failing fields, then prefixes each path, so bio becomes draft.bio. The draft goes
// through JSON into a map, so the service receives it keyed by JSON names.
constexpr std::string_view kAdapter =
    "\n"
    "type foundationAdapter@index@ struct{b foundationBindings}\n"
    "func(a foundationAdapter@index@)Read(ctx context.Context,in DTOFoundation@suffix@Input)(out DTOFoundation@suffix@Row,err error){\n"
    " if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")};err=a.b.actor(ctx,func(ctx context.Context,user services.IAMUser)error{value,e:=foundationAPI@index@.NewPersonalService(a.b.models.@entity@(),a.b.db).Read(ctx,user);if e!=nil{return e};raw,e:=json.Marshal(value);if e!=nil{return e};return json.Unmarshal(raw,&out)});return\n"
    "}\n"
    "func(a foundationAdapter@index@)Update(ctx context.Context,in DTOFoundation@suffix@Update)(out DTOFoundation@suffix@Row,err error){\n"
    " defer func(){var failure foundationAPI@index@.QueryError;if errors.As(err,&failure)&&len(failure.Fields)>0{failure.Fields=append(failure.Fields[:0:0],failure.Fields...);for i:=range failure.Fields{failure.Fields[i].Path=\"draft.\"+failure.Fields[i].Path};err=failure}}()\n"
    " if a.b.models==nil||a.b.write==nil{return out,fmt.Errorf(\"foundation write bindings unavailable\")};err=a.b.write(ctx,func(ctx context.Context,user services.IAMUser)error{raw,e:=json.Marshal(in.Draft);if e!=nil{return e};var data map[string]any;if e=json.Unmarshal(raw,&data);e!=nil{return e};value,e:=foundationAPI@index@.NewPersonalService(a.b.models.@entity@(),a.b.db).Update(ctx,user,data);if e!=nil{return e};raw,e=json.Marshal(value);if e!=nil{return e};return json.Unmarshal(raw,&out)});return\n"
    "}\n";

}  // namespace

// A profile surface at index 1 gives the case foundationProfilePersonal.update, served by
// foundationAPI1.NewPersonalService(models.Profile(),db).
std::string FoundationPersonalReceiptGo(int index, const viewdocument::FoundationSurface& s) {
  return FillGoText(kReceipt,
                {s.ServiceName() + ".update", std::to_string(index), s.Structure.Name.PascalCase});
}

// Update is emitted for read-only surfaces too, since ReadOnly is not consulted here.
std::string FoundationPersonalAdapterGo(int index, const viewdocument::FoundationSurface& s) {
  return ReplacePlaceholders(kAdapter, {{"@index@", std::to_string(index)},
                                        {"@suffix@", MethodGoName(s.ContractName())},
                                        {"@entity@", s.Structure.Name.PascalCase}});
}

}  // namespace vorn::commands::detail
