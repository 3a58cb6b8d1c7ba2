// Summary cards over small in-memory entities: the gathering order, the compiled COUNT queries
// and series conditions with their placeholders, the labels, and every refusal, through the
// function table as templates call them and directly.

#include "scripts/scommands/genc/commands/summary_cards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gotemplate/template.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/data.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::EntityModule;
using gentypes::Structure;
using Cond = gentypes::EntityModuleQueryCondition;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Fixture fields and the look-up in Series both go through this conversion, so they agree on the
// InnerName under which a property is found.
gencomm::Name N(std::string_view name) { return gencomm::NameFromUnderscore(name); }

// Names its value source as "literal", while Lt leaves the source empty. The cases below expect
// both to compile to an ordinary placeholder argument.
Cond Eq(std::string field, std::string value) {
  return {.Operator = "eq",
          .Field = std::move(field),
          .Value = std::move(value),
          .ValueSource = "literal"};
}
Cond Lt(std::string field, std::string value) {
  return {.Operator = "lt", .Field = std::move(field), .Value = std::move(value)};
}
Cond NotNull(std::string field) { return {.Operator = "notnull", .Field = std::move(field)}; }
Cond In(std::string field, std::vector<std::string> values) {
  return {.Operator = "in", .Field = std::move(field), .Values = std::move(values)};
}
// The operator is passed on as written and the operand list may be empty, so the refusal cases can
// build an "AND" in upper case or an "or" without conditions.
Cond Logic(std::string op, std::vector<Cond> operands) {
  return {.Operator = std::move(op), .Conditions = std::move(operands)};
}

// The condition of the open orders: status open, and cheap or paid.
Cond OpenOrders() {
  // Numbered from 1, "open" takes $1 and "100" takes $2. The notnull operand takes no placeholder,
  // so two arguments serve three tests.
  return Logic("and",
               {Eq("status", "open"), Logic("or", {Lt("total", "100"), NotNull("paid_at")})});
}

// Even with `where` unset, the "count" query exists and merely has no condition, which makes a
// valid card that counts every row. A card without that query is refused, so the two must not be
// mixed up.
EntityModule Counter(std::optional<Cond> where, std::string label = "") {
  EntityModule card{.Type = "top_box_counter"};
  card.Queries["count"] = {.Where = std::move(where)};
  // An empty label leaves the property out, while a blank one such as "   " is stored. The label
  // tests depend on these being different cards.
  if (!label.empty())
    card.Property["label"] = {.Type = Builtin(BuiltinType::kShortText), .Value = label};
  return card;
}

// order_item (status, total, paid_at, created_at, note, customer) without modules.
Structure OrderItem() {
  // The customer is a relation and not a property: it can be named through Relation and gives the
  // column customer_id, but as a Field it is unknown.
  Structure e = gentypes::NewStructure("order_item");
  e.AddProperty({.Name = N("id"), .Type = Builtin(BuiltinType::kID)});
  e.AddProperty({.Name = N("status"), .Type = Builtin(BuiltinType::kShortText)});
  e.AddProperty({.Name = N("total"), .Type = Builtin(BuiltinType::kMoney)});
  e.AddProperty({.Name = N("paid_at"), .Type = Builtin(BuiltinType::kDateTime)});
  e.AddProperty({.Name = N("created_at"), .Type = Builtin(BuiltinType::kCreatedAt)});
  e.AddProperty({.Name = N("note"), .Type = Builtin(BuiltinType::kShortText)});
  e.AddRelation({.Name = N("customer"),
                 .To = std::make_shared<const Structure>(gentypes::NewStructure("customer"))});
  return e;
}

// `entity` must own the property named by `timestamp`, which is placed in the card as its time
// mapping. An empty `timestamp` leaves the mapping out, for the case that expects its absence to
// be refused.
EntityModule Series(std::string_view timestamp, std::optional<Cond> where,
                    const Structure& entity) {
  EntityModule card{.Type = "top_box_time_bucket_counter"};
  if (!timestamp.empty()) {
    card.PropertyMap["time"]["timestamp"] = entity.Properties.at(N(timestamp).InnerName);
  }
  card.Queries["count"] = {.Where = std::move(where)};
  return card;
}

// Drops the value and keeps the outcome, so that counters and series, whose results have different
// types, can share one variable in RefusesBadCards.
template <class T>
Status StatusOf(const Expected<T>& result) {
  if (!result) return Fail(result.error());
  return Ok();
}

// Renders `text` with the table over a model holding `entity`, .Data being the entity.
Expected<std::string> Render(const Structure& entity, std::string_view text) {
  // The entity goes into the model before its element is borrowed as .Data; adding another entity
  // after that could move the element. The same model also feeds the function table, so both sides
  // see one set of entities.
  auto model = std::make_shared<appdef::Model>();
  model->Entities.push_back(entity);
  const TemplateData data = NewTemplateData(gotemplate::Value::Borrow(model->Entities[0]), model);
  gotemplate::Template t = gotemplate::Template::New("t");
  // As in Go's text/template, functions have to be known before the text is parsed, because an
  // unknown function name is already a parse error.
  t.Funcs(NewGoTemplateFuncs(model));
  VORN_TRY(t.Parse(text), "");
  std::string out;
  VORN_TRY(t.Execute(out, gotemplate::Value::Borrow(data)), "");
  return out;
}

// Follows one card from the template call to the finished text: the query, the label made from
// "open_orders_count" by cutting the ending, and the arguments in placeholder order.
TEST(SummaryCards, CounterQueryThroughTheTable) {
  Structure e = OrderItem();
  e.Modules["summary_cards"].Type = "summary_cards";
  e.Modules["summary_cards"].Modules["counters"]["open_orders_count"] = Counter(OpenOrders());
  EXPECT_THAT(
      Render(e,
             "{{ range summaryCounters .Data }}{{ .SQL }}|{{ .Label }}|{{ .Args }}"
             "{{ end }}"),
      HasValue(std::string("SELECT COUNT(*) FROM order_item_table AS r WHERE (r.status = $1 AND "
                           "(r.total < $2 OR r.paid_at IS NOT NULL))|Open orders|[open 100]")));
  // With one counter and no series, the series test is false and the series list has length 0.
  // Asking for a kind of card that is absent is not an error.
  EXPECT_THAT(Render(e,
                     "{{ hasSummaryCards .Data }} {{ hasSummaryCounters .Data }} "
                     "{{ hasSummaryTimeSeries .Data }} {{ range summaryCounters .Data }}"
                     "{{ .Name.PascalCase }}{{ end }} {{ len (summaryTimeSeries .Data) }}"),
              HasValue(std::string("true true false OpenOrdersCount 0")));
  // A failing card stops the template with its message.
  e.Modules["summary_cards"].Modules["counters"]["open_orders_count"] = Counter(Eq("colour", "x"));
  // The message is built up in layers: the called function, the entity, the card's name and then
  // the reason from the condition compiler. It has to name the card, since one call gathers them
  // all.
  EXPECT_THAT(Render(e, "{{ summaryCounters .Data }}"),
              ErrorContains("error calling summaryCounters: entity \"OrderItem\" summary counter "
                            "\"open_orders_count\": query references unknown field \"colour\""));
}

// Each condition is compiled on its own, so the expected SQL has no WHERE. The same condition is
// tried at different starting numbers to show that only the placeholders move, while the arguments
// stay as they are.
TEST(SummaryCards, CompilesConditions) {
  const Structure e = OrderItem();
  const struct {
    const char* name;
    Cond condition;
    // Number of the first placeholder. With 4, the three values of an "in" become $4,$5,$6.
    int first;
    std::string sql;
    // In placeholder order: the argument at index i belongs to number first + i, whatever the
    // nesting of the condition.
    std::vector<std::string> args;
  } cases[] = {
      {"field any case", Eq("STATUS", "open"), 1, "r.status = $1", {"open"}},
      {"relation",
       {.Operator = "eq", .Relation = "customer", .Value = "c1"},
       1,
       "r.customer_id = $1",
       {"c1"}},
      // The resolved relation's own column, not the text as written.
      {"relation written in camel case",
       {.Operator = "eq", .Relation = "Customer", .Value = "c1"},
       3,
       "r.customer_id = $3",
       {"c1"}},
      {"gte", {.Operator = "gte", .Field = "total", .Value = "5"}, 1, "r.total >= $1", {"5"}},
      {"in at 1", In("status", {"a", "b", "c"}), 1, "r.status IN ($1,$2,$3)", {"a", "b", "c"}},
      {"in at 4", In("status", {"a", "b", "c"}), 4, "r.status IN ($4,$5,$6)", {"a", "b", "c"}},
      {"notnull takes no number",
       Logic("or", {NotNull("paid_at"), Eq("note", "x"), In("status", {"a", "b"})}),
       1,
       "(r.paid_at IS NOT NULL OR r.note = $1 OR r.status IN ($2,$3))",
       {"x", "a", "b"}},
      {"open orders",
       OpenOrders(),
       1,
       "(r.status = $1 AND (r.total < $2 OR r.paid_at IS NOT NULL))",
       {"open", "100"}},
      {"open orders from 4",
       OpenOrders(),
       4,
       "(r.status = $4 AND (r.total < $5 OR r.paid_at IS NOT NULL))",
       {"open", "100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<SummaryCondition> got = CompileSummaryCondition(&c.condition, c.first, e);
    // An assertion and not an expectation, because the next lines dereference the result.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->SQL, c.sql);
    EXPECT_EQ(got->Args, c.args);
  }
  // No condition is a success with empty SQL, not a refusal. Counters without a filter rely on
  // this to get a query that has no WHERE.
  const Expected<SummaryCondition> none = CompileSummaryCondition(nullptr, 1, e);
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->SQL, "");
  EXPECT_THAT(none->Args, IsEmpty());
}

// Messages are compared whole, so a change of wording in the compiler has to be made here too.
TEST(SummaryCards, RefusesBadConditions) {
  const Structure e = OrderItem();
  // Complete and valid apart from its source, so nothing but the context source can be the cause
  // of its refusal.
  const Cond context{
      .Operator = "eq", .Field = "status", .Value = "user.id", .ValueSource = "context"};
  // A context source has its own message under "eq", while under "lt" it falls into the general
  // message about one field and one value. Operators are matched by exact case, so "AND" is
  // unsupported, although the field text "STATUS" compiles.
  const struct {
    const char* name;
    Cond condition;
    std::string want;
  } cases[] = {
      // The context test comes first, whatever else the condition holds.
      {"eq context", context, "summary counter query cannot use context value \"user.id\""},
      {"eq context without field",
       {.Operator = "eq", .Value = "me", .ValueSource = "context"},
       "summary counter query cannot use context value \"me\""},
      {"eq both",
       {.Operator = "eq", .Field = "status", .Relation = "customer", .Value = "x"},
       "eq requires exactly one field or relation and one value"},
      {"eq no value",
       {.Operator = "eq", .Field = "status"},
       "eq requires exactly one field or relation and one value"},
      {"eq values",
       {.Operator = "eq", .Field = "status", .Value = "a", .Values = {"b"}},
       "eq requires exactly one field or relation and one value"},
      {"lt context",
       {.Operator = "lt", .Field = "total", .Value = "1", .ValueSource = "context"},
       "lt requires one field and one value"},
      {"gte relation",
       {.Operator = "gte", .Field = "total", .Relation = "customer", .Value = "1"},
       "gte requires one field and one value"},
      {"in no values", {.Operator = "in", .Field = "status"}, "in requires one field and values"},
      {"in value",
       {.Operator = "in", .Field = "status", .Value = "a", .Values = {"a"}},
       "in requires one field and values"},
      {"notnull value",
       {.Operator = "notnull", .Field = "paid_at", .Value = "x"},
       "notnull requires exactly one field"},
      {"empty and", Logic("and", {}), "and condition is empty"},
      {"empty or inside", Logic("and", {Eq("status", "a"), Logic("or", {})}),
       "or condition is empty"},
      {"upper-case operator", Logic("AND", {Eq("status", "a")}),
       "unsupported query operator \"AND\""},
      {"unknown operator",
       {.Operator = "like", .Field = "status", .Value = "a"},
       "unsupported query operator \"like\""},
      {"unknown field", Eq("colour", "red"), "query references unknown field \"colour\""},
      {"unknown relation",
       {.Operator = "eq", .Relation = "seller", .Value = "s"},
       "query references unknown relation \"seller\""},
      {"a relation is no field", NotNull("customer"),
       "query references unknown field \"customer\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<SummaryCondition> got = CompileSummaryCondition(&c.condition, 1, e);
    // Stops this test if a condition compiles after all, since the error may be read only from a
    // failed result.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
  // A field text that does not begin with a letter is refused by the name rules.
  const Cond digit = Eq("9lives", "x");
  // The refusal arrives as a raised Panic and not as a returned error, unlike the unknown field
  // "colour". A caller that only checks the result would not catch it.
  EXPECT_THROW(IgnoreError(CompileSummaryCondition(&digit, 1, e), "it raises"), Panic);
}

// Modules qualify by key or by type, and the cards come out sorted by module key, then collection,
// then card name. The fixture covers a match by key alone, one by type alone, and a module that
// matches by neither.
TEST(SummaryCards, GathersByModuleKeyCollectionAndName) {
  Structure e = OrderItem();
  // A module of another type under the key summary_cards, and one of the type under another
  // key; a nested module of another type is passed over.
  EntityModule& keyed = e.Modules["summary_cards"];
  keyed.Type = "cards_v2";
  // "b_collection" is filled before "a_collection" but expected after it, so the order must come
  // from sorted keys and not from insertion.
  keyed.Modules["b_collection"]["zeta_count"] = Counter(std::nullopt);
  keyed.Modules["a_collection"]["total_signups_counter"] = Counter(std::nullopt);
  keyed.Modules["a_collection"]["alpha"] = Counter(std::nullopt, "  Alpha label ");
  keyed.Modules["a_collection"]["ignored"] = EntityModule{.Type = "crud"};
  EntityModule& typed = e.Modules["metrics"];
  // This module qualifies by its type alone, as its key is "metrics".
  typed.Type = "summary_cards";
  // The blank label trims to nothing, so the name is used instead. Both endings are cut from
  // "new_users_count_counter", leaving "New users".
  typed.Modules["z"]["new_users_count_counter"] = Counter(std::nullopt, "   ");
  // Entered before the series "alpha" but expected after it, again because names are sorted. A
  // series label loses its "_count" as well, giving "Opened".
  typed.Modules["z"]["opened_count"] = Series("created_at", Eq("status", "open"), e);
  // A counter and a series may share a name.
  typed.Modules["z"]["alpha"] = Series("paid_at", std::nullopt, e);
  e.Modules["other"] = EntityModule{.Type = "crud"};
  // A proper counter inside a module that qualifies neither by key nor by type, so it must not
  // turn up in the list below.
  e.Modules["other"].Modules["c"]["hidden_count"] = Counter(std::nullopt);

  const auto counters = SummaryCounters(e);
  ASSERT_THAT(counters, IsOk());
  std::vector<std::string> shown;
  // Name, label and query are joined into one text, so a single comparison checks the order and
  // the content together.
  for (const auto& c : *counters) shown.push_back(c.Name.SnakeCase + "|" + c.Label + "|" + c.SQL);
  // "metrics" sorts before "summary_cards".
  EXPECT_THAT(shown, ElementsAre("new_users_count_counter|New users|SELECT COUNT(*) FROM "
                                 "order_item_table AS r",
                                 "alpha|Alpha label|SELECT COUNT(*) FROM order_item_table AS r",
                                 "total_signups_counter|Total signups|SELECT COUNT(*) FROM "
                                 "order_item_table AS r",
                                 "zeta_count|Zeta|SELECT COUNT(*) FROM order_item_table AS r"));
  for (const auto& c : *counters) EXPECT_THAT(c.Args, IsEmpty());

  const auto series = SummaryTimeSeries(e);
  ASSERT_THAT(series, IsOk());
  // Checked before the elements are indexed, since an index past the end would be undefined
  // behaviour.
  ASSERT_EQ(series->size(), 2u);
  EXPECT_EQ((*series)[0].Name.SnakeCase, "alpha");
  EXPECT_EQ((*series)[0].Column, "paid_at");
  EXPECT_EQ((*series)[0].WhereSQL, "");
  EXPECT_THAT((*series)[0].Args, IsEmpty());
  EXPECT_EQ((*series)[1].Label, "Opened");
  EXPECT_EQ((*series)[1].Column, "created_at");
  // A series condition is numbered from $4, where a counter's starts at $1, so $1 to $3 stay free.
  // Moving that start changes the SQL of every series that has a condition value.
  EXPECT_EQ((*series)[1].WhereSQL, "r.status = $4");
  EXPECT_THAT((*series)[1].Args, ElementsAre("open"));

  EXPECT_TRUE(HasSummaryCards(e));
  EXPECT_TRUE(HasSummaryCounters(e));
  EXPECT_TRUE(HasSummaryTimeSeries(e));
}

// The label text wins after trimming; when nothing is left of it, the name is used with its count
// or counter ending cut, its underscores as spaces and its first letter in upper case.
TEST(SummaryCards, LabelsFromVariableOrName) {
  const struct {
    // An empty `label` here means a card without the label property, because Counter leaves it
    // out. The blank one in the last case is stored and must still fall back to the name.
    std::string name, label, want;
  } cases[] = {
      {"open_orders_count", "", "Open orders"},
      {"total_signups_counter", "", "Total signups"},
      {"new_users_count_counter", "", "New users"},
      {"_count", "", ""},  // the ending alone leaves nothing
      {"x_counter", "", "X"},
      {"revenue", "  Revenue today\t", "Revenue today"},
      {"blank_label_count", " \n ", "Blank label"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EntityModule card = Counter(std::nullopt, c.label);
    EXPECT_EQ(SummaryCounterLabel(c.name, card), c.want);
  }
}

// Each case spoils one card and expects the full message, which begins with the entity and the
// card's name and passes on the condition compiler's own reason where there is one.
TEST(SummaryCards, RefusesBadCards) {
  const Structure base = OrderItem();
  // Works on a copy of `base`, so the cases do not affect each other. `fill` gets the collections
  // to write to and the entity to read from, which Series needs for its timestamp property.
  const auto with = [&](auto fill) {
    Structure e = base;
    e.Modules["summary_cards"].Type = "summary_cards";
    fill(e.Modules["summary_cards"].Modules, e);
    return e;
  };
  using Cards = gentypes::TextMap<gentypes::TextMap<EntityModule>>;
  const struct {
    const char* name;
    Structure entity;
    // Chooses the gathering function. Counters and series are gathered separately, so a bad card
    // has to be run through the function for its own kind.
    bool series;
    std::string want;
  } cases[] = {
      {"duplicate counter", with([](Cards& m, const Structure&) {
         // The two cards sit in different collections because one collection can hold a key only
         // once. Uniqueness is therefore asked of the whole entity, not of each collection.
         m["a"]["dup"] = Counter(std::nullopt);
         m["b"]["dup"] = Counter(std::nullopt);
       }),
       false, "entity \"OrderItem\" has duplicate summary counter name \"dup\""},
      {"no count query", with([](Cards& m, const Structure&) {
         // Built without Counter, which would have added the "count" query.
         m["a"]["orders"] = EntityModule{.Type = "top_box_counter"};
       }),
       false, "entity \"OrderItem\" summary counter \"orders\" has no count query"},
      {"counter condition",
       with([](Cards& m, const Structure&) { m["a"]["orders"] = Counter(Logic("AND", {})); }),
       false,
       "entity \"OrderItem\" summary counter \"orders\": unsupported query operator \"AND\""},
      {"counter context", with([](Cards& m, const Structure&) {
         m["a"]["mine"] = Counter(Cond{.Operator = "eq",
                                       .Relation = "customer",
                                       .Value = "user.id",
                                       .ValueSource = "context"});
       }),
       false,
       "entity \"OrderItem\" summary counter \"mine\": summary counter query cannot use context "
       "value \"user.id\""},
      {"duplicate series", with([](Cards& m, const Structure& e) {
         m["a"]["dup"] = Series("paid_at", std::nullopt, e);
         m["b"]["dup"] = Series("paid_at", std::nullopt, e);
       }),
       true, "entity \"OrderItem\" has duplicate summary series name \"dup\""},
      {"no timestamp",
       with([](Cards& m, const Structure& e) { m["a"]["daily"] = Series("", std::nullopt, e); }),
       true, "entity \"OrderItem\" summary series \"daily\" has no timestamp time mapping"},
      {"timestamp not date-time", with([](Cards& m, const Structure& e) {
         m["a"]["daily"] = Series("note", std::nullopt, e);
       }),
       true,
       "entity \"OrderItem\" summary series \"daily\" time mapping must be a date-time property"},
      {"series without count query", with([](Cards& m, const Structure& e) {
         m["a"]["daily"] = Series("paid_at", std::nullopt, e);
         // Takes away the query that Series has just added, leaving a card whose time mapping is
         // good and whose query is missing.
         m["a"]["daily"].Queries.clear();
       }),
       true, "entity \"OrderItem\" summary series \"daily\" has no count query"},
      {"series context", with([](Cards& m, const Structure& e) {
         m["a"]["daily"] = Series(
             "paid_at",
             Cond{
                 .Operator = "eq", .Field = "status", .Value = "user.id", .ValueSource = "context"},
             e);
       }),
       true,
       "entity \"OrderItem\" summary series \"daily\": summary counter query cannot use context "
       "value \"user.id\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both branches must have one type, hence the reduction to a Status.
    const Status got =
        c.series ? StatusOf(SummaryTimeSeries(c.entity)) : StatusOf(SummaryCounters(c.entity));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    // The has functions look at types and names only.
    EXPECT_TRUE(HasSummaryCards(c.entity));
  }
}

// Covers an entity that has no modules, and the look-up of one counter by entity and name in a
// model where two entities share a name.
TEST(SummaryCards, EntitiesWithoutCardsAndTheNamedCounter) {
  const Structure plain = OrderItem();
  EXPECT_FALSE(HasSummaryCards(plain));
  EXPECT_FALSE(HasSummaryCounters(plain));
  EXPECT_FALSE(HasSummaryTimeSeries(plain));
  // An entity without cards yields an empty list, so callers can loop over the result without
  // asking first.
  EXPECT_THAT(SummaryCounters(plain), HasValue(IsEmpty()));
  EXPECT_THAT(SummaryTimeSeries(plain), HasValue(IsEmpty()));

  appdef::Model model;
  Structure first = OrderItem();
  first.Modules["cards"].Type = "summary_cards";
  first.Modules["cards"].Modules["c"]["open_count"] = Counter(std::nullopt);
  first.Modules["cards"].Modules["c"]["daily"] = Series("paid_at", std::nullopt, first);
  Structure second = OrderItem();
  // Qualifies by its key, with no type set. The late_count placed here is real, so a false answer
  // for it shows that the look-up stops at the earlier entity.
  second.Modules["summary_cards"].Modules["c"]["late_count"] = Counter(std::nullopt);
  model.Entities = {first, second};
  const struct {
    const char* entity;
    const char* counter;
    // The entity is matched in its underscore spelling, so "OrderItem" finds nothing. An entity
    // missing from the model, such as "customer", gives false and not an error.
    bool want;
  } cases[] = {
      {"order_item", "open_count", true},
      // Only the first entity of the name is consulted.
      {"order_item", "late_count", false},
      // A series of the name is no counter.
      {"order_item", "daily", false},
      {"OrderItem", "open_count", false},
      {"customer", "open_count", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entity) + " " + c.counter);
    EXPECT_EQ(EntityHasSummaryCounter(model, c.entity, c.counter), c.want);
  }
}

}  // namespace
}  // namespace vorn::commands
