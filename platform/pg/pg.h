#pragma once
// A PostgreSQL client over libpq: a pool of connections opened on first use, pooled
// connections, transactions, queries with `sql::Value` parameters, a result-set cursor, a
// single-row result whose error appears when it is scanned, and statements that report their
// command tag. Server errors carry their SQLSTATE (ServerError); a scan of no rows fails with
// ErrNoRows(). Every blocking call takes a Context: cancelling it, or its deadline passing,
// cancels the running statement on the server and the call returns the context's error.
// Opening a connection is not interrupted (libpq's connect is blocking); the context is checked
// before it.
//
// Connections are made from discrete parameters (never a URI), so no character of a user name
// or password is interpreted, and every connection sets TimeZone=UTC: times are sent and read
// as UTC. No message of this package shows the password.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/sql/scan_target.h"
#include "platform/sql/value.h"

namespace vorn::pg {

/// Where and as whom to connect. An empty text leaves libpq's default for it (which may come
/// from its PG* variables); a host that begins with "/" is a Unix-socket directory; port 0
/// leaves the default port.
struct ConnectParams {
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string password;
  std::string dbname;
};

/// "no rows in result set": what scanning a single-row result without a row fails with
/// (code kNotFound). Find it with Error::Is.
const Error& ErrNoRows();

/// The detail of an error the server reported; find it with Error::As<ServerError>().
/// The message is "SEVERITY: primary message (SQLSTATE xxxxx)".
struct ServerError : ErrorDetail {
  std::string severity;
  std::string sqlstate;
  std::string message;
  std::string detail;
  std::string constraint;
};

/// The SQLSTATE of the first server error in the chain of `error`, or "" when there is none.
std::string SqlState(const Error& error);

/// The command tag of a statement ("INSERT 0 3", "UPDATE 1", "BEGIN").
struct CommandTag {
  std::string text;
  /// The trailing number of INSERT, UPDATE, DELETE, SELECT, MOVE, FETCH, COPY and MERGE tags;
  /// 0 for the others.
  int64_t RowsAffected() const;
};

namespace detail {
struct Connection;
struct PoolState;
struct Result;
}  // namespace detail

/// The rows of one query, read one at a time. Move-only. Column values are read as text from
/// the server and converted by column type: bool, integers (int2/int4/int8) as int64, float4/8
/// as float64, bytea, json and jsonb as bytes, uuid, timestamptz/timestamp/date as time (UTC;
/// timestamp and date are read as UTC), everything else (text, varchar, numeric ...) as text.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  /// Moves to the next row; false when there is none (or after Close).
  bool Next();
  /// The columns' names, in order.
  std::vector<std::string> FieldNames() const;
  /// The current row's values; fails when a value cannot be converted.
  [[nodiscard]] Expected<std::vector<sql::Value>> Values() const;
  /// Hands each column of the current row to its target, in column order, stopping at the first
  /// error. Fails with "number of field descriptions must equal number of destinations, got N
  /// and M" when the counts differ.
  [[nodiscard]] Status Scan(std::span<const sql::ScanTarget> targets) const;
  /// The statement's command tag ("SELECT 2").
  const CommandTag& tag() const { return tag_; }
  /// Ends the cursor; harmless twice.
  void Close();

 private:
  friend class Querier;
  explicit Rows(std::shared_ptr<detail::Result> result);

  std::shared_ptr<detail::Result> result_;
  int row_ = -1;
  CommandTag tag_;
};

/// A single-row result: the query's failure, or the absence of a row, appears when it is
/// scanned. Move-only.
class Row {
 public:
  /// The first row's columns into the targets (as Rows::Scan); the query's error when it failed,
  /// ErrNoRows() when it returned no row.
  [[nodiscard]] Status Scan(std::span<const sql::ScanTarget> targets);
  [[nodiscard]] Status Scan(std::initializer_list<sql::ScanTarget> targets) {
    return Scan(std::span<const sql::ScanTarget>(targets.begin(), targets.size()));
  }

 private:
  friend class Querier;
  explicit Row(Expected<Rows> rows) : rows_(std::move(rows)) {}
  Expected<Rows> rows_;
};

/// Runs statements on one connection. Not thread-safe: one caller at a time.
class Querier {
 public:
  virtual ~Querier();

  /// Runs a query with positional parameters ($1, $2 ...). Fails with the server's error, the
  /// context's error when it ends first, or a connection failure.
  [[nodiscard]] Expected<Rows> Query(const Context& ctx, std::string_view sql,
                                     std::span<const sql::Value> args = {});
  [[nodiscard]] Expected<Rows> Query(const Context& ctx, std::string_view sql,
                                     std::initializer_list<sql::Value> args) {
    return Query(ctx, sql, std::span<const sql::Value>(args.begin(), args.size()));
  }
  /// Query whose failure is kept for Row::Scan.
  Row QueryRow(const Context& ctx, std::string_view sql, std::span<const sql::Value> args = {});
  Row QueryRow(const Context& ctx, std::string_view sql, std::initializer_list<sql::Value> args) {
    return QueryRow(ctx, sql, std::span<const sql::Value>(args.begin(), args.size()));
  }
  /// Runs a statement and returns its command tag. Without arguments the text may hold several
  /// statements (the tag is the last one's).
  [[nodiscard]] Expected<CommandTag> Exec(const Context& ctx, std::string_view sql,
                                          std::span<const sql::Value> args = {});
  [[nodiscard]] Expected<CommandTag> Exec(const Context& ctx, std::string_view sql,
                                          std::initializer_list<sql::Value> args) {
    return Exec(ctx, sql, std::span<const sql::Value>(args.begin(), args.size()));
  }

 protected:
  /// The connection statements run on; nullptr once released.
  virtual detail::Connection* connection() const = 0;
};

/// A connection borrowed from a pool, given back by Release or the destructor. Move-only.
class Conn final : public Querier {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  ~Conn() override;

  /// Gives the connection back to its pool (a broken connection, or one left inside a
  /// transaction, is closed instead). Harmless twice.
  void Release();

 protected:
  detail::Connection* connection() const override { return conn_.get(); }

 private:
  friend class Pool;
  friend class Tx;
  Conn(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<detail::Connection> conn);

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<detail::Connection> conn_;
};

/// An open transaction on a borrowed connection. Commit or Rollback ends it and gives the
/// connection back; a transaction destroyed while open is rolled back. Move-only.
class Tx final : public Querier {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx() override;

  /// Commits. Fails with the server's error (a deferred constraint, say), or with "commit
  /// unexpectedly resulted in rollback" when the transaction had already failed; either way
  /// the transaction is over. Fails with "tx is closed" when it was already ended.
  [[nodiscard]] Status Commit(const Context& ctx);
  /// Rolls back; "tx is closed" when it was already ended.
  [[nodiscard]] Status Rollback(const Context& ctx);

 protected:
  detail::Connection* connection() const override { return conn_.connection(); }

 private:
  friend class Pool;
  explicit Tx(Conn conn) : conn_(std::move(conn)) {}
  [[nodiscard]] Status End(const Context& ctx, std::string_view statement);

  Conn conn_;
};

/// The pool's settings.
struct PoolOptions {
  /// The most connections open at once; at least 1.
  int max_conns = 4;
};

/// A pool of connections, opened when first needed. Thread-safe.
class Pool {
 public:
  /// A pool over `params`; opens no connection.
  static std::unique_ptr<Pool> New(ConnectParams params, PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// An idle connection, a new one while fewer than max_conns are open, or, when all are
  /// borrowed, the next one given back. Fails with "failed to connect to `host=H user=U
  /// database=D`: <libpq's reason>" (the password never shown), the context's error, or
  /// "closed pool" after Close.
  [[nodiscard]] Expected<Conn> Acquire(const Context& ctx);
  /// BEGIN on an acquired connection (the server's default isolation, read-write).
  [[nodiscard]] Expected<Tx> Begin(const Context& ctx);
  /// Refuses new borrowers, waits for borrowed connections to come back and closes every
  /// connection. Harmless twice.
  void Close();

 private:
  explicit Pool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace vorn::pg
