/*
 * Checks how FoundationSummaries turns the summary_cards modules of an entity into sorted records,
 * how labels and conditions are derived, and which inputs it refuses. Counter builds one counter,
 * EntityWithCards hangs card modules on an entity, and Lines or Compact flattens the result to
 * text, so that one comparison covers several members. The entities are all named order, which is
 * where the "order." in the expected error messages comes from.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/viewdocument/foundation.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The record's compact JSON; a record that does not write fails the test.
std::string Compact(const FoundationSummary& record) {
  const Expected<json::Value> written = FoundationSummaryJson().TryWrite(record);
  EXPECT_THAT(written, IsOk());
  // EXPECT_THAT does not leave the function, so the failed case has to be handled here before the
  // value is dereferenced.
  return written ? json::WriteCompact(*written) : std::string();
}

// An empty label leaves the property out altogether, while a blank one such as " \t\n" is stored.
// The timestamp placed_at is set by default for counts too, which lets the tests show that a count
// ignores it.
gentypes::EntityModule Counter(std::string_view type, std::string_view label = {},
                               bool timestamp = true) {
  gentypes::EntityModule m{.Type = std::string(type)};
  if (!label.empty()) {
    m.Property["label"] = gentypes::EntityModuleValue{.Value = std::string(label)};
  }
  if (timestamp) {
    m.PropertyMap["time"]["timestamp"] = gentypes::Property{
        .Name = gencomm::NameFromUnderscore("placed_at"),
        .Type = gentypes::Builtin(gentypes::BuiltinType::kDateTime)};
  }
  return m;
}

// The first module goes under the key "summary_cards" and is found even without a type. Later ones
// go under "cards_1", "cards_2" and so on, and are found only if their Type is "summary_cards".
gentypes::Structure EntityWithCards(std::vector<gentypes::EntityModule> cards) {
  gentypes::Structure s = gentypes::NewStructure("order");
  for (std::size_t i = 0; i < cards.size(); ++i) {
    s.Modules[i == 0 ? "summary_cards" : "cards_" + std::to_string(i)] = std::move(cards[i]);
  }
  return s;
}

// Each summary as "kind name field label timestamp".
std::vector<std::string> Lines(const std::vector<FoundationSummary>& summaries) {
  std::vector<std::string> out;
  for (const FoundationSummary& s : summaries) {
    // A count has no timestamp, so its line ends in a blank after the bracket, and the expected
    // strings carry that blank.
    out.push_back(s.Kind + " " + s.Name + " " + s.Field + " [" + s.Label + "] " + s.Timestamp);
  }
  return out;
}

// a_count and b_count each occur once as a count and once as a series, spread over the groups a
// and b, so the expected order shows sorting across groups by kind first and name second.
TEST(FoundationSummaries, CountersOfEverySummaryModuleSortedByKindThenName) {
  gentypes::EntityModule cards{.Type = "summary_cards"};
  cards.Modules["b"]["b_count"] = Counter("top_box_time_bucket_counter");
  cards.Modules["b"]["a_count"] = Counter("top_box_counter");
  cards.Modules["a"]["b_count"] = Counter("top_box_counter");
  cards.Modules["a"]["a_count"] = Counter("top_box_time_bucket_counter");
  // This type is neither of the two counter types, so the entry is skipped and is missing from the
  // expected list.
  cards.Modules["a"]["chart"] = Counter("pie_chart");
  // Found by its type under another key, and by its key with another type.
  gentypes::EntityModule by_key{.Type = "other"};
  by_key.Modules["x"]["count"] = Counter("top_box_counter");
  // The label consists of blanks only, so "Orders" has to come from the name. The next counter has
  // a label with text in it, which is trimmed and kept.
  by_key.Modules["x"]["orders_counter"] = Counter("top_box_counter", " \t\n");
  by_key.Modules["x"]["orders_count_total"] = Counter("top_box_counter", "  Open orders \n");
  gentypes::Structure s = gentypes::NewStructure("order");
  s.Modules["stats"] = cards;
  s.Modules["summary_cards"] = by_key;
  // Neither the key nor a type marks this module as summary cards, so its otherwise valid counter
  // must not show up.
  s.Modules["unrelated"].Modules["x"]["z_count"] = Counter("top_box_counter");
  const auto summaries = FoundationSummaries(s);
  ASSERT_THAT(summaries, IsOk());
  EXPECT_THAT(Lines(*summaries),
              ElementsAre("count a_count aCount [A] ", "count b_count bCount [B] ",
                          "count count count [Count] ",
                          "count orders_count_total ordersCountTotal [Open orders] ",
                          "count orders_counter ordersCounter [Orders] ",
                          "series a_count aCount [A] placedAt",
                          "series b_count bCount [B] placedAt"));
}

TEST(FoundationSummaries, LabelsFromNames) {
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"orders_count", "Orders"},   {"orders_counter", "Orders"}, {"count", "Count"},
      {"counter", "Counter"},       {"open_orders", "Open orders"},
      {"late_counter_count", "Late counter"}, {"x_count_counter", "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No type is set, because EntityWithCards files the first module under the key that is
    // recognised by itself.
    gentypes::EntityModule cards;
    cards.Modules["x"][c.name] = Counter("top_box_counter");
    const auto summaries = FoundationSummaries(EntityWithCards({cards}));
    ASSERT_THAT(summaries, IsOk());
    // Guards the front() call below, which is undefined on an empty vector.
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ(summaries->front().Label, c.want);
  }
}

TEST(FoundationSummaries, ConditionsAndTheirJson) {
  gentypes::EntityModule counter = Counter("top_box_counter");
  // The tree has a group inside a group, so nested conversion is covered. Relation and ValueSource
  // are filled in on the first condition to show that they do not reach the JSON.
  counter.Queries["count"].Where = gentypes::EntityModuleQueryCondition{
      .Operator = "and",
      .Conditions = {{.Operator = "eq", .Field = "order_status", .Relation = "r",
                      .Value = "open", .ValueSource = "literal"},
                     {.Operator = "in", .Field = "kind", .Values = {"a", "b"}},
                     {.Operator = "or",
                      .Conditions = {{.Operator = "notnull", .Field = "paid_at"}}}}};
  gentypes::EntityModule cards;
  cards.Modules["x"]["open_count"] = counter;
  cards.Modules["x"]["all_count"] = Counter("top_box_counter");
  const auto summaries = FoundationSummaries(EntityWithCards({cards}));
  ASSERT_THAT(summaries, IsOk());
  ASSERT_EQ(summaries->size(), 2u);
  // all_count sorts before open_count and so comes first. It has neither a condition nor a
  // timestamp, and both keys are absent from the JSON instead of being written empty.
  EXPECT_EQ(Compact((*summaries)[0]),
            R"({"name":"all_count","field":"allCount","label":"All","kind":"count"})");
  EXPECT_EQ(Compact((*summaries)[1]),
            R"({"name":"open_count","field":"openCount","label":"Open","kind":"count",)"
            R"("condition":{"operator":"and","conditions":[)"
            R"({"operator":"eq","field":"orderStatus","value":"open"},)"
            R"({"operator":"in","field":"kind","values":["a","b"]},)"
            R"({"operator":"or","conditions":[{"operator":"notnull","field":"paidAt"}]}]}})");
  EXPECT_EQ(SummaryCondition(std::nullopt), std::nullopt);
}

// first is filed under "summary_cards" and second under "cards_1", so the repeated orders_count
// shows that duplicates are detected across modules and not only within one.
TEST(FoundationSummaries, Refusals) {
  gentypes::EntityModule first{.Type = "summary_cards"};
  first.Modules["a"]["orders_count"] = Counter("top_box_counter");
  gentypes::EntityModule second{.Type = "summary_cards"};
  second.Modules["b"]["orders_count"] = Counter("top_box_counter");
  // The same name under another kind is no duplicate.
  second.Modules["b"]["late_count"] = Counter("top_box_time_bucket_counter");
  first.Modules["a"]["late_count"] = Counter("top_box_counter");
  EXPECT_THAT(FoundationSummaries(EntityWithCards({first, second})),
              ErrorIs("duplicate count summary order.orders_count"));
  // Passing false leaves the timestamp out, which is refused because the counter is a series.
  gentypes::EntityModule untimed;
  untimed.Modules["a"]["per_day"] = Counter("top_box_time_bucket_counter", "", false);
  EXPECT_THAT(FoundationSummaries(EntityWithCards({untimed})),
              ErrorIs("missing native summary timestamp order.per_day"));
}

}  // namespace
}  // namespace vorn::viewdocument
