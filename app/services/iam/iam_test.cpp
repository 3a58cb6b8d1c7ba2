/*
 * Runs the identity service against a real PostgreSQL server and its web side against in-memory
 * recorders. The IAMTest fixture rebuilds the tables for each test, starts a service over them and
 * offers helpers that change or count rows directly, so a test can age a session or token without
 * waiting. Tests that need no stored data use plain TEST with a service that was never
 * initialised. Many cases build on rows left by earlier steps of the same test, so their order
 * matters.
 */
#include "app/services/iam/iam.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/config/config_provider.h"
#include "app/services/db/pgdb.h"
#include "app/services/gen_services.h"
#include "app/services/models/models_provider.h"
#include "app/services/session_context.h"
#include "platform/http/recorder.h"
#include "testing/expected_matchers.h"
#include "testing/postgres_server.h"

namespace vorn::iam {
namespace {

// The real clock, as the program hands the service its own.
const clock::Clock& RealClock() {
  // The service keeps the address of its clock, so the clock must outlive it. A function-local
  // static is built on first use and lives until the program exits.
  static const clock::SystemClock clock;
  return clock;
}

using ::testing::HasSubstr;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::PostgresEnvironment;
using vorn::testing::PostgresServer;

// The initialiser runs before main, which registers the environment in time for the test run.
// GoogleTest takes ownership of the object, so nothing here deletes it; the variable exists only
// to trigger the registration.
[[maybe_unused]] ::testing::Environment* const kPostgres =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// The path is built from the source directory compiled into the test, so the working directory
// does not matter. A file that cannot be opened gives an empty string here, not an error.
std::string Migration(std::string_view name) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/../../static/data/sql/migrations/" +
                   std::string(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The host is the server's socket directory, not a host name.
core::DB Settings() {
  return {.Host = PostgresEnvironment::server().socket_dir(),
          .Username = PostgresServer::kSuperuser,
          .Name = "postgres",
          .Port = PostgresServer::kPort};
}

// Passes the texts on exactly as given, without trimming or changing case, so the tests can see
// what the service itself normalises. The role is empty unless a test names one.
services::IAMCreateUserInput Input(std::string email, std::string name, std::string password,
                                   std::string role = "") {
  return {.Email = types::Email(std::move(email)),
          .Name = types::Username(std::move(name)),
          .Password = types::Password{.Text = types::PasswordText(std::move(password))},
          .Role = types::Role(std::move(role))};
}

types::Password Pw(std::string text) { return types::Password{.Text = types::PasswordText(std::move(text))}; }

// A started identity service over the test server, with fresh tables: the application's
// user_table and the core migrations 0002 and 0003 run twice (they are idempotent).
class IAMTest : public ::testing::Test {
 protected:
  // The order matters: the database must be started before Exec can use it, the tables must exist
  // before the service is used, and Init must precede AfterInit. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_THAT(db_.AfterInit(), IsOk());
    // The server is shared by the tests, so tables left by an earlier one are dropped first. The
    // username index is partial: users with an empty username are left out of it, so several of
    // them can coexist, while "b" and "B" collide through lower(username).
    ASSERT_THAT(Exec("DROP TABLE IF EXISTS acl_session_table, iam_action_token_table, user_table "
                     "CASCADE; CREATE TABLE user_table (id UUID PRIMARY KEY DEFAULT "
                     "gen_random_uuid(), created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(), "
                     "modified_at TIMESTAMPTZ NOT NULL DEFAULT NOW(), email TEXT NOT NULL "
                     "UNIQUE, username TEXT NOT NULL DEFAULT '', password TEXT NOT NULL, role "
                     "TEXT, email_verified_at TIMESTAMPTZ); CREATE UNIQUE INDEX "
                     "user_table_lower_username ON user_table (lower(username)) WHERE username "
                     "<> ''"),
                IsOk());
    for (int round = 0; round < 2; ++round) {
      ASSERT_THAT(Exec(Migration("0002_system_schema.sql")), IsOk());
      ASSERT_THAT(Exec(Migration("0003_iam_action_tokens.sql")), IsOk());
    }
    ASSERT_THAT(iam_.Init(all_), IsOk());
    ASSERT_THAT(iam_.AfterInit(), IsOk());
  }
  void TearDown() override { db_.Close(); }

  // Runs a statement outside any explicit transaction, so its effect is committed and visible to
  // the service's own connections once it returns.
  Status Exec(std::string sql, std::vector<sql::Value> args = {}) {
    return db_.Conn(ctx_, [&](const Context& c, pg::Conn& conn) -> Status {
      VORN_TRY(conn.Exec(c, sql, args), "");
      return Ok();
    });
  }
  // Reads the single integer of a one-row result. It uses EXPECT because a fatal ASSERT cannot be
  // used in a function that returns a value.
  int64_t Count(std::string sql, std::vector<sql::Value> args = {}) {
    sql::Value n;
    EXPECT_THAT(db_.QueryRow(
                    ctx_,
                    [&](const Context&, pg::Row& row) {
                      return row.Scan({[&](const sql::Value& v) {
                        n = v;
                        return Ok();
                      }});
                    },
                    sql, args),
                IsOk());
    // A failed query or a value that is not an integer gives -1, which no row count can equal, so
    // the caller's comparison fails too.
    return n.IfInt64().value_or(-1);
  }
  // Registers and verifies a user.
  services::IAMUser Verified(std::string email, std::string name) {
    auto reg = users().Register(ctx_, Input(email, name, "password1"));
    EXPECT_THAT(reg, IsOk());
    // The EXPECT above has already marked the test as failed; returning an empty user avoids
    // reading a result that is not there.
    if (!reg) return {};
    EXPECT_THAT(users().VerifyEmail(ctx_, reg->Token), IsOk());
    return reg->User;
  }
  services::IAMUsers& users() { return iam_.Users(); }
  services::IAMSessions& sessions() { return iam_.Sessions(); }

  Context ctx_ = Context::Background();
  // Members are built in this order and destroyed in reverse. The container comes last because it
  // holds pointers to the four services above it, and the service receives the container only in
  // SetUp.
  db::PGDB db_{Context::Background(), Settings()};
  config::ConfigProvider config_{core::Config{}};
  models::ModelsProvider models_;
  Service iam_{RealClock()};
  services::CoreServicesProvider all_{
      {.IAM = &iam_, .Config = &config_, .DB = &db_, .Models = &models_}};
};

TEST_F(IAMTest, RegisterVerifyAuthenticateAndReset) {
  // The padding and capitals are deliberate: the e-mail must come back trimmed and in lower case,
  // the name trimmed with its case kept, and the password must later match without its spaces.
  auto reg = users().Register(ctx_, Input("  Ann@Example.COM ", " Ann ", " password1 ", "admin"));
  ASSERT_THAT(reg, IsOk());
  EXPECT_EQ(reg->User.Email.String(), "ann@example.com");
  EXPECT_EQ(reg->User.Name.String(), "Ann");
  EXPECT_EQ(reg->User.Role.String(), "user");  // whatever the input says
  // 32 bytes are 256 bits, and base64 carries 6 bits per character: 42 full characters and one for
  // the remaining 4 bits give 43 without padding.
  EXPECT_EQ(reg->Token.size(), 43u);
  EXPECT_EQ(reg->Token.find_first_of("+/="), std::string::npos);
  // Only the digest is stored.
  EXPECT_EQ(Count("SELECT count(*) FROM iam_action_token_table WHERE token_hash = $1",
                  {sql::Value::Text(HashToken(reg->Token))}),
            1);
  // Looking for the clear token in the hash column must find nothing.
  EXPECT_EQ(Count("SELECT count(*) FROM iam_action_token_table WHERE token_hash = $1",
                  {sql::Value::Text(reg->Token)}),
            0);
  // The well-known SHA-256 test value for "abc" pins the digest and its lower-case hexadecimal
  // form. A different stored form would make existing tokens impossible to find.
  EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Unverified users cannot log in.
  EXPECT_THAT(users().Authenticate(ctx_, "ann@example.com", Pw("password1"), {}),
              ErrorIs("iam: invalid credentials"));
  // Blanks around a token, such as those from a pasted link, are dropped before it is looked up.
  // This call uses the token up, so the next one is refused although the text is the same.
  ASSERT_THAT(users().VerifyEmail(ctx_, "  " + reg->Token + "\n"), IsOk());
  EXPECT_THAT(users().VerifyEmail(ctx_, reg->Token),
              ErrorIs("iam: invalid or expired action token"));

  // A login may be the e-mail or the username, in any case and with blanks around it. The password
  // is trimmed as well, but its case is not varied here.
  for (const std::string login : {"ann@example.com", " ANN@example.com", "ann", "aNN "}) {
    SCOPED_TRACE(login);
    auto s = users().Authenticate(ctx_, login, Pw(" password1 "),
                                  {.UserAgent = "ua", .RemoteAddr = "10.0.0.1"});
    ASSERT_THAT(s, IsOk());
    EXPECT_EQ(s->User.ID, reg->User.ID);
    EXPECT_EQ(s->Token.size(), 43u);
  }
  // A wrong password and an unknown login give the same message, so a caller cannot tell from it
  // whether the account exists.
  EXPECT_THAT(users().Authenticate(ctx_, "ann", Pw("password2"), {}),
              ErrorIs("iam: invalid credentials"));
  EXPECT_THAT(users().Authenticate(ctx_, "nobody", Pw("password1"), {}),
              ErrorIs("iam: invalid credentials"));

  auto s = users().Authenticate(ctx_, "ann", Pw("password1"), {});
  ASSERT_THAT(s, IsOk());
  auto found = sessions().SessionByToken(ctx_, " " + s->Token + " ");
  ASSERT_THAT(found, IsOk());
  // The result carries the trimmed token, not the text that was passed in, so it can be put in a
  // cookie as it is.
  EXPECT_EQ(found->Token, s->Token);
  EXPECT_EQ(found->ID, s->ID);
  EXPECT_EQ(found->User.Email.String(), "ann@example.com");
  EXPECT_EQ(found->User.Name.String(), "Ann");

  // ChangePassword keeps sessions; ResetPassword ends them.
  EXPECT_THAT(users().ChangePassword(ctx_, reg->User.ID, Pw("wrong-one"), Pw("password2")),
              ErrorIs("iam: invalid credentials"));
  ASSERT_THAT(users().ChangePassword(ctx_, reg->User.ID, Pw("password1"), Pw("password2")),
              IsOk());
  // The session opened before the password change still works. It is the same one that must be
  // gone after ResetPassword further down.
  EXPECT_THAT(sessions().SessionByToken(ctx_, s->Token), IsOk());
  EXPECT_THAT(users().Authenticate(ctx_, "ann", Pw("password2"), {}), IsOk());

  auto first = users().CreatePasswordReset(ctx_, types::Email(" ANN@example.com"));
  ASSERT_THAT(first, IsOk());
  auto second = users().CreatePasswordReset(ctx_, types::Email("ann@example.com"));
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(second->Found);
  EXPECT_EQ(second->Email.String(), "ann@example.com");
  // Asking for a second reset makes the first token useless, although it was neither used nor
  // expired.
  EXPECT_THAT(users().ResetPassword(ctx_, first->Token, Pw("password3")),
              ErrorIs("iam: invalid or expired action token"));
  // A token of one purpose is refused for the other.
  EXPECT_THAT(users().VerifyEmail(ctx_, second->Token),
              ErrorIs("iam: invalid or expired action token"));
  // The password is refused without using up the token: the next call succeeds with the same one.
  EXPECT_THAT(users().ResetPassword(ctx_, second->Token, Pw("short")),
              ErrorIs("iam: invalid user input"));
  ASSERT_THAT(users().ResetPassword(ctx_, second->Token, Pw("password3")), IsOk());
  EXPECT_THAT(sessions().SessionByToken(ctx_, s->Token), ErrorIs("iam: invalid session"));
  EXPECT_THAT(users().Authenticate(ctx_, "ann", Pw("password3"), {}), IsOk());
  // Checks the stored form: the bcrypt prefix for variant 2a with cost 10. The row has been
  // rewritten by a change and a reset since registration, so this covers the hash that
  // ResetPassword stored.
  EXPECT_EQ(Count("SELECT count(*) FROM user_table WHERE password LIKE '$2a$10$%'"), 1);
}

TEST_F(IAMTest, RegisterChecksItsInput) {
  struct Case {
    services::IAMCreateUserInput input;
    std::string error;  // empty: succeeds
  } cases[] = {
      {Input("a@example.com", "a", "1234567"), "iam: invalid user input"},
      {Input("b@example.com", "b", "12345678"), ""},
      {Input("not-an-email", "c", "12345678"), "iam: invalid user input"},
      {Input("d@example.com", "", "12345678"), "iam: invalid user input"},
      {Input("e@example.com", "no spaces", "12345678"), "iam: invalid user input"},
      {Input("B@example.com", "other", "12345678"), "iam: user already exists"},
      {Input("f@example.com", "B", "12345678"), "iam: user already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.Email.String() + " " + c.input.Name.String());
    auto reg = users().Register(ctx_, c.input);
    if (c.error.empty()) {
      EXPECT_THAT(reg, IsOk());
    } else {
      EXPECT_THAT(reg, ErrorIs(c.error));
    }
  }
  // The failed registrations left neither users nor tokens.
  EXPECT_EQ(Count("SELECT count(*) FROM user_table"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM iam_action_token_table"), 1);
}

TEST_F(IAMTest, CreateUserChecksInOrder) {
  // Each failing case mends one fault of the case before it and keeps the later ones, so the
  // message shows which check comes first: e-mail, username, password, then role. An empty
  // username is accepted here, though Register refuses it; " ADMIN " becomes "admin" and an empty
  // role becomes "user".
  struct Case {
    services::IAMCreateUserInput input;
    std::string error;
  } cases[] = {
      {Input("bad", "bad name", "short", "owner"), "iam: invalid email"},
      {Input("a@example.com", "bad name", "short", "owner"), "iam: invalid username"},
      {Input("a@example.com", "", "short", "owner"), "iam: invalid password"},
      {Input("a@example.com", "", "12345678", "owner"), "iam: invalid role"},
      {Input("a@example.com", "", "12345678", " ADMIN "), ""},
      {Input("b@example.com", "bob", "12345678", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto user = users().CreateUser(ctx_, c.input);
    if (c.error.empty()) {
      EXPECT_THAT(user, IsOk());
    } else {
      EXPECT_THAT(user, ErrorIs(c.error));
    }
  }
  // CreateUser returns no verification token, and logging in with no further step shows that its
  // users need none.
  auto admin = users().Authenticate(ctx_, "a@example.com", Pw("12345678"), {});
  ASSERT_THAT(admin, IsOk());  // verified at once
  EXPECT_EQ(admin->User.Role.String(), "admin");
  auto bob = users().Authenticate(ctx_, "BOB", Pw("12345678"), {});
  ASSERT_THAT(bob, IsOk());
  EXPECT_EQ(bob->User.Role.String(), "user");
  // A duplicate is the database's error, unchanged.
  auto dup = users().CreateUser(ctx_, Input("b@example.com", "", "12345678"));
  ASSERT_FALSE(dup.has_value());
  // 23505 is PostgreSQL's unique_violation. Register turns such an error into "iam: user already
  // exists", while CreateUser lets the caller see the SQL state.
  EXPECT_EQ(pg::SqlState(dup.error()), "23505");
}

TEST_F(IAMTest, ActionTokenEdges) {
  // A blank token gives the same error as an unknown one.
  EXPECT_THAT(users().VerifyEmail(ctx_, "   "), ErrorIs("iam: invalid or expired action token"));
  auto unknown = users().CreatePasswordReset(ctx_, types::Email("nobody@example.com"));
  // An unknown address is a success with Found false and an empty token, not an error. A caller
  // must look at Found before sending anything.
  ASSERT_THAT(unknown, IsOk());
  EXPECT_FALSE(unknown->Found);
  EXPECT_EQ(unknown->Token, "");

  // An expired token is refused.
  auto reg = users().Register(ctx_, Input("x@example.com", "x", "password1"));
  ASSERT_THAT(reg, IsOk());
  // Only one token exists at this point, so no WHERE is needed. The service compares the expiry
  // with its own clock, not with NOW(); the test works because both follow the same machine's
  // time.
  ASSERT_THAT(Exec("UPDATE iam_action_token_table SET expires_at = NOW() - interval '1 second'"),
              IsOk());
  EXPECT_THAT(users().VerifyEmail(ctx_, reg->Token),
              ErrorIs("iam: invalid or expired action token"));

  // CancelRegistration deletes an unverified user with its tokens, never a verified one.
  ASSERT_THAT(users().CancelRegistration(ctx_, reg->User.ID), IsOk());
  EXPECT_EQ(Count("SELECT count(*) FROM user_table"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM iam_action_token_table"), 0);
  const services::IAMUser v = Verified("v@example.com", "v");
  // Cancelling a verified user reports success and deletes nothing, so the result alone does not
  // tell whether a user was removed.
  ASSERT_THAT(users().CancelRegistration(ctx_, v.ID), IsOk());
  EXPECT_EQ(Count("SELECT count(*) FROM user_table"), 1);

  // ChangePassword of an unknown user, and without a current password.
  EXPECT_THAT(users().ChangePassword(ctx_, reg->User.ID, Pw("password1"), Pw("password2")),
              ErrorIs("iam: invalid credentials"));
  // A blank current password is an input error, as is a new one of seven characters, whereas a
  // wrong current password is a credentials error.
  EXPECT_THAT(users().ChangePassword(ctx_, v.ID, Pw("  "), Pw("password2")),
              ErrorIs("iam: invalid user input"));
  EXPECT_THAT(users().ChangePassword(ctx_, v.ID, Pw("password1"), Pw("1234567")),
              ErrorIs("iam: invalid user input"));
}

TEST_F(IAMTest, OneTokenIsConsumedOnce) {
  auto reg = users().Register(ctx_, Input("c@example.com", "c", "password1"));
  ASSERT_THAT(reg, IsOk());
  // The threads only count, and the checks follow after the join. A thread that gets some other
  // error raises neither counter, so the totals of 1 and 3 also prove that no call failed for
  // another reason.
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      const Status s = users().VerifyEmail(ctx_, reg->Token);
      if (s) {
        ++ok;
      } else if (s.error().message() == "iam: invalid or expired action token") {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 3);
}

TEST_F(IAMTest, NotInitialized) {
  // Neither Init nor AfterInit is called, so the database and configuration pointers are null and
  // Ready fails. The fixture's own service is not involved.
  Service bare{RealClock()};
  EXPECT_THAT(bare.Users().Register(ctx_, Input("a@example.com", "a", "password1")),
              ErrorIs("iam: service not initialized"));
  // ResetPassword checks its password first.
  EXPECT_THAT(bare.Users().ResetPassword(ctx_, "t", Pw("short")),
              ErrorIs("iam: invalid user input"));
  // With an acceptable password the call gets past the input check and reaches the test for
  // readiness.
  EXPECT_THAT(bare.Users().ResetPassword(ctx_, "t", Pw("password1")),
              ErrorIs("iam: service not initialized"));
  EXPECT_THAT(bare.Sessions().SessionByToken(ctx_, "t"), ErrorIs("iam: service not initialized"));
}

TEST_F(IAMTest, SessionLifecycle) {
  const services::IAMUser u = Verified("s@example.com", "s");
  // A default user has no ID. The refusal must also leave no row behind, which the count after it
  // checks.
  EXPECT_THAT(sessions().CreateSession(ctx_, services::IAMUser{}, {}),
              ErrorIs("iam: user not found"));
  EXPECT_EQ(Count("SELECT count(*) FROM acl_session_table"), 0);
  EXPECT_THAT(sessions().RevokeUserSessions(ctx_, types::ID{}), ErrorIs("iam: user not found"));
  // Having no open session is not an error, unlike the missing ID above.
  EXPECT_THAT(sessions().RevokeUserSessions(ctx_, u.ID), IsOk());  // none open
  EXPECT_THAT(sessions().SessionByToken(ctx_, " "), ErrorIs("iam: invalid session"));

  auto s = sessions().CreateSession(ctx_, u, {.UserAgent = "agent", .RemoteAddr = "::1"});
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(Count("SELECT count(*) FROM acl_session_table WHERE user_agent = 'agent' AND "
                  "remote_addr = '::1' AND token_hash = $1",
                  {sql::Value::Text(HashToken(s->Token))}),
            1);
  // Seen just now: no renewal.
  auto again = sessions().SessionByToken(ctx_, s->Token);
  ASSERT_THAT(again, IsOk());
  // Exact equality shows that the lookup left the row alone. It also needs the created session to
  // carry its times as PostgreSQL returns them, which keeps microseconds, while the service's
  // clock can give nanoseconds.
  EXPECT_EQ(again->LastSeenAt, s->LastSeenAt);
  EXPECT_EQ(again->ExpiresAt, s->ExpiresAt);

  // Last seen 61 s ago: renewed.
  ASSERT_THAT(Exec("UPDATE acl_session_table SET last_seen_at = last_seen_at - interval '61 "
                   "seconds', expires_at = expires_at - interval '1 hour'"),
              IsOk());
  auto renewed = sessions().SessionByToken(ctx_, s->Token);
  ASSERT_THAT(renewed, IsOk());
  EXPECT_TRUE(gosem::CompareInstants(renewed->LastSeenAt, s->LastSeenAt) > 0);
  EXPECT_TRUE(gosem::CompareInstants(renewed->ExpiresAt, s->ExpiresAt) >= 0);

  // Past its expiry: the first lookup revokes it, the next finds no session.
  ASSERT_THAT(Exec("UPDATE acl_session_table SET expires_at = NOW() - interval '1 second'"),
              IsOk());
  EXPECT_THAT(sessions().SessionByToken(ctx_, s->Token), ErrorIs("iam: session expired"));
  EXPECT_THAT(sessions().SessionByToken(ctx_, s->Token), ErrorIs("iam: invalid session"));

  // The first session is revoked by now, so revoking by token needs a new one.
  auto t = sessions().CreateSession(ctx_, u, {});
  ASSERT_THAT(t, IsOk());
  EXPECT_THAT(sessions().RevokeSession(ctx_, " " + t->Token), IsOk());
  // Revoking is not repeatable: the second call finds no open session and says so.
  EXPECT_THAT(sessions().RevokeSession(ctx_, t->Token), ErrorIs("iam: invalid session"));
  EXPECT_THAT(sessions().RevokeSession(ctx_, ""), ErrorIs("iam: invalid session"));
}

TEST_F(IAMTest, ConcurrentLookupsRenewOnce) {
  const services::IAMUser u = Verified("r@example.com", "r");
  auto s = sessions().CreateSession(ctx_, u, {});
  ASSERT_THAT(s, IsOk());
  // All four lookups now start from a session that is due for renewal, so they compete to write
  // the same row.
  ASSERT_THAT(Exec("UPDATE acl_session_table SET last_seen_at = last_seen_at - interval '61 "
                   "seconds'"),
              IsOk());
  // xmin is the ID of the transaction that wrote the current version of a row, so it changes
  // whenever the row is updated. The cast goes through text because xid has no direct cast to
  // bigint. The query returns one row because this test opened a single session.
  const int64_t before = Count("SELECT xmin::text::bigint FROM acl_session_table");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (sessions().SessionByToken(ctx_, s->Token)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  // One renewing transaction wrote the row: one new row version after ours.
  EXPECT_NE(Count("SELECT xmin::text::bigint FROM acl_session_table"), before);
  // The last-seen time was 61 s behind, so being within 5 s of the present means that a lookup
  // moved it forward.
  EXPECT_EQ(Count("SELECT count(*) FROM acl_session_table WHERE last_seen_at > NOW() - "
                  "interval '5 seconds'"),
            1);
}

TEST_F(IAMTest, RevalidateInsideATransaction) {
  const services::IAMUser u = Verified("t@example.com", "t");
  auto s = sessions().CreateSession(ctx_, u, {});
  ASSERT_THAT(s, IsOk());
  SessionService& ss = iam_.session_service();
  // Without a transaction there is nothing to hold the locks, so the call is refused even for a
  // valid session.
  EXPECT_THAT(ss.RevalidateSession(ctx_, nullptr, &*s), ErrorIs("iam: invalid session"));
  // Inside the callback the checks use EXPECT, since a fatal ASSERT cannot return from a lambda
  // whose result is a Status.
  ASSERT_THAT(db_.Tx(ctx_, [&](const Context& c, pg::Tx& tx) -> Status {
    EXPECT_THAT(ss.RevalidateSession(c, &tx, nullptr), ErrorIs("iam: invalid session"));
    auto fresh = ss.RevalidateSession(c, &tx, &*s);
    EXPECT_THAT(fresh, IsOk());
    if (fresh) {
      EXPECT_EQ(fresh->Token, s->Token);
    }
    // The copy keeps the right session ID and changes only the token, so the refusal shows that
    // matching the ID is not enough.
    services::Session wrong = *s;
    wrong.Token = "other";
    EXPECT_THAT(ss.RevalidateSession(c, &tx, &wrong), ErrorIs("iam: invalid session"));
    return Ok();
  }), IsOk());
  // This must come after the transaction above has ended. RevalidateSession keeps shared locks on
  // the session row until then, and an UPDATE from another connection inside the callback would
  // wait for them without end.
  ASSERT_THAT(Exec("UPDATE acl_session_table SET expires_at = NOW() - interval '1 second'"),
              IsOk());
  ASSERT_THAT(db_.Tx(ctx_, [&](const Context& c, pg::Tx& tx) -> Status {
    EXPECT_THAT(ss.RevalidateSession(c, &tx, &*s), ErrorIs("iam: session expired"));
    return Ok();
  }), IsOk());
}

TEST_F(IAMTest, SessionCookies) {
  http::ResponseRecorder none;
  // A session without a token sets no cookie at all, so the header is absent and Values returns
  // null.
  sessions().SetSessionCookie(none, services::Session{});
  EXPECT_EQ(none.header().Values("Set-Cookie"), nullptr);

  http::ResponseRecorder set;
  // 1,700,000,000 seconds after the epoch is 14 November 2023, 22:13:20 UTC, the date expected in
  // the cookie below.
  services::Session s{.Token = "tok", .ExpiresAt = gosem::Time{.unix_seconds = 1700000000}};
  sessions().SetSessionCookie(set, s);
  // Clearing adds a second Set-Cookie value and does not replace the first, so both appear in call
  // order. The clearing cookie uses the same name and path, as a browser requires to drop the
  // stored one.
  sessions().ClearSessionCookie(set);
  const auto* cookies = set.header().Values("Set-Cookie");
  ASSERT_NE(cookies, nullptr);
  EXPECT_EQ(*cookies,
            (std::vector<std::string>{
                "vorn_session=tok; Path=/; Expires=Tue, 14 Nov 2023 22:13:20 GMT; HttpOnly; "
                "SameSite=Lax",
                "vorn_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; "
                "HttpOnly; SameSite=Lax"}));
}

http::Request Get(std::string url) {
  http::Request r;
  r.Method = "GET";
  r.URL = std::move(url);
  return r;
}

// A handler that writes the e-mail of the request's session, or "-".
std::shared_ptr<http::Handler> WhoAmI() {
  // Handlers find the session through the request, so the body shows which session the web side
  // attached, if one was.
  return std::make_shared<http::HandlerFunc>([](http::ResponseWriter& w, const http::Request& r) {
    const services::Session* s = services::SessionFromRequest(&r);
    IgnoreError(w.Write(s == nullptr ? "-" : s->User.Email.String()), "recorder");
  });
}

TEST_F(IAMTest, RequestTokensInOrder) {
  const services::IAMUser a = Verified("a@example.com", "a");
  const services::IAMUser b = Verified("b@example.com", "b");
  auto sa = sessions().CreateSession(ctx_, a, {});
  auto sb = sessions().CreateSession(ctx_, b, {});
  ASSERT_THAT(sa, IsOk());
  ASSERT_THAT(sb, IsOk());
  MiddlewareService& web = iam_.middleware();
  // The method and path are padded and the method is in lower case; the route must still answer a
  // plain GET of /me.
  web.Route(" get ", " /me ", WhoAmI(), {});
  // Two users show which source won. "bearer" in lower case does not count, so the second case
  // falls through to the cookie and the third to the header, which is trimmed. An unknown token
  // after "Bearer " does not fall back to the valid cookie: the request simply has no session.
  struct Case {
    std::string authorization, header, cookie, want;
  } cases[] = {
      {"Bearer " + sa->Token, "", sb->Token, "a@example.com"},
      {"bearer " + sa->Token, "", sb->Token, "b@example.com"},
      {"bearer " + sa->Token, " " + sa->Token + " ", sb->Token, "a@example.com"},
      {"", "", " " + sb->Token, "b@example.com"},
      {"Bearer unknown", "", sb->Token, "-"},
      {"", "", "", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    http::Request r = Get("/me");
    if (!c.authorization.empty()) r.header.Set("Authorization", c.authorization);
    if (!c.header.empty()) r.header.Set("X-Session-Token", c.header);
    if (!c.cookie.empty()) r.cookies.push_back({"vorn_session", c.cookie});
    http::ResponseRecorder w;
    web.ServeHTTP(w, r);
    EXPECT_EQ(w.Body(), c.want);
  }
}

TEST_F(IAMTest, RoleGuards) {
  const services::IAMUser u = Verified("u@example.com", "u");
  auto user = sessions().CreateSession(ctx_, u, {});
  // A second session of the same user is aged by its hash, so the first stays valid for the cases
  // that need it.
  auto expired = sessions().CreateSession(ctx_, u, {});
  ASSERT_THAT(user, IsOk());
  ASSERT_THAT(expired, IsOk());
  ASSERT_THAT(Exec("UPDATE acl_session_table SET expires_at = NOW() - interval '1 second' "
                   "WHERE token_hash = $1",
                   {sql::Value::Text(HashToken(expired->Token))}),
              IsOk());
  MiddlewareService& web = iam_.middleware();
  const std::vector<std::string> admin{"admin"};
  const std::vector<services::IAMMiddleware> guard{web.RequireRoles(admin)};
  // An empty role list still demands a session but accepts every role.
  const std::vector<services::IAMMiddleware> any{web.RequireRoles({})};
  web.Route("GET", "/public", web.Public(WhoAmI()), {});
  web.Route("GET", "/admin", WhoAmI(), guard);
  web.Route("GET", "/any", WhoAmI(), any);
  // On a public route an expired session counts as none and the handler still runs. Behind a
  // guard, no usable session gives 401, while a valid session with the wrong role gives 403.
  struct Case {
    std::string url, token;
    int code;
    std::string body;
  } cases[] = {
      {"/public", expired->Token, 200, "-"},
      {"/any", expired->Token, 401, "Unauthorized\n"},
      {"/admin", "", 401, "Unauthorized\n"},
      {"/admin", user->Token, 403, "Forbidden\n"},
      {"/any", user->Token, 200, "u@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.code));
    http::Request r = Get(c.url);
    if (!c.token.empty()) r.header.Set("Authorization", "Bearer " + c.token);
    http::ResponseRecorder w;
    web.ServeHTTP(w, r);
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(w.Body(), c.body);
    if (c.code != 200) {
      EXPECT_EQ(w.Result().Get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  services::Session boss{.User = {.Role = types::Role("Admin")}};
  // Both sides are trimmed and put in lower case before they are compared: "Admin" and " ADMIN "
  // both become "admin".
  EXPECT_TRUE(DefaultRoleChecker(&boss, admin));
  EXPECT_TRUE(DefaultRoleChecker(&boss, std::vector<std::string>{" ADMIN "}));
  EXPECT_FALSE(DefaultRoleChecker(&boss, std::vector<std::string>{"user"}));
  // The check for a missing session comes before the one for an empty list, so no session fails
  // even where any role would do.
  EXPECT_FALSE(DefaultRoleChecker(nullptr, {}));
}

TEST(MiddlewareTest, UseRunsTheFirstOutermost) {
  // No database is set. The requests in this test carry no token and are still served.
  Service iam{RealClock()};
  MiddlewareService& web = iam.middleware();
  std::string trace;
  // Builds a middleware that writes its name and "(" before the next handler and ")" after it, so
  // the nesting can be read from the text. The name is copied because the handler outlives this
  // call; the trace is shared by reference.
  auto mark = [&trace](std::string name) -> services::IAMMiddleware {
    return [&trace, name](std::shared_ptr<http::Handler> next) -> std::shared_ptr<http::Handler> {
      return std::make_shared<http::HandlerFunc>(
          [&trace, name, next](http::ResponseWriter& w, const http::Request& r) {
            trace += name + "(";
            next->ServeHTTP(w, r);
            trace += ")";
          });
    };
  };
  // The null entry between the two must be skipped, not called.
  const std::vector<services::IAMMiddleware> both{mark("A"), nullptr, mark("B")};
  web.Use(both);
  web.RouteFunc("", "/x", [&trace](http::ResponseWriter&, const http::Request&) { trace += "x"; },
                {});
  http::ResponseRecorder w;
  web.ServeHTTP(w, Get("/x"));
  // A opens first and closes last, so the first middleware passed to Use is the outermost and the
  // route's handler runs innermost.
  EXPECT_EQ(trace, "A(B(x))");
}

TEST(MiddlewareTest, MemoryFiles) {
  Service iam{RealClock()};
  MiddlewareService& web = iam.middleware();
  std::vector<std::string> asked;
  // Records each path it is asked for, which lets the cases below tell a request refused before
  // the lookup from one whose file was not found. Only "missing.js" is reported as not found.
  const services::IAMWebFileGetter getter = [&asked](std::string_view path) {
    asked.emplace_back(path);
    services::IAMWebFile f{.Checksum = std::string("\x01\x02\x03\xff", 4), .Data = "body"};
    return std::pair{f, path != "missing.js"};
  };
  // The base is trimmed and its trailing slash does not matter, since /assets itself is answered
  // too. 90 minutes become the max-age of 5400 seconds checked below.
  web.MountMemoryFiles({.Base = " /assets/ ", .Getter = getter,
                        .MaxAge = std::chrono::minutes(90)},
                       {});
  // The last field lists what the getter must be asked, relative to the base. The base itself asks
  // for the empty path, and "%2f" arrives decoded as a slash. A POST is refused with 405 before
  // any lookup.
  struct Case {
    std::string method, url;
    int code;
    std::vector<std::string> asked;
  } cases[] = {
      {"GET", "/assets/app.js", 200, {"app.js"}},
      {"GET", "/assets", 200, {""}},
      {"HEAD", "/assets/a%2fb.css", 200, {"a/b.css"}},
      // The router sends unclean paths to their cleaned form before any file is asked for.
      {"HEAD", "/assets/a/../b.css", 301, {}},
      {"GET", "/assets/../secret", 301, {}},
      {"GET", "/assets/x/../../secret", 301, {}},
      // Escaped dots reach the file server, which refuses to climb with them.
      {"GET", "/assets/%2e%2e/secret", 404, {}},
      {"GET", "/assets/x/%2E%2E/%2e%2e/secret", 404, {}},
      {"GET", "/assets/missing.js", 404, {"missing.js"}},
      {"POST", "/assets/app.js", 405, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    // The list is shared by all cases, so it must be emptied before each request.
    asked.clear();
    http::Request r = Get(c.url);
    r.Method = c.method;
    http::ResponseRecorder w;
    web.ServeHTTP(w, r);
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(asked, c.asked);
    if (c.code == 200) {
      EXPECT_EQ(w.Result().Get("Cache-Control"), "public, max-age=5400, immutable");
      // The tag is the checksum's four raw bytes in padded standard base64, inside the quotes that
      // an ETag needs: the first three bytes give "AQID" and the last one "/w==".
      EXPECT_EQ(w.Result().Get("Etag"), "\"AQID/w==\"");
      // HEAD gets the same status and headers as GET but no body.
      EXPECT_EQ(w.Body(), c.method == "HEAD" ? "" : "body");
    }
    if (c.code == 405) {
      EXPECT_EQ(w.Result().Get("Allow"), "GET, HEAD");
      EXPECT_EQ(w.Body(), "Method Not Allowed\n");
    }
  }

  // Base "/" takes the whole tree.
  Service root{RealClock()};
  root.middleware().MountMemoryFiles({.Base = "/", .Getter = getter}, {});
  asked.clear();
  http::ResponseRecorder w;
  root.middleware().ServeHTTP(w, Get("/"));
  root.middleware().ServeHTTP(w, Get("/x/y.txt"));
  EXPECT_EQ(asked, (std::vector<std::string>{"", "x/y.txt"}));
  // Mounting at "/" has already taken both patterns for GET: "/{$}" matches the root alone and
  // "/{path...}" everything below it. Registering either again raises, so an application cannot
  // silently replace the mounted files.
  EXPECT_THROW(root.middleware().Route("GET", "/{$}", WhoAmI(), {}), Panic);
  EXPECT_THROW(root.middleware().Route("GET", "/{path...}", WhoAmI(), {}), Panic);
}

TEST(MiddlewareTest, BadFileConfigurationsRaise) {
  // Never asked for a file, because no request is sent; it only satisfies the check that a getter
  // is present.
  const services::IAMWebFileGetter getter = [](std::string_view) {
    return std::pair{services::IAMWebFile{}, false};
  };
  // Each configuration has one fault, so the message does not depend on the order of the checks. A
  // base made only of blanks counts as missing.
  struct Case {
    services::IAMWebMemoryFilesConfig config;
    std::string message;
  } cases[] = {
      {{.Base = "  ", .Getter = getter}, "IAMWebMemoryFilesConfig: Base path is required"},
      {{.Base = "assets", .Getter = getter}, "IAMWebMemoryFilesConfig: Base path must start with /"},
      {{.Base = "/a/{x}", .Getter = getter},
       "IAMWebMemoryFilesConfig: Base path must not contain route wildcards"},
      {{.Base = "/a"}, "IAMWebMemoryFilesConfig: Getter is required"},
      {{.Base = "/a", .Getter = getter, .MaxAge = std::chrono::seconds(-1)},
       "IAMWebMemoryFilesConfig: MaxAge must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new service for each case keeps one mount from affecting the next.
    Service iam{RealClock()};
    try {
      iam.middleware().MountMemoryFiles(c.config, {});
      // Reached only when mounting raised nothing. The try block is used in place of EXPECT_THROW
      // because the message has to be compared as well.
      ADD_FAILURE() << "no failure raised";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vorn::iam
