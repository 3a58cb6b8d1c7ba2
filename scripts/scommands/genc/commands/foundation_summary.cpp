// The summary methods of a plain surface's adapter: one for its counts, one for its series.
#include <string>

#include "scripts/scommands/genc/commands/foundation.h"
#include "scripts/scommands/genc/commands/method_go.h"

namespace vorn::commands::detail {
namespace {

// Starts with a comma because it is appended directly after the ctx parameter; the count method
// leaves this slot empty.
constexpr std::string_view kSeriesParameter =
    ",in DTOFoundationSummaryQuery";

constexpr std::string_view kSeriesArguments =
    ",string(in.Range),string(in.TimeZone)";

constexpr std::string_view kSummaryOpen =
    "func(a foundationAdapter%d)%s(ctx context.Context%s)(out DTO%s,err error){if a.b.models==nil||a.b.actor==nil{return out,fmt.Errorf(\"foundation bindings unavailable\")};err=a.b.actor(ctx,func(ctx context.Context,actor services.IAMUser)error{values,e:=foundationAPI%d.NewQueryService(a.b.models.%s(),a.b.db).%s(ctx,actor%s);if e!=nil{return e};projection:=map[string]any{};";

// A value the service did not return fails the whole call with status 500 instead of being left
// out. The outer braces give each block its own value and ok, so repeated blocks do not clash.
// Lookup is by summary name, output by field.
constexpr std::string_view kSummaryValue =
    "{value,ok:=values[%q];if !ok{return foundationAPI%d.QueryError{Code:\"unavailable\",Status:500}};projection[%q]=value};";

constexpr std::string_view kSummaryClose =
    "raw,e:=json.Marshal(projection);if e!=nil{return e};return json.Unmarshal(raw,&out)});return}\n";

// The kind is compared with each summary's Kind and also ends the reply type's name, so changing
// it renames that type.
struct SummaryMethod {
  std::string_view kind;
  std::string_view name;
  std::string_view parameter;
  std::string_view arguments;
};

constexpr SummaryMethod kMethods[] = {
    {"count", "SummaryCards", "", ""},
    {"series", "SummarySeries", kSeriesParameter, kSeriesArguments},
};

}  // namespace

std::string FoundationSummaryAdapterGo(int index, const viewdocument::FoundationSurface& s) {
  const std::string i = std::to_string(index);
  std::string out;
  for (const SummaryMethod& method : kMethods) {
    std::string values;
    for (const viewdocument::FoundationSummary& summary : s.Summaries) {
      if (summary.Kind == method.kind) {
        values += FillGoText(kSummaryValue, {summary.Name, i, summary.Field});
      }
    }
    // A surface without summaries of this kind gets no method for it, and one without any
    // summaries gives an empty text.
    if (values.empty()) continue;
    // For a member surface the count kind gives FoundationMemberSummaryCount, which the template
    // prefixes with DTO.
    const std::string reply =
        MethodGoName("foundation." + s.ContractName() + "-summary-" + std::string(method.kind));
    out += FillGoText(kSummaryOpen, {i, method.name, method.parameter, reply, i,
                                 s.Structure.Name.PascalCase, method.name, method.arguments});
    out += values;
    out += kSummaryClose;
  }
  return out;
}

}  // namespace vorn::commands::detail
