// The session side of the identity service: sliding sessions kept as token digests.

#include <vector>

#include "app/services/iam/iam.h"
#include "app/services/iam/scan.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"
#include "platform/http/cookie.h"

namespace vorn::iam {
namespace {

using detail::Into;
using detail::TimeInto;
using services::Session;

// Shared by blank, unknown and revoked tokens, so a caller cannot tell these cases apart.
constexpr std::string_view kInvalidSession = "iam: invalid session";
constexpr std::string_view kSessionExpired = "iam: session expired";
constexpr std::string_view kUserNotFound = "iam: user not found";
// Renewal moves a session's expiry at most this often.
constexpr double kRenewAfterSeconds = 60;

// Ends in a space because callers append their WHERE clause directly. The inner join means a
// session without its user row is not found.
constexpr std::string_view kSessionColumns =
    "SELECT s.id, s.created_at, s.modified_at, s.expires_at, s.last_seen_at, "
    "u.id, u.created_at, u.modified_at, u.email, u.username, u.role "
    "FROM acl_session_table s JOIN user_table u ON u.id = s.user_id ";

sql::Value Text(std::string_view text) { return sql::Value::Text(std::string(text)); }

// The eleven columns of kSessionColumns.
std::vector<sql::ScanTarget> SessionTargets(Session& s) {
  // Matching is by position, so a column added to or moved in the SELECT needs the same change
  // here.
  return {Into(&s.ID),         TimeInto(&s.CreatedAt),      TimeInto(&s.ModifiedAt),
          TimeInto(&s.ExpiresAt), TimeInto(&s.LastSeenAt), Into(&s.User.ID),
          TimeInto(&s.User.CreatedAt), TimeInto(&s.User.ModifiedAt), Into(&s.User.Email),
          Into(&s.User.Name),  Into(&s.User.Role)};
}

// Strict: two equal instants give false.
bool After(const services::Time& a, const services::Time& b) {
  return gosem::CompareInstants(a, b) > 0;
}

}  // namespace

// Stores only the digest of a new token, so the returned Session is the one place where the token
// itself can be had. The caller must pass it on, for instance through SetSessionCookie.
Expected<Session> SessionService::CreateSession(const Context& ctx, const services::IAMUser& user,
                                                const services::IAMSessionMeta& meta) {
  VORN_TRY(state_->Ready(), "");
  if (user.ID.IsZero()) return Fail(std::string(kUserNotFound));
  VORN_ASSIGN_OR_RETURN(std::string token, NewToken(), "");
  // The expiry comes from the service's clock, while last_seen_at in the statement uses the
  // database's NOW().
  const services::Time expires = gosem::AddDuration(state_->Now(), state_->session_lifetime);
  Session session;
  VORN_TRY(state_->db->QueryRow(
               ctx,
               [&](const Context&, pg::Row& row) {
                 // ID and times are read back from the inserted row, so the session shows what was
                 // stored. The order follows the RETURNING list.
                 return row.Scan({Into(&session.ID), TimeInto(&session.CreatedAt),
                                  TimeInto(&session.ModifiedAt), TimeInto(&session.ExpiresAt),
                                  TimeInto(&session.LastSeenAt)});
               },
               "INSERT INTO acl_session_table (user_id, token_hash, expires_at, last_seen_at, "
               "user_agent, remote_addr) VALUES ($1, $2, $3, NOW(), $4, $5) "
               "RETURNING id, created_at, modified_at, expires_at, last_seen_at",
               std::vector<sql::Value>{user.ID.Value(), Text(HashToken(token)),
                                       detail::TimeValue(expires), Text(meta.UserAgent),
                                       Text(meta.RemoteAddr)}),
           "");
  session.Token = std::move(token);
  session.User = user;
  return session;
}

// Looks up an open session by token digest and, in the same transaction, either closes it if it
// has expired or extends it if it has been idle long enough. A lookup can therefore write to the
// database.
Expected<Session> SessionService::SessionByToken(const Context& ctx, std::string_view token) {
  VORN_TRY(state_->Ready(), "");
  const std::string_view trimmed = gosem::TrimSpace(token);
  if (trimmed.empty()) return Fail(std::string(kInvalidSession));
  Session session;
  // Carries the expiry out of the transaction, since returning an error from inside would undo the
  // revocation.
  bool expired = false;
  VORN_TRY(state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    const Status read = tx.QueryRow(c,
                                    std::string(kSessionColumns) +
                                        "WHERE s.token_hash = $1 AND s.revoked_at IS NULL",
                                    {Text(HashToken(trimmed))})
                            .Scan(SessionTargets(session));
    if (!read) {
      // No row means an unknown digest or a revoked session; other errors are passed on unchanged.
      if (read.error().Is(pg::ErrNoRows())) return Fail(std::string(kInvalidSession));
      return Fail(read.error());
    }
    // One reading of the clock serves both the expiry test and the new expiry.
    const services::Time now = state_->Now();
    if (After(now, session.ExpiresAt)) {
      // Committed although the lookup fails: the next lookup finds no open session.
      VORN_TRY(tx.Exec(c, "UPDATE acl_session_table SET revoked_at = NOW() WHERE id = $1",
                       {session.ID.Value()}),
               "");
      expired = true;
      return Ok();
    }
    // Separate targets keep the values already read in session intact when no row is renewed.
    services::Time modified, expires, seen;
    // Renews only if last_seen_at is more than 60 seconds old: after 45 seconds the row stays as
    // it is, after 75 the expiry moves to now plus the session lifetime. This spares a write on
    // each request. SKIP LOCKED makes a lookup pass over a row that another transaction holds
    // instead of waiting for it.
    const Status renewed =
        tx.QueryRow(c,
                    "UPDATE acl_session_table SET last_seen_at = NOW(), expires_at = $2 "
                    "WHERE id = (SELECT id FROM acl_session_table WHERE id = $1 AND "
                    "last_seen_at < NOW() - make_interval(secs => $3) FOR UPDATE SKIP LOCKED) "
                    "RETURNING modified_at, expires_at, last_seen_at",
                    {session.ID.Value(),
                     detail::TimeValue(gosem::AddDuration(now, state_->session_lifetime)),
                     sql::Value::Float64(kRenewAfterSeconds)})
            .Scan({TimeInto(&modified), TimeInto(&expires), TimeInto(&seen)});
    if (renewed) {
      session.ModifiedAt = modified;
      session.ExpiresAt = expires;
      session.LastSeenAt = seen;
    } else if (!renewed.error().Is(pg::ErrNoRows())) {
      return Fail(renewed.error());
    }
    return Ok();
  }), "");
  // Reported only once the transaction has committed the revocation.
  if (expired) return Fail(std::string(kSessionExpired));
  session.Token = std::string(trimmed);
  return session;
}

// Checks a session again inside the caller's transaction and returns a fresh copy, so a role
// changed since the first lookup is seen. It neither renews nor revokes. The token, session ID and
// user ID must all belong to the same row.
Expected<Session> SessionService::RevalidateSession(const Context& ctx, pg::Tx* tx,
                                                    const Session* session) {
  VORN_TRY(state_->Ready(), "");
  if (tx == nullptr || session == nullptr || session->ID.IsZero() || session->User.ID.IsZero()) {
    return Fail(std::string(kInvalidSession));
  }
  const std::string_view token = gosem::TrimSpace(session->Token);
  if (token.empty()) return Fail(std::string(kInvalidSession));
  Session fresh;
  // FOR SHARE holds both rows until the caller's transaction ends, so a revocation or a change to
  // the user has to wait until then.
  const Status read =
      tx->QueryRow(ctx,
                   std::string(kSessionColumns) +
                       "WHERE s.id=$1 AND s.user_id=$2 AND s.token_hash=$3 AND "
                       "s.revoked_at IS NULL FOR SHARE OF s,u",
                   {session->ID.Value(), session->User.ID.Value(), Text(HashToken(token))})
          .Scan(SessionTargets(fresh));
  if (!read) {
    if (read.error().Is(pg::ErrNoRows())) return Fail(std::string(kInvalidSession));
    return Fail(read.error());
  }
  // The expiry must lie strictly after now; the expiry instant itself counts as expired.
  if (!After(fresh.ExpiresAt, state_->Now())) return Fail(std::string(kSessionExpired));
  // The table has only the digest, so the token is taken from the caller's session.
  fresh.Token = session->Token;
  return fresh;
}

Status SessionService::RevokeSession(const Context& ctx, std::string_view token) {
  VORN_TRY(state_->Ready(), "");
  const std::string_view trimmed = gosem::TrimSpace(token);
  if (trimmed.empty()) return Fail(std::string(kInvalidSession));
  return state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    VORN_ASSIGN_OR_RETURN(const pg::CommandTag tag,
                          tx.Exec(c,
                                  "UPDATE acl_session_table SET revoked_at = NOW() "
                                  "WHERE token_hash = $1 AND revoked_at IS NULL",
                                  {Text(HashToken(trimmed))}),
                          "");
    // Revoking the same token twice fails the second time, because the first call has already set
    // revoked_at.
    if (tag.RowsAffected() == 0) return Fail(std::string(kInvalidSession));
    return Ok();
  });
}

// Closes all open sessions of one user. Unlike RevokeSession, it succeeds when there are none to
// close.
Status SessionService::RevokeUserSessions(const Context& ctx, const types::ID& user) {
  VORN_TRY(state_->Ready(), "");
  if (user.IsZero()) return Fail(std::string(kUserNotFound));
  return state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    VORN_TRY(tx.Exec(c,
                     "UPDATE acl_session_table SET revoked_at = NOW() "
                     "WHERE user_id = $1 AND revoked_at IS NULL",
                     {user.Value()}),
             "");
    return Ok();
  });
}

void SessionService::SetSessionCookie(http::ResponseWriter& w, const Session& session) {
  // Without a token there is nothing the browser could send back, so no cookie is written.
  if (session.Token.empty()) return;
  http::SetCookie cookie{.Name = state_->cookie_name,
                         .Value = session.Token,
                         .Path = "/",
                         .Expires = session.ExpiresAt,
                         .HttpOnly = true,
                         .SameSite = http::SameSiteMode::kLax};
  // Add, not Set, so that other cookies on the same response are kept.
  w.header().Add("Set-Cookie", cookie.String());
}

// Removes only the browser's copy; the session stays open in the database until it is revoked or
// expires. Name and path must equal those in SetSessionCookie, because a browser replaces a cookie
// only when they match.
void SessionService::ClearSessionCookie(http::ResponseWriter& w) {
  http::SetCookie cookie{.Name = state_->cookie_name,
                         .Path = "/",
                         .Expires = gosem::Time{},
                         .MaxAge = -1,
                         .HttpOnly = true,
                         .SameSite = http::SameSiteMode::kLax};
  w.header().Add("Set-Cookie", cookie.String());
}

}  // namespace vorn::iam
