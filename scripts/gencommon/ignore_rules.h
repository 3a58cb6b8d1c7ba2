#pragma once
// Git-style ignore files: which generated paths a project's ignore files already ignore, and
// which a nested .gitignore re-includes (so that a root ignore file cannot ignore them). Every
// file is read through the writer's ConfinedPath, so ignore files outside the project are
// refused. Nested .gitignore files are read on demand, at most once per directory.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/gencommon/app_gen.h"

namespace vorn::gencommon {

/// The largest ignore file read, in bytes ("ignore file %q: read NAME: file too large (over
/// 4194304 bytes)").
inline constexpr std::size_t kMaxIgnoreFileBytes = 4 * 1024 * 1024;

/// One rule of one ignore file.
struct IgnoreRule {
  /// The given file's path cleaned with forward slashes, or DIR + "/.gitignore" for a nested
  /// file.
  std::string File;
  /// Counted from 1.
  int Line = 0;
  /// The line after trailing spaces were trimmed, with its "!" or escaping backslash.
  std::string Pattern;
  bool Nested = false;

  bool negate = false;
  bool dir_only = false;
  /// The directory of a nested rule's file, relative to the root; empty for given files.
  std::string base;
  /// The pattern's elements; unanchored rules start with "**".
  std::vector<std::string> segments;

  /// Whether the rule matches `path` (relative to the root, forward slashes) as a directory
  /// or as a file. Elements are matched with Go's path.Match; a malformed pattern matches
  /// nothing.
  bool Matches(std::string_view path, bool is_dir) const;

  friend bool operator==(const IgnoreRule&, const IgnoreRule&) = default;
};

/// A line without its unescaped trailing spaces: a space kept after an odd number of
/// backslashes loses its last backslash and ends the trimming.
std::string TrimIgnoreSpaces(std::string_view line);

/// The rules of one file's content in line order (split at line feeds, one trailing carriage
/// return dropped per line), with File, Nested and base from the arguments.
std::vector<IgnoreRule> ParseIgnoreRules(std::string_view file, std::string_view base,
                                         bool nested, std::string_view content);

/// The deciding rule of one path, if any, and whether the path is ignored.
struct IgnoreMatch {
  std::optional<IgnoreRule> rule;
  bool ignored = false;
};

/// The rules of the given files and the nested .gitignore files consulted so far. Used by
/// one thread at a time; `gen` must outlive it.
class IgnoreRules {
 public:
  /// Reads every file (paths relative to the project root) through the writer; any error, a
  /// missing file included, fails with "ignore file %q: %w" with the path as given.
  [[nodiscard]] static Expected<IgnoreRules> Load(const AppGen& gen,
                                                  std::span<const std::string> files);

  /// Whether `path` is ignored: a rule that ignores one of its ancestor directories wins;
  /// otherwise the last matching rule decides (a negation re-includes). Nested .gitignore
  /// files of the ancestors are read as needed; their errors are "ignore file %q: %w".
  [[nodiscard]] Expected<IgnoreMatch> Match(std::string_view path);

  const std::vector<IgnoreRule>& base() const { return base_; }

 private:
  explicit IgnoreRules(const AppGen& gen) : gen_(&gen) {}
  [[nodiscard]] Expected<const std::vector<IgnoreRule>*> Directory(const std::string& dir);

  const AppGen* gen_;
  std::vector<IgnoreRule> base_;
  std::map<std::string, std::vector<IgnoreRule>, std::less<>> nested_;
};

/// LoadIgnoreRules: IgnoreRules::Load.
[[nodiscard]] inline Expected<IgnoreRules> LoadIgnoreRules(const AppGen& gen,
                                                           std::span<const std::string> files) {
  return IgnoreRules::Load(gen, files);
}

struct FilterResult {
  std::vector<std::string> kept;
  std::vector<std::string> warnings;
};

/// The paths that are not ignored, in the given order. A path re-included by a negation of
/// a nested file is dropped with the warning "%s:%d: %q re-includes generated %s; the root
/// .gitignore can not ignore it" (the rule's File, Line, Pattern and the path). The first
/// Match error ends the filter.
[[nodiscard]] Expected<FilterResult> FilterIgnored(IgnoreRules& rules,
                                                   std::span<const std::string> paths);

}  // namespace vorn::gencommon
