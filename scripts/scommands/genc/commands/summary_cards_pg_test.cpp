// The summary card queries run on a real PostgreSQL: each counter's COUNT query and each
// series condition inside a bucketing query, bound to their arguments, over a few rows that
// they must count or leave out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/pg/pg.h"
#include "platform/sql/value.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/summary_cards.h"
#include "testing/expected_matchers.h"
#include "testing/postgres_server.h"

namespace vorn::commands {
namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::EntityModule;
using gentypes::Structure;
using Cond = gentypes::EntityModuleQueryCondition;
using ::testing::ElementsAre;
using ::vorn::testing::IsOk;
using ::vorn::testing::PostgresServer;
using ::vorn::testing::PostgresSuite;

gencomm::Name N(std::string_view name) { return gencomm::NameFromUnderscore(name); }

// The value defaults to empty because "notnull" takes none and its compiler refuses one that is
// given.
Cond Field(std::string op, std::string field, std::string value = "") {
  return {.Operator = std::move(op),
          .Field = std::move(field),
          .Value = std::move(value),
          .ValueSource = "literal"};
}
Cond Logic(std::string op, std::vector<Cond> operands) {
  return {.Operator = std::move(op), .Conditions = std::move(operands)};
}

// Rows (id: status, total, paid_at, customer): 1: open 50 -, 2: open 150 paid 1 Jan, 3: open
// 150 -, 4: closed 50 paid 1 Jan, 5: open 99.99 paid 2 Jan, 6: "x' OR 'a'='a" 10 paid 2 Jan.
constexpr std::string_view kOrderItems = R"sql(
CREATE TABLE order_item_table (id int PRIMARY KEY, status text NOT NULL, total numeric NOT NULL,
                               paid_at timestamptz, customer_id uuid);
INSERT INTO order_item_table VALUES
  (1, 'open', 50, NULL, '00000000-0000-0000-0000-000000000001'),
  (2, 'open', 150, '2030-01-01T10:00Z', '00000000-0000-0000-0000-000000000001'),
  (3, 'open', 150, NULL, NULL),
  (4, 'closed', 50, '2030-01-01T11:00Z', '00000000-0000-0000-0000-000000000002'),
  (5, 'open', 99.99, '2030-01-02T09:00Z', NULL),
  (6, 'x'' OR ''a''=''a', 10, '2030-01-02T12:00Z', NULL);
)sql";

// order_item with one counter and one series per case, each with the case's condition.
Structure OrderItem(const std::optional<Cond>& where) {
  Structure e = gentypes::NewStructure("order_item");
  // The property names have to match the columns of the table created above, since the compiled
  // conditions name those columns.
  e.AddProperty({.Name = N("id"), .Type = Builtin(BuiltinType::kID)});
  e.AddProperty({.Name = N("status"), .Type = Builtin(BuiltinType::kShortText)});
  e.AddProperty({.Name = N("total"), .Type = Builtin(BuiltinType::kMoney)});
  e.AddProperty({.Name = N("paid_at"), .Type = Builtin(BuiltinType::kDateTime)});
  // Only the relation's name matters to the compiler: "customer" becomes r.customer_id, the
  // table's uuid column.
  e.AddRelation({.Name = N("customer"),
                 .To = std::make_shared<const Structure>(gentypes::NewStructure("customer"))});
  EntityModule counter{.Type = "top_box_counter"};
  counter.Queries["count"] = {.Where = where};
  EntityModule series{.Type = "top_box_time_bucket_counter"};
  // Properties are keyed by inner name, so paid_at is found as "paidat"; at() throws if that key
  // is missing instead of mapping an empty property.
  series.PropertyMap["time"]["timestamp"] = e.Properties.at("paidat");
  series.Queries["count"] = {.Where = where};
  EntityModule cards{.Type = "summary_cards"};
  cards.Modules["cards"]["matching_count"] = counter;
  // Sharing one collection with the counter makes both builders skip a card of the other type,
  // which the size checks in the test confirm.
  cards.Modules["cards"]["matching_per_day"] = series;
  e.Modules["summary_cards"] = cards;
  return e;
}

// Compiled arguments are strings, so they are bound as text values even where the column is
// numeric, a timestamp or a uuid.
std::vector<sql::Value> Texts(const std::vector<std::string>& args) {
  std::vector<sql::Value> out;
  for (const std::string& a : args) out.push_back(sql::Value::Text(a));
  return out;
}

class SummaryCardsOnPostgres : public PostgresSuite {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the body can rely on the pool
    // and the rows.
    ASSERT_NE(Server(), nullptr) << StartFailure();
    pool_ = pg::Pool::New({.host = Server()->socket_dir(),
                           .port = PostgresServer::kPort,
                           .user = PostgresServer::kSuperuser,
                           .dbname = "postgres"});
    auto conn = pool_->Acquire(Context::Background());
    ASSERT_THAT(conn, IsOk());
    // CREATE TABLE fails when the table exists, so this setup depends on a database that has no
    // order_item_table yet.
    ASSERT_THAT(conn->Exec(Context::Background(), kOrderItems), IsOk());
  }

  // The first column of every row of `query` run with `args`.
  std::vector<sql::Value> Column(const std::string& query, const std::vector<sql::Value>& args) {
    std::vector<sql::Value> out;
    auto conn = pool_->Acquire(Context::Background());
    EXPECT_THAT(conn, IsOk());
    // GoogleTest's ASSERT macros need a function returning void, so this helper records the
    // failure with EXPECT and returns what it has, here an empty list.
    if (!conn) return out;
    auto rows = conn->Query(Context::Background(), query, args);
    EXPECT_THAT(rows, IsOk()) << query;
    if (!rows) return out;
    while (rows->Next()) {
      auto values = rows->Values();
      EXPECT_THAT(values, IsOk());
      if (values) out.push_back((*values)[0]);
    }
    rows->Close();
    return out;
  }

  std::unique_ptr<pg::Pool> pool_;
};

// Builds the entity anew for each condition and runs that condition twice, as a complete counter
// statement and inside a bucketing query written here.
TEST_F(SummaryCardsOnPostgres, CountersAndSeriesCountTheMatchingRows) {
  const struct {
    const char* name;
    std::optional<Cond> where;
    // Counted by hand from the rows. "open orders" takes row 1 for its total of 50, row 2 for its
    // payment and row 5 for both, but not row 3, which is unpaid at 150. "in and gte" takes rows
    // 2, 3 and 5; row 5 sits exactly on the bound of 99.99.
    std::int64_t count;
    // Per day of paid_at (1 and 2 January 2030), only the days with rows.
    std::vector<std::int64_t> per_day;
  } cases[] = {
      {"no condition", std::nullopt, 6, {2, 2}},
      {"open orders",
       Logic("and", {Field("eq", "status", "open"),
                     Logic("or", {Field("lt", "total", "100"), Field("notnull", "paid_at")})}),
       3,
       {1, 1}},
      {"in and gte",
       Logic("and",
             {Cond{.Operator = "in", .Field = "Status", .Values = {"closed", "open", "gone"}},
              Field("gte", "total", "99.99")}),
       3,
       {1, 1}},
      {"relation",
       Cond{.Operator = "eq",
            .Relation = "customer",
            .Value = "00000000-0000-0000-0000-000000000001"},
       2,
       {1}},
      // The literal is an argument, never SQL: it matches only its own row's text.
      {"injected literal", Field("eq", "status", "x' OR 'a'='a"), 1, {1}},
      {"injected literal matching nothing", Field("eq", "status", "open' OR 'a'='a"), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Structure entity = OrderItem(c.where);
    const auto counters = SummaryCounters(entity);
    ASSERT_THAT(counters, IsOk());
    // Fatal, because the lines below index element 0.
    ASSERT_EQ(counters->size(), 1u);
    EXPECT_THAT(Column((*counters)[0].SQL, Texts((*counters)[0].Args)),
                ElementsAre(sql::Value::Int64(c.count)))
        << (*counters)[0].SQL;

    const auto series = SummaryTimeSeries(entity);
    ASSERT_THAT(series, IsOk());
    ASSERT_EQ(series->size(), 1u);
    const SummaryTimeSeriesTemplateData& s = (*series)[0];
    // The bucketing query around the condition holds $1 to $3.
    std::string query = "SELECT COUNT(*) FROM order_item_table AS r WHERE r." + s.Column +
                        " >= $2 AND r." + s.Column + " < $3";
    if (!s.WhereSQL.empty()) query += " AND " + s.WhereSQL;
    // Truncating in UTC fixes the day borders whatever the session's time zone. In a session ten
    // hours behind UTC, row 5, paid at 09:00Z on 2 January, would otherwise fall on 1 January.
    const std::string bucket = "date_trunc($1, r." + s.Column + " AT TIME ZONE 'UTC')";
    // Grouped rows have no guaranteed order, so the sort is needed to compare them with per_day by
    // position.
    query += " GROUP BY " + bucket + " ORDER BY " + bucket;
    // These three must come first, since the series' own arguments are numbered from $4. The end
    // is exclusive, so midnight on 3 January closes a range of exactly two days.
    std::vector<sql::Value> args = Texts({"day", "2030-01-01T00:00Z", "2030-01-03T00:00Z"});
    for (const sql::Value& a : Texts(s.Args)) args.push_back(a);
    std::vector<sql::Value> want;
    for (const std::int64_t n : c.per_day) want.push_back(sql::Value::Int64(n));
    EXPECT_EQ(Column(query, args), want) << query;
  }
}

}  // namespace
}  // namespace vorn::commands
