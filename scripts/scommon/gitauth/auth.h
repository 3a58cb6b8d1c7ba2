#pragma once
// Auth: the HTTPS Git credentials of one AI worker task (an origin, a user name and an access
// token). It builds the environment of a Git process that sends the token to that origin
// only and reads no other credentials or configuration, and removes every form of the token
// from texts before they are shown.

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gitauth {

/// The only text form of an Auth.
inline constexpr std::string_view kText = "[task Git authentication]";

/// Immutable once made; copies may be shared between threads. Nothing prints its fields: its
/// text forms are kText, there is no stream operator and no formatter.
class Auth {
 public:
  /// Checks and keeps the credentials. `origin` must be an https URL with a host and nothing
  /// else (no user information, query or fragment, a path of "" or "/"); neither `username`
  /// nor `token` may hold a carriage return, a line feed or a NUL. Errors (kInvalidArgument):
  /// "task Git credentials require an HTTPS origin and valid login"; "task Git credentials
  /// require a username" for a token without a user name. Both empty is allowed: such
  /// credentials send no header and redact nothing.
  [[nodiscard]] static Expected<Auth> New(std::string_view origin, std::string_view username,
                                          std::string_view token);

  /// kText.
  std::string String() const { return std::string(kText); }
  std::string GoString() const { return std::string(kText); }

  /// "https://" and the origin's host (with its port when one was given) in lower case.
  const std::string& Origin() const { return origin_; }

  /// True when `url` is an https URL without user information on the origin's host (in any
  /// letter case); its path does not matter.
  bool Matches(std::string_view url) const;

  /// None for an https URL with a host and without user information, on any host; else
  /// "task Git dependencies require HTTPS URLs without embedded credentials"
  /// (kInvalidArgument).
  [[nodiscard]] Status ValidateTarget(std::string_view url) const;

  /// "Authorization: Basic " and the standard Base64 (with padding) of "user:token"; empty
  /// when the token is.
  std::string Header() const;

  /// `text` with the header, the Base64 credential, the token and its query and path
  /// escapes (in that order) each replaced by "[REDACTED]" wherever they occur; unchanged
  /// when the token is empty.
  std::string Redact(std::string_view text) const;

  /// The bytes a capture of Git's output keeps beyond the part it shows, so that a redacted
  /// form cut at the capture's end lies past that part: 3 × (header length + token length) +
  /// 256, or 256 with an empty token.
  std::size_t RedactionMargin() const;

  /// The environment of one Git process working for the task: `base` ("NAME=value" entries)
  /// without any GIT_* name (in any letter case), SSH_AUTH_SOCK, GCM_INTERACTIVE, HOME,
  /// USERPROFILE or XDG_CONFIG_HOME; then HOME, USERPROFILE and XDG_CONFIG_HOME set to
  /// `home`, the user and system Git configuration switched off, prompts and askpass off;
  /// then GIT_CONFIG_COUNT with eight fixed pairs (no credential helper, no hooks, no
  /// redirects, cleared extra headers, only HTTPS) and, for a `target` that Matches with a
  /// non-empty header, a ninth: the header for URLs below the origin only.
  std::vector<std::string> Env(std::span<const std::string> base, std::string_view target,
                               std::string_view home) const;

 private:
  Auth(std::string origin, std::string username, std::string token)
      : origin_(std::move(origin)), username_(std::move(username)), token_(std::move(token)) {}

  std::string origin_;
  std::string username_;
  std::string token_;
};

/// Redact of `auth`, or `text` unchanged when there are no credentials.
std::string Redact(const Auth* auth, std::string_view text);

/// For test frameworks that print values: prints kText only.
void PrintTo(const Auth& auth, std::ostream* out);

}  // namespace vorn::gitauth
