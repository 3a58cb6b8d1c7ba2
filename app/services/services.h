#pragma once
// The contract of the application services: the service interfaces (operations in slot order,
// which is alphabetical), the records services exchange, the do-nothing service bases and the
// database callback types. The container itself is gen_services.h; the action registry
// action_service.h; the session a request carries session_context.h.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/config.h"
#include "app/types/id.h"
#include "app/types/password.h"
#include "app/types/text_types.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/tree.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gotemplate/value.h"
#include "platform/http/http.h"
#include "platform/pg/pg.h"
#include "platform/sql/value.h"

namespace vorn::layoutcontract {
class Renderer;
}

namespace vorn::services {

class ActionService;
class Services;
struct IAMWebFile;
struct Session;

// ---- function types -------------------------------------------------------------------------

/// One handler of a named action.
using ActionHandler = std::function<Status(const Context& ctx)>;
/// Wraps a handler. The result is owned by the caller.
using IAMMiddleware = std::function<std::shared_ptr<http::Handler>(std::shared_ptr<http::Handler>)>;
/// Looks up a file served from memory: the file and whether it was found.
using IAMWebFileGetter = std::function<std::pair<IAMWebFile, bool>(std::string_view path)>;

// ---- database callbacks (also named in package models) --------------------------------------

/// Runs inside an open transaction; its error rolls the transaction back.
using PGTXCallback = std::function<Status(const Context& ctx, pg::Tx& tx)>;
/// Runs with a borrowed connection.
using PGROCallback = std::function<Status(const Context& ctx, pg::Conn& conn)>;
/// Reads a query's rows.
using PGQueryCallback = std::function<Status(const Context& ctx, pg::Rows& rows)>;
/// Reads a single-row result; the query's failure appears when it scans.
using PGQueryRowCallback = std::function<Status(const Context& ctx, pg::Row& row)>;

// ---- records --------------------------------------------------------------------------------

/// Points in time as records carry them: RFC 3339 with nanoseconds in JSON.
using Time = gosem::Time;

/// JSON keys id, url.
struct FileInfo {
  std::string ID;
  std::string URL;
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

/// JSON keys id, createdAt, modifiedAt, email, role, name.
struct IAMUser {
  types::ID ID;
  Time CreatedAt;
  Time ModifiedAt;
  types::Email Email;
  types::Role Role;
  types::Username Name;
  friend bool operator==(const IAMUser&, const IAMUser&) = default;
};

/// JSON keys id, token (left out when empty), user, createdAt, modifiedAt, expiresAt,
/// lastSeenAt.
struct Session {
  types::ID ID;
  std::string Token;
  IAMUser User;
  Time CreatedAt;
  Time ModifiedAt;
  Time ExpiresAt;
  Time LastSeenAt;

  /// The user's ID and true; for an absent session (see UserIDOf) the nil ID and false.
  std::pair<types::ID, bool> UserID() const { return {User.ID, true}; }
  friend bool operator==(const Session&, const Session&) = default;
};

/// UserID of a session that may be absent: the nil ID and false for none.
std::pair<types::ID, bool> UserIDOf(const Session* session);

/// JSON keys userAgent, remoteAddr.
struct IAMSessionMeta {
  std::string UserAgent;
  std::string RemoteAddr;
  friend bool operator==(const IAMSessionMeta&, const IAMSessionMeta&) = default;
};

/// The input of CreateUser and Register.
struct IAMCreateUserInput {
  types::Email Email;
  types::Username Name;
  types::Password Password;
  types::Role Role;
};

/// A file served from memory (no JSON form).
struct IAMWebFile {
  std::string Checksum;
  std::string Data;
  std::string ContentType;
  std::string CacheControl;
  Time ModTime;
};

/// Files served from memory under Base (no JSON form).
struct IAMWebMemoryFilesConfig {
  std::string Base;
  IAMWebFileGetter Getter;
  std::chrono::nanoseconds MaxAge{0};
  std::shared_ptr<http::Handler> NotFound;
};

/// The JSON forms, as Go's encoder writes the records (times in RFC 3339 with nanoseconds).
std::string MarshalJSON(const FileInfo& v);
std::string MarshalJSON(const IAMUser& v);
std::string MarshalJSON(const Session& v);
std::string MarshalJSON(const IAMSessionMeta& v);

// ---- service interfaces ---------------------------------------------------------------------

/// What every service of the container is. Init receives the container; AfterInit runs once
/// every service has it.
class Service {
 public:
  virtual ~Service();
  [[nodiscard]] virtual Status AfterInit() = 0;
  [[nodiscard]] virtual Status Init(Services& services) = 0;
  /// The type as the container's messages name it ("*db.PGDB").
  virtual std::string_view TypeName() const = 0;
};

/// A service that holds resources to give back when the container closes.
class Closer {
 public:
  virtual ~Closer();
  virtual void Close() = 0;
};

/// Holds the application configuration.
class ConfigProvider : public Service {
 public:
  /// A copy: changing it changes nothing the next Get returns.
  virtual core::Config Get() const = 0;
};

/// The database service (package db implements it).
class PGDB : public Service {
 public:
  /// A connection the caller gives back (Conn::Release or its destructor).
  [[nodiscard]] virtual Expected<pg::Conn> Acquire(const Context& ctx) = 0;
  [[nodiscard]] virtual Status Conn(const Context& ctx, PGROCallback callback) = 0;
  [[nodiscard]] virtual Status Query(const Context& ctx, PGQueryCallback callback,
                                     std::string_view sql, std::span<const sql::Value> args) = 0;
  [[nodiscard]] virtual Status QueryRow(const Context& ctx, PGQueryRowCallback callback,
                                        std::string_view sql,
                                        std::span<const sql::Value> args) = 0;
  [[nodiscard]] virtual Status Tx(const Context& ctx, PGTXCallback callback) = 0;
};

class IAMUsers {
 public:
  virtual ~IAMUsers();
  [[nodiscard]] virtual Expected<Session> Authenticate(const Context& ctx, std::string_view login,
                                                       const types::Password& password,
                                                       const IAMSessionMeta& meta) = 0;
  [[nodiscard]] virtual Status CancelRegistration(const Context& ctx, const types::ID& user) = 0;
  [[nodiscard]] virtual Status ChangePassword(const Context& ctx, const types::ID& user,
                                              const types::Password& current,
                                              const types::Password& next) = 0;
  struct PasswordReset {
    types::Email Email;
    std::string Token;
    bool Found = false;
  };
  [[nodiscard]] virtual Expected<PasswordReset> CreatePasswordReset(const Context& ctx,
                                                                    const types::Email& email) = 0;
  [[nodiscard]] virtual Expected<IAMUser> CreateUser(const Context& ctx,
                                                     const IAMCreateUserInput& input) = 0;
  struct Registration {
    IAMUser User;
    std::string Token;
  };
  [[nodiscard]] virtual Expected<Registration> Register(const Context& ctx,
                                                        const IAMCreateUserInput& input) = 0;
  [[nodiscard]] virtual Status ResetPassword(const Context& ctx, std::string_view token,
                                             const types::Password& next) = 0;
  [[nodiscard]] virtual Status VerifyEmail(const Context& ctx, std::string_view token) = 0;
};

class IAMSessions {
 public:
  virtual ~IAMSessions();
  virtual void ClearSessionCookie(http::ResponseWriter& w) = 0;
  [[nodiscard]] virtual Expected<Session> CreateSession(const Context& ctx, const IAMUser& user,
                                                        const IAMSessionMeta& meta) = 0;
  [[nodiscard]] virtual Status RevokeSession(const Context& ctx, std::string_view token) = 0;
  [[nodiscard]] virtual Status RevokeUserSessions(const Context& ctx, const types::ID& user) = 0;
  [[nodiscard]] virtual Expected<Session> SessionByToken(const Context& ctx,
                                                         std::string_view token) = 0;
  virtual void SetSessionCookie(http::ResponseWriter& w, const Session& session) = 0;
};

class IAMWeb {
 public:
  virtual ~IAMWeb();
  virtual void MountMemoryFiles(const IAMWebMemoryFilesConfig& config,
                                std::span<const IAMMiddleware> middleware) = 0;
  virtual IAMMiddleware RequireRoles(std::span<const std::string> roles) = 0;
  virtual void Route(std::string_view method, std::string_view path,
                     std::shared_ptr<http::Handler> handler,
                     std::span<const IAMMiddleware> middleware) = 0;
  virtual void ServeHTTP(http::ResponseWriter& w, const http::Request& r) = 0;
  /// The session the request carries, or nullptr.
  virtual const services::Session* Session(const http::Request& r) = 0;
  virtual void Use(std::span<const IAMMiddleware> middleware) = 0;
};

/// The identity service.
class IAM : public Service {
 public:
  virtual IAMSessions& Sessions() = 0;
  virtual IAMUsers& Users() = 0;
  virtual IAMWeb& Web() = 0;
};

/// The models service.
class ModelsProvider : public Service {};

class FileSet {
 public:
  virtual ~FileSet();
  virtual void DownloadFileHandler(http::ResponseWriter& w, const http::Request& r,
                                   std::string_view name) = 0;
  virtual std::vector<std::string> Files() = 0;
  [[nodiscard]] virtual Status Import(std::string_view path) = 0;
  virtual std::vector<FileInfo> List(std::string_view base_url) = 0;
  virtual void ListHandler(http::ResponseWriter& w, const http::Request& r,
                           std::string_view base_url) = 0;
  virtual std::string Path() = 0;
  [[nodiscard]] virtual Status RemoveFile(std::string_view name) = 0;
  [[nodiscard]] virtual Status Upload(
      const std::map<std::string, std::vector<http::FileHeader>>& files) = 0;
  [[nodiscard]] virtual Status UploadHandler(http::ResponseWriter& w, const http::Request& r) = 0;
};

class FileSets {
 public:
  virtual ~FileSets();
  virtual std::pair<std::string, std::shared_ptr<FileSet>> New() = 0;
  [[nodiscard]] virtual Status Persist(std::string_view id, std::string_view destination) = 0;
  virtual std::shared_ptr<FileSet> Set(std::string_view id) = 0;
};

class ImageSets {
 public:
  virtual ~ImageSets();
  [[nodiscard]] virtual Expected<std::string> ImportImage(std::string_view path) = 0;
  virtual std::pair<std::string, std::shared_ptr<FileSet>> New() = 0;
  [[nodiscard]] virtual Status PersistImage(std::string_view id, std::string_view destination) = 0;
  virtual std::shared_ptr<FileSet> Set(std::string_view id) = 0;
};

class FileSetsProvider : public Service {
 public:
  virtual FileSets& TMPFileSets() = 0;
  virtual FileSets& TMPGalleries() = 0;
  virtual ImageSets& TMPImages() = 0;
};

class Mailer : public Service {
 public:
  virtual void AddTemplates(const fs::Tree& tree) = 0;
  [[nodiscard]] virtual Status HealthCheck(const Context& ctx) = 0;
  [[nodiscard]] virtual Status SendEmail(std::span<const std::string> to, std::string_view subject,
                                         const std::map<std::string, std::string>& parts) = 0;
  [[nodiscard]] virtual Status SendTemplatedEmail(std::span<const std::string> to,
                                                  std::string_view subject,
                                                  std::string_view template_name,
                                                  const gotemplate::FuncMap& funcs,
                                                  const gotemplate::Value& data,
                                                  std::span<const std::string> attachments) = 0;
};

/// What a service sees of the container. Accessors give nullptr for an absent instance.
class Services {
 public:
  virtual ~Services();
  virtual ActionService* Actions() = 0;
  virtual ConfigProvider* Config() = 0;
  virtual PGDB* DB() = 0;
  virtual FileSetsProvider* FileSets() = 0;
  virtual services::IAM* IAM() = 0;
  virtual layoutcontract::Renderer* Layout() = 0;
  virtual services::Mailer* Mailer() = 0;
  virtual services::ModelsProvider* Models() = 0;
  [[nodiscard]] virtual Status RunAction(const Context& ctx, std::string_view name) = 0;
};

// ---- service bases --------------------------------------------------------------------------

/// Init and AfterInit that do nothing and succeed.
class CoreSimpleService {
 public:
  [[nodiscard]] Status AfterInit() { return Ok(); }
  [[nodiscard]] Status Init(Services&) { return Ok(); }
};

class SimpleService : public CoreSimpleService {};

}  // namespace vorn::services
