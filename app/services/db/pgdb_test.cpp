#include "app/services/db/pgdb.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/db/column_scan.h"
#include "app/typecontract/builtins.h"
#include "app/typecontract/registry.h"
#include "testing/expected_matchers.h"
#include "testing/postgres_server.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::db {
namespace {

using ::testing::HasSubstr;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::PostgresEnvironment;
using vorn::testing::PostgresServer;

[[maybe_unused]] ::testing::Environment* const kPostgres =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

core::DB Settings() {
  return {.Host = PostgresEnvironment::server().socket_dir(),
          .Username = PostgresServer::kSuperuser,
          .Name = "postgres",
          .Port = PostgresServer::kPort};
}

sql::ScanTarget Into(sql::Value* out) {
  return [out](const sql::Value& v) {
    *out = v;
    return Ok();
  };
}

// A started database service over the test server with a fresh table `name` (n int, deferred
// foreign key to itself on ref).
class PGDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(db_.AfterInit(), IsOk());
    ASSERT_THAT(Exec("DROP TABLE IF EXISTS item CASCADE; CREATE TABLE item (n int PRIMARY KEY, "
                     "ref int REFERENCES item (n) DEFERRABLE INITIALLY DEFERRED)"),
                IsOk());
  }
  void TearDown() override { db_.Close(); }

  Status Exec(std::string sql, std::vector<sql::Value> args = {}) {
    return db_.Conn(ctx_, [&](const Context& c, pg::Conn& conn) -> Status {
      VORN_TRY(conn.Exec(c, sql, args), "");
      return Ok();
    });
  }
  int64_t Count() {
    sql::Value n;
    EXPECT_THAT(db_.QueryRow(ctx_, [&](const Context&, pg::Row& row) { return row.Scan({Into(&n)}); },
                             "SELECT count(*) FROM item", {}),
                IsOk());
    return n.IfInt64().value_or(-1);
  }

  Context ctx_ = Context::Background();
  PGDB db_{Context::Background(), Settings()};
};

TEST_F(PGDBTest, FailedCallbackLeavesNoTraceAndReturnsItsError) {
  const Error mine("callback failed");
  const Status result = db_.Tx(ctx_, [&](const Context& c, pg::Tx& tx) -> Status {
    VORN_TRY(tx.Exec(c, "INSERT INTO item (n) VALUES (1), (2)"), "");
    return Fail(mine);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), mine);
  EXPECT_EQ(Count(), 0);
}

TEST_F(PGDBTest, CommitFailureIsReturned) {
  const Status result = db_.Tx(ctx_, [](const Context& c, pg::Tx& tx) -> Status {
    // Checked only at commit: 99 does not exist.
    VORN_TRY(tx.Exec(c, "INSERT INTO item (n, ref) VALUES (1, 99)"), "");
    return Ok();
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(pg::SqlState(result.error()), "23503");
  EXPECT_EQ(Count(), 0);
}

TEST_F(PGDBTest, RaisedFailuresRollBack) {
  const Error raised("raised inside");
  const Status result = db_.Tx(ctx_, [&](const Context& c, pg::Tx& tx) -> Status {
    if (!tx.Exec(c, "INSERT INTO item (n) VALUES (1)")) return Fail("unexpected");
    throw Panic(raised);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), raised);
  EXPECT_EQ(Count(), 0);

  // A raised text is no error: it goes on up after the rollback.
  EXPECT_THROW(static_cast<void>(db_.Tx(ctx_, [&](const Context& c, pg::Tx& tx) -> Status {
                 if (!tx.Exec(c, "INSERT INTO item (n) VALUES (2)")) return Fail("unexpected");
                 throw Panic("not an error");
               })),
               Panic);
  EXPECT_EQ(Count(), 0);

  ASSERT_THAT(db_.Tx(ctx_, [](const Context& c, pg::Tx& tx) -> Status {
    VORN_TRY(tx.Exec(c, "INSERT INTO item (n) VALUES (3)"), "");
    return Ok();
  }), IsOk());
  EXPECT_EQ(Count(), 1);
}

TEST_F(PGDBTest, QueryRowOfABadStatementFailsAtScan) {
  bool called = false;
  const Status result = db_.QueryRow(
      ctx_,
      [&](const Context&, pg::Row& row) {
        called = true;
        sql::Value v;
        return row.Scan({Into(&v)});
      },
      "SELECT nothing FROM item", {});
  EXPECT_TRUE(called);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(pg::SqlState(result.error()), "42703");
}

TEST_F(PGDBTest, SentinelsThroughWrappedErrors) {
  ASSERT_THAT(Exec("INSERT INTO item (n) VALUES (1)"), IsOk());
  const Status dup = db_.Tx(ctx_, [](const Context& c, pg::Tx& tx) -> Status {
    VORN_TRY(tx.Exec(c, "INSERT INTO item (n) VALUES ($1)", {sql::Value::Int64(1)}), "insert user");
    return Ok();
  });
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(pg::SqlState(Wrapf(dup.error(), "register")), "23505");

  const Status none = db_.QueryRow(
      ctx_,
      [](const Context&, pg::Row& row) -> Status {
        sql::Value v;
        VORN_TRY(row.Scan({Into(&v)}), "read token");
        return Ok();
      },
      "SELECT n FROM item WHERE n = $1", std::vector<sql::Value>{sql::Value::Int64(42)});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(pg::ErrNoRows()));
  EXPECT_EQ(none.error().message(), "read token: no rows in result set");
}

TEST_F(PGDBTest, QueryHandsTheRowsToTheCallback) {
  ASSERT_THAT(Exec("INSERT INTO item (n) VALUES (1), (2), (3)"), IsOk());
  std::vector<int64_t> seen;
  ASSERT_THAT(db_.Query(
                  ctx_,
                  [&](const Context&, pg::Rows& rows) -> Status {
                    while (rows.Next()) {
                      sql::Value v;
                      VORN_TRY(rows.Scan(std::vector<sql::ScanTarget>{Into(&v)}), "");
                      seen.push_back(*v.IfInt64());
                    }
                    return Ok();
                  },
                  "SELECT n FROM item WHERE n > $1 ORDER BY n",
                  std::vector<sql::Value>{sql::Value::Int64(1)}),
              IsOk());
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 3}));
  EXPECT_THAT(db_.Query(ctx_, [](const Context&, pg::Rows&) { return Ok(); }, "SELEC 1", {}),
              ErrorIs("ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)"));
}

TEST_F(PGDBTest, MoneyRoundTripsThroughColumnMapping) {
  ASSERT_THAT(Exec("DROP TABLE IF EXISTS price; CREATE TABLE price (amount BIGINT NOT NULL, "
                   "currency TEXT NOT NULL)"),
              IsOk());
  const typecontract::Registry registry = typecontract::Builtins();
  const typecontract::Dynamic money(typecontract::Dynamic::Map{{"value", int64_t{1250}},
                                                               {"currency", "EUR"}});
  auto columns = registry.ColumnValues("money", money);
  ASSERT_THAT(columns, IsOk());
  ASSERT_THAT(Exec("INSERT INTO price (amount, currency) VALUES ($1, $2)", *columns), IsOk());

  std::vector<typecontract::Dynamic> read;
  const std::vector<typecontract::ColumnTarget> targets =
      registry.ColumnTargets("money", [&](typecontract::Dynamic value) {
        read.push_back(std::move(value));
        return Ok();
      });
  const std::vector<sql::ScanTarget> scan = ColumnScanTargets(targets);
  ASSERT_THAT(db_.QueryRow(ctx_, [&](const Context&, pg::Row& row) { return row.Scan(scan); },
                           "SELECT amount, currency FROM price", {}),
              IsOk());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_THAT(registry.ColumnValues("money", read[0]), ::testing::Optional(*columns));

  // A cursor over two rows calls the value's callback once per row.
  ASSERT_THAT(Exec("INSERT INTO price VALUES (5, 'PLN')"), IsOk());
  read.clear();
  ASSERT_THAT(db_.Query(
                  ctx_,
                  [&](const Context&, pg::Rows& rows) -> Status {
                    while (rows.Next()) VORN_TRY(rows.Scan(scan), "");
                    return Ok();
                  },
                  "SELECT amount, currency FROM price ORDER BY amount", {}),
              IsOk());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_THAT(registry.ColumnValues("money", read[0]),
              ::testing::Optional(std::vector<sql::Value>{sql::Value::Int64(5), sql::Value::Text("PLN")}));
}

TEST_F(PGDBTest, EightThreadsRunTransactionsAtOnce) {
  constexpr int kThreads = 8, kEach = 10;
  std::atomic<int> failures = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const Status s = db_.Tx(ctx_, [&](const Context& c, pg::Tx& tx) -> Status {
            VORN_TRY(tx.Exec(c, "INSERT INTO item (n) VALUES ($1)",
                             {sql::Value::Int64(t * kEach + i)}),
                     "");
            return Ok();
          });
          if (!s) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Count(), kThreads * kEach);
}

TEST(PGDB, StartsWithoutAServerAndFailsAtFirstUse) {
  vorn::testing::ScopedTempDir nobody("vorn-pg-none");
  PGDB db(Context::Background(),
          {.Host = nobody.path(), .Username = "app", .Password = "s3cr3t/?#@", .Name = "shop", .Port = 5432});
  db.Close();  // before AfterInit: nothing to close
  EXPECT_THAT(db.Tx(Context::Background(), [](const Context&, pg::Tx&) { return Ok(); }),
              ErrorIs("database used before its pool was created"));
  ASSERT_THAT(db.AfterInit(), IsOk());
  const Status first = db.Conn(Context::Background(), [](const Context&, pg::Conn&) { return Ok(); });
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error().message(),
              HasSubstr("failed to connect to `host=" + nobody.path() + " user=app database=shop`"));
  EXPECT_THAT(first.error().message(), ::testing::Not(HasSubstr("s3cr3t")));
  db.Close();
  db.Close();
}

TEST(PGDB, PoolSizeAndParameters) {
  // At least four connections, else one per processor this process may run on: the machine's
  // count when nothing confines it, fewer under taskset or a container's processor set.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  EXPECT_GE(DefaultPoolSize(), 4);
  EXPECT_EQ(DefaultPoolSize(), std::max(4, CPU_COUNT(&usable)));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &usable)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int confined = DefaultPoolSize();
  ASSERT_EQ(sched_setaffinity(0, sizeof usable, &usable), 0);
  EXPECT_EQ(confined, 4);
  // The defaults of the configuration: the loopback host and port 5432, the rest empty.
  const pg::ConnectParams p = ConnectParamsOf(core::DB{.Host = "localhost", .Port = 5432});
  EXPECT_EQ(p.host, "localhost");
  EXPECT_EQ(p.port, 5432);
  EXPECT_EQ(p.user, "");
  EXPECT_EQ(p.password, "");
  EXPECT_EQ(p.dbname, "");
}

}  // namespace
}  // namespace vorn::db
