#pragma once
// ServeMux: a route multiplexer with the pattern rules of Go 1.22's http.ServeMux:
// "[METHOD ][HOST]/path" where an element "{name}" matches one non-empty path element, a last
// element "{name...}" the rest of the path, a last element "{$}" only the path as written,
// and a trailing "/" any path below it; literal elements may be escaped ("a%2Fb" is one
// element). GET also answers HEAD. A pattern with a host serves only requests for that host
// (the request's Host without its port) and wins over every pattern without one; otherwise
// the most specific matching pattern wins. Registering a duplicate pattern, one that
// overlaps another with neither more specific, or an invalid one raises a vorn::Panic.
//
// Requests are matched element by element on the escaped path, each element unescaped
// ("%2F" is no separator), and the wildcards' values are set on the request the handler sees
// (Request::PathValue). A path with "." or ".." elements or repeated slashes is redirected
// (301) to its cleaned form, and a path that only a subtree pattern's root would match
// ("/dir" with "/dir/" registered, "/dir" not) to that root; CONNECT paths are not cleaned.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"

namespace vorn::http {

class ServeMux final : public Handler {
 public:
  /// Registers `handler` (must not be null) under `pattern`.
  void Handle(std::string_view pattern, std::shared_ptr<Handler> handler);
  /// Serves with the winning pattern (after the redirects above); 405 with Allow listing the
  /// methods of the patterns that match all but the method; otherwise 404 "404 page not
  /// found". A request for "*" gets 400.
  void ServeHTTP(ResponseWriter& w, const Request& r) override;

  struct Segment {
    enum Kind { kLiteral, kWildcard, kRest } kind = kLiteral;
    /// The unescaped literal; an empty literal stands for the trailing "/" of {$}.
    std::string text;
    /// The wildcard's name; "" for the anonymous rest of a trailing "/".
    std::string name;
  };
  struct Pattern {
    std::string text;
    std::string method;
    std::string host;
    std::vector<Segment> segments;
  };

 private:
  struct Route {
    Pattern pattern;
    std::shared_ptr<Handler> handler;
  };
  // The winning route for a cleaned escaped path split into its elements, or nullptr.
  const Route* Find(std::string_view host, std::string_view method,
                    const std::vector<std::string_view>& elems) const;
  // The methods of the routes that match host and path, whatever their method.
  void AllowedMethods(std::string_view host, const std::vector<std::string_view>& elems,
                      std::vector<std::string>& methods) const;

  std::vector<Route> routes_;
};

/// Reads a pattern; raises a vorn::Panic with "http: invalid pattern %q: REASON".
ServeMux::Pattern ParsePattern(std::string_view text);

/// Go's cleanPath for request paths: rooted, cleaned lexically, a trailing slash kept.
std::string CleanRequestPath(std::string_view path);

/// Answers with a redirect to `url` as Go's http.Redirect does for a path: Location (bytes
/// past ASCII %-escaped), and unless the handler set a Content-Type, an HTML type for GET
/// and HEAD and a short HTML link as the body of GET.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code);

}  // namespace vorn::http
