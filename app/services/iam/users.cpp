// The user side of the identity service: registration, action tokens, password reset and
// change, direct creation and login.

#include <vector>

#include "app/services/iam/iam.h"
#include "app/services/iam/scan.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"

namespace vorn::iam {
namespace {

using detail::Into;
using detail::TimeInto;
using services::IAMUser;

constexpr std::chrono::hours kDefaultActionLifetime{48};
// Counts bytes, not characters: "pässwor" has seven letters but eight bytes in UTF-8 and passes.
constexpr std::size_t kMinPasswordBytes = 8;
// The purpose is stored with each token and matched on use, so a token mailed for verification
// cannot reset a password, nor the other way round.
constexpr std::string_view kVerifyEmail = "verify_email";
constexpr std::string_view kResetPassword = "reset_password";
constexpr std::string_view kInvalidInput = "iam: invalid user input";
// Used for an unknown login, an unverified account and a wrong password alike, so the answer does
// not show which it was.
constexpr std::string_view kInvalidCredentials = "iam: invalid credentials";
constexpr std::string_view kInvalidAction = "iam: invalid or expired action token";

// Parameters are user, purpose, token digest and expiry, in that order. The token itself is not
// stored.
constexpr std::string_view kInsertToken =
    "INSERT INTO iam_action_token_table (user_id,purpose,token_hash,expires_at) "
    "VALUES ($1,$2,$3,$4)";

sql::Value Text(std::string_view text) { return sql::Value::Text(std::string(text)); }

// The targets of "RETURNING id, created_at, modified_at, email, username, role".
std::vector<sql::ScanTarget> UserTargets(IAMUser& user) {
  return {Into(&user.ID),    TimeInto(&user.CreatedAt), TimeInto(&user.ModifiedAt),
          Into(&user.Email), Into(&user.Name),          Into(&user.Role)};
}

types::Username Trimmed(const types::Username& name) {
  return types::Username(std::string(gosem::TrimSpace(name.String())));
}

// The hash an unknown login is compared with, so that it costs what a wrong password costs.
const types::PasswordHash& DummyHash() {
  // Hashed once, on first use; initialization of a local static is thread-safe. If it throws, the
  // next call tries again.
  static const types::PasswordHash kHash = [] {
    types::Password p{.Text = types::PasswordText("vorn-iam-no-such-user")};
    if (!p.HashText()) throw Panic("iam: cannot hash the comparison password");
    return p.Hash;
  }();
  return kHash;
}

}  // namespace

// Read on each call, so a changed configuration applies to the next token. Without a
// configuration, or with a timeout of zero or less, 48 hours apply.
std::chrono::nanoseconds UserService::ActionLifetime() const {
  if (state_->config != nullptr) {
    const auto timeout = state_->config->Get().Action.Timeout;
    if (timeout > std::chrono::nanoseconds::zero()) return timeout;
  }
  return kDefaultActionLifetime;
}

// Creates an unverified user with a verification token and returns the plain token for delivery.
// Authenticate refuses the account until VerifyEmail has consumed that token.
Expected<UserService::Registration> UserService::Register(
    const Context& ctx, const services::IAMCreateUserInput& input) {
  VORN_TRY(state_->Ready(), "");
  services::IAMCreateUserInput in = input;
  // Whatever role the input asks for is replaced, so registering cannot grant a higher one.
  in.Role = types::Role("user");
  in.Email.Clean();
  in.Name = Trimmed(in.Name);
  in.Password.Clean();
  // Valid returns a message, and an empty one means the value is good. The name has its own test
  // for emptiness.
  if (!in.Email.Valid().empty() || !in.Name.Valid().empty() || in.Name.Empty() ||
      in.Password.String().size() < kMinPasswordBytes) {
    return Fail(std::string(kInvalidInput));
  }
  // Hashing is done before the transaction opens, so no transaction stays open while it runs.
  VORN_TRY(in.Password.HashText(), "");
  VORN_ASSIGN_OR_RETURN(std::string token, NewToken(), "");
  const sql::Value expires = detail::TimeValue(gosem::AddDuration(state_->Now(), ActionLifetime()));

  IAMUser user;
  // User and token are written together: if the token insert fails, no user is left behind without
  // a way to verify.
  const Status done = state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    const std::vector<sql::Value> args{in.Email.Value(), in.Name.Value(), in.Password.Value(),
                                       in.Role.Value()};
    VORN_TRY(tx.QueryRow(c,
                         "INSERT INTO user_table (email, username, password, role, "
                         "email_verified_at) VALUES ($1,$2,$3,$4,NULL) "
                         "RETURNING id, created_at, modified_at, email, username, role",
                         args)
                 .Scan(UserTargets(user)),
             "");
    VORN_TRY(tx.Exec(c, kInsertToken,
                     {user.ID.Value(), Text(kVerifyEmail), Text(HashToken(token)), expires}),
             "");
    return Ok();
  });
  if (!done) {
    // 23505 is PostgreSQL's code for a unique violation. The message does not say which value was
    // taken.
    if (pg::SqlState(done.error()) == "23505") return Fail("iam: user already exists");
    return Fail(done.error());
  }
  return Registration{.User = std::move(user), .Token = std::move(token)};
}

// Undoes Register, for example when the token could not be delivered. The condition protects
// verified accounts: for them, and for an unknown ID, nothing is deleted and the call still
// succeeds.
Status UserService::CancelRegistration(const Context& ctx, const types::ID& user) {
  VORN_TRY(state_->Ready(), "");
  return state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    VORN_TRY(tx.Exec(c, "DELETE FROM user_table WHERE id=$1 AND email_verified_at IS NULL",
                     {user.Value()}),
             "");
    return Ok();
  });
}

// Finds an open token of the given purpose, runs step for its user and marks the token used, all
// in one transaction. If step fails, everything is rolled back and the token can be used again.
// Unknown, used, expired and wrong-purpose tokens give the same error.
Status UserService::ConsumeAction(const Context& ctx, std::string_view token,
                                  std::string_view purpose, const ActionStep& step) {
  VORN_TRY(state_->Ready(), "");
  const std::string_view trimmed = gosem::TrimSpace(token);
  if (trimmed.empty()) return Fail(std::string(kInvalidAction));
  const std::string hash = HashToken(trimmed);
  // Tells a missing token from a missing row inside step, since both can surface as ErrNoRows.
  bool found = false;
  const Status done = state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    types::ID id;
    types::ID user;
    // FOR UPDATE makes a second use of the same token wait; once the first commits, used_at is set
    // and the second finds no row.
    VORN_TRY(tx.QueryRow(c,
                         "SELECT id,user_id FROM iam_action_token_table WHERE token_hash=$1 "
                         "AND purpose=$2 AND used_at IS NULL AND expires_at>NOW() FOR UPDATE",
                         {Text(hash), Text(purpose)})
                 .Scan({Into(&id), Into(&user)}),
             "");
    found = true;
    VORN_TRY(step(c, tx, user), "");
    VORN_TRY(tx.Exec(c, "UPDATE iam_action_token_table SET used_at=NOW() WHERE id=$1",
                     {id.Value()}),
             "");
    return Ok();
  });
  if (!done) {
    // Only a miss in the token query becomes the invalid-token error; a failure after it is
    // returned as it is.
    if (!found && done.error().Is(pg::ErrNoRows())) return Fail(std::string(kInvalidAction));
    return Fail(done.error());
  }
  return Ok();
}

// Setting email_verified_at is what opens the account for Authenticate and puts it out of reach of
// CancelRegistration.
Status UserService::VerifyEmail(const Context& ctx, std::string_view token) {
  return ConsumeAction(ctx, token, kVerifyEmail,
                       [](const Context& c, pg::Tx& tx, const types::ID& user) -> Status {
                         VORN_TRY(tx.Exec(c,
                                          "UPDATE user_table SET email_verified_at=NOW() "
                                          "WHERE id=$1",
                                          {user.Value()}),
                                  "");
                         return Ok();
                       });
}

// Issues a reset token for a known address. An unknown address is not an error: the result then
// has Found unset and no token, and the caller decides what to answer.
Expected<UserService::PasswordReset> UserService::CreatePasswordReset(const Context& ctx,
                                                                      const types::Email& email) {
  VORN_TRY(state_->Ready(), "");
  types::Email cleaned = email;
  cleaned.Clean();
  VORN_ASSIGN_OR_RETURN(std::string token, NewToken(), "");
  const sql::Value expires = detail::TimeValue(gosem::AddDuration(state_->Now(), ActionLifetime()));
  bool found = false;
  types::Email stored;
  const Status done = state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    types::ID user;
    VORN_TRY(tx.QueryRow(c, "SELECT id,email FROM user_table WHERE email=$1", {cleaned.Value()})
                 .Scan({Into(&user), Into(&stored)}),
             "");
    // Set after the user lookup, so that only a miss there counts as an unknown address.
    found = true;
    // Closes earlier reset tokens first, so only the newest one works. After two requests in a
    // row, the token from the first is refused.
    VORN_TRY(tx.Exec(c,
                     "UPDATE iam_action_token_table SET used_at=NOW() WHERE user_id=$1 AND "
                     "purpose=$2 AND used_at IS NULL",
                     {user.Value(), Text(kResetPassword)}),
             "");
    VORN_TRY(tx.Exec(c, kInsertToken,
                     {user.Value(), Text(kResetPassword), Text(HashToken(token)), expires}),
             "");
    return Ok();
  });
  if (!done) {
    if (!found && done.error().Is(pg::ErrNoRows())) return PasswordReset{};
    return Fail(done.error());
  }
  // Returns the address as stored in the user's row, not as typed in the request.
  return PasswordReset{.Email = std::move(stored), .Token = std::move(token), .Found = true};
}

// Checks and hashes the new password before touching the token, so a password that is too short
// does not use up the token.
Status UserService::ResetPassword(const Context& ctx, std::string_view token,
                                  const types::Password& next) {
  types::Password password = next;
  password.Clean();
  if (password.String().size() < kMinPasswordBytes) return Fail(std::string(kInvalidInput));
  VORN_TRY(password.HashText(), "");
  // The lambda captures locals by reference, which holds because ConsumeAction runs it before
  // returning.
  return ConsumeAction(
      ctx, token, kResetPassword,
      [&](const Context& c, pg::Tx& tx, const types::ID& user) -> Status {
        VORN_TRY(tx.Exec(c, "UPDATE user_table SET password=$1 WHERE id=$2",
                         {password.Value(), user.Value()}),
                 "");
        // Ends all open sessions in the same transaction, so whoever was signed in with the old
        // password must sign in again. If this fails, the password change is undone too.
        VORN_TRY(tx.Exec(c,
                         "UPDATE acl_session_table SET revoked_at=NOW() WHERE user_id=$1 AND "
                         "revoked_at IS NULL",
                         {user.Value()}),
                 "");
        return Ok();
      });
}

// Creates a user directly, without an action token. Unlike Register, it honours the given role,
// names the invalid field in its error and marks the email as verified at once, so the user can
// log in immediately.
Expected<IAMUser> UserService::CreateUser(const Context& ctx,
                                          const services::IAMCreateUserInput& input) {
  VORN_TRY(state_->Ready(), "");
  services::IAMCreateUserInput in = input;
  in.Email.Clean();
  in.Name = Trimmed(in.Name);
  in.Password.Clean();
  in.Role.Clean();
  // A blank role falls back to "user" before the role is validated.
  if (in.Role.Empty()) in.Role = types::Role("user");
  if (!in.Email.Valid().empty()) return Fail("iam: invalid email");
  if (!in.Name.Valid().empty()) return Fail("iam: invalid username");
  if (in.Password.String().size() < kMinPasswordBytes) return Fail("iam: invalid password");
  if (!in.Role.Valid().empty()) return Fail("iam: invalid role");
  VORN_TRY(in.Password.HashText(), "");
  IAMUser user;
  VORN_TRY(state_->db->QueryRow(
               ctx, [&](const Context&, pg::Row& row) { return row.Scan(UserTargets(user)); },
               "INSERT INTO user_table (email, username, password, role, email_verified_at) "
               "VALUES ($1, $2, $3, $4, NOW()) "
               "RETURNING id, created_at, modified_at, email, username, role",
               std::vector<sql::Value>{in.Email.Value(), in.Name.Value(), in.Password.Value(),
                                       in.Role.Value()}),
           "");
  return user;
}

// Checks a login by email or username and opens a session through SessionService::CreateSession.
// The returned session carries the plain token.
Expected<services::Session> UserService::Authenticate(const Context& ctx, std::string_view login,
                                                      const types::Password& password,
                                                      const services::IAMSessionMeta& meta) {
  VORN_TRY(state_->Ready(), "");
  // Lower-cased to match LOWER(username) in the query: " Admin " is looked up as "admin". The same
  // key is compared with the email.
  const std::string key = gosem::ToLowerString(gosem::TrimSpace(login));
  const std::string clear(gosem::TrimSpace(password.String()));
  IAMUser user;
  types::PasswordHash hash;
  const Status read = state_->db->QueryRow(
      ctx,
      [&](const Context&, pg::Row& row) {
        // The order follows the SELECT below, with the hash in fifth place; it goes to a local
        // because IAMUser has no part in checking it.
        return row.Scan({Into(&user.ID), Into(&user.Email), Into(&user.Name), Into(&user.Role),
                         Into(&hash), TimeInto(&user.CreatedAt), TimeInto(&user.ModifiedAt)});
      },
      "SELECT id, email, username, role, password, created_at, modified_at FROM user_table "
      "WHERE (email = $1 OR LOWER(username::text) = $1) AND email_verified_at IS NOT NULL",
      std::vector<sql::Value>{Text(key)});
  if (!read) {
    // A database failure is passed on as such, so an outage does not look like a wrong password.
    if (!read.error().Is(pg::ErrNoRows())) return Fail(read.error());
    IgnoreError(DummyHash().Compare(clear), "an unknown login fails whatever the comparison says");
    return Fail(std::string(kInvalidCredentials));
  }
  // Compare gives a false result for a wrong password; the session is created only after it
  // succeeds.
  if (!hash.Compare(clear)) return Fail(std::string(kInvalidCredentials));
  return sessions_.CreateSession(ctx, user, meta);
}

// Requires the current password even though the user is already known by ID. The new hash is
// prepared before the transaction starts, so the row lock is not held while hashing the
// replacement.
Status UserService::ChangePassword(const Context& ctx, const types::ID& user,
                                   const types::Password& current, const types::Password& next) {
  VORN_TRY(state_->Ready(), "");
  types::Password now = current;
  now.Clean();
  types::Password replacement = next;
  replacement.Clean();
  // The minimum length applies to the new password only; the current one just has to be present,
  // since the comparison below decides on it.
  if (now.Empty() || replacement.String().size() < kMinPasswordBytes) {
    return Fail(std::string(kInvalidInput));
  }
  VORN_TRY(replacement.HashText(), "");
  return state_->db->Tx(ctx, [&](const Context& c, pg::Tx& tx) -> Status {
    types::PasswordHash stored;
    const Status read =
        tx.QueryRow(c, "SELECT password FROM user_table WHERE id=$1 FOR UPDATE", {user.Value()})
            .Scan({Into(&stored)});
    if (!read) {
      // An unknown user gives the same error as a wrong current password.
      if (read.error().Is(pg::ErrNoRows())) return Fail(std::string(kInvalidCredentials));
      return Fail(read.error());
    }
    if (!stored.Compare(now.String())) return Fail(std::string(kInvalidCredentials));
    VORN_TRY(tx.Exec(c, "UPDATE user_table SET password=$1, modified_at=NOW() WHERE id=$2",
                     {replacement.Value(), user.Value()}),
             "");
    return Ok();
  });
}

}  // namespace vorn::iam
