#pragma once
// ServeMux: a route multiplexer with the pattern rules of Go 1.22's http.ServeMux as far as
// the services use them: "[METHOD ]/path" where an element "{name}" matches one path element,
// a last element "{name...}" the rest of the path, a last element "{$}" only the path as
// written, and a trailing "/" any path below it; GET also answers HEAD; of the patterns that
// match a request the most specific wins. Registering a duplicate pattern, one that overlaps
// another with neither more specific, or an invalid one raises a vorn::Panic. Hosts in
// patterns, path values and redirects to cleaned paths are not supported.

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
  /// Serves with the most specific matching pattern; 405 with Allow when only the method
  /// differs; otherwise 404 "404 page not found".
  void ServeHTTP(ResponseWriter& w, const Request& r) override;

  struct Segment {
    enum Kind { kLiteral, kWildcard, kRest } kind = kLiteral;
    std::string text;  // the literal (an empty literal stands for a trailing "/" of {$})
  };
  struct Pattern {
    std::string text;
    std::string method;
    std::vector<Segment> segments;
  };

 private:
  struct Route {
    Pattern pattern;
    std::shared_ptr<Handler> handler;
  };
  std::vector<Route> routes_;
};

/// Reads a pattern; raises a vorn::Panic with "http: invalid pattern %q: REASON".
ServeMux::Pattern ParsePattern(std::string_view text);

}  // namespace vorn::http
