#pragma once
// PGDB: the database service. It turns the main database settings into a connection pool in
// AfterInit and lends connections and transactions to callbacks, giving connections back,
// closing result sets and committing or rolling back when the callback returns or raises.

#include <memory>
#include <span>
#include <string_view>

#include "app/core/config.h"
#include "app/services/services.h"
#include "platform/base/context.h"
#include "platform/pg/pg.h"

namespace vorn::db {

/// The pool's size: the larger of 4 and the number of processors the process may run on.
int DefaultPoolSize();

/// The connection parameters of a database's settings, passed as they are (no URI).
pg::ConnectParams ConnectParamsOf(const core::DB& config);

/// Thread-safe once AfterInit has run; the database operations need the pool AfterInit makes
/// and fail with "database used before its pool was created" (kFailedPrecondition) before.
/// Errors of the client are returned unchanged.
class PGDB final : public services::PGDB, public services::SimpleService, public services::Closer {
 public:
  /// `ctx` is kept for the pool; `config` gives host, port, user, password and database.
  PGDB(Context ctx, core::DB config) : ctx_(std::move(ctx)), config_(std::move(config)) {}

  /// Creates the pool (max(4, cores) connections, opened on first use); opens no connection.
  [[nodiscard]] Status AfterInit() override;
  /// Keeps the container; succeeds.
  [[nodiscard]] Status Init(services::Services& s) override {
    all_ = &s;
    return Ok();
  }
  std::string_view TypeName() const override { return "*db.PGDB"; }

  [[nodiscard]] Expected<pg::Conn> Acquire(const Context& ctx) override;
  /// Lends a connection to `callback` and takes it back afterwards, also when it raises.
  [[nodiscard]] Status Conn(const Context& ctx, services::PGROCallback callback) override;
  /// Runs the query on a lent connection and hands the rows to `callback`.
  [[nodiscard]] Status Query(const Context& ctx, services::PGQueryCallback callback,
                             std::string_view sql, std::span<const sql::Value> args) override;
  /// Hands the single-row result to `callback`; the query's failure appears at its scan.
  [[nodiscard]] Status QueryRow(const Context& ctx, services::PGQueryRowCallback callback,
                                std::string_view sql, std::span<const sql::Value> args) override;
  /// Begins a transaction and runs `callback` in it. The callback's error, or an error it raises
  /// as a vorn::Panic, rolls back and is returned; any other raised failure rolls back and goes
  /// on up. Otherwise commits and returns the commit's error, if any.
  [[nodiscard]] Status Tx(const Context& ctx, services::PGTXCallback callback) override;
  /// Closes the pool, waiting for lent connections; harmless before AfterInit or twice.
  void Close() override;

 private:
  [[nodiscard]] Expected<pg::Pool*> pool() const;

  std::unique_ptr<pg::Pool> pool_;
  Context ctx_;
  core::DB config_;
  services::Services* all_ = nullptr;  // the container, which outlives this service
};

}  // namespace vorn::db
