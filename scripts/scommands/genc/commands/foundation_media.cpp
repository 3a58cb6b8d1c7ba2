// The media fields of plain surfaces: the registry of media targets the host serves uploads
// and downloads through, and the statements of a write that prepare submitted media values.
#include <string>

#include "scripts/scommands/genc/commands/foundation.h"
#include "scripts/scommands/genc/commands/method_go.h"
#include "scripts/viewdocument/foundation_access.h"

namespace vorn::commands::detail {
namespace {

// Leaves the Go function body open, so FoundationMediaTargetsGo has to add the return and
// kTargetsClose. The nil check on models comes before any target is entered, so the Read and
// Stored closures, which call methods on models, never exist without it.
constexpr std::string_view kTargetsOpen =
    "type FoundationMediaTarget struct {\n Entity string\n Field string\n Image bool\n Access func(services.IAMUser,bool)bool\n Read func(context.Context,services.IAMUser,types.ID)(string,error)\n Stored func(context.Context,types.ID)(string,error)\n}\ntype FoundationMediaDraft func(context.Context,services.IAMUser,string,types.ID,any)(value any,include bool,err error)\nfunc FoundationMediaTargets(models services.ModelsProvider,db services.PGDB)map[string]FoundationMediaTarget{\n targets:=map[string]FoundationMediaTarget{};if models==nil{return targets}\n";

// The twenty verbs are filled strictly by position. Read goes through the query service as the
// actor, while Stored takes no actor and selects the one column by id in a transaction. The
// unchecked type assertion in Read turns a missing row key into the zero value's TMPID instead of
// a panic.
constexpr std::string_view kTarget =
    "targets[%q]=FoundationMediaTarget{Entity:%q,Field:%q,Image:%t,\n Access:func(actor services.IAMUser,write bool)bool{mask:=foundationModel%d.%sMaskForRole(actor.Role.String());if write{return mask.Write.Get(foundationModel%d.%sField)};return mask.Read.Get(foundationModel%d.%sField)},\n Read:func(ctx context.Context,actor services.IAMUser,id types.ID)(string,error){row,err:=foundationAPI%d.NewQueryService(models.%s(),db).Read(ctx,actor,id);if err!=nil{return \"\",err};value,_:=row[%q].(types.%s);return value.TMPID,nil},\n Stored:func(ctx context.Context,id types.ID)(string,error){var out string;err:=db.Tx(ctx,func(ctx context.Context,tx pgx.Tx)error{var selection foundationModel%d.%sSelect;selection.Fields.Set(foundationModel%d.%sField);record,err:=models.%s().ByID(ctx,tx,id,selection);if err!=nil{return err};out=record.%s.TMPID;return nil});return out,err},\n}\n";

constexpr std::string_view kTargetsClose =
    "}\n";

constexpr std::string_view kPreparedFiles =
    "service=service.WithPreparedFiles();";

// A key absent from data is skipped, so a write that submits no media works without a media
// binding. When include comes back false the key is deleted, and the service then sees the field
// as not submitted.
constexpr std::string_view kPrepareField =
    "if value,exists:=data[%q];exists{if a.b.media==nil{return fmt.Errorf(\"foundation media bindings unavailable\")};prepared,include,e:=a.b.media(ctx,actor,%q,%s,value);if e!=nil{return e};if include{data[%q]=prepared}else{delete(data,%q)}};";


// The registry and the draft statements must build the same key, or a draft would name a target
// the registry lacks. Model name avatar on entity member gives member.avatar.
std::string TargetKey(const viewdocument::FoundationSurface& s,
                      const viewdocument::FoundationField& field) {
  return s.Entity + "." + field.ModelName;
}

}  // namespace

// The id is Go source pasted in unquoted, such as types.EmptyID for a create. The statements
// expect a, ctx, actor, data and service in scope, inside a function that returns an error.
std::string FoundationMediaDraftGo(const viewdocument::FoundationSurface& s, std::string_view id) {
  const std::vector<viewdocument::FoundationField> fields = viewdocument::MediaTargets(s);
  if (fields.empty()) return "";
  std::string out(kPreparedFiles);
  for (const viewdocument::FoundationField& field : fields) {
    out += FillGoText(kPrepareField, {field.Name, TargetKey(s, field), id, field.Name, field.Name});
  }
  return out;
}

// A surface's position in the span numbers its foundationAPI and foundationModel packages, so
// surfaces without media must stay in the span to keep later numbers right.
std::string FoundationMediaTargetsGo(std::span<const viewdocument::FoundationSurface> surfaces) {
  std::string out(kTargetsOpen);
  for (size_t index = 0; index < surfaces.size(); ++index) {
    const viewdocument::FoundationSurface& s = surfaces[index];
    const std::string i = std::to_string(index);
    const std::string& P = s.Structure.Name.PascalCase;
    for (const viewdocument::FoundationField& field : viewdocument::MediaTargets(s)) {
      const std::string F = MethodGoName(field.ModelName);
      const bool image = field.Type == "image";
      // Masks and record fields use the Go form of the model name, but the row read by the query
      // service is keyed by field.Name. A file_set field yields Image:false and types.FileSet.
      out += FillGoText(kTarget, {TargetKey(s, field), s.Entity, field.ModelName,
                              image ? "true" : "false", i, P, i, F, i, F, i, P, field.Name,
                              image ? "Image" : "FileSet", i, P, i, F, P, F});
    }
  }
  return out + "return targets" + std::string(kTargetsClose);
}

}  // namespace vorn::commands::detail
