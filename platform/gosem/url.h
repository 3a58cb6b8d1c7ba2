#pragma once
// URLs read with the rules of Go's net/url: ParseUrl is url.Parse (any URL reference, with a
// fragment), ParseRequestUri is url.ParseRequestURI (an absolute URL or an absolute path, no
// fragment). Both give the parts Go's URL record holds, with Hostname() and Port(). QueryEscape
// and PathEscape escape a text as url.QueryEscape and url.PathEscape do.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::gosem {

/// The user information before "@" in the authority, unescaped.
struct UrlUser {
  std::string username;
  std::string password;
  bool password_set = false;  // a ":" was present, even with an empty password

  friend bool operator==(const UrlUser&, const UrlUser&) = default;
};

/// A URL in Go's url.URL form. `path` and `fragment` are unescaped; `raw_path` and
/// `raw_fragment` keep the text as written only when Go's default escaping would not
/// reproduce it. `raw_query` is never unescaped.
struct Url {
  std::string scheme;  // lower case
  std::string opaque;  // the rest after "scheme:" when it does not start with "/"
  std::optional<UrlUser> user;
  std::string host;  // host or host:port, "[...]" kept for IP literals
  std::string path;
  std::string raw_path;
  bool omit_host = false;    // "scheme:/path": an absolute path with no authority at all
  bool force_query = false;  // a trailing "?" with nothing after it
  std::string raw_query;
  std::string fragment;
  std::string raw_fragment;

  /// The host without its port and without the brackets of an IP literal, as written (no
  /// case folding): "[::1]:443" gives "::1".
  std::string Hostname() const;
  /// The port after the last ":" of the host when it is all digits (possibly empty), else "".
  std::string Port() const;
  /// The URL written out again as Go's URL.String writes it: user information, host, path
  /// and fragment escaped (the path and fragment as written when that text is a valid
  /// escaping of them).
  std::string String() const;
  /// String with a password of the user information, when one was given (even empty),
  /// written as "xxxxx", as Go's URL.Redacted does: what may be shown of a URL that may
  /// carry a credential.
  std::string Redacted() const;

  friend bool operator==(const Url&, const Url&) = default;
};

/// Reads a URL reference (absolute, or relative to some base) as Go's url.Parse does: the
/// fragment is cut at the first "#", the scheme must match [A-Za-z][A-Za-z0-9+.-]* and is
/// lower-cased, a rest without a leading "/" after a scheme is opaque, "//" starts an
/// authority (userinfo@host:port). Fails with kInvalidArgument and Go's message
/// `parse "URL": REASON` (URL quoted as Go's %q; without the fragment unless the fragment
/// itself is bad), REASON being one of:
///   net/url: invalid control character in URL
///   missing protocol scheme
///   first path segment in URL cannot contain colon
///   net/url: invalid userinfo
///   missing ']' in host
///   invalid port ":x" after host
///   invalid character " " in host name
///   invalid URL escape "%zz"
[[nodiscard]] Expected<Url> ParseUrl(std::string_view raw);

/// Reads a URL as received in an HTTP request, as Go's url.ParseRequestURI does: no fragment
/// is cut off ("#" stays in the path or query), and the text must be an absolute URL, an
/// absolute path or "*". Besides ParseUrl's reasons it fails with `empty url` and
/// `invalid URI for request`.
[[nodiscard]] Expected<Url> ParseRequestUri(std::string_view raw);

/// `s` escaped for a query component as Go's url.QueryEscape does: letters, digits and
/// "-_.~" stay, a space becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string QueryEscape(std::string_view s);

/// `s` escaped for one path segment as Go's url.PathEscape does: letters, digits, "-_.~" and
/// "$&+:=@" stay, every other byte (a space, "/", ";", ",", "?" among them) becomes "%XX".
std::string PathEscape(std::string_view s);

/// Decodes the %XX escapes of a path as Go's url.PathUnescape ("+" stays "+"). Fails with
/// kInvalidArgument `invalid URL escape "%zz"` for a "%" without two hexadecimal digits.
[[nodiscard]] Expected<std::string> PathUnescape(std::string_view escaped);

}  // namespace vorn::gosem
