#pragma once
// Set-Cookie header values in the text form of Go's http.Cookie.String: the name and the
// sanitised value, then Path, Expires (an HTTP date), Max-Age, HttpOnly, Secure and
// SameSite, each only when set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "platform/http/http.h"

namespace vorn::http {

enum class SameSiteMode { kDefault, kLax, kStrict, kNone };

/// A cookie a response sets.
struct SetCookie {
  std::string Name;
  std::string Value;
  std::string Path;
  /// Written when set and in the year 1601 or later (Go's validCookieExpires).
  std::optional<gosem::Time> Expires;
  /// Above 0 writes "Max-Age=N"; below 0 writes "Max-Age=0" (delete now); 0 writes nothing.
  int64_t MaxAge = 0;
  bool HttpOnly = false;
  bool Secure = false;
  SameSiteMode SameSite = SameSiteMode::kDefault;

  /// The header value; "" when the name is not a valid token. Bytes a cookie value cannot
  /// hold (controls, '"', ';', '\\', bytes past ASCII) are dropped, and a value with a space
  /// or a comma is put in double quotes; the path loses controls and ';'.
  std::string String() const;
};

/// The cookies of a request's Cookie header lines, as Go's readCookies: pairs split at ";",
/// trimmed; a pair whose name is no token or whose value holds a byte a cookie value cannot
/// (after one pair of surrounding double quotes is removed) is skipped.
std::vector<Cookie> ReadCookies(const Header& header);

/// `t` in the HTTP date form "Mon, 02 Jan 2006 15:04:05 GMT" (always at UTC).
std::string FormatHTTPDate(const gosem::Time& t);

}  // namespace vorn::http
