/*
 * Exercises the pool, connections, transactions and result scanning against a live PostgreSQL
 * server that the registered environment supplies. Each server-backed test builds its own pool,
 * then borrows connections from it and captures scanned columns through small targets that copy
 * into local variables. The tests share the server, so tables and roles left by an earlier run are
 * dropped before they are created again. Variables that a scan writes to, and pools that lend
 * connections, are declared before whatever uses them.
 */
#include "platform/pg/pg.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/postgres_server.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::pg {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::PostgresEnvironment;
using vorn::testing::PostgresServer;

// Registered during static initialization, so the environment is set up before the first test
// runs. GoogleTest takes ownership of the object, so nothing here deletes it; the variable exists
// only to make the registration happen.
[[maybe_unused]] ::testing::Environment* const kPostgres =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// Call this from a test body, once the environment is up, because it asks the running server for
// its socket directory. The password stays empty, which leaves libpq's default in force.
ConnectParams Superuser() {
  return {.host = PostgresEnvironment::server().socket_dir(), .port = PostgresServer::kPort,
          .user = PostgresServer::kSuperuser, .dbname = "postgres"};
}

// Builds a target that copies one column into `*out` and never fails. It keeps the bare pointer,
// so `out` must outlive the scan. If the scan fails before reaching this target, `*out` keeps its
// earlier value.
sql::ScanTarget Into(sql::Value* out) {
  return [out](const sql::Value& v) {
    *out = v;
    return Ok();
  };
}

TEST(Pool, ValuesRoundTripByType) {
  auto pool = Pool::New(Superuser());
  auto conn = pool->Acquire(Context::Background());
  ASSERT_THAT(conn, IsOk());
  const sql::Uuid uuid = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                          0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
  struct Case {
    // Appended to "SELECT $1::", so it must be a type name as SQL spells it; the cast fixes both
    // the parameter's type and the type of the column read back.
    std::string cast;
    sql::Value in;
    sql::Value want;
  };
  // Where `want` differs from `in`, the server normalizes: jsonb reorders keys and respaces. The
  // smallest bigint is written as a subtraction because its magnitude does not fit in int64 as a
  // literal. The bytea text has an explicit length of 4, or its leading NUL would end it at once.
  // The timestamptz nanos are whole microseconds, PostgreSQL's resolution, so nothing is rounded;
  // the date case is exactly midnight (86400 * 3 is 1970-01-04), so dropping the time of day loses
  // nothing.
  const std::vector<Case> cases = {
      {"text", sql::Value::Text("a 'b' \"c\" ä"), sql::Value::Text("a 'b' \"c\" ä")},
      {"bool", sql::Value::Bool(true), sql::Value::Bool(true)},
      {"bigint", sql::Value::Int64(-9223372036854775807 - 1),
       sql::Value::Int64(-9223372036854775807 - 1)},
      {"integer", sql::Value::Int64(42), sql::Value::Int64(42)},
      {"double precision", sql::Value::Float64(0.1), sql::Value::Float64(0.1)},
      {"bytea", sql::Value::Bytes(std::string("\0\xff\\x", 4)),
       sql::Value::Bytes(std::string("\0\xff\\x", 4))},
      {"jsonb", sql::Value::Bytes(R"({"b":1,"a":[true]})"), sql::Value::Bytes(R"({"a": [true], "b": 1})")},
      {"uuid", sql::Value::FromUuid(uuid), sql::Value::FromUuid(uuid)},
      // A time written with an offset comes back as the same instant at UTC.
      {"timestamptz", sql::Value::FromTime({.unix_seconds = 1700000000, .nanos = 123456000,
                                            .offset_seconds = 7200}),
       sql::Value::FromTime({.unix_seconds = 1700000000, .nanos = 123456000})},
      {"timestamp", sql::Value::FromTime({.unix_seconds = 86400}),
       sql::Value::FromTime({.unix_seconds = 86400})},
      {"date", sql::Value::FromTime({.unix_seconds = 86400 * 3}),
       sql::Value::FromTime({.unix_seconds = 86400 * 3})},
      {"numeric", sql::Value::Text("12.50"), sql::Value::Text("12.50")},
      {"text", sql::Value::Null(), sql::Value::Null()},
  };
  for (const Case& c : cases) {
    // Two cases share the cast "text", so the trace adds the input value to tell them apart.
    SCOPED_TRACE(c.cast + " " + sql::DebugString(c.in));
    sql::Value got;
    EXPECT_THAT(conn->QueryRow(Context::Background(), "SELECT $1::" + c.cast, {c.in})
                    .Scan({Into(&got)}),
                IsOk());
    EXPECT_EQ(got, c.want);
  }
  // The session runs at UTC whatever the server's default.
  sql::Value zone;
  EXPECT_THAT(conn->QueryRow(Context::Background(), "SHOW TimeZone").Scan({Into(&zone)}), IsOk());
  EXPECT_EQ(zone, sql::Value::Text("UTC"));
}

TEST(Pool, ErrorsCarryTheirKindThroughWrapping) {
  auto pool = Pool::New(Superuser());
  const Context ctx = Context::Background();
  auto conn = pool->Acquire(ctx);
  ASSERT_THAT(conn, IsOk());
  // A temporary table is visible only to its own session, so every statement of this test stays on
  // `conn`. Two statements in one text work because no arguments are passed.
  ASSERT_THAT(conn->Exec(ctx, "CREATE TEMP TABLE t (k text PRIMARY KEY); INSERT INTO t VALUES ('a')"),
              IsOk());

  const auto dup = conn->Exec(ctx, "INSERT INTO t VALUES ($1)", {sql::Value::Text("a")});
  ASSERT_FALSE(dup.has_value());
  // Two layers of wrapping show that the SQLSTATE is found by walking the chain, not by reading
  // the outermost error.
  const Error wrapped = Wrapf(Wrapf(dup.error(), "insert"), "register");
  EXPECT_EQ(SqlState(wrapped), "23505");
  EXPECT_THAT(dup.error().message(),
              HasSubstr("ERROR: duplicate key value violates unique constraint \"t_pkey\" "
                        "(SQLSTATE 23505)"));

  sql::Value got;
  const Status none =
      conn->QueryRow(ctx, "SELECT k FROM t WHERE k=$1", {sql::Value::Text("zz")}).Scan({Into(&got)});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(Wrapf(none.error(), "lookup").Is(ErrNoRows()));
  EXPECT_EQ(none.error().message(), "no rows in result set");

  // A statement that fails still gives a row; the failure shows when it is scanned.
  Row bad = conn->QueryRow(ctx, "SELECT nope FROM t");
  const Status scanned = bad.Scan({Into(&got)});
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(SqlState(scanned.error()), "42703");

  EXPECT_THAT(conn->QueryRow(ctx, "SELECT 1, 2").Scan({Into(&got)}),
              ErrorIs("number of field descriptions must equal number of destinations, got 2 and 1"));
  // The explicit length 3 keeps the NUL and the "b" after it; without it the string would be just
  // "a" and the statement would succeed.
  EXPECT_THAT(conn->Exec(ctx, "SELECT $1::text", {sql::Value::Text(std::string("a\0b", 3))}),
              ErrorIs("parameter $1 holds a NUL byte, which PostgreSQL text cannot carry"));

  // Outside a transaction a failed statement does not spoil the next one, so the connection still
  // works here. The refused duplicate added nothing, which leaves one row to update.
  auto tag = conn->Exec(ctx, "UPDATE t SET k = k || 'x'");
  ASSERT_THAT(tag, IsOk());
  EXPECT_EQ(tag->text, "UPDATE 1");
  EXPECT_EQ(tag->RowsAffected(), 1);
}

TEST(Pool, CursorAndTransactions) {
  auto pool = Pool::New(Superuser(), {.max_conns = 2});
  const Context ctx = Context::Background();
  {
    auto conn = pool->Acquire(ctx);
    ASSERT_THAT(conn, IsOk());
    // An ordinary table, not a temporary one: the blocks below each borrow again and may get a
    // different connection, which must still see it.
    ASSERT_THAT(conn->Exec(ctx, "DROP TABLE IF EXISTS tx_t; CREATE TABLE tx_t (n int)"), IsOk());
  }
  {
    auto tx = pool->Begin(ctx);
    ASSERT_THAT(tx, IsOk());
    ASSERT_THAT(tx->Exec(ctx, "INSERT INTO tx_t SELECT generate_series(1, 3)"), IsOk());
    EXPECT_THAT(tx->Rollback(ctx), IsOk());
    EXPECT_THAT(tx->Commit(ctx), ErrorIs("tx is closed"));
  }
  {
    auto tx = pool->Begin(ctx);
    ASSERT_THAT(tx, IsOk());
    ASSERT_THAT(tx->Exec(ctx, "INSERT INTO tx_t VALUES (1), (2)"), IsOk());
    // A failed statement spoils the transaction: its commit is a rollback.
    EXPECT_FALSE(tx->Exec(ctx, "SELECT 1/0").has_value());
    EXPECT_THAT(tx->Commit(ctx), ErrorIs("commit unexpectedly resulted in rollback"));
  }
  {
    auto tx = pool->Begin(ctx);
    ASSERT_THAT(tx, IsOk());
    // The values 7 and 8 appear in neither earlier transaction, so a row that survived the
    // rollback or the spoiled commit would show up in the final query.
    ASSERT_THAT(tx->Exec(ctx, "INSERT INTO tx_t VALUES (7), (8)"), IsOk());
    EXPECT_THAT(tx->Commit(ctx), IsOk());
  }
  auto conn = pool->Acquire(ctx);
  ASSERT_THAT(conn, IsOk());
  auto rows = conn->Query(ctx, "SELECT n FROM tx_t ORDER BY n");
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(rows->FieldNames(), std::vector<std::string>{"n"});
  std::vector<sql::Value> got;
  // The cursor starts before the first row, so Next must succeed once before anything is scanned.
  while (rows->Next()) {
    sql::Value v;
    ASSERT_THAT(rows->Scan(std::vector<sql::ScanTarget>{Into(&v)}), IsOk());
    got.push_back(v);
  }
  EXPECT_EQ(got, (std::vector<sql::Value>{sql::Value::Int64(7), sql::Value::Int64(8)}));
  EXPECT_EQ(rows->tag().text, "SELECT 2");
}

TEST(Pool, ConnectsWithReservedCharactersInThePassword) {
  const Context ctx = Context::Background();
  auto admin = Pool::New(Superuser());
  const std::string password = "p/?#@ w'd";
  {
    auto conn = admin->Acquire(ctx);
    ASSERT_THAT(conn, IsOk());
    // The doubled quote is SQL's escape for one quote, so the role's password equals `password`.
    // The text is assembled by hand because CREATE ROLE takes no $1 parameters.
    ASSERT_THAT(conn->Exec(ctx, std::string("DROP ROLE IF EXISTS ") + PostgresServer::kPasswordRole +
                                    "; CREATE ROLE " + PostgresServer::kPasswordRole +
                                    " LOGIN PASSWORD 'p/?#@ w''d'"),
                IsOk());
  }
  ConnectParams params = Superuser();
  params.user = PostgresServer::kPasswordRole;
  params.password = password;
  auto pool = Pool::New(params);
  sql::Value who;
  auto conn = pool->Acquire(ctx);
  ASSERT_THAT(conn, IsOk());
  EXPECT_THAT(conn->QueryRow(ctx, "SELECT current_user").Scan({Into(&who)}), IsOk());
  EXPECT_EQ(who, sql::Value::Text(PostgresServer::kPasswordRole));

  // The refusal also proves that the server checks this role's password; otherwise the successful
  // login above would show nothing. The word "secret" is there to be searched for in the message.
  params.password = "wrong /?#@ secret";
  auto refused = Pool::New(params)->Acquire(ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("password authentication failed"));
  EXPECT_THAT(refused.error().message(), Not(HasSubstr("secret")));
  EXPECT_THAT(refused.error().message(),
              HasSubstr("failed to connect to `host=" + params.host + " user=vorn_password"));
}

TEST(Pool, CancellingTheContextStopsTheStatement) {
  auto pool = Pool::New(Superuser(), {.max_conns = 2});
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto conn = pool->Acquire(ctx);
  ASSERT_THAT(conn, IsOk());
  auto watcher = pool->Acquire(Context::Background());
  ASSERT_THAT(watcher, IsOk());
  // Everything but `cancel` is captured by reference. The thread is declared after those
  // variables, so its destructor joins before they are destroyed.
  std::jthread canceller([&, cancel = cancel] {
    // Cancel once the server reports the sleep running (a real event, under a deadline).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The watcher's own query starts with "SELECT count", so the LIKE pattern does not count it.
    // If the deadline passes first, the loop ends and the cancel is still sent, so the sleeping
    // statement is not left to run its course.
    while (std::chrono::steady_clock::now() < deadline) {
      sql::Value n;
      if (watcher->QueryRow(Context::Background(),
                            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(%'")
              .Scan({Into(&n)}) &&
          n == sql::Value::Int64(1)) {
        break;
      }
    }
    cancel.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(conn->Exec(ctx, "SELECT pg_sleep(30)"), ErrorIs("context canceled"));
  // 15 seconds lies above the 10 seconds the poll may take and below the 30 second sleep, so
  // passing means the statement was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  // The connection that was cancelled is not lent again: a late cancel request could stop the
  // next borrower's statement.
  conn->Release();
  // The thread cancels only after its last use of `watcher`, so once Exec has reported the
  // cancellation the two threads no longer share it.
  watcher->Release();
  auto next = pool->Acquire(Context::Background());
  ASSERT_THAT(next, IsOk());
  EXPECT_THAT(next->Exec(Context::Background(), "SELECT 1"), IsOk());
  // A deadline that passes while the statement runs cancels it too.
  auto [timed, release] = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  // `next` is still borrowed, so this takes the second of the two slots. The 200 ms began when the
  // context was made, so acquiring uses up part of them.
  auto again = pool->Acquire(timed);
  ASSERT_THAT(again, IsOk());
  EXPECT_THAT(again->Exec(timed, "SELECT pg_sleep(30)"), ErrorIs("context deadline exceeded"));
  again->Release();
  // An exhausted pool waiting for a connection gives up when its context ends too.
  auto [short_ctx, stop] = Context::Background().WithCancel();
  stop.Cancel();
  EXPECT_THAT(pool->Acquire(short_ctx), ErrorIs("context canceled"));
}

TEST(Pool, ClosedAndUnreachable) {
  const Context ctx = Context::Background();
  auto pool = Pool::New(Superuser());
  pool->Close();
  pool->Close();
  EXPECT_THAT(pool->Acquire(ctx), ErrorIs("closed pool"));

  // An empty directory holds no server socket, so connecting fails without depending on any
  // server.
  vorn::testing::ScopedTempDir nobody("vorn-pg-none");
  auto nowhere = Pool::New({.host = nobody.path(), .user = "x", .password = "hunter2", .dbname = "d"});
  auto failed = nowhere->Acquire(ctx);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message(),
              HasSubstr("failed to connect to `host=" + nobody.path() + " user=x database=d`: "));
  EXPECT_THAT(failed.error().message(), Not(HasSubstr("hunter2")));
}

TEST(CommandTag, RowsAffected) {
  // Only the trailing number counts: "INSERT 0 3" gives 3, not the 0 before it. Tags without a
  // number, and the empty tag, give 0.
  const std::pair<std::string, int64_t> cases[] = {
      {"INSERT 0 3", 3}, {"UPDATE 12", 12}, {"DELETE 0", 0}, {"SELECT 5", 5},
      {"BEGIN", 0},      {"CREATE TABLE", 0}, {"", 0}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CommandTag{text}.RowsAffected(), want);
  }
}

}  // namespace
}  // namespace vorn::pg
