/*
 * Decides which generated paths git-style ignore files already cover. Load parses the given files
 * into base rules. Match walks a path from its top directory down, testing each ancestor against
 * the rules gathered so far and then appending that directory's own .gitignore rules, which
 * Directory reads and caches. Order is precedence: LastMatch searches from the back, so later
 * lines, later files and deeper directories win. FilterIgnored applies Match to a list of paths.
 */
#include "scripts/gencommon/ignore_rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::gencommon {
namespace {

// Backslashes turned into "/", cleaned lexically, leading and trailing slashes removed.
std::string NormalisePath(std::string_view path) {
  std::string slashed(path);
  // Comes before the cleaning, which knows only "/" as a separator: "a\.\b" becomes "a/./b" and
  // then "a/b".
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string cleaned = gosem::Clean(slashed);
  const size_t first = cleaned.find_first_not_of('/');
  if (first == std::string::npos) return "";
  const size_t last = cleaned.find_last_not_of('/');
  return cleaned.substr(first, last - first + 1);
}

std::vector<std::string> SplitElements(std::string_view path) {
  std::vector<std::string> elements;
  for (std::string_view element : gosem::SplitString(path, "/")) {
    // Doubled, leading and trailing slashes give empty elements, which no pattern element should
    // have to match.
    if (!element.empty()) elements.emplace_back(element);
  }
  return elements;
}

// A run of two or more asterisks inside an element acts as one.
std::string CollapseAsterisks(std::string_view element) {
  std::string out;
  for (char c : element) {
    if (c == '*' && !out.empty() && out.back() == '*') continue;
    out.push_back(c);
  }
  return out;
}

std::optional<IgnoreRule> ParseIgnoreLine(std::string_view raw) {
  // Trimming comes first, so a line of spaces counts as blank.
  const std::string line = TrimIgnoreSpaces(raw);
  if (line.empty() || line.front() == '#') return std::nullopt;
  IgnoreRule rule;
  std::string_view body = line;
  if (body.front() == '!') {
    rule.negate = true;
    body.remove_prefix(1);
  } else if (body.starts_with("\\!") || body.starts_with("\\#")) {
    // The backslash only shields a leading "!" or "#" from its special meaning, and the character
    // itself stays in the pattern.
    body.remove_prefix(1);
  }
  if (body.ends_with('/')) {
    rule.dir_only = true;
    while (body.ends_with('/')) body.remove_suffix(1);
  }
  // A lone "!" or "/" leaves no pattern and makes no rule.
  if (body.empty()) return std::nullopt;
  // Trailing slashes are gone by now, so "build/" is unanchored and matches at any depth, while
  // "/build" and "a/b" are tied to the directory of their file.
  const bool anchored = body.find('/') != std::string_view::npos;
  if (anchored && body.front() == '/') body.remove_prefix(1);
  if (!anchored) rule.segments.emplace_back("**");
  for (std::string element : SplitElements(body)) {
    // Only an element that is exactly "**" spans directories; "a**b" becomes "a*b" and stays
    // within one element.
    if (element != "**" && element.find("**") != std::string::npos) {
      element = CollapseAsterisks(element);
    }
    // Go's path.Match negates a character class with "^", not "!".
    element = gosem::ReplaceAll(element, "[!", "[^");
    rule.segments.push_back(std::move(element));
  }
  rule.Pattern = line;
  return rule;
}

// Whether the pattern's elements match the path's, "**" standing for any number of path
// elements (at least one when it ends the pattern). Computed from the ends backwards, one row
// of answers per pattern element, so that patterns of many "**" elements cost their length
// times the path's rather than every way of splitting the path, and need no recursion.
bool MatchSegments(std::span<const std::string> pattern, std::span<const std::string> path) {
  const size_t n = pattern.size();
  const size_t m = path.size();
  // next[j]: pattern[i+1:] matches path[j:]; starts as the empty pattern's row.
  std::vector<char> next(m + 1, 0);
  // The empty pattern matches only when no path element is left.
  next[m] = 1;
  std::vector<char> row(m + 1, 0);
  for (size_t i = n; i-- > 0;) {
    if (pattern[i] == "**") {
      if (i == n - 1) {
        for (size_t j = 0; j <= m; ++j) row[j] = j < m;
      } else {
        char any = 0;
        // Going backwards, `any` gathers whether the rest of the pattern matches from j or from a
        // later position, which lets "**" take zero or more elements.
        for (size_t j = m + 1; j-- > 0;) {
          any = any || next[j];
          row[j] = any;
        }
      }
    } else {
      row[m] = 0;
      for (size_t j = 0; j < m; ++j) {
        // Where the rest of the pattern already fails, the costlier element match is skipped.
        if (!next[j + 1]) {
          row[j] = 0;
          continue;
        }
        const Expected<bool> matched = gosem::Match(pattern[i], path[j]);
        row[j] = matched && *matched;
      }
    }
    next.swap(row);
  }
  return next[0] != 0;
}

const IgnoreRule* LastMatch(std::span<const IgnoreRule> rules, std::string_view path, bool is_dir) {
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    if (it->Matches(path, is_dir)) return &*it;
  }
  return nullptr;
}

Error IgnoreFileError(std::string_view file, const Error& cause) {
  return Error::WithCause(fmt::format("ignore file {}: {}", gosem::Quote(file), cause.message()),
                          cause);
}

// The file's content read through the writer's confinement.
Expected<std::string> ReadConfined(const AppGen& gen, std::string_view file) {
  VORN_ASSIGN_OR_RETURN(const std::string confined, gen.ConfinedPath(file), "");
  return fs::ReadFileAt(gen.disk(), confined, kMaxIgnoreFileBytes);
}

}  // namespace

std::string TrimIgnoreSpaces(std::string_view line) {
  std::string out(line);
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
    size_t backslashes = 0;
    while (backslashes < out.size() && out[out.size() - 1 - backslashes] == '\\') ++backslashes;
    // An odd count means the last backslash escapes the removed space, so the space takes that
    // backslash's place: "a\" followed by two spaces ends as "a" and one space. With an even count
    // the backslashes pair up among themselves and the space stays removed.
    if (backslashes % 2 == 1) {
      out.back() = ' ';
      return out;
    }
  }
  return out;
}

bool IgnoreRule::Matches(std::string_view path, bool is_dir) const {
  if (dir_only && !is_dir) return false;
  std::string_view rest = path;
  if (!base.empty()) {
    // The slash check keeps a rule of directory "a" from applying to "ab/c". The directory itself
    // is excluded too, so a .gitignore does not decide about its own directory.
    if (!rest.starts_with(base) || rest.size() <= base.size() || rest[base.size()] != '/') {
      return false;
    }
    rest.remove_prefix(base.size() + 1);
  }
  return MatchSegments(segments, SplitElements(rest));
}

std::vector<IgnoreRule> ParseIgnoreRules(std::string_view file, std::string_view base, bool nested,
                                         std::string_view content) {
  std::vector<IgnoreRule> rules;
  int number = 0;
  for (std::string_view line : gosem::SplitString(content, "\n")) {
    // Counted before blank lines and comments are skipped, so Line is the position in the file.
    ++number;
    // A carriage return left in place would hide trailing spaces from the trimming.
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::optional<IgnoreRule> rule = ParseIgnoreLine(line);
    if (!rule) continue;
    rule->File = std::string(file);
    rule->Line = number;
    rule->Nested = nested;
    rule->base = std::string(base);
    rules.push_back(std::move(*rule));
  }
  return rules;
}

Expected<IgnoreRules> IgnoreRules::Load(const AppGen& gen, std::span<const std::string> files) {
  IgnoreRules rules(gen);
  for (const std::string& file : files) {
    Expected<std::string> content = ReadConfined(gen, file);
    if (!content) return Fail(IgnoreFileError(file, content.error()));
    std::string shown = file;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    // The rules carry the cleaned path, while the error above quotes the path as given.
    std::vector<IgnoreRule> parsed = ParseIgnoreRules(gosem::Clean(shown), "", false, *content);
    rules.base_.insert(rules.base_.end(), std::make_move_iterator(parsed.begin()),
                       std::make_move_iterator(parsed.end()));
  }
  return rules;
}

Expected<const std::vector<IgnoreRule>*> IgnoreRules::Directory(const std::string& dir) {
  // The pointer stays valid when more directories are added, because std::map does not move its
  // elements.
  if (const auto found = nested_.find(dir); found != nested_.end()) return &found->second;
  const std::string file = dir + "/.gitignore";
  std::vector<IgnoreRule> parsed;
  Expected<std::string> content = ReadConfined(*gen_, file);
  if (content) {
    // A missing file falls through to an empty list, which is cached as well, so it is not looked
    // for again. Other errors are returned and not cached.
    parsed = ParseIgnoreRules(file, dir, true, *content);
  } else if (content.error().code() != ErrorCode::kNotFound) {
    return Fail(IgnoreFileError(file, content.error()));
  }
  return &nested_.emplace(dir, std::move(parsed)).first->second;
}

Expected<IgnoreMatch> IgnoreRules::Match(std::string_view path) {
  const std::string normalised = NormalisePath(path);
  const std::vector<std::string> elements = SplitElements(normalised);
  // A copy, so that nested rules gathered for this path do not reach the next one.
  std::vector<IgnoreRule> active = base_;
  std::string dir;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    dir = i == 0 ? elements[0] : dir + "/" + elements[i];
    // Runs before this directory's own .gitignore is read, so nothing inside an ignored directory
    // can re-include the path. A negated match lets the walk go on.
    if (const IgnoreRule* rule = LastMatch(active, dir, true); rule != nullptr && !rule->negate) {
      return IgnoreMatch{*rule, true};
    }
    VORN_ASSIGN_OR_RETURN(const std::vector<IgnoreRule>* const nested, Directory(dir), "");
    active.insert(active.end(), nested->begin(), nested->end());
  }
  // The full path is tested as a file, so rules for directories only cannot decide here.
  const IgnoreRule* rule = LastMatch(active, normalised, false);
  if (rule == nullptr) return IgnoreMatch{};
  return IgnoreMatch{*rule, !rule->negate};
}

Expected<FilterResult> FilterIgnored(IgnoreRules& rules, std::span<const std::string> paths) {
  FilterResult result;
  for (const std::string& path : paths) {
    VORN_ASSIGN_OR_RETURN(const IgnoreMatch match, rules.Match(path), "");
    if (match.ignored) continue;
    // Only negations from nested files are dropped with a warning; a path re-included by a given
    // file is kept, like one that no rule matches.
    if (match.rule && match.rule->negate && match.rule->Nested) {
      result.warnings.push_back(fmt::format(
          "{}:{}: {} re-includes generated {}; the root .gitignore can not ignore it",
          match.rule->File, match.rule->Line, gosem::Quote(match.rule->Pattern), path));
      continue;
    }
    result.kept.push_back(path);
  }
  return result;
}

}  // namespace vorn::gencommon
