/*
 * Joins include patterns to the including file's directory, checks them, and expands them against
 * directory listings supplied by the caller. One location rule serves both stages: Resolve applies
 * it to the joined pattern, and the walk applies it again to a model file before recording it.
 * Discover builds a fresh Walker for a call, so cached listings, visited pairs and counters are
 * not shared between expansions.
 */
#include "scripts/modelinclude/model_include.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"

namespace vorn::modelinclude {
namespace {

constexpr std::array<std::string_view, 6> kReservedDirectories = {
    "env", ".git", ".vorn", ".codex", ".agents", "vornapp"};

// Compares exactly, and callers pass only the first segment, so "Env/x.vorn" and "a/env/x.vorn"
// pass while "env/x.vorn" does not.
bool IsReserved(std::string_view first_segment) {
  return std::find(kReservedDirectories.begin(), kReservedDirectories.end(), first_segment) !=
         kReservedDirectories.end();
}

bool ContainsAny(std::string_view s, std::string_view bytes) {
  return s.find_first_of(bytes) != std::string_view::npos;
}

// The rule every location obeys, model file or resolved pattern.
bool ValidLocation(std::string_view location) {
  using namespace std::string_view_literals;
  if (location.empty() || location.size() >= kMaxLocationBytes || location[0] == '/') {
    return false;
  }
  if (gosem::Clean(location) != location) return false;
  if (location == ".." || location.starts_with("../")) return false;
  if (location[0] == '-') return false;
  // The sv suffix keeps the bytes after the embedded NUL; read as a plain C string, the set would
  // end at the backslash.
  if (ContainsAny(location, "\\\0\r\n:"sv)) return false;
  // Without a slash, find gives npos and substr keeps the whole location, so a top-level file
  // named ".vorn" counts as reserved.
  return !IsReserved(location.substr(0, location.find('/')));
}

std::unexpected<Error> FailExhausted(std::string message) {
  return Fail(std::move(message), ErrorCode::kResourceExhausted);
}

// One expansion: the state Discover keeps while it walks.
class Walker {
 public:
  Walker(std::string_view pattern, const ListFunction& list)
      : segments_(gosem::SplitString(pattern, "/")), list_(list) {}

  // On entry the directory's path has matched the segments before position. The depth counts
  // directories below the root, not recursive calls.
  Status Walk(const std::string& directory, std::size_t position, int depth) {
    if (depth > kMaxNesting) {
      return FailExhausted("model include nesting exceeds " + std::to_string(kMaxNesting));
    }
    if (!visited_.emplace(directory, position).second) return Ok();
    if (visited_.size() > kMaxVisitedPairs) return FailExhausted("model include scan too large");
    // The pointer stays valid through the recursion below, because inserting into a std::map does
    // not move its existing elements.
    VORN_ASSIGN_OR_RETURN(const std::vector<Entry>* entries, Entries(directory), "");

    const std::string_view segment = segments_[position];
    const bool last = position + 1 == segments_.size();
    const bool any_depth = segment == "**";
    if (any_depth && !last) VORN_TRY(Walk(directory, position + 1, depth), "");
    for (const Entry& entry : *entries) {
      // Runs before matching, so a malformed name fails the expansion even when the segment would
      // not have matched it.
      if (entry.Name.empty() || entry.Name == "." || entry.Name == ".." ||
          ContainsAny(entry.Name, std::string_view("/\\\0", 3))) {
        return FailInvalid("invalid model directory entry");
      }
      const std::string location = directory == "." ? entry.Name : directory + "/" + entry.Name;
      if (!any_depth) {
        VORN_ASSIGN_OR_RETURN(const bool matches, gosem::Match(segment, entry.Name), "");
        if (!matches) continue;
      }
      // Follows the match, so a link whose name the segment does not match is passed over, and
      // precedes the descent, so a link is not entered.
      if (entry.Symlink) return FailInvalid("model include symlink: {}", location);
      if (last && !entry.Directory && location.ends_with(kModelExtension)) {
        VORN_TRY(Add(location), "");
      }
      if (!entry.Directory) continue;
      if (any_depth) {
        // Keeping the position lets "**" absorb further levels.
        VORN_TRY(Walk(location, position, depth + 1), "");
      } else if (!last) {
        VORN_TRY(Walk(location, position + 1, depth + 1), "");
      }
    }
    return Ok();
  }

  std::vector<std::string> Found() && {
    return std::vector<std::string>(std::make_move_iterator(found_.begin()),
                                    std::make_move_iterator(found_.end()));
  }

 private:
  // The directory's entries sorted by name, listed on the first request only.
  Expected<const std::vector<Entry>*> Entries(const std::string& directory) {
    if (const auto cached = listings_.find(directory); cached != listings_.end()) {
      return &cached->second;
    }
    VORN_ASSIGN_OR_RETURN(std::vector<Entry> entries, list_(directory), "");
    listed_ += entries.size();
    if (listed_ > kMaxListedEntries) return FailExhausted("model include scan too large");
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
    return &listings_.emplace(directory, std::move(entries)).first->second;
  }

  Status Add(const std::string& location) {
    // Resolve cannot settle this from the text: the pattern "**" is acceptable, yet it can reach
    // env/x.vorn.
    if (!ValidPath(location)) return FailInvalid("invalid included model path: {}", location);
    found_.insert(location);
    // Measured after the insertion into a set, so a location found twice counts once.
    if (found_.size() > kMaxModelFiles) return FailExhausted("too many model files");
    return Ok();
  }

  // These views point into the pattern given to the constructor, so its bytes must outlive the
  // walker, as must the function behind list_.
  const std::vector<std::string_view> segments_;
  const ListFunction& list_;
  std::set<std::pair<std::string, std::size_t>> visited_;
  std::map<std::string, std::vector<Entry>, std::less<>> listings_;
  std::size_t listed_ = 0;
  std::set<std::string> found_;  // ordered by bytes, as the result is
};

}  // namespace

bool ValidPath(std::string_view location) {
  return ValidLocation(location) && location.ends_with(kModelExtension);
}

Expected<std::string> Resolve(std::string_view including_file, std::string_view pattern) {
  using namespace std::string_view_literals;
  if (pattern.empty() || pattern.size() > kMaxPatternBytes || pattern[0] == '/' ||
      ContainsAny(pattern, "\\\0:"sv) || pattern.find("{{") != std::string_view::npos) {
    return FailInvalid("invalid model include pattern");
  }
  const std::string directory = gosem::Dir(including_file);
  std::string resolved = gosem::Join({std::string_view(directory), pattern});
  if (!ValidLocation(resolved)) return FailInvalid("invalid model include path");
  const std::vector<std::string_view> segments = gosem::SplitString(resolved, "/");
  if (segments.size() > kMaxPatternSegments) return FailInvalid("model include path too deep");
  for (const std::string_view segment : segments) {
    if (segment == "**") continue;
    if (segment.find("**") != std::string_view::npos) {
      return FailInvalid("** must occupy an entire path segment");
    }
    // Matching against the empty name reads the whole segment, so it reports any flaw.
    VORN_TRY(gosem::Match(segment, ""), "");
  }
  return resolved;
}

Expected<std::vector<std::string>> Discover(std::string_view pattern, const ListFunction& list) {
  Walker walker(pattern, list);
  VORN_TRY(walker.Walk(".", 0, 0), "");
  return std::move(walker).Found();
}

}  // namespace vorn::modelinclude
