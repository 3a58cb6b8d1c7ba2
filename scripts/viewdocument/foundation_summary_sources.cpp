// What the native counters of a surface generate: the summary catalogue every foundation shares,
// a surface's summary permission, result types and read methods, and the summary group at the
// top of its list screen.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "scripts/viewdocument/foundation_read.h"
#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// One message in four languages. The key is held without the "foundation." prefix, which is added
// when the message is written. The members are views, so they must refer to text that outlives the
// entry, as the literals below do.
struct SummaryMessage {
  std::string_view key;
  std::string_view en;
  std::string_view pl;
  std::string_view de;
  std::string_view zh;
};

// Each entry of kRanges needs its own summary_range_ message here, because the enumeration builds
// its label keys from the range. With a range 14d added there alone, the label key
// foundation.summary_range_14d would have no translation in this catalogue. The array size has to
// grow with the list.
constexpr std::array<SummaryMessage, 6> kSummaryMessages = {{
    {"summary_label", "Summary", "Podsumowanie", "Zusammenfassung", "汇总"},
    {"summary_range", "Period", "Okres", "Zeitraum", "时段"},
    {"summary_range_30d", "Last 30 days", "Ostatnie 30 dni", "Letzte 30 Tage", "最近 30 天"},
    {"summary_range_365d", "Last 365 days", "Ostatnie 365 dni", "Letzte 365 Tage", "最近 365 天"},
    {"summary_range_7d", "Last 7 days", "Ostatnie 7 dni", "Letzte 7 Tage", "最近 7 天"},
    {"summary_range_90d", "Last 90 days", "Ostatnie 90 dni", "Letzte 90 Tage", "最近 90 天"},
}};

// The ranges of a series in the order the enumeration offers them.
constexpr std::array<std::string_view, 4> kRanges = {"7d", "30d", "90d", "365d"};

// Returns the text of one add command. Callers join several of them into the "fields" option of an
// object type.
std::string RequiredField(std::string_view name, std::string_view type) {
  return FoundationCommand(
      "add", {{"name", std::string(name)}, {"type", std::string(type)}, {"required", "true"}});
}

// Takes the bare resource name, such as summaryCards, whereas the field bindings below address the
// same resource as resource.summaryCards.
std::string ResourceState(std::string_view id, std::string_view resource) {
  return Component(
      std::string(id), "core.resource-state",
      FoundationCommand("prop:set", {{"name", "resource"}, {"value", std::string(resource)}}));
}

// Builds the text from the inside out: inner commands are finished strings that become option
// values of the outer ones. Names defined in the body, such as summary-point, are referred to with
// the catalogue's ID in front, as foundation.summary-point.
std::string BuildCommonCatalogue() {
  std::string body = FoundationCommand(
      "type:object:add",
      {{"name", "summary-point"},
       {"fields", RequiredField("start", "instant") + RequiredField("end", "instant") +
                      RequiredField("count", "stock_quantity")}});
  // The list type and the component below refer to each other by name: the list is displayed by
  // foundation.summary-series, whose value type is foundation.summary-points. Renaming either one
  // means changing both commands.
  body += FoundationCommand(
      "type:list:add",
      {{"name", "summary-points"},
       {"element-type", "foundation.summary-point"},
       {"body", FoundationCommand("component:use", {{"mode", "display"},
                                                    {"name", "foundation.summary-series"},
                                                    {"value-property", "value"}})}});
  std::string messages;
  // These keys belong to core and are only used here. The translations written at the end cover
  // the foundation keys alone.
  for (std::string_view key : {"core.summary_series.loading", "core.summary_series.empty",
                               "core.summary_series.period", "core.summary_series.count"}) {
    messages += FoundationCommand("message:use", {{"key", std::string(key)}});
  }
  // The property "value" is the one the list type names as its value-property, and the input
  // "loading" is the one FoundationSummaryView binds for each series field.
  body += FoundationCommand(
      "component:define",
      {{"name", "summary-series"},
       {"value-type", "foundation.summary-points"},
       {"properties", "value"},
       {"text-roles", "label"},
       {"web-module", "@vorn/ui-kit"},
       {"web-name", "PortableSummarySeriesComponent"},
       {"inputs", FoundationCommand("input:add", {{"name", "loading"}, {"type", "bool"}})},
       {"messages", std::move(messages)}});
  std::string values;
  // The range 7d gives the value "7d" with the label key foundation.summary_range_7d.
  for (std::string_view range : kRanges) {
    values +=
        FoundationCommand("add", {{"value", std::string(range)},
                                  {"label-key", "foundation.summary_range_" + std::string(range)}});
  }
  body += FoundationCommand("type:enum:add", {{"name", "summary-range"},
                                              {"invalid-message-key", "core.error.validation"},
                                              {"values", std::move(values)}});
  // The field names range and timeZone are also the argument names that FoundationSummaryView
  // binds for the series resource, so the two places must agree.
  body += FoundationCommand("type:object:add",
                            {{"name", "summary-query"},
                             {"fields", RequiredField("range", "foundation.summary-range") +
                                            RequiredField("timeZone", "short_text")}});

  // The table is constant, so a copy is sorted. Keys compare byte by byte, which puts
  // summary_range before summary_range_30d, and summary_range_365d before summary_range_7d. The
  // output therefore does not depend on how the table is arranged.
  std::vector<SummaryMessage> sorted(kSummaryMessages.begin(), kSummaryMessages.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const SummaryMessage& a, const SummaryMessage& b) { return a.key < b.key; });
  std::string translations;
  for (const SummaryMessage& m : sorted) {
    // The texts are passed in the order en, pl, de, zh, which differs from the order of the
    // languages option below. All of them have the same type, so the compiler would not notice a
    // swap.
    translations += FoundationMessage("foundation." + std::string(m.key), m.en, m.pl, m.de, m.zh);
  }
  return FoundationCommand("catalog:define", {{"id", "foundation"}, {"body", std::move(body)}}) +
         FoundationCommand("translations:define",
                           {{"languages", "pl,en,de,zh"}, {"body", std::move(translations)}});
}

// The count and series kinds in the order their types, methods and view parts are written.
struct SummaryKind {
  std::string_view kind;
  std::string_view value_type;
  std::string_view method;
  std::string_view tool;
};

// The kind is matched against FoundationSummary::Kind and also ends the name of the result type.
// FoundationSummaryView spells out the kinds and the method names itself, so a change to either
// here has to be repeated there.
constexpr std::array<SummaryKind, 2> kKinds = {{
    {"count", "stock_quantity", "summaryCards", "summary_cards"},
    {"series", "foundation.summary-points", "summarySeries", "summary_series"},
}};

}  // namespace

// The text depends on no argument, so it is built on the first call and shared by reference
// afterwards.
const std::string& FoundationSummaryCommonCatalogue() {
  static const std::string kText = BuildCommonCatalogue();
  return kText;
}

// Keeps the order of surface.Summaries, so types and view fields follow that order too. The result
// holds copies and stays valid without the surface. A kind that does not occur gives an empty
// list.
std::vector<FoundationSummary> SummaryDefinitions(const FoundationSurface& surface,
                                                  std::string_view kind) {
  std::vector<FoundationSummary> out;
  for (const FoundationSummary& summary : surface.Summaries) {
    if (summary.Kind == kind) out.push_back(summary);
  }
  return out;
}

std::string FoundationSummaryCatalogue(std::string_view contract,
                                       const FoundationSurface& surface) {
  // A surface without summaries gets no text at all, not even the permission.
  if (surface.Summaries.empty()) return "";
  const std::string c(contract);
  std::string out = FoundationCommand("permission:define", {{"name", c + "-summary"}});
  // For the contract "product" with two counts and no series this writes the type
  // product-summary-count with two stock_quantity fields, and no product-summary-series. In a
  // series type each field is a whole list of points.
  for (const SummaryKind& kind : kKinds) {
    const std::vector<FoundationSummary> summaries = SummaryDefinitions(surface, kind.kind);
    if (summaries.empty()) continue;
    std::string fields;
    for (const FoundationSummary& summary : summaries) {
      fields += RequiredField(summary.Field, kind.value_type);
    }
    out += FoundationCommand("type:object:add", {{"name", c + "-summary-" + std::string(kind.kind)},
                                                 {"fields", std::move(fields)}});
  }
  return out;
}

// Writes one read method for each kind that has summaries. It skips the same kinds as
// FoundationSummaryCatalogue, so a method's output type is one that function defines for the same
// contract and surface.
std::string FoundationSummaryMethods(std::string_view service, std::string_view contract,
                                     const FoundationSurface& surface) {
  const std::string c(contract);
  const std::string tool = FoundationToolName(surface);
  std::string out;
  for (const SummaryKind& kind : kKinds) {
    if (SummaryDefinitions(surface, kind.kind).empty()) continue;
    // The permission must be the one FoundationSummaryCatalogue defines, so both take the same
    // contract name. One permission covers the two kinds, while adapter and tool names differ:
    // with the tool name "orders" the count method is published as get_orders_summary_cards.
    const std::string body =
        FoundationCommand("web:publish",
                          {{"access", "authenticated"},
                           {"permission", "foundation." + c + "-summary"},
                           {"adapter", std::string(service) + "-" + std::string(kind.method)}}) +
        FoundationCommand("mcp:publish", {{"name", "get_" + tool + "_" + std::string(kind.tool)},
                                          {"scopes", "models:read"}});
    std::vector<Option> options = {
        {"name", std::string(kind.method)},
        {"kind", "read"},
        {"output", "foundation." + c + "-summary-" + std::string(kind.kind)},
        {"doc",
         "Read declared native aggregates through the existing model repository and original "
         "entity-level access policy."},
        {"body", body}};
    // Only a series depends on a period and a time zone. Counts are read without input, which fits
    // the summaryCards resource below, declared without arguments.
    if (kind.kind == "series") options.push_back({"input", "foundation.summary-query"});
    out += FoundationCommand("method:add", options);
  }
  return out;
}

// Gives two texts: the resources and states the view has to declare, and the group component that
// shows them. The group refers to the declared names, so both belong in the same view.
FoundationSummaryViewTexts FoundationSummaryView(std::string_view service, std::string_view,
                                                 std::string_view prefix,
                                                 const FoundationSurface& surface) {
  const std::vector<FoundationSummary> counts = SummaryDefinitions(surface, "count");
  const std::vector<FoundationSummary> series = SummaryDefinitions(surface, "series");
  // Both texts stay empty here, so a surface without counters does not get an empty group.
  if (counts.empty() && series.empty()) return {};
  const std::string s(service);
  const std::string p(prefix);
  FoundationSummaryViewTexts out;
  std::string content;
  if (!counts.empty()) {
    // Takes no arguments, so it loads when the view is entered, in contrast to the series resource
    // below.
    out.Declarations += FoundationCommand("resource:add", {{"name", "summaryCards"},
                                                           {"from", s + ".summaryCards"},
                                                           {"load", "on-enter"},
                                                           {"concurrency", "latest"},
                                                           {"cache", "none"}});
    content += ResourceState("summary-cards-status", "summaryCards");
    for (const FoundationSummary& summary : counts) {
      // The counter open_count gets the id summary-open_count, reads
      // resource.summaryCards.data.openCount and takes its label from the prefix followed by
      // .summary_open_count. The member read is summary.Field, the same name under which
      // FoundationSummaryCatalogue declares it in the result type.
      content += FoundationFieldCommand("summary-" + summary.Name,
                                        "resource.summaryCards.data." + summary.Field, "display",
                                        p + ".summary_" + summary.Name);
    }
  }
  if (!series.empty()) {
    // The initial value 30d has to be one of kRanges, since the state has the enumeration type
    // built from them. The time zone starts from the context and has no field in this group. The
    // two states supply the resource's arguments, and the resource loads on those.
    out.Declarations +=
        FoundationCommand("state:add", {{"name", "summaryRange"},
                                        {"type", "foundation.summary-range"},
                                        {"initial-value", "30d"}}) +
        FoundationCommand("state:add", {{"name", "summaryTimeZone"},
                                        {"type", "short_text"},
                                        {"initial-from", "context.summaryTimeZone"}}) +
        FoundationCommand("resource:add",
                          {{"name", "summarySeries"},
                           {"from", s + ".summarySeries"},
                           {"load", "on-arguments"},
                           {"concurrency", "latest"},
                           {"cache", "none"},
                           {"arguments", Bind("range", "state.summaryRange") +
                                             Bind("timeZone", "state.summaryTimeZone")}});
    // Editable and bound to the state, not to the resource, so a new choice changes the range
    // argument of summarySeries.
    content += FoundationFieldCommand("summary-range", "state.summaryRange", "edit",
                                      "foundation.summary_range");
    content += ResourceState("summary-series-status", "summarySeries");
    for (const FoundationSummary& summary : series) {
      // Built directly and not through FoundationFieldCommand, because the body carries a second
      // entry beside the label: it ties the component's loading input to the pending state of the
      // resource.
      content += FoundationCommand(
          "field:add",
          {{"id", "summary-" + summary.Name},
           {"from", "resource.summarySeries.data." + summary.Field},
           {"mode", "display"},
           {"body",
            Text("label", p + ".summary_" + summary.Name) +
                FoundationCommand("bind:add", {{"property", "loading"},
                                               {"from", "resource.summarySeries.pending"}})}});
    }
  }
  // One group holds both kinds, with the counts first, then the range choice and the series. It
  // starts collapsed, as expanded is set to false.
  out.Group =
      Component("summary", "core.group",
                Text("label", "foundation.summary_label") +
                    FoundationCommand("prop:set", {{"name", "expanded"}, {"value", "false"}}) +
                    FoundationCommand("content:set", {{"body", std::move(content)}}));
  return out;
}

}  // namespace vorn::viewdocument
