/*
 * Runs PostgreSQL statements over libpq and shares a bounded set of connections among threads.
 * Pool::Acquire lends an idle connection or opens one; Querier's methods pass it to Execute, which
 * sends the statement, waits in Await and turns a failed result into an Error. Rows reads from a
 * shared Result that owns libpq's memory. When a Conn lets go, PoolState::Release keeps the
 * connection or closes it, and Tx::End takes that same path after its COMMIT or ROLLBACK. The
 * mutex in PoolState guards the idle list, the count and the closed flag.
 */
#include "platform/pg/pg.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/pg/libpq.h"
#include "platform/pg/values.h"

namespace vorn::pg {
namespace detail {

// Owns one PGconn. libpq must be loaded before one is made, since the destructor calls Libpq(),
// which aborts otherwise. PQfinish is also needed for a connection that failed to open, so Connect
// wraps the pointer before it looks at the status.
struct Connection {
  explicit Connection(PGconn* c) : conn(c) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Libpq().PQfinish(conn); }
  // A connection that may go back to the pool: open, outside any transaction, and not sent a
  // cancel request (which the server may apply late, to whatever statement runs next).
  bool IsReusable() const {
    return !cancel_sent && Libpq().PQstatus(conn) == CONNECTION_OK &&
           Libpq().PQtransactionStatus(conn) == PQTRANS_IDLE;
  }
  PGconn* conn;
  bool cancel_sent = false;
};

struct Result {
  explicit Result(PGresult* r) : res(r) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { Libpq().PQclear(res); }
  PGresult* res;
};

// Held through shared_ptr by the pool and by each Conn it lends, so a connection can still be
// returned after the Pool object is gone. The count stays at or below max_conns: with a limit of 2
// and two connections lent, a third borrower waits until one is released.
struct PoolState {
  ConnectParams params;
  int max_conns = 1;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;  // guarded by mu
  int open = 0;                                   // guarded by mu: idle, borrowed or connecting
  bool closed = false;                            // guarded by mu

  void Release(std::unique_ptr<Connection> conn) {
    // Declared outside the locked block so that a rejected connection is closed after the mutex is
    // released: PQfinish may write to the network, and other borrowers need not wait for it.
    std::unique_ptr<Connection> drop;
    {
      std::scoped_lock lock(mu);
      if (closed || !conn->IsReusable()) {
        drop = std::move(conn);
        --open;
      } else {
        idle.push_back(std::move(conn));
      }
    }
    // Either outcome can unblock a waiter: a borrower finds an idle connection or a free slot, and
    // Pool::Close may find the count at zero.
    cv.notify_all();
  }
};

}  // namespace detail

namespace {

using detail::Connection;
using detail::Libpq;
using detail::LoadLibpq;
using detail::Result;

std::string TrimmedMessage(std::string_view text) { return std::string(gosem::TrimSpace(text)); }

// The order matters: 23505 is tested before its class, 23. So 23505 (duplicate key) gives
// kAlreadyExists, 23503 (foreign key violation) goes on to kFailedPrecondition, 42P01 (undefined
// table) gives kInvalidArgument, and a code of no listed class, such as 40001, gives kUnknown.
ErrorCode CodeOfSqlState(std::string_view state) {
  if (state == "23505") return ErrorCode::kAlreadyExists;
  if (state == "57014") return ErrorCode::kCancelled;
  if (state.starts_with("23")) return ErrorCode::kFailedPrecondition;
  if (state.starts_with("42") || state.starts_with("22")) return ErrorCode::kInvalidArgument;
  if (state.starts_with("08")) return ErrorCode::kUnavailable;
  return ErrorCode::kUnknown;
}

std::string Field(const PGresult* res, int code) {
  const char* v = Libpq().PQresultErrorField(res, code);
  return v == nullptr ? std::string() : std::string(v);
}

// `res` may be null, which libpq's accessors accept: the SQLSTATE then comes back empty and the
// connection's message is used. Only errors with an SQLSTATE carry a ServerError as their detail,
// which is what SqlState() looks for.
Error ServerErrorOf(const PGresult* res, PGconn* conn) {
  auto detail = std::make_shared<ServerError>();
  detail->sqlstate = Field(res, PG_DIAG_SQLSTATE);
  if (detail->sqlstate.empty()) {
    // A failure on the client's side (the connection was lost): libpq's own words.
    const char* text =
        res != nullptr ? Libpq().PQresultErrorMessage(res) : Libpq().PQerrorMessage(conn);
    std::string message = TrimmedMessage(text != nullptr ? text : "");
    if (message.empty()) message = TrimmedMessage(Libpq().PQerrorMessage(conn));
    return Error(std::move(message), ErrorCode::kUnavailable);
  }
  // The untranslated severity is preferred, so that this word does not vary with the server's
  // language.
  detail->severity = Field(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (detail->severity.empty()) detail->severity = Field(res, PG_DIAG_SEVERITY);
  detail->message = Field(res, PG_DIAG_MESSAGE_PRIMARY);
  detail->detail = Field(res, PG_DIAG_MESSAGE_DETAIL);
  detail->constraint = Field(res, PG_DIAG_CONSTRAINT_NAME);
  std::string message =
      fmt::format("{}: {} (SQLSTATE {})", detail->severity, detail->message, detail->sqlstate);
  // Worked out before the call below, which moves `detail` away.
  const ErrorCode code = CodeOfSqlState(detail->sqlstate);
  return Error::WithDetail(std::move(message), code, std::move(detail));
}

// Cancels the running statement of `conn` when the context is cancelled. The cancel object is
// shared with the callback, which may run on another thread.
class CancelOnDone {
 public:
  CancelOnDone(const Context& ctx, PGconn* conn) {
    // shared_ptr runs its deleter for a null pointer too, hence the check. The callback holds its
    // own reference, so the PGcancel lives as long as a cancel request may still use it.
    auto cancel = std::shared_ptr<PGcancel>(Libpq().PQgetCancel(conn), [](PGcancel* c) {
      if (c != nullptr) Libpq().PQfreeCancel(c);
    });
    if (cancel == nullptr) return;
    registration_ = ctx.OnCancel([cancel] {
      char reason[256];
      // The outcome is dropped: whether the server stops the statement or it finishes first, Await
      // reads the result.
      static_cast<void>(Libpq().PQcancel(cancel.get(), reason, sizeof reason));
    });
  }

 private:
  Context::Registration registration_;
};

// Text reaches libpq as NUL-terminated strings, so an embedded NUL would cut the value short
// without an error.
[[nodiscard]] Status CheckText(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos) {
    return FailInvalid("{} holds a NUL byte, which PostgreSQL text cannot carry", what);
  }
  return Ok();
}

// Waits for the results of what was just sent: the last result, the first failing one when a
// statement of several failed, or nullptr when the connection failed (PQerrorMessage says
// why). The wait watches the context's deadline: when it passes, the statement is cancelled on
// the server and its result (the cancellation) is still read, so the connection stays in step.
PGresult* Await(const Context& ctx, PGconn* conn, bool sent) {
  if (!sent) return nullptr;
  bool deadline_cancelled = false;
  PGresult* last = nullptr;
  while (true) {
    while (Libpq().PQisBusy(conn)) {
      // -1 makes poll wait without limit. It applies when the context has no deadline, and again
      // once the deadline has led to a cancel request, because then only the server's answer is
      // awaited.
      int timeout_ms = -1;
      if (auto deadline = ctx.Deadline(); deadline && !deadline_cancelled) {
        // Rounded up so that poll does not wake before the deadline: 0.4 ms left becomes 1, not 0.
        // A deadline already past gives a negative count, which the clamp turns into 0; poll would
        // take a negative timeout for no limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - Context::Clock::now());
        timeout_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
      }
      pollfd fd{.fd = Libpq().PQsocket(conn), .events = POLLIN, .revents = 0};
      const int ready = ::poll(&fd, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel(
            Libpq().PQgetCancel(conn), Libpq().PQfreeCancel);
        char reason[256];
        if (cancel != nullptr) {
          static_cast<void>(Libpq().PQcancel(cancel.get(), reason, sizeof reason));
        }
        deadline_cancelled = true;
        continue;
      }
      if (ready < 0 || Libpq().PQconsumeInput(conn) == 0) {
        Libpq().PQclear(last);
        return nullptr;
      }
    }
    PGresult* next = Libpq().PQgetResult(conn);
    if (next == nullptr) return last;
    // Keeps the first failure and clears what follows it. The loop still runs until PQgetResult
    // returns null, as libpq accepts no new statement before that.
    if (last != nullptr && Libpq().PQresultStatus(last) == PGRES_FATAL_ERROR) {
      Libpq().PQclear(next);
      continue;
    }
    Libpq().PQclear(last);
    last = next;
  }
}

// Runs one statement and returns its result when it succeeded.
Expected<std::shared_ptr<Result>> Execute(const Context& ctx, Connection* conn,
                                          std::string_view sql, std::span<const sql::Value> args,
                                          bool simple_without_args) {
  if (conn == nullptr) return Fail("conn closed", ErrorCode::kFailedPrecondition);
  VORN_TRY(ctx.Check(), "");
  VORN_TRY(CheckText(sql, "the statement"), "");
  const std::string statement(sql);
  const int n = static_cast<int>(args.size());
  // Sized once and not resized later, because `values` keeps pointers into these strings until the
  // statement is sent. A null pointer in `values` stands for SQL NULL, while an empty text keeps a
  // valid pointer with length 0.
  std::vector<std::string> texts(args.size());
  std::vector<const char*> values(args.size(), nullptr);
  std::vector<int> lengths(args.size(), 0);
  std::vector<int> formats(args.size(), 0);
  bool has_bytes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].is_null()) continue;
    has_bytes = has_bytes || args[i].kind() == sql::ValueKind::kBytes;
    texts[i] = detail::ParamText(args[i]);
    // Bytes may hold a NUL if they go to a bytea parameter, so their check waits until the
    // parameter's type is known.
    if (args[i].kind() != sql::ValueKind::kBytes) {
      VORN_TRY(CheckText(texts[i], fmt::format("parameter ${}", i + 1)), "");
    }
    values[i] = texts[i].c_str();
    lengths[i] = static_cast<int>(texts[i].size());
  }

  // Declared first so that it runs after the cancel registration has ended: a connection whose
  // context ended while it ran is not reused.
  struct MarkIfCancelled {
    const Context& ctx;
    Connection* conn;
    ~MarkIfCancelled() {
      if (ctx.Done()) conn->cancel_sent = true;
    }
  } mark{ctx, conn};
  const CancelOnDone cancel(ctx, conn->conn);
  PGresult* raw = nullptr;
  // The simple protocol takes several statements in one string, the extended protocol used below
  // takes one. Exec asks for the former when it has no arguments; Query does not.
  if (args.empty() && simple_without_args) {
    raw = Await(ctx, conn->conn, Libpq().PQsendQuery(conn->conn, statement.c_str()) == 1);
  } else if (!has_bytes) {
    raw = Await(ctx, conn->conn,
                Libpq().PQsendQueryParams(conn->conn, statement.c_str(), n, nullptr, values.data(),
                                  lengths.data(), formats.data(), 0) == 1);
  } else {
    // Bytes go to a bytea parameter in binary form and to any other (json, jsonb, text) as
    // their text: the statement is described first to learn which.
    Result prepared(
        Await(ctx, conn->conn,
              Libpq().PQsendPrepare(conn->conn, "", statement.c_str(), n, nullptr) == 1));
    // PQresultStatus reports a null result as PGRES_FATAL_ERROR, so a lost connection takes this
    // branch too.
    if (Libpq().PQresultStatus(prepared.res) != PGRES_COMMAND_OK) {
      if (auto err = ctx.Err()) return Fail(*err);
      return Fail(ServerErrorOf(prepared.res, conn->conn));
    }
    Result described(Await(ctx, conn->conn, Libpq().PQsendDescribePrepared(conn->conn, "") == 1));
    if (Libpq().PQresultStatus(described.res) != PGRES_COMMAND_OK) {
      if (auto err = ctx.Err()) return Fail(*err);
      return Fail(ServerErrorOf(described.res, conn->conn));
    }
    for (int i = 0; i < n; ++i) {
      if (args[i].kind() == sql::ValueKind::kBytes) {
        // Format 1 is binary and 0 is text. The bytes 00 ff go to a bytea parameter as two raw
        // bytes; for a json parameter the check that was put off above rejects them for the NUL.
        if (Libpq().PQparamtype(described.res, i) == detail::kByteaOid) {
          formats[i] = 1;
        } else {
          VORN_TRY(CheckText(texts[i], fmt::format("parameter ${}", i + 1)), "");
        }
      }
    }
    raw = Await(ctx, conn->conn,
                Libpq().PQsendQueryPrepared(conn->conn, "", n, values.data(), lengths.data(),
                                    formats.data(), 0) == 1);
  }
  auto result = std::make_shared<Result>(raw);
  const ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : Libpq().PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  // A statement cancelled because the context ended reports the context's error.
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(ServerErrorOf(raw, conn->conn));
}

std::string ConnectTarget(const ConnectParams& p) {
  return fmt::format("host={} user={} database={}", p.host, p.user, p.dbname);
}

Expected<std::unique_ptr<Connection>> Connect(const ConnectParams& p) {
  VORN_TRY(LoadLibpq(), fmt::format("failed to connect to `{}`", ConnectTarget(p)));
  const std::string port = p.port == 0 ? std::string() : gosem::FormatInt(p.port);
  // Discrete parameters: nothing in them is parsed as a connection string or URI.
  const char* keys[] = {"host",    "port",   "user",          "password",
                        "dbname",  "options", "client_encoding", nullptr};
  // Paired with `keys` by position, and both arrays end in null. The options fix the session's
  // time zone and date style, so timestamps arrive as text in one form whatever the server's
  // defaults.
  const char* vals[] = {p.host.c_str(),  port.c_str(),           p.user.c_str(),
                        p.password.c_str(), p.dbname.c_str(),
                        "-c TimeZone=UTC -c DateStyle=ISO", "UTF8", nullptr};
  auto conn = std::make_unique<Connection>(
      Libpq().PQconnectdbParams(keys, vals, /*expand_dbname=*/0));
  if (conn->conn == nullptr) {
    return Fail(fmt::format("failed to connect to `{}`: out of memory", ConnectTarget(p)),
                ErrorCode::kResourceExhausted);
  }
  if (Libpq().PQstatus(conn->conn) != CONNECTION_OK) {
    return Fail(fmt::format("failed to connect to `{}`: {}", ConnectTarget(p),
                            TrimmedMessage(Libpq().PQerrorMessage(conn->conn))),
                ErrorCode::kUnavailable);
  }
  // Notices (such as "table does not exist, skipping") are not errors; libpq would print them
  // on standard error.
  Libpq().PQsetNoticeProcessor(conn->conn, [](void*, const char*) {}, nullptr);
  return conn;
}

}  // namespace

const Error& ErrNoRows() {
  static const NoDestructor<Error> error("no rows in result set", ErrorCode::kNotFound);
  return *error;
}

std::string SqlState(const Error& error) {
  const ServerError* server = error.As<ServerError>();
  return server == nullptr ? std::string() : server->sqlstate;
}

// The count is the last word of the tag: "INSERT 0 5" gives 5 and "UPDATE 3" gives 3. "BEGIN" has
// no space and "CREATE TABLE" starts with a verb not in the list, so both give 0.
int64_t CommandTag::RowsAffected() const {
  const size_t space = text.rfind(' ');
  if (space == std::string::npos) return 0;
  const std::string_view verb = std::string_view(text).substr(0, text.find(' '));
  static constexpr std::string_view kCounted[] = {"INSERT", "UPDATE", "DELETE", "SELECT",
                                                  "MOVE",   "FETCH",  "COPY",   "MERGE"};
  if (std::find(std::begin(kCounted), std::end(kCounted), verb) == std::end(kCounted)) return 0;
  auto n = gosem::ParseInt(std::string_view(text).substr(space + 1), 10, 64);
  return n ? *n : 0;
}

// ---- Rows and Row ---------------------------------------------------------------------------

Rows::Rows(std::shared_ptr<detail::Result> result) : result_(std::move(result)) {
  // Copied out of the result, so that the tag remains after Close() drops it.
  const char* tag = Libpq().PQcmdStatus(result_->res);
  tag_.text = tag == nullptr ? "" : tag;
}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

// With two rows, row_ goes from 0 to 1 and then to 2, where it stays: further calls return false
// and Values() reports no current row.
bool Rows::Next() {
  if (result_ == nullptr) return false;
  if (row_ + 1 >= Libpq().PQntuples(result_->res)) {
    row_ = Libpq().PQntuples(result_->res);
    return false;
  }
  ++row_;
  return true;
}

std::vector<std::string> Rows::FieldNames() const {
  std::vector<std::string> names;
  if (result_ == nullptr) return names;
  for (int i = 0; i < Libpq().PQnfields(result_->res); ++i) {
    names.emplace_back(Libpq().PQfname(result_->res, i));
  }
  return names;
}

Expected<std::vector<sql::Value>> Rows::Values() const {
  if (result_ == nullptr || row_ < 0 || row_ >= Libpq().PQntuples(result_->res)) {
    return Fail("no current row", ErrorCode::kFailedPrecondition);
  }
  std::vector<sql::Value> values;
  const int fields = Libpq().PQnfields(result_->res);
  values.reserve(fields);
  for (int i = 0; i < fields; ++i) {
    if (Libpq().PQgetisnull(result_->res, row_, i)) {
      values.emplace_back();
      continue;
    }
    const std::string_view text(Libpq().PQgetvalue(result_->res, row_, i),
                                Libpq().PQgetlength(result_->res, row_, i));
    VORN_ASSIGN_OR_RETURN(sql::Value value,
                          detail::ColumnValue(Libpq().PQftype(result_->res, i), text),
                          fmt::format("column {:?}", Libpq().PQfname(result_->res, i)));
    values.push_back(std::move(value));
  }
  return values;
}

// The counts are compared before a target is called. If one target then fails, those before it
// have already been set.
Status Rows::Scan(std::span<const sql::ScanTarget> targets) const {
  const int fields = result_ == nullptr ? 0 : Libpq().PQnfields(result_->res);
  if (static_cast<size_t>(fields) != targets.size()) {
    return FailInvalid("number of field descriptions must equal number of destinations, got {} and {}",
                       fields, targets.size());
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<sql::Value> values, Values(), "");
  for (size_t i = 0; i < targets.size(); ++i) {
    VORN_TRY(targets[i](values[i]), fmt::format("can't scan into dest[{}]", i));
  }
  return Ok();
}

void Rows::Close() { result_.reset(); }

// An error of the query itself surfaces here, as QueryRow only stores it. Rows after the first are
// ignored and the result is closed, so a second call returns ErrNoRows.
Status Row::Scan(std::span<const sql::ScanTarget> targets) {
  if (!rows_) return Fail(rows_.error());
  if (!rows_->Next()) return Fail(ErrNoRows());
  const Status scanned = rows_->Scan(targets);
  rows_->Close();
  return scanned;
}

// ---- Querier, Conn, Tx ----------------------------------------------------------------------

Querier::~Querier() = default;

Expected<Rows> Querier::Query(const Context& ctx, std::string_view sql,
                              std::span<const sql::Value> args) {
  VORN_ASSIGN_OR_RETURN(auto result, Execute(ctx, connection(), sql, args, false), "");
  return Rows(std::move(result));
}

Row Querier::QueryRow(const Context& ctx, std::string_view sql, std::span<const sql::Value> args) {
  return Row(Query(ctx, sql, args));
}

Expected<CommandTag> Querier::Exec(const Context& ctx, std::string_view sql,
                                   std::span<const sql::Value> args) {
  VORN_ASSIGN_OR_RETURN(auto result, Execute(ctx, connection(), sql, args, true), "");
  const char* tag = Libpq().PQcmdStatus(result->res);
  return CommandTag{.text = tag == nullptr ? "" : tag};
}

Conn::Conn(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<detail::Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}
Conn::Conn(Conn&&) noexcept = default;
// Releases its own connection first: overwriting conn_ alone would close it without lowering the
// pool's count, and the slot would be lost.
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}
Conn::~Conn() { Release(); }

// Moving conn_ out leaves it null, so repeated calls, and the destructor after an explicit
// release, do nothing.
void Conn::Release() {
  if (conn_ == nullptr) return;
  pool_->Release(std::move(conn_));
}

Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    if (conn_.connection() != nullptr) IgnoreError(Rollback(Context::Background()), "replaced");
    conn_ = std::move(other.conn_);
  }
  return *this;
}
// Uses the background context because a destructor is given none, and the rollback has to be sent
// even when the caller's context has ended.
Tx::~Tx() {
  if (conn_.connection() != nullptr) {
    IgnoreError(Rollback(Context::Background()),
                "a failed rollback leaves the connection inside the transaction, so it is closed");
  }
}

Status Tx::End(const Context& ctx, std::string_view statement) {
  if (conn_.connection() == nullptr) return Fail("tx is closed", ErrorCode::kFailedPrecondition);
  Expected<CommandTag> tag = Exec(ctx, statement);
  // Released whether the statement worked or not, so a Tx ends once. If the context had already
  // ended, Execute returns before sending; the connection is then still inside the transaction, so
  // the pool closes it and the server rolls back.
  conn_.Release();
  if (!tag) return Fail(tag.error());
  // PostgreSQL answers COMMIT with the tag ROLLBACK when a statement of the transaction had
  // failed; without this test the lost changes would look committed.
  if (statement == "COMMIT" && tag->text == "ROLLBACK") {
    return Fail("commit unexpectedly resulted in rollback", ErrorCode::kAborted);
  }
  return Ok();
}

Status Tx::Commit(const Context& ctx) { return End(ctx, "COMMIT"); }
Status Tx::Rollback(const Context& ctx) { return End(ctx, "ROLLBACK"); }

// ---- Pool -----------------------------------------------------------------------------------

std::unique_ptr<Pool> Pool::New(ConnectParams params, PoolOptions options) {
  auto state = std::make_shared<detail::PoolState>();
  state->params = std::move(params);
  state->max_conns = std::max(1, options.max_conns);
  return std::unique_ptr<Pool>(new Pool(std::move(state)));
}

// Unlike Close(), this does not wait for lent connections: the closed flag makes
// PoolState::Release close them as they return. The idle ones are closed after the lock is
// released.
Pool::~Pool() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::scoped_lock lock(state_->mu);
    state_->closed = true;
    state_->open -= static_cast<int>(state_->idle.size());
    idle.swap(state_->idle);
  }
  state_->cv.notify_all();
}

Expected<Conn> Pool::Acquire(const Context& ctx) {
  detail::PoolState& s = *state_;
  // Wakes a waiting borrower when the context is cancelled; the lock makes sure the wake-up
  // cannot fall between its check and its wait.
  const Context::Registration wake = ctx.OnCancel([&s] {
    { std::scoped_lock lock(s.mu); }
    s.cv.notify_all();
  });
  // Declared after `wake`, so it is unlocked before the registration is dropped: the callback
  // locks the same mutex.
  std::unique_lock lock(s.mu);
  while (true) {
    if (s.closed) return Fail("closed pool", ErrorCode::kFailedPrecondition);
    VORN_TRY(ctx.Check(), "");
    if (!s.idle.empty()) {
      std::unique_ptr<Connection> conn = std::move(s.idle.back());
      s.idle.pop_back();
      return Conn(state_, std::move(conn));
    }
    if (s.open < s.max_conns) {
      // The slot is claimed before the lock is released, so other threads cannot pass the limit
      // while this one connects without holding the mutex. A failed attempt gives the slot back
      // and wakes the waiters, one of which may then try.
      ++s.open;
      lock.unlock();
      Expected<std::unique_ptr<Connection>> conn = Connect(s.params);
      if (!conn) {
        lock.lock();
        --s.open;
        lock.unlock();
        s.cv.notify_all();
        return Fail(conn.error());
      }
      return Conn(state_, std::move(*conn));
    }
    // A wake-up for whatever reason, a timeout included, leads back to the top, where the closed
    // flag, the context, the idle list and the count are checked again.
    if (auto deadline = ctx.Deadline()) {
      s.cv.wait_until(lock, *deadline);
    } else {
      s.cv.wait(lock);
    }
  }
}

Expected<Tx> Pool::Begin(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(Conn conn, Acquire(ctx), "");
  // If BEGIN fails, `conn` goes out of scope and returns its connection to the pool.
  VORN_TRY(conn.Exec(ctx, "BEGIN"), "");
  return Tx(std::move(conn));
}

// Blocks until the count is zero, so a thread that holds a Conn or Tx of this pool must let go of
// it before calling. Threads waiting in Acquire are woken and fail with "closed pool".
void Pool::Close() {
  detail::PoolState& s = *state_;
  std::vector<std::unique_ptr<Connection>> idle;
  std::unique_lock lock(s.mu);
  s.closed = true;
  s.open -= static_cast<int>(s.idle.size());
  idle.swap(s.idle);
  s.cv.notify_all();
  // Borrowed connections are closed as they come back (PoolState::Release).
  s.cv.wait(lock, [&s] { return s.open == 0; });
}

}  // namespace vorn::pg
