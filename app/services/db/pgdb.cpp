#include "app/services/db/pgdb.h"

#include <sched.h>

#include <algorithm>

namespace vorn::db {

int DefaultPoolSize() {
  // The processors this process may run on, counted as Go's runtime.NumCPU counts them: one
  // system call at start, where std::thread::hardware_concurrency reads a file under /sys.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const bool known = sched_getaffinity(0, sizeof usable, &usable) == 0;
  return std::max(4, known ? CPU_COUNT(&usable) : 1);
}

pg::ConnectParams ConnectParamsOf(const core::DB& config) {
  return {.host = config.Host,
          .port = config.Port,
          .user = config.Username,
          .password = config.Password,
          .dbname = config.Name};
}

Status PGDB::AfterInit() {
  // The settings go to the client as discrete parameters rather than pasted into a
  // "postgresql://user:pass@host:port/name" URI: reserved characters in a password or user
  // name then neither break nor redirect the connection.
  pool_ = pg::Pool::New(ConnectParamsOf(config_), {.max_conns = DefaultPoolSize()});
  return Ok();
}

Expected<pg::Pool*> PGDB::pool() const {
  if (pool_ == nullptr) {
    return Fail("database used before its pool was created", ErrorCode::kFailedPrecondition);
  }
  return pool_.get();
}

Expected<pg::Conn> PGDB::Acquire(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(pg::Pool * p, pool(), "");
  return p->Acquire(ctx);
}

Status PGDB::Conn(const Context& ctx, services::PGROCallback callback) {
  VORN_ASSIGN_OR_RETURN(pg::Conn conn, Acquire(ctx), "");
  // The connection goes back when `conn` is destroyed, also when the callback raises.
  return callback(ctx, conn);
}

Status PGDB::Query(const Context& ctx, services::PGQueryCallback callback, std::string_view sql,
                   std::span<const sql::Value> args) {
  return Conn(ctx, [&](const Context& c, pg::Conn& conn) -> Status {
    VORN_ASSIGN_OR_RETURN(pg::Rows rows, conn.Query(c, sql, args), "");
    const Status result = callback(c, rows);
    rows.Close();
    return result;
  });
}

Status PGDB::QueryRow(const Context& ctx, services::PGQueryRowCallback callback,
                      std::string_view sql, std::span<const sql::Value> args) {
  return Conn(ctx, [&](const Context& c, pg::Conn& conn) -> Status {
    pg::Row row = conn.QueryRow(c, sql, args);
    return callback(c, row);
  });
}

Status PGDB::Tx(const Context& ctx, services::PGTXCallback callback) {
  VORN_ASSIGN_OR_RETURN(pg::Pool * p, pool(), "");
  VORN_ASSIGN_OR_RETURN(pg::Tx tx, p->Begin(ctx), "");
  Status result;
  try {
    result = callback(ctx, tx);
  } catch (const Panic& raised) {
    if (raised.error() == nullptr) {
      IgnoreError(tx.Rollback(ctx), "the raised failure goes on up");
      throw;
    }
    result = Fail(*raised.error());
  } catch (...) {
    IgnoreError(tx.Rollback(ctx), "the raised failure goes on up");
    throw;
  }
  if (!result) {
    IgnoreError(tx.Rollback(ctx), "the callback's error is the result");
    return result;
  }
  return tx.Commit(ctx);
}

void PGDB::Close() {
  if (pool_ != nullptr) pool_->Close();
}

}  // namespace vorn::db
