/*
 * Routes requests to handlers by host, method and path pattern, in the manner of Go's ServeMux.
 * Registration parses a pattern into segments and compares it with the earlier ones for the same
 * host, refusing any that is equivalent or overlaps without being more specific. Lookup depends on
 * that: among the patterns that match a request, one is the most specific, whatever the order of
 * registration. A request's path is cleaned, split and looked up; the answer is then a redirect to
 * the canonical path, the handler with its wildcard values set, a 405 with the allowed methods, or
 * a 404. Paths are split while still escaped, so an escaped slash stays inside its element.
 */
#include "platform/http/serve_mux.h"

#include <algorithm>
#include <span>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/http/serve_content.h"

namespace vorn::http {
namespace {

using Segment = ServeMux::Segment;
using Pattern = ServeMux::Pattern;

// How the set of requests one pattern matches relates to that of another. kOverlaps means that
// they share some requests while each also has some of its own; kDisjoint means that they share
// none.
enum class Rel { kEquivalent, kMoreSpecific, kMoreGeneral, kDisjoint, kOverlaps };

// Never returns, so callers can go on as if the check had passed. A bad pattern is a programming
// error and is thrown as a Panic.
[[noreturn]] void Invalid(std::string_view text, std::string_view reason) {
  throw Panic("http: invalid pattern " + gosem::Quote(text) + ": " + std::string(reason));
}

// Whether a character may stand in an HTTP method: printable ASCII other than the blank and the
// separators.
bool IsTokenChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// A letter or underscore first, then letters, digits or underscores. The casts matter, because
// isalnum and isdigit are undefined for a negative char.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return !std::isdigit(static_cast<unsigned char>(name.front()));
}

// Go's pathUnescape for routing: a malformed escape leaves the text as it is.
std::string Unescape(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  auto unescaped = gosem::PathUnescape(s);
  return unescaped ? *std::move(unescaped) : std::string(s);
}

// The relation seen from the other side. The three relations that are not swapped are symmetric.
Rel Flip(Rel r) {
  if (r == Rel::kMoreSpecific) return Rel::kMoreGeneral;
  if (r == Rel::kMoreGeneral) return Rel::kMoreSpecific;
  return r;
}

// Combines the relations of two parts of the patterns.
Rel Combine(Rel a, Rel b) {
  // Disjoint comes first because one part that can never agree settles the whole. Equivalent parts
  // leave the other's relation standing, and opposite ones clash: more specific with more general
  // gives kOverlaps.
  if (a == Rel::kDisjoint || b == Rel::kDisjoint) return Rel::kDisjoint;
  if (a == Rel::kEquivalent) return b;
  if (b == Rel::kEquivalent) return a;
  if (a == b) return a;
  return Rel::kOverlaps;
}

Rel CompareSegment(const Segment& a, const Segment& b) {
  if (a.kind == Segment::kLiteral && b.kind == Segment::kLiteral) {
    // Both texts were unescaped during parsing, so two spellings of the same literal compare as
    // equal.
    return a.text == b.text ? Rel::kEquivalent : Rel::kDisjoint;
  }
  if (a.kind == b.kind) return Rel::kEquivalent;
  if (a.kind == Segment::kLiteral) {
    // A wildcard matches one non-empty element; the empty literal of {$} is no element.
    if (b.kind == Segment::kWildcard && a.text.empty()) return Rel::kDisjoint;
    return Rel::kMoreSpecific;
  }
  if (b.kind == Segment::kLiteral) return Flip(CompareSegment(b, a));
  // A wildcard against the rest of the path.
  return a.kind == Segment::kWildcard ? Rel::kMoreSpecific : Rel::kMoreGeneral;
}

// Compares segment by segment up to the first rest, then lets the rest stand for what remains of
// the other pattern. "/a/" against "/a/b" agrees on "a" and ends more general. "/{x}/b" against
// "/a/{y}" is more general in one segment and more specific in the other, so the two overlap.
Rel ComparePaths(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  Rel rel = Rel::kEquivalent;
  std::size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    if (a[i].kind == Segment::kRest || b[i].kind == Segment::kRest) break;
    rel = Combine(rel, CompareSegment(a[i], b[i]));
    if (rel == Rel::kDisjoint) return rel;
  }
  const bool a_rest = i < a.size() && a[i].kind == Segment::kRest;
  const bool b_rest = i < b.size() && b[i].kind == Segment::kRest;
  if (a_rest && b_rest) return rel;
  // The rest of the path is at least one (possibly empty) element.
  if (a_rest) return i < b.size() ? Combine(rel, Rel::kMoreGeneral) : Rel::kDisjoint;
  if (b_rest) return i < a.size() ? Combine(rel, Rel::kMoreSpecific) : Rel::kDisjoint;
  // Without a rest a pattern matches just one number of elements, so different lengths never meet.
  if (a.size() != b.size()) return Rel::kDisjoint;
  return rel;
}

// An empty method stands for any method, and GET also takes HEAD requests, which makes a HEAD
// pattern the more specific of the two. MethodMatches has to follow the same rules.
Rel CompareMethods(const std::string& a, const std::string& b) {
  if (a == b) return Rel::kEquivalent;
  if (a.empty()) return Rel::kMoreGeneral;
  if (b.empty()) return Rel::kMoreSpecific;
  if (a == "HEAD" && b == "GET") return Rel::kMoreSpecific;
  if (a == "GET" && b == "HEAD") return Rel::kMoreGeneral;
  return Rel::kDisjoint;
}

// Method and path are weighed together. "GET /a/" against "/a/b" has the narrower method but the
// wider path, so the result is kOverlaps and Handle refuses the pair.
Rel Compare(const Pattern& a, const Pattern& b) {
  return Combine(CompareMethods(a.method, b.method), ComparePaths(a.segments, b.segments));
}

bool MethodMatches(const Pattern& p, std::string_view method) {
  return p.method.empty() || p.method == method || (p.method == "GET" && method == "HEAD");
}

// Whether the pattern's path matches the escaped elements; with `request`, sets the values of
// its wildcards there.
bool PathMatches(const Pattern& p, const std::vector<std::string_view>& elems,
                 Request* request = nullptr) {
  // Values are set while matching goes on, so a mismatch further along would leave some behind.
  // Pass a request only for a route already known to match, as ServeHTTP does.
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const Segment& s = p.segments[i];
    if (i >= elems.size()) return false;
    if (s.kind == Segment::kRest) {
      // The rest of a plain trailing slash has no name, so it matches but records nothing.
      if (request != nullptr && !s.name.empty()) {
        const std::span<const std::string_view> rest = std::span(elems).subspan(i);
        request->SetPathValue(s.name, Unescape(gosem::JoinStrings(rest, "/")));
      }
      return true;
    }
    if (s.kind == Segment::kWildcard) {
      // A wildcard needs a non-empty element, so "/a/{x}" does not match "/a/".
      if (elems[i].empty()) return false;
      if (request != nullptr) request->SetPathValue(s.name, Unescape(elems[i]));
    } else if (s.text != Unescape(elems[i])) {
      return false;
    }
  }
  // Elements left over mean that the path goes deeper than the pattern.
  return elems.size() == p.segments.size();
}

// Go's exactMatch: the route matches the path without a rest taking any of it.
bool ExactMatch(const Pattern* p, std::string_view path) {
  if (p == nullptr) return false;
  if (p->segments.empty() || p->segments.back().kind != Segment::kRest) return true;
  if (!path.ends_with('/')) return false;
  // A path "/a/" has two slashes and the pattern "/a/" two segments, "a" and the rest, so the rest
  // took only the empty end. The pattern "/" has one segment, so for "/a/" it is no exact match.
  return p->segments.size() == static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Only the leading slash is dropped, so "/" gives one empty element and "/a/" gives "a" and an
// empty one. That last element is what a trailing rest or {$} matches. The elements are views into
// the path, which must outlive them.
std::vector<std::string_view> Elements(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return gosem::SplitString(path, "/");
}

// Go's stripHostPort: the host without a port; the text unchanged when it does not split.
std::string_view StripPort(std::string_view host) {
  // Traced: "example.com:80" gives "example.com" and "[::1]:80" gives "::1". A bare "::1" still
  // has a colon before its last one, and "[::1]" has no port, so both come back as they are.
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return host;
  const std::string_view name = host.substr(0, colon);
  if (name.starts_with('[')) {
    if (!name.ends_with(']') || name.find(']') != name.size() - 1) return host;
    return name.substr(1, name.size() - 2);
  }
  if (name.find_first_of(":[]") != std::string_view::npos) return host;
  return name;
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Go's hexEscapeNonASCII: bytes past ASCII as "%" and their lower-case hexadecimal value.
std::string HexEscapeNonASCII(std::string_view s) {
  // The two UTF-8 bytes of "é", C3 and A9, become "%c3%a9". ASCII passes through, including "%",
  // so escapes already in the text are not escaped twice.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xf]);
  }
  return out;
}

}  // namespace

// Makes the path absolute, resolves "." and ".." and doubled slashes, and keeps a trailing slash,
// which cleaning drops but which matters here: "a/../b/" gives "/b/". The root is left alone, as
// it already ends in its slash.
std::string CleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::string cleaned = gosem::Clean(rooted);
  if (rooted.ends_with('/') && cleaned != "/") cleaned += '/';
  return cleaned;
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code) {
  Header& h = w.header();
  // Read before the type is set below. A handler that chose its own type gets neither the HTML
  // type nor the HTML body.
  const bool had_type = h.Values("Content-Type") != nullptr;
  h.Set("Location", HexEscapeNonASCII(url));
  if (!had_type && (r.Method == "GET" || r.Method == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  // The headers have to be complete by now. HEAD gets the type that GET would, but no body; other
  // methods get neither.
  w.WriteHeader(code);
  if (!had_type && r.Method == "GET") {
    IgnoreError(w.Write("<a href=\"" + HTMLEscape(url) + "\">" + std::string(StatusText(code)) +
                        "</a>.\n\n"),
                "the client went away");
  }
}

// Reads "[METHOD ][HOST]/PATH" from left to right. "GET example.com/a/{id}/{more...}" gives the
// method GET, the host example.com and three segments: the literal "a", the wildcard "id" and the
// rest "more". Any fault in the text throws.
Pattern ParsePattern(std::string_view text) {
  Pattern p{.text = std::string(text)};
  std::string_view rest = text;
  if (const std::size_t space = rest.find_first_of(" \t"); space != std::string_view::npos) {
    p.method = std::string(rest.substr(0, space));
    rest = gosem::TrimSpace(rest.substr(space + 1));
    for (char c : p.method) {
      if (!IsTokenChar(c)) Invalid(text, "bad method");
    }
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) Invalid(text, "path must begin with /");
  p.host = std::string(rest.substr(0, slash));
  // Catches a forgotten leading slash: in "{x}/a" the text before the first slash would otherwise
  // be taken for a host.
  if (p.host.find('{') != std::string::npos) {
    Invalid(text, "host contains '{' (missing initial '/'?)");
  }
  rest.remove_prefix(slash);
  // Paths are cleaned before they are matched, so an unclean one could never match (CONNECT
  // paths are not cleaned).
  if (!p.method.empty() && p.method != "CONNECT" && rest != CleanRequestPath(rest)) {
    Invalid(text, "non-CONNECT pattern with unclean path can never match");
  }
  // The leading slash goes, so that the split here lines up with that of Elements for request
  // paths.
  rest.remove_prefix(1);
  const std::vector<std::string_view> elems = gosem::SplitString(rest, "/");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    const std::string_view e = elems[i];
    const bool last = i + 1 == elems.size();
    if (e.find_first_of("{}") == std::string_view::npos) {
      if (last && e.empty()) {
        p.segments.push_back({Segment::kRest, "", ""});  // a trailing slash: anything below
      } else {
        // Unescaped only after the split, so "a%2Fb" stays one segment with the text "a/b".
        p.segments.push_back({Segment::kLiteral, Unescape(e), ""});
      }
      continue;
    }
    if (e.size() < 2 || e.front() != '{' || e.back() != '}') {
      Invalid(text, "bad wildcard segment (must be entire segment)");
    }
    std::string_view name = e.substr(1, e.size() - 2);
    if (name == "$") {
      if (!last) Invalid(text, "{$} not at end");
      // The empty literal matches only the empty element after a trailing slash, so "/a/{$}" takes
      // "/a/" but nothing below it.
      p.segments.push_back({Segment::kLiteral, "", ""});
      continue;
    }
    Segment::Kind kind = Segment::kWildcard;
    if (name.ends_with("...")) {
      if (!last) Invalid(text, "{...} wildcard not at end");
      name.remove_suffix(3);
      kind = Segment::kRest;
    }
    // Also refuses "{}" and "{...}", whose names are empty, and "{a}{b}", which passes the brace
    // check but leaves the name "a}{b".
    if (!ValidName(name)) Invalid(text, "bad wildcard name " + gosem::Quote(name));
    // Path values are set by name, so two wildcards with one name could not be told apart.
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      Invalid(text, "duplicate wildcard name " + gosem::Quote(name));
    }
    names.emplace_back(name);
    p.segments.push_back({kind, "", std::string(name)});
  }
  return p;
}

// Checks the new pattern against the registered ones before storing it, so a refused pattern
// leaves the routes as they were.
void ServeMux::Handle(std::string_view pattern, std::shared_ptr<Handler> handler) {
  if (handler == nullptr) throw Panic("http: nil handler");
  Pattern p = ParsePattern(pattern);
  for (const Route& r : routes_) {
    // Patterns for different hosts never meet, and one with a host wins over one without.
    if (p.host != r.pattern.host) continue;
    const Rel rel = Compare(p, r.pattern);
    if (rel == Rel::kEquivalent || rel == Rel::kOverlaps) {
      throw Panic("http: pattern " + gosem::Quote(p.text) + " conflicts with pattern " +
                  gosem::Quote(r.pattern.text));
    }
  }
  routes_.push_back({std::move(p), std::move(handler)});
}

// The result points into routes_, not to a copy, and is null when no pattern fits both method and
// path.
const ServeMux::Route* ServeMux::Find(std::string_view host, std::string_view method,
                                      const std::vector<std::string_view>& elems) const {
  // The most specific of the patterns for exactly `wanted` ("" for patterns without a host).
  const auto best_for = [&](std::string_view wanted) -> const Route* {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
      if (route.pattern.host != wanted) continue;
      if (!MethodMatches(route.pattern, method) || !PathMatches(route.pattern, elems)) continue;
      // Two patterns that match the same request cannot be disjoint, and Handle let in no
      // equivalent or overlapping pair for one host, so one of them is always the more specific.
      if (best == nullptr || Compare(route.pattern, best->pattern) == Rel::kMoreSpecific) {
        best = &route;
      }
    }
    return best;
  };
  // A pattern for the request's host wins over every pattern without a host.
  if (!host.empty()) {
    if (const Route* route = best_for(host)) return route;
  }
  return best_for("");
}

// Adds the methods under which the path would have matched, for patterns of this host and those
// without one. It appends to the list and may repeat a method, so the caller removes duplicates.
void ServeMux::AllowedMethods(std::string_view host, const std::vector<std::string_view>& elems,
                              std::vector<std::string>& methods) const {
  for (const Route& route : routes_) {
    const Pattern& p = route.pattern;
    if (p.method.empty() || (!p.host.empty() && p.host != host)) continue;
    if (!PathMatches(p, elems)) continue;
    methods.push_back(p.method);
    if (p.method == "GET") methods.emplace_back("HEAD");
  }
}

void ServeMux::ServeHTTP(ResponseWriter& w, const Request& r) {
  if (r.URL == "*") {
    w.header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  const std::string_view host = StripPort(r.Host);
  const std::string_view escaped = URLPath(r.URL);
  const std::size_t question = r.URL.find('?');
  const std::string query = question == std::string::npos ? "" : r.URL.substr(question + 1);
  const auto with_query = [&query](std::string url) {
    return query.empty() ? url : url + "?" + query;
  };
  const bool connect = r.Method == "CONNECT";
  const std::string path = connect ? std::string(escaped) : CleanRequestPath(escaped);
  // The elements are views into path, which therefore has to stay unchanged while they are in use.
  const std::vector<std::string_view> elems = Elements(path);

  const Route* route = Find(host, r.Method, elems);
  // The root of a subtree without its trailing slash goes to the subtree.
  if (!ExactMatch(route ? &route->pattern : nullptr, path) && !path.ends_with('/')) {
    const std::string slashed = path + "/";
    const Route* subtree = Find(host, r.Method, Elements(slashed));
    if (ExactMatch(subtree ? &subtree->pattern : nullptr, slashed)) {
      // Cleaned here because a CONNECT path has not been. For the other methods this one redirect
      // both cleans the path and adds the slash.
      Redirect(w, r, with_query(CleanRequestPath(escaped) + "/"), 301);
      return;
    }
  }
  // Comes before the handler and before the 404, so "/x/../b?y=1" is sent to "/b?y=1" whether or
  // not that path has a route.
  if (!connect && path != escaped) {
    Redirect(w, r, with_query(path), 301);
    return;
  }
  if (route != nullptr) {
    // The request is const, so the wildcard values go on a copy, and a second match against the
    // chosen pattern fills them in.
    Request matched = r;
    PathMatches(route->pattern, elems, &matched);
    route->handler->ServeHTTP(w, matched);
    return;
  }
  std::vector<std::string> allowed;
  AllowedMethods(host, elems, allowed);
  // The slashed form counts too, as a subtree may exist for another method only. The temporary
  // string lives until the call ends, which is as long as the views into it are needed.
  if (!path.ends_with('/')) AllowedMethods(host, Elements(path + "/"), allowed);
  if (!allowed.empty()) {
    // Sorted first because std::unique removes only neighbouring duplicates. With "GET /a" and
    // "POST /a" registered, a PUT gets "Allow: GET, HEAD, POST".
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    w.header().Set("Allow", gosem::JoinStrings(allowed, ", "));
    WriteError(w, StatusText(405), 405);
    return;
  }
  WriteError(w, "404 page not found", 404);
}

}  // namespace vorn::http
