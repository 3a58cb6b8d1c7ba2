#pragma once
// The session a request carries in its context.

#include <optional>

#include "app/services/services.h"
#include "platform/http/http.h"

namespace vorn::services {

/// A shallow copy of `r` whose context carries `session` (an absent session is stored too).
http::Request WithSession(const http::Request& r, std::optional<Session> session);

/// The session stored by WithSession, or nullptr when there is none (or no request). The
/// pointer lives as long as the request's context.
const Session* SessionFromRequest(const http::Request* r);

}  // namespace vorn::services
