// The web side of the identity service: sessions of requests, global middleware, role guards
// and files served from memory.


#include <array>

#include "app/services/iam/iam.h"
#include "app/services/session_context.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/http/serve_content.h"

namespace vorn::iam {
namespace {

using services::IAMMiddleware;
using HandlerFn = std::function<void(http::ResponseWriter&, const http::Request&)>;

// Adapts a plain function to the Handler interface. An empty fn still gives a non-null handler, so
// callers test fn before they come here.
std::shared_ptr<http::Handler> Func(HandlerFn fn) {
  return std::make_shared<http::HandlerFunc>(std::move(fn));
}

// Runs backwards so that the first middleware ends up outermost: for {A, B} and handler h the
// result is A(B(h)), and a request passes A, then B, then h. Empty entries are skipped, and with
// no middleware the handler comes back unchanged.
std::shared_ptr<http::Handler> Wrap(std::shared_ptr<http::Handler> handler,
                                    std::span<const IAMMiddleware> middleware) {
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    if (*it) handler = (*it)(std::move(handler));
  }
  return handler;
}

// Files from memory under one base path.
class MemoryFileServer final : public http::Handler {
 public:
  // Throws Panic on a bad setting, so a wrong configuration stops the mount before a route is
  // registered. The tests for an empty base and a leading slash run on the text before Clean,
  // because Clean turns an empty path into ".".
  explicit MemoryFileServer(const services::IAMWebMemoryFilesConfig& config) {
    base_ = std::string(gosem::TrimSpace(config.Base));
    if (base_.empty()) throw Panic("IAMWebMemoryFilesConfig: Base path is required");
    if (base_.front() != '/') throw Panic("IAMWebMemoryFilesConfig: Base path must start with /");
    // MountMemoryFiles builds route patterns from the base, where braces would be read as
    // wildcards.
    if (base_.find_first_of("{}") != std::string::npos) {
      throw Panic("IAMWebMemoryFilesConfig: Base path must not contain route wildcards");
    }
    // "/files/" becomes "/files" and "/a//b" becomes "/a/b". RelativePath relies on this: apart
    // from "/" itself, the base has no trailing slash.
    base_ = gosem::Clean(base_);
    if (!config.Getter) throw Panic("IAMWebMemoryFilesConfig: Getter is required");
    if (config.MaxAge < std::chrono::nanoseconds::zero()) {
      throw Panic("IAMWebMemoryFilesConfig: MaxAge must not be negative");
    }
    getter_ = config.Getter;
    max_age_ = config.MaxAge;
    not_found_ = config.NotFound != nullptr
                     ? config.NotFound
                     : Func([](http::ResponseWriter& w, const http::Request&) {
                         http::WriteError(w, "404 page not found", 404);
                       });
  }

  const std::string& base() const { return base_; }

  // The path below the base, or nullopt when the request is not below it.
  std::optional<std::string> RelativePath(std::string_view path) const {
    std::string_view rest;
    // The root base already ends in the slash that the other branches look for after the base, so
    // it needs its own case.
    if (base_ == "/") {
      rest = path;
      if (rest.starts_with('/')) rest.remove_prefix(1);
    } else if (path == base_) {
      // With base "/files", "/files" and "/files/" both give the empty path, which asks the getter
      // for the base itself.
      return std::string();
    } else if (path.starts_with(base_) && path.substr(base_.size()).starts_with('/')) {
      // The slash after the base is required: "/files/a.js" gives "a.js", while "/filesystem"
      // shares the prefix and gives nullopt.
      rest = path.substr(base_.size() + 1);
    } else {
      return std::nullopt;
    }
    if (rest.empty()) return std::string();
    std::string cleaned = gosem::Clean(rest);
    // Cleaning resolves inner dots first, so "a/../b" passes as "b", while "../x" still climbs out
    // of the base and is refused. "a/.." cleans to "." and is refused too.
    if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../")) return std::nullopt;
    return cleaned;
  }

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override {
    if (r.Method != "GET" && r.Method != "HEAD") {
      w.header().Set("Allow", "GET, HEAD");
      http::WriteError(w, http::StatusText(405), 405);
      return;
    }
    const std::optional<std::string> rel = RelativePath(http::UnescapedURLPath(r.URL));
    // A path outside the base and a file the getter lacks end in the same handler, so a custom
    // NotFound covers both.
    if (!rel) return not_found_->ServeHTTP(w, r);
    auto [file, found] = getter_(*rel);
    if (!found) return not_found_->ServeHTTP(w, r);
    // A file's own Cache-Control replaces the configured one entirely. All headers are set before
    // ServeContent, which writes the response.
    if (!file.CacheControl.empty()) {
      w.header().Set("Cache-Control", file.CacheControl);
    } else {
      // The cast drops fractions: 1500 ms gives max-age=1, and the default of zero gives
      // max-age=0.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(max_age_).count();
      w.header().Set("Cache-Control",
                     "public, max-age=" + std::to_string(seconds) + ", immutable");
    }
    if (!file.ContentType.empty()) w.header().Set("Content-Type", file.ContentType);
    // An entity tag must be a quoted string in HTTP, hence the added quotes around the encoded
    // checksum.
    if (!file.Checksum.empty()) w.header().Set("ETag", "\"" + crypto::Base64(file.Checksum) + "\"");
    http::ServeContent(w, r, rel->empty() ? "." : gosem::Base(*rel), file.ModTime, file.Data);
  }

 private:
  std::string base_;
  services::IAMWebFileGetter getter_;
  std::chrono::nanoseconds max_age_{0};
  std::shared_ptr<http::Handler> not_found_;
};

}  // namespace

// Tries the bearer token, then the configured header, then the cookie; the first source that
// yields a token wins. An empty result means the request carries none.
std::string MiddlewareService::SessionToken(const http::Request& r) const {
  // The copy must stay alive in this function, because auth is only a view into it.
  const std::string header = r.header.Get("Authorization");
  const std::string_view auth = gosem::TrimSpace(header);
  // The header is trimmed first, so a bare "Bearer " loses its space, fails this test and falls
  // through to the next source. The prefix is case-sensitive.
  if (auth.starts_with("Bearer ")) return std::string(gosem::TrimSpace(auth.substr(7)));
  if (!state_->header_name.empty()) {
    const std::string value = r.header.Get(state_->header_name);
    // A blank header does not end the search; the cookie is still tried.
    if (std::string_view token = gosem::TrimSpace(value); !token.empty()) return std::string(token);
  }
  if (!state_->cookie_name.empty()) {
    if (const http::Cookie* c = r.FindCookie(state_->cookie_name)) {
      return std::string(gosem::TrimSpace(c->Value));
    }
  }
  return "";
}

std::optional<services::Session> MiddlewareService::LoadSession(const http::Request& r) {
  const std::string token = SessionToken(r);
  // Without a token or a database the request simply goes on without a session, and no query is
  // made.
  if (token.empty() || state_->db == nullptr) return std::nullopt;
  auto session = sessions_.SessionByToken(r.Context(), token);
  if (!session) return std::nullopt;  // unknown, revoked or expired: no session
  return std::move(*session);
}

// Reads only what ServeHTTP or Public attached to the request and makes no lookup; null means no
// session.
const services::Session* MiddlewareService::Session(const http::Request& r) {
  return services::SessionFromRequest(&r);
}

// The session is loaded before the chain runs, so global middleware can already read it. The chain
// wraps the whole mux, so it also runs for paths that match no route.
void MiddlewareService::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  // Built anew for each request, so each middleware function is called once per request and should
  // not expect state created in that call to last.
  std::shared_ptr<http::Handler> chain = Wrap(state_->mux, global_);
  if (std::optional<services::Session> s = LoadSession(r)) {
    chain->ServeHTTP(w, services::WithSession(r, std::move(s)));
    return;
  }
  chain->ServeHTTP(w, r);
}

// Makes the session available to a handler without demanding one. A session already attached is
// reused, which saves a second lookup. The handler keeps this pointer, so the service must outlive
// it.
std::shared_ptr<http::Handler> MiddlewareService::Public(std::shared_ptr<http::Handler> handler) {
  return Func([this, handler](http::ResponseWriter& w, const http::Request& r) {
    if (services::SessionFromRequest(&r) != nullptr) return handler->ServeHTTP(w, r);
    handler->ServeHTTP(w, services::WithSession(r, LoadSession(r)));
  });
}

IAMMiddleware MiddlewareService::RequireRoles(std::span<const std::string> roles) {
  // The span does not own its strings, and the guard outlives this call, so the roles are copied.
  std::vector<std::string> wanted(roles.begin(), roles.end());
  return [this, wanted](std::shared_ptr<http::Handler> next) {
    // Public goes around the check so that the session is loaded even if the handler is reached
    // without this service's ServeHTTP.
    return Public(Func([this, wanted, next](http::ResponseWriter& w, const http::Request& r) {
      const services::Session* s = services::SessionFromRequest(&r);
      // 401 means there is no session; 403 below means there is one, but the checker refuses its
      // roles.
      if (s == nullptr) return http::WriteError(w, http::StatusText(401), 401);
      if (state_->role_checker && !state_->role_checker(s, wanted)) {
        return http::WriteError(w, http::StatusText(403), 403);
      }
      next->ServeHTTP(w, r);
    }));
  };
}

void MiddlewareService::Handle(std::string_view pattern, std::shared_ptr<http::Handler> handler,
                               std::span<const IAMMiddleware> middleware) {
  // Tested before Wrap, since middleware would turn a null handler into a non-null one that fails
  // only when called.
  if (handler == nullptr) return;
  state_->mux->Handle(pattern, Wrap(std::move(handler), middleware));
}

void MiddlewareService::HandleFunc(std::string_view pattern, HandlerFn fn,
                                   std::span<const IAMMiddleware> middleware) {
  if (!fn) return;
  Handle(pattern, Func(std::move(fn)), middleware);
}

void MiddlewareService::Route(std::string_view method, std::string_view path,
                              std::shared_ptr<http::Handler> handler,
                              std::span<const IAMMiddleware> middleware) {
  // " get " and "/x" give the pattern "GET /x"; a blank method leaves the path alone as the
  // pattern.
  const std::string m = gosem::ToUpperString(gosem::TrimSpace(method));
  const std::string p(gosem::TrimSpace(path));
  Handle(m.empty() ? p : m + " " + p, std::move(handler), middleware);
}

void MiddlewareService::RouteFunc(std::string_view method, std::string_view path, HandlerFn fn,
                                  std::span<const IAMMiddleware> middleware) {
  if (!fn) return;
  Route(method, path, Func(std::move(fn)), middleware);
}

// Applies to routes registered earlier as well, because the list is read when a request arrives.
// Order of calls is order of execution, outermost first.
void MiddlewareService::Use(std::span<const IAMMiddleware> middleware) {
  for (const IAMMiddleware& m : middleware) {
    if (m) global_.push_back(m);
  }
}

void MiddlewareService::MountMemoryFiles(const services::IAMWebMemoryFilesConfig& config,
                                         std::span<const IAMMiddleware> middleware) {
  auto server = std::make_shared<MemoryFileServer>(config);
  const std::string& base = server->base();
  // Two patterns are needed, one for the base itself and one for everything below it: "/files" and
  // "/files/{path...}". For the root, "/{$}" matches "/" alone, and the second pattern avoids a
  // double slash.
  Route("GET", base == "/" ? "/{$}" : base, server, middleware);
  Route("GET", base == "/" ? "/{path...}" : base + "/{path...}", server, middleware);
}

}  // namespace vorn::iam
