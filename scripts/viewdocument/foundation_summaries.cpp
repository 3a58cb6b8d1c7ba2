// Native summaries of an entity: the counters of its summary_cards modules.

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/gosem/format.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/viewdocument/foundation.h"

namespace vorn::viewdocument {

// The table describes a recursive type. The nested list is given the function itself and not its
// result, because calling it here would re-enter the initialisation of the same static variable,
// which C++ leaves undefined. The operator is written even when empty; the other members are left
// out when empty.
const json::Record<FoundationSummaryCondition>& FoundationSummaryConditionJson() {
  static const json::Record<FoundationSummaryCondition> table =
      json::Fields<FoundationSummaryCondition>("viewdocument.FoundationSummaryCondition")
          .Text("operator", &FoundationSummaryCondition::Operator)
          .Text("field", &FoundationSummaryCondition::Field, json::kOmitEmpty)
          .Text("value", &FoundationSummaryCondition::Value, json::kOmitEmpty)
          .List("values", &FoundationSummaryCondition::Values, json::kOmitEmpty)
          .List("conditions", &FoundationSummaryCondition::Conditions,
                FoundationSummaryConditionJson, json::kOmitEmpty);
  return table;
}

// Unlike the condition table, this one can pass the finished nested table by calling its function,
// since that table does not refer back to this one. Name, field, label and kind are written even
// when empty.
const json::Record<FoundationSummary>& FoundationSummaryJson() {
  static const json::Record<FoundationSummary> table =
      json::Fields<FoundationSummary>("viewdocument.FoundationSummary")
          .Text("name", &FoundationSummary::Name)
          .Text("field", &FoundationSummary::Field)
          .Text("label", &FoundationSummary::Label)
          .Text("kind", &FoundationSummary::Kind)
          .Object("condition", &FoundationSummary::Condition, FoundationSummaryConditionJson(),
                  json::kOmitEmpty)
          .Text("timestamp", &FoundationSummary::Timestamp, json::kOmitEmpty);
  return table;
}

// The template fields are taken from the JSON table, so there is no second field list to keep in
// step.
void BindRecord(gotemplate::Binding<FoundationSummaryCondition>& b) {
  b.Name("viewdocument.FoundationSummaryCondition")
      .Fields(FoundationSummaryConditionJson().GoFields());
}

void BindRecord(gotemplate::Binding<FoundationSummary>& b) {
  b.Name("viewdocument.FoundationSummary").Fields(FoundationSummaryJson().GoFields());
}

// Copies a condition tree into the summary form, and gives nullopt when there is none. Field names
// change form, so order_status becomes orderStatus, and an empty one stays empty. Relation and
// ValueSource of the model node are not carried over.
std::optional<FoundationSummaryCondition> SummaryCondition(
    const std::optional<gentypes::EntityModuleQueryCondition>& condition) {
  if (!condition) return std::nullopt;
  // Converted without recursion: condition trees come from model text of any depth. Each
  // pending entry pairs a model node with the converted node it fills.
  FoundationSummaryCondition root;
  std::vector<std::pair<const gentypes::EntityModuleQueryCondition*, FoundationSummaryCondition*>>
      pending{{&*condition, &root}};
  while (!pending.empty()) {
    // Entries are taken from the end, so siblings are converted last to first. The result keeps
    // their order anyway, because each converted node sits at the index of its source.
    const auto [from, to] = pending.back();
    pending.pop_back();
    to->Operator = from->Operator;
    if (!from->Field.empty()) to->Field = gencomm::NameFromUnderscore(from->Field).CamelCase;
    to->Value = from->Value;
    to->Values = from->Values;
    // Sized before any pointer into it is taken, so the pointers stay valid.
    to->Conditions.resize(from->Conditions.size());
    for (std::size_t i = 0; i < from->Conditions.size(); ++i) {
      pending.emplace_back(&from->Conditions[i], &to->Conditions[i]);
    }
  }
  return root;
}

// The label a counter shows when its module gives none: the name without a trailing
// "_counter", then without a trailing "_count", underscores as blanks, first character upper
// case. Only a suffix after an underscore is cut, so "count" stays "Count".
static std::string LabelFromName(std::string_view name) {
  std::string label(name);
  // The order of the two suffixes matters. x_count_counter loses both and becomes "X", while
  // late_counter_count loses only "_count", since "_counter" was tried before it came to the end,
  // and becomes "Late counter".
  for (std::string_view suffix : {std::string_view("_counter"), std::string_view("_count")}) {
    if (label.ends_with(suffix)) label.resize(label.size() - suffix.size());
  }
  std::replace(label.begin(), label.end(), '_', ' ');
  // Only the letters a to z are raised, independent of the locale. The label can be empty here,
  // for instance for the name "_count".
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
  return label;
}

// Gathers the count and series counters of the entity's summary_cards modules. The first duplicate
// or missing timestamp ends the call with an error, so a caller gets the full list or none.
Expected<std::vector<FoundationSummary>> FoundationSummaries(const gentypes::Structure& entity) {
  std::vector<FoundationSummary> out;
  // Spans all modules and groups of the entity. Kind is part of the key, so a_count may exist once
  // as a count and once as a series.
  std::set<std::pair<std::string, std::string>, std::less<>> seen;
  const std::string& entity_name = entity.Name.SnakeCase;
  for (const auto& [key, module] : entity.Modules) {
    // Either the key or the type is enough, so several modules of one entity can contribute.
    if (key != "summary_cards" && module.Type != "summary_cards") continue;
    for (const auto& [group, counters] : module.Modules) {
      for (const auto& [name, counter] : counters) {
        std::string kind;
        if (counter.Type == "top_box_counter") {
          kind = "count";
        } else if (counter.Type == "top_box_time_bucket_counter") {
          kind = "series";
        } else {
          // Other module types, such as charts, may share a group with counters and are passed
          // over without an error.
          continue;
        }
        if (!seen.emplace(kind, name).second) {
          return FailInvalid("duplicate {} summary {}.{}", kind, entity_name, name);
        }
        FoundationSummary summary{.Name = name,
                                  .Field = gencomm::NameFromUnderscore(name).CamelCase,
                                  .Kind = kind};
        if (const auto [value, found] = counter.Value("label"); found) {
          // The value is turned into text before trimming. A label of blanks only ends up empty
          // and so falls back to the name below.
          summary.Label = std::string(gosem::TrimSpace(gosem::FormatV(value.Value)));
        }
        if (summary.Label.empty()) summary.Label = LabelFromName(name);
        // Only the query named "count" supplies the condition. Without it, or without a Where in
        // it, the summary has none.
        if (const auto query = counter.Queries.find("count"); query != counter.Queries.end()) {
          summary.Condition = SummaryCondition(query->second.Where);
        }
        // Only a series has its timestamp looked up. A count that declares one keeps an empty
        // Timestamp.
        if (kind == "series") {
          const gentypes::Property* stamp = nullptr;
          if (const auto time = counter.PropertyMap.find("time");
              time != counter.PropertyMap.end()) {
            const auto it = time->second.find("timestamp");
            if (it != time->second.end()) stamp = &it->second;
          }
          if (stamp == nullptr) {
            return FailInvalid("missing native summary timestamp {}.{}", entity_name, name);
          }
          summary.Timestamp = stamp->Name.CamelCase;
        }
        out.push_back(std::move(summary));
      }
    }
  }
  // The loops above run by module, group and name, so without this the order would depend on where
  // a counter is declared. Kind and name are unique together thanks to seen, so there are no ties
  // for the unstable sort to shuffle.
  std::sort(out.begin(), out.end(), [](const FoundationSummary& a, const FoundationSummary& b) {
    return std::tie(a.Kind, a.Name) < std::tie(b.Kind, b.Name);
  });
  return out;
}

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationSummaryCondition);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationSummary);
