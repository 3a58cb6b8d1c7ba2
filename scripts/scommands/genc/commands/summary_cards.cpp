/*
 * Turns the summary cards nested in an entity's modules into template data: the cards are gathered
 * in map order, picked by type, and their count conditions compiled to SQL. Compilation recurses
 * through the logical operators, and each call is told the number of its first placeholder, which
 * keeps text and arguments in step. Values travel only in the argument list, while column names
 * come from the resolved property or relation. Counters become complete statements, whereas series
 * hand over a bare condition for a larger query. The first bad card ends the run with an error.
 */
#include "scripts/scommands/genc/commands/summary_cards.h"

#include <functional>
#include <set>
#include <utility>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/template_helpers.h"

namespace vorn::commands {

namespace {

using gentypes::EntityModule;
using gentypes::Property;
using gentypes::Relation;
using gentypes::Structure;
using Condition = gentypes::EntityModuleQueryCondition;

constexpr std::string_view kCounterType = "top_box_counter";
constexpr std::string_view kSeriesType = "top_box_time_bucket_counter";

Error Invalid(std::string message) {
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}

// The field or relation that the text names, by the inner name of its written forms.
template <class Map>
const typename Map::mapped_type* Resolve(const Map& entries, std::string_view text) {
  // The maps are keyed by inner name ("paidat" for paid_at), so the text has to be normalized
  // before the lookup. The returned pointer refers into the map and is valid only as long as that
  // entry.
  const auto it = entries.find(gencomm::NameFromUnderscore(text).InnerName);
  return it == entries.end() ? nullptr : &it->second;
}

// On success the pointer is never null; an unknown name becomes an error here, so the compilers
// below can use the property without a check.
Expected<const Property*> FieldOf(const Structure& entity, std::string_view field) {
  const Property* p = Resolve(entity.Properties, field);
  if (p == nullptr) return Fail(Invalid("query references unknown field " + gosem::Quote(field)));
  return p;
}

// Any other source, an empty one included, is treated as a literal value.
bool IsContext(const Condition& c) { return c.ValueSource == "context"; }

std::string Placeholder(int n) { return "$" + std::to_string(n); }

// Declared ahead because CompileLogic and Compile call each other. `n` is the number of the first
// placeholder this condition may use. `out` must come in empty, and on success its Args hold one
// value for each placeholder, in numeric order. After a failure `out` may hold partial text and is
// not to be used.
Status Compile(const Condition& c, int n, const Structure& entity, SummaryCondition& out);

Status CompileEq(const Condition& c, int n, const Structure& entity, SummaryCondition& out) {
  // Tested before the general check so that a context value gets its own message; the other
  // operators report it with their general one.
  if (IsContext(c)) {
    return Fail(Invalid("summary counter query cannot use context value " + gosem::Quote(c.Value)));
  }
  // Equal flags mean that field and relation are both given or both absent, so this comparison
  // demands exactly one of them. An empty value counts as missing, which means a comparison with
  // the empty string is refused.
  if (c.Field.empty() == c.Relation.empty() || c.Value.empty() || !c.Values.empty()) {
    return Fail(Invalid("eq requires exactly one field or relation and one value"));
  }
  if (!c.Field.empty()) {
    VORN_ASSIGN_OR_RETURN(const Property* p, FieldOf(entity, c.Field), "");
    out.SQL = "r." + p->Name.SnakeCase + " = " + Placeholder(n);
  } else {
    const Relation* r = Resolve(entity.Relations, c.Relation);
    if (r == nullptr) {
      return Fail(Invalid("query references unknown relation " + gosem::Quote(c.Relation)));
    }
    // The resolved relation's own column: the text as written may differ in letter case.
    out.SQL = "r." + r->Name.SnakeCase + "_id = " + Placeholder(n);
  }
  out.Args = {c.Value};
  return Ok();
}

Status CompileComparison(const Condition& c, std::string_view sql_operator, int n,
                         const Structure& entity, SummaryCondition& out) {
  if (c.Field.empty() || c.Value.empty() || !c.Relation.empty() || !c.Values.empty() ||
      IsContext(c)) {
    // The message uses the operator as the query wrote it, "gte" rather than ">=", so that it can
    // be found in the model.
    return Fail(Invalid(c.Operator + " requires one field and one value"));
  }
  VORN_ASSIGN_OR_RETURN(const Property* p, FieldOf(entity, c.Field), "");
  out.SQL = "r." + p->Name.SnakeCase + " " + std::string(sql_operator) + " " + Placeholder(n);
  out.Args = {c.Value};
  return Ok();
}

Status CompileIn(const Condition& c, int n, const Structure& entity, SummaryCondition& out) {
  // An empty list is refused up front because PostgreSQL does not accept `IN ()`.
  if (c.Field.empty() || !c.Relation.empty() || !c.Value.empty() || IsContext(c) ||
      c.Values.empty()) {
    return Fail(Invalid("in requires one field and values"));
  }
  VORN_ASSIGN_OR_RETURN(const Property* p, FieldOf(entity, c.Field), "");
  std::string list;
  for (std::size_t i = 0; i < c.Values.size(); ++i) {
    if (i > 0) list += ',';
    // Each value takes its own number: with n = 4 and three values the list reads $4,$5,$6, and
    // Args gets the values in the same order.
    list += Placeholder(n + static_cast<int>(i));
  }
  out.SQL = "r." + p->Name.SnakeCase + " IN (" + list + ")";
  out.Args = c.Values;
  return Ok();
}

// Needs no `n`, because it binds no value: Args stays empty and the next operand takes the number
// that this one could have used.
Status CompileNotNull(const Condition& c, const Structure& entity, SummaryCondition& out) {
  if (c.Field.empty() || !c.Relation.empty() || !c.Value.empty() || !c.Values.empty() ||
      IsContext(c)) {
    return Fail(Invalid("notnull requires exactly one field"));
  }
  VORN_ASSIGN_OR_RETURN(const Property* p, FieldOf(entity, c.Field), "");
  out.SQL = "r." + p->Name.SnakeCase + " IS NOT NULL";
  return Ok();
}

// "and" and "or": the operands in order, numbered on from left to right.
Status CompileLogic(const Condition& c, std::string_view word, int n, const Structure& entity,
                    SummaryCondition& out) {
  // Without operands the text would be a bare "()", which is not a valid condition.
  if (c.Conditions.empty()) return Fail(Invalid(c.Operator + " condition is empty"));
  // The parentheses keep an "or" whole when it stands inside an "and" or when a surrounding query
  // joins the condition with AND, which binds more tightly than OR.
  out.SQL = "(";
  for (std::size_t i = 0; i < c.Conditions.size(); ++i) {
    SummaryCondition part;
    // The arguments gathered so far give the offset of the next operand. With n = 4, the operands
    // eq, in with two values and lt use $4, then $5 and $6, then $7.
    VORN_TRY(Compile(c.Conditions[i], n + static_cast<int>(out.Args.size()), entity, part), "");
    if (i > 0) out.SQL += " " + std::string(word) + " ";
    out.SQL += part.SQL;
    // Appending in operand order is what makes the count above right for the next round.
    out.Args.insert(out.Args.end(), part.Args.begin(), part.Args.end());
  }
  out.SQL += ")";
  return Ok();
}

Status Compile(const Condition& c, int n, const Structure& entity, SummaryCondition& out) {
  if (c.Operator == "eq") return CompileEq(c, n, entity, out);
  if (c.Operator == "lt") return CompileComparison(c, "<", n, entity, out);
  if (c.Operator == "gte") return CompileComparison(c, ">=", n, entity, out);
  if (c.Operator == "in") return CompileIn(c, n, entity, out);
  if (c.Operator == "notnull") return CompileNotNull(c, entity, out);
  if (c.Operator == "and") return CompileLogic(c, "AND", n, entity, out);
  if (c.Operator == "or") return CompileLogic(c, "OR", n, entity, out);
  return Fail(Invalid("unsupported query operator " + gosem::Quote(c.Operator)));
}

bool IsSummaryCardModule(std::string_view key, const EntityModule& module) {
  return module.Type == "summary_cards" || key == "summary_cards";
}

// One nested module of a summary card module and its name (the key in its collection).
struct Card {
  const std::string* name;
  const EntityModule* module;
};

// The nested modules of every summary card module: modules by key, then collections and module
// names ascending (the maps' own order). The pointers point into `entity`.
std::vector<Card> Cards(const Structure& entity) {
  std::vector<Card> out;
  for (const auto& [key, module] : entity.Modules) {
    if (!IsSummaryCardModule(key, module)) continue;
    for (const auto& [collection, cards] : module.Modules) {
      for (const auto& [name, card] : cards) out.push_back({&name, &card});
    }
  }
  return out;
}

// Judges by type alone: a card without a count query is found here, although building its template
// data fails.
bool HasCardOfType(const Structure& entity, std::string_view type) {
  for (const Card& card : Cards(entity)) {
    if (card.module->Type == type) return true;
  }
  return false;
}

const gentypes::EntityModuleQuery* CountQuery(const EntityModule& card) {
  const auto it = card.Queries.find("count");
  return it == card.Queries.end() ? nullptr : &it->second;
}

// Null stands for a query without a condition, which counts all rows.
const Condition* WhereOf(const gentypes::EntityModuleQuery& query) {
  return query.Where ? &*query.Where : nullptr;
}

// The property of the series' time.timestamp mapping, or null.
const Property* TimestampOf(const EntityModule& card) {
  const auto map = card.PropertyMap.find("time");
  if (map == card.PropertyMap.end()) return nullptr;
  const auto it = map->second.find("timestamp");
  return it == map->second.end() ? nullptr : &it->second;
}

// The created-at and modified-at types are distinct from the plain date-time type, so each has to
// be accepted by name.
bool IsDateTime(const gentypes::Type& type) {
  using gentypes::Builtin;
  using gentypes::BuiltinType;
  return type == Builtin(BuiltinType::kDateTime) || type == Builtin(BuiltinType::kCreatedAt) ||
         type == Builtin(BuiltinType::kModifiedAt);
}

}  // namespace

Expected<SummaryCondition> CompileSummaryCondition(const Condition* condition, int first,
                                                   const Structure& entity) {
  SummaryCondition out;
  if (condition == nullptr) return out;
  VORN_TRY(Compile(*condition, first, entity, out), "");
  return out;
}

std::string SummaryCounterLabel(std::string_view name, const EntityModule& card) {
  const auto [label, found] = card.Value("label");
  if (found) {
    const std::string_view trimmed = gosem::TrimSpace(label.Value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string_view base = name;
  // The suffixes are tried once each and in this order: "open_count_counter" shrinks to
  // "open_count" and then "open", while "open_counter_count" loses only "_count". A name that is
  // nothing but a suffix leaves an empty base.
  if (base.size() >= 8 && base.ends_with("_counter")) base.remove_suffix(8);
  if (base.size() >= 6 && base.ends_with("_count")) base.remove_suffix(6);
  return Humanize(base);
}

bool HasSummaryCards(const Structure& entity) {
  return HasSummaryCounters(entity) || HasSummaryTimeSeries(entity);
}
bool HasSummaryCounters(const Structure& entity) { return HasCardOfType(entity, kCounterType); }
bool HasSummaryTimeSeries(const Structure& entity) { return HasCardOfType(entity, kSeriesType); }

Expected<std::vector<SummaryCounterTemplateData>> SummaryCounters(const Structure& entity) {
  std::vector<SummaryCounterTemplateData> out;
  // Map keys are unique only within one collection; this set also catches a name that returns in
  // another collection or another summary card module.
  std::set<std::string, std::less<>> names;
  const std::string entity_name = gosem::Quote(entity.Name.PascalCase);
  for (const auto& [name_ptr, card] : Cards(entity)) {
    const std::string& name = *name_ptr;
    // Other types are skipped before the name is recorded, so a counter and a series of one entity
    // may share a name.
    if (card->Type != kCounterType) continue;
    if (!names.insert(name).second) {
      return Fail(Invalid("entity " + entity_name + " has duplicate summary counter name " +
                          gosem::Quote(name)));
    }
    // Identifies the card in the errors below, including those that come up from the condition
    // compiler.
    const std::string what = "entity " + entity_name + " summary counter " + gosem::Quote(name);
    const gentypes::EntityModuleQuery* query = CountQuery(*card);
    if (query == nullptr) return Fail(Invalid(what + " has no count query"));
    VORN_ASSIGN_OR_RETURN(SummaryCondition where,
                          CompileSummaryCondition(WhereOf(*query), 1, entity), what);
    // The alias must stay "r", since the compiled conditions prefix their columns with it. For
    // order_item and an eq on status the result is SELECT COUNT(*) FROM order_item_table AS r
    // WHERE r.status = $1.
    std::string sql = "SELECT COUNT(*) FROM " + entity.Name.SnakeCase + "_table AS r";
    // A missing condition compiles to empty text, and a WHERE with nothing after it would be
    // invalid SQL.
    if (!where.SQL.empty()) sql += " WHERE " + where.SQL;
    out.push_back({.Name = gencomm::NameFromUnderscore(name),
                   .Label = SummaryCounterLabel(name, *card),
                   .SQL = std::move(sql),
                   .Args = std::move(where.Args)});
  }
  return out;
}

Expected<std::vector<SummaryTimeSeriesTemplateData>> SummaryTimeSeries(const Structure& entity) {
  std::vector<SummaryTimeSeriesTemplateData> out;
  std::set<std::string, std::less<>> names;
  const std::string entity_name = gosem::Quote(entity.Name.PascalCase);
  for (const auto& [name_ptr, card] : Cards(entity)) {
    const std::string& name = *name_ptr;
    if (card->Type != kSeriesType) continue;
    if (!names.insert(name).second) {
      return Fail(Invalid("entity " + entity_name + " has duplicate summary series name " +
                          gosem::Quote(name)));
    }
    const std::string what = "entity " + entity_name + " summary series " + gosem::Quote(name);
    // The mapping is checked before the query, so a series that lacks both is reported for its
    // mapping.
    const Property* timestamp = TimestampOf(*card);
    if (timestamp == nullptr) return Fail(Invalid(what + " has no timestamp time mapping"));
    if (!IsDateTime(timestamp->Type)) {
      return Fail(Invalid(what + " time mapping must be a date-time property"));
    }
    const gentypes::EntityModuleQuery* query = CountQuery(*card);
    if (query == nullptr) return Fail(Invalid(what + " has no count query"));
    // $1 to $3 belong to the template's bucketing query around the condition.
    VORN_ASSIGN_OR_RETURN(SummaryCondition where,
                          CompileSummaryCondition(WhereOf(*query), 4, entity), what);
    // WhereSQL carries neither WHERE nor AND and is empty for a series without a condition, so the
    // query around it must add the joining word only when there is text.
    out.push_back({.Name = gencomm::NameFromUnderscore(name),
                   .Label = SummaryCounterLabel(name, *card),
                   .Column = timestamp->Name.SnakeCase,
                   .WhereSQL = std::move(where.SQL),
                   .Args = std::move(where.Args)});
  }
  return out;
}

bool EntityHasSummaryCounter(const appdef::Model& model, std::string_view entity,
                             std::string_view counter) {
  for (const Structure& candidate : model.Entities) {
    // Entity and counter names are compared exactly here, without the normalizing that field and
    // relation names get.
    if (candidate.Name.SnakeCase != entity) continue;
    // Only the first entity of that name counts.
    for (const Card& card : Cards(candidate)) {
      if (*card.name == counter && card.module->Type == kCounterType) return true;
    }
    return false;
  }
  return false;
}

}  // namespace vorn::commands
