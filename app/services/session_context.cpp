#include "app/services/session_context.h"

namespace vorn::services {
namespace {

// The one key of the session in a request's context, private to this file, so nothing else can
// store under it.
const ContextKey<std::optional<Session>>& SessionKey() {
  static const ContextKey<std::optional<Session>> key;
  return key;
}

}  // namespace

http::Request WithSession(const http::Request& r, std::optional<Session> session) {
  return r.WithContext(r.Context().WithValue(SessionKey(), std::move(session)));
}

const Session* SessionFromRequest(const http::Request* r) {
  if (r == nullptr) return nullptr;
  const std::optional<Session>* stored = r->Context().Value(SessionKey());
  if (stored == nullptr || !stored->has_value()) return nullptr;
  return &**stored;
}

std::pair<types::ID, bool> UserIDOf(const Session* session) {
  if (session == nullptr) return {types::NilID(), false};
  return session->UserID();
}

}  // namespace vorn::services
