#include "platform/gosem/path.h"

#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"

#include <vector>

namespace vorn::gosem {
namespace {

// The elements of a path between slashes, empty ones skipped.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// True when Clean would give `path` back unchanged: "/" and "." are clean, and so is a path
// whose elements are neither empty (no doubled or trailing slash) nor "." nor "..", except
// the ".." elements a relative path begins with. Most paths a program cleans are clean
// already, and this spares them the split and the join.
bool IsClean(std::string_view path) {
  if (path == "/" || path == ".") return true;
  if (path.empty() || path.back() == '/') return false;
  const bool rooted = path[0] == '/';
  bool climbing = !rooted;  // still in the leading ".." elements of a relative path
  for (std::size_t start = rooted ? 1 : 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view e = path.substr(start, end - start);
    if (e.empty() || e == ".") return false;
    if (e == "..") {
      if (!climbing) return false;
    } else {
      climbing = false;
    }
    start = end + 1;
  }
  return true;
}

template <class Strings>
std::string JoinElements(const Strings& elements) {
  std::string joined;
  bool any = false;
  for (const auto& e : elements) {
    if (std::string_view(e).empty()) continue;
    if (any) joined.push_back('/');
    joined += e;
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

std::unexpected<Error> RelError(std::string_view base, std::string_view target) {
  return FailInvalid("Rel: can't make {} relative to {}", target, base);
}

std::unexpected<Error> BadPattern() { return FailInvalid("syntax error in pattern"); }

// The next part of a pattern: the stars before it, then the text up to the next star outside
// a class.
struct PatternChunk {
  bool star = false;
  std::string_view chunk;
  std::string_view rest;
};

PatternChunk ScanChunk(std::string_view pattern) {
  PatternChunk out;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    out.star = true;
  }
  bool in_class = false;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;  // a trailing backslash is reported by MatchChunk
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '*' && !in_class) {
      break;
    }
  }
  out.chunk = pattern.substr(0, i);
  out.rest = pattern.substr(i);
  return out;
}

// One possibly escaped character of a class, consumed from `chunk`; something must follow it.
Expected<char32_t> ClassChar(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return BadPattern();
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return BadPattern();
  }
  const DecodedRune d = DecodeRune(chunk);
  chunk.remove_prefix(static_cast<std::size_t>(d.size));
  if ((d.rune == kRuneError && d.size == 1) || chunk.empty()) return BadPattern();
  return d.rune;
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;  // of the name, after the match
};

// Whether `chunk` (no stars) matches the start of `s`. After a mismatch the rest of the chunk
// is still read, so that a malformed chunk is reported whatever the name.
Expected<ChunkMatch> MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          const DecodedRune d = DecodeRune(s);
          r = d.rune;
          s.remove_prefix(static_cast<std::size_t>(d.size));
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool matched = false;
        for (int ranges = 0;; ++ranges) {
          if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          VORN_ASSIGN_OR_RETURN(const char32_t lo, ClassChar(chunk), "");
          char32_t hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            VORN_ASSIGN_OR_RETURN(hi, ClassChar(chunk), "");
          }
          if (lo <= r && r <= hi) matched = true;
        }
        if (matched == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(static_cast<std::size_t>(DecodeRune(s).size));
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return BadPattern();
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkMatch{};
  return ChunkMatch{true, s};
}

}  // namespace

Expected<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const PatternChunk next = ScanChunk(pattern);
    pattern = next.rest;
    if (next.star && next.chunk.empty()) {
      return name.find('/') == std::string_view::npos;  // a trailing star takes the rest
    }
    // The chunk right here; when it is the last, it must take the rest of the name.
    Expected<ChunkMatch> here = MatchChunk(next.chunk, name);
    if (here && here->ok && (here->rest.empty() || !pattern.empty())) {
      name = here->rest;
      continue;
    }
    if (!here) return std::unexpected(here.error());
    bool advanced = false;
    if (next.star) {
      // The star takes one more byte each time, never a slash.
      for (std::size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        VORN_ASSIGN_OR_RETURN(const ChunkMatch later, MatchChunk(next.chunk, name.substr(i + 1)),
                              "");
        if (!later.ok) continue;
        if (pattern.empty() && !later.rest.empty()) continue;
        name = later.rest;
        advanced = true;
        break;
      }
    }
    if (advanced) continue;
    // No match; the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      const PatternChunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      VORN_TRY(MatchChunk(rest.chunk, ""), "");
    }
    return false;
  }
  return name.empty();
}

std::string Clean(std::string_view path) {
  if (IsClean(path)) return std::string(path);
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> kept;
  for (const std::string_view e : Elements(path)) {
    if (e == ".") continue;
    if (e == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(e);  // a relative path may climb above its start; "/.." is "/"
      }
      continue;
    }
    kept.push_back(e);
  }
  std::string out = (rooted ? "/" : "") + JoinStrings(kept, "/");
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::span<const std::string_view> elements) { return JoinElements(elements); }

std::string Join(std::span<const std::string> elements) { return JoinElements(elements); }

Expected<std::string> Rel(std::string_view base, std::string_view target) {
  std::string clean_base = Clean(base);
  const std::string clean_target = Clean(target);
  if (clean_base == clean_target) return std::string(".");
  if (clean_base == ".") clean_base.clear();
  const bool base_rooted = !clean_base.empty() && clean_base[0] == '/';
  const bool target_rooted = !clean_target.empty() && clean_target[0] == '/';
  if (base_rooted != target_rooted) return RelError(base, target);

  // Elements() drops the empty element before a leading slash; both are rooted or neither.
  // A target of "." stays an element, so base "a" and target "." give "../.".
  const std::vector<std::string_view> from = Elements(clean_base);
  const std::vector<std::string_view> to = Elements(clean_target);
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  // Climbing out of a ".." of the base would need the name of the directory it leads to.
  if (common < from.size() && from[common] == "..") return RelError(base, target);

  std::string out;
  for (std::size_t i = common; i < from.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += "..";
  }
  for (std::size_t i = common; i < to.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += to[i];
  }
  return out;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

SplitPath Split(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

}  // namespace vorn::gosem
