#include "platform/http/serve_mux.h"

#include <algorithm>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/http/serve_content.h"

namespace vorn::http {
namespace {

using Segment = ServeMux::Segment;
using Pattern = ServeMux::Pattern;

enum class Rel { kEquivalent, kMoreSpecific, kMoreGeneral, kDisjoint, kOverlaps };

[[noreturn]] void Invalid(std::string_view text, std::string_view reason) {
  throw Panic("http: invalid pattern " + gosem::Quote(text) + ": " + std::string(reason));
}

bool IsTokenChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return !std::isdigit(static_cast<unsigned char>(name.front()));
}

Rel Flip(Rel r) {
  if (r == Rel::kMoreSpecific) return Rel::kMoreGeneral;
  if (r == Rel::kMoreGeneral) return Rel::kMoreSpecific;
  return r;
}

// Combines the relations of two parts of the patterns.
Rel Combine(Rel a, Rel b) {
  if (a == Rel::kDisjoint || b == Rel::kDisjoint) return Rel::kDisjoint;
  if (a == Rel::kEquivalent) return b;
  if (b == Rel::kEquivalent) return a;
  if (a == b) return a;
  return Rel::kOverlaps;
}

Rel CompareSegment(const Segment& a, const Segment& b) {
  if (a.kind == Segment::kLiteral && b.kind == Segment::kLiteral) {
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
  if (a.size() != b.size()) return Rel::kDisjoint;
  return rel;
}

Rel CompareMethods(const std::string& a, const std::string& b) {
  if (a == b) return Rel::kEquivalent;
  if (a.empty()) return Rel::kMoreGeneral;
  if (b.empty()) return Rel::kMoreSpecific;
  if (a == "HEAD" && b == "GET") return Rel::kMoreSpecific;
  if (a == "GET" && b == "HEAD") return Rel::kMoreGeneral;
  return Rel::kDisjoint;
}

Rel Compare(const Pattern& a, const Pattern& b) {
  return Combine(CompareMethods(a.method, b.method), ComparePaths(a.segments, b.segments));
}

bool MethodMatches(const Pattern& p, std::string_view method) {
  return p.method.empty() || p.method == method || (p.method == "GET" && method == "HEAD");
}

bool PathMatches(const Pattern& p, const std::vector<std::string_view>& elems) {
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const Segment& s = p.segments[i];
    if (i >= elems.size()) return false;
    if (s.kind == Segment::kRest) return true;
    if (s.kind == Segment::kWildcard) {
      if (elems[i].empty()) return false;
    } else if (s.text != elems[i]) {
      return false;
    }
  }
  return elems.size() == p.segments.size();
}

}  // namespace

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
  if (rest.empty() || rest.front() != '/') Invalid(text, "path must begin with /");
  rest.remove_prefix(1);
  const std::vector<std::string_view> elems = gosem::SplitString(rest, "/");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    const std::string_view e = elems[i];
    const bool last = i + 1 == elems.size();
    if (e.find_first_of("{}") == std::string_view::npos) {
      if (last && e.empty()) {
        p.segments.push_back({Segment::kRest, ""});  // a trailing slash: anything below
      } else {
        p.segments.push_back({Segment::kLiteral, std::string(e)});
      }
      continue;
    }
    if (e.size() < 2 || e.front() != '{' || e.back() != '}') {
      Invalid(text, "bad wildcard segment (must be entire segment)");
    }
    std::string_view name = e.substr(1, e.size() - 2);
    if (name == "$") {
      if (!last) Invalid(text, "{$} not at end");
      p.segments.push_back({Segment::kLiteral, ""});
      continue;
    }
    Segment::Kind kind = Segment::kWildcard;
    if (name.ends_with("...")) {
      if (!last) Invalid(text, "{...} wildcard not at end");
      name.remove_suffix(3);
      kind = Segment::kRest;
    }
    if (!ValidName(name)) Invalid(text, "bad wildcard name " + gosem::Quote(name));
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      Invalid(text, "duplicate wildcard name " + gosem::Quote(name));
    }
    names.emplace_back(name);
    p.segments.push_back({kind, ""});
  }
  return p;
}

void ServeMux::Handle(std::string_view pattern, std::shared_ptr<Handler> handler) {
  if (handler == nullptr) throw Panic("http: nil handler");
  Pattern p = ParsePattern(pattern);
  for (const Route& r : routes_) {
    const Rel rel = Compare(p, r.pattern);
    if (rel == Rel::kEquivalent || rel == Rel::kOverlaps) {
      throw Panic("http: pattern " + gosem::Quote(p.text) + " conflicts with pattern " +
                  gosem::Quote(r.pattern.text));
    }
  }
  routes_.push_back({std::move(p), std::move(handler)});
}

void ServeMux::ServeHTTP(ResponseWriter& w, const Request& r) {
  std::string_view path = URLPath(r.URL);
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::vector<std::string_view> elems = gosem::SplitString(path, "/");
  const Route* best = nullptr;
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    if (!PathMatches(route.pattern, elems)) continue;
    if (!MethodMatches(route.pattern, r.Method)) {
      allowed.push_back(route.pattern.method);
      if (route.pattern.method == "GET") allowed.emplace_back("HEAD");
      continue;
    }
    if (best == nullptr || Compare(route.pattern, best->pattern) == Rel::kMoreSpecific) {
      best = &route;
    }
  }
  if (best != nullptr) {
    best->handler->ServeHTTP(w, r);
    return;
  }
  if (!allowed.empty()) {
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    std::string allow;
    for (const std::string& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    w.header().Set("Allow", allow);
    WriteError(w, StatusText(405), 405);
    return;
  }
  WriteError(w, "404 page not found", 404);
}

}  // namespace vorn::http
