#pragma once
// The identity service: users with e-mail verification and password reset, single-use action
// tokens, sliding sessions, all kept in PostgreSQL through the database service. Session and
// action tokens exist in clear only in the results that hand them out; the database holds
// their SHA-256 digests, and passwords only as bcrypt hashes. Every statement is
// parameterised.
//
// The tables: user_table (the application's; the service needs id, created_at, modified_at,
// email, username, password, role, email_verified_at, and relies on unique indexes on email
// and lower(username) to report a duplicate registration), acl_session_table and
// iam_action_token_table (the core migrations 0002 and 0003 create them).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "app/services/services.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/http/serve_mux.h"
#include "platform/pg/pg.h"

namespace vorn::iam {

/// Decides whether a session may use a route restricted to some roles.
using RoleChecker =
    std::function<bool(const services::Session* session, std::span<const std::string> roles)>;

/// What every part of one identity service shares. Written by AfterInit only, read afterwards
/// from any thread.
struct ServiceState {
  services::PGDB* db = nullptr;
  services::ConfigProvider* config = nullptr;
  RoleChecker role_checker;
  std::chrono::nanoseconds session_lifetime{0};
  std::string cookie_name = "vorn_session";
  std::string header_name = "X-Session-Token";
  /// The application's routes.
  std::shared_ptr<http::ServeMux> mux = std::make_shared<http::ServeMux>();
  /// The clock that expiries are computed and compared with (not the database's); set by the
  /// service's constructor.
  const clock::Clock* clock = nullptr;

  /// The clock's time as records carry it (UTC).
  services::Time Now() const;

  /// "iam: service not initialized" unless both the database and the configuration are set.
  [[nodiscard]] Status Ready() const;
};

/// The default role checker: a session whose role, trimmed and in lower case, is one of the
/// roles (each trimmed and in lower case); any session passes an empty list; no session never
/// passes.
bool DefaultRoleChecker(const services::Session* session, std::span<const std::string> roles);

/// Session token: 32 bytes from libsodium's random source in unpadded base64url (43
/// characters). Action tokens are made the same way.
[[nodiscard]] Expected<std::string> NewToken();
/// The stored form of a token: the lower-case hexadecimal SHA-256 of its text.
std::string HashToken(std::string_view token);

/// The session side: open, find, renew and end sessions; the session cookie.
class SessionService final : public services::IAMSessions {
 public:
  explicit SessionService(std::shared_ptr<ServiceState> state) : state_(std::move(state)) {}

  void ClearSessionCookie(http::ResponseWriter& w) override;
  [[nodiscard]] Expected<services::Session> CreateSession(
      const Context& ctx, const services::IAMUser& user,
      const services::IAMSessionMeta& meta) override;
  [[nodiscard]] Status RevokeSession(const Context& ctx, std::string_view token) override;
  [[nodiscard]] Status RevokeUserSessions(const Context& ctx, const types::ID& user) override;
  [[nodiscard]] Expected<services::Session> SessionByToken(const Context& ctx,
                                                           std::string_view token) override;
  void SetSessionCookie(http::ResponseWriter& w, const services::Session& session) override;
  /// Checks inside the caller's transaction that `session` still holds, keeping shared locks
  /// on its session and user rows until that transaction ends. Writes nothing.
  [[nodiscard]] Expected<services::Session> RevalidateSession(const Context& ctx, pg::Tx* tx,
                                                              const services::Session* session);

 private:
  std::shared_ptr<ServiceState> state_;
};

/// The user side: registration, verification, password reset and change, login.
class UserService final : public services::IAMUsers {
 public:
  explicit UserService(std::shared_ptr<ServiceState> state)
      : state_(state), sessions_(std::move(state)) {}

  [[nodiscard]] Expected<services::Session> Authenticate(
      const Context& ctx, std::string_view login, const types::Password& password,
      const services::IAMSessionMeta& meta) override;
  [[nodiscard]] Status CancelRegistration(const Context& ctx, const types::ID& user) override;
  [[nodiscard]] Status ChangePassword(const Context& ctx, const types::ID& user,
                                      const types::Password& current,
                                      const types::Password& next) override;
  [[nodiscard]] Expected<PasswordReset> CreatePasswordReset(const Context& ctx,
                                                            const types::Email& email) override;
  [[nodiscard]] Expected<services::IAMUser> CreateUser(
      const Context& ctx, const services::IAMCreateUserInput& input) override;
  [[nodiscard]] Expected<Registration> Register(
      const Context& ctx, const services::IAMCreateUserInput& input) override;
  [[nodiscard]] Status ResetPassword(const Context& ctx, std::string_view token,
                                     const types::Password& next) override;
  [[nodiscard]] Status VerifyEmail(const Context& ctx, std::string_view token) override;

  /// The lifetime of a new action token: the configured action timeout, 48 hours when that
  /// is not positive.
  std::chrono::nanoseconds ActionLifetime() const;

 private:
  using ActionStep = std::function<Status(const Context& ctx, pg::Tx& tx, const types::ID& user)>;
  // Uses an open token of `purpose` once: runs `step` and marks the token used in one
  // transaction.
  [[nodiscard]] Status ConsumeAction(const Context& ctx, std::string_view token,
                                     std::string_view purpose, const ActionStep& step);

  std::shared_ptr<ServiceState> state_;
  SessionService sessions_;
};

/// The web side: the root handler of an application, which attaches each request's session,
/// runs the global middleware around the routes and guards routes by role; files from memory.
class MiddlewareService final : public services::IAMWeb {
 public:
  explicit MiddlewareService(std::shared_ptr<ServiceState> state)
      : state_(state), sessions_(std::move(state)) {}

  /// Raises a vorn::Panic with one of the "IAMWebMemoryFilesConfig: ..." messages for a bad
  /// configuration.
  void MountMemoryFiles(const services::IAMWebMemoryFilesConfig& config,
                        std::span<const services::IAMMiddleware> middleware) override;
  services::IAMMiddleware RequireRoles(std::span<const std::string> roles) override;
  void Route(std::string_view method, std::string_view path,
             std::shared_ptr<http::Handler> handler,
             std::span<const services::IAMMiddleware> middleware) override;
  void RouteFunc(std::string_view method, std::string_view path,
                 std::function<void(http::ResponseWriter&, const http::Request&)> fn,
                 std::span<const services::IAMMiddleware> middleware);
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  void Serve(http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); }
  const services::Session* Session(const http::Request& r) override;
  void Use(std::span<const services::IAMMiddleware> middleware) override;
  /// `handler` with the request's session attached (loaded when none is).
  std::shared_ptr<http::Handler> Public(std::shared_ptr<http::Handler> handler);
  void Handle(std::string_view pattern, std::shared_ptr<http::Handler> handler,
              std::span<const services::IAMMiddleware> middleware);
  void HandleFunc(std::string_view pattern,
                  std::function<void(http::ResponseWriter&, const http::Request&)> fn,
                  std::span<const services::IAMMiddleware> middleware);

  /// The token a request carries: "Bearer " in the Authorization header, the session
  /// header, then the session cookie; "" for none.
  std::string SessionToken(const http::Request& r) const;

 private:
  std::optional<services::Session> LoadSession(const http::Request& r);

  std::shared_ptr<ServiceState> state_;
  SessionService sessions_;
  std::vector<services::IAMMiddleware> global_;
};

/// The identity service of the container.
class Service : public services::IAM, public services::SimpleService {
 public:
  /// Expiries are computed and compared with `clock`, which must outlive the service.
  explicit Service(const clock::Clock& clock);
  ~Service() override;

  /// Keeps the container.
  [[nodiscard]] Status Init(services::Services& all) override;
  /// Takes the database and the configuration from the container, the session lifetime from
  /// the configuration (168 hours when not positive) and the default role checker when none
  /// is set.
  [[nodiscard]] Status AfterInit() override;
  std::string_view TypeName() const override { return "*iam.Service"; }

  services::IAMSessions& Sessions() override { return sessions_; }
  services::IAMUsers& Users() override { return users_; }
  services::IAMWeb& Web() override { return web_; }
  MiddlewareService& middleware() { return web_; }
  /// The Route of the web side.
  void Route(std::string_view method, std::string_view path,
             std::shared_ptr<http::Handler> handler,
             std::span<const services::IAMMiddleware> middleware) {
    web_.Route(method, path, std::move(handler), middleware);
  }

  /// The shared state (tests set a role checker through it before AfterInit).
  ServiceState& state() { return *state_; }
  /// The session service with RevalidateSession.
  SessionService& session_service() { return sessions_; }

 private:
  std::shared_ptr<ServiceState> state_;
  UserService users_;
  SessionService sessions_;
  MiddlewareService web_;
  services::Services* all_ = nullptr;
};

}  // namespace vorn::iam
