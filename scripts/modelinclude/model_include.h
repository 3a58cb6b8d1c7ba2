#pragma once
// Model file locations and include patterns: which repository paths may be model files,
// how an include pattern is resolved against the including file, and how a resolved pattern
// is expanded into the sorted list of model files. Nothing here touches the disk: the caller
// lists directories through the function it passes to Discover.
//
// Locations are slash-separated paths relative to the repository root, "." being the root.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::modelinclude {

/// A model script of a workspace module (or of the project): the module's directory and the
/// script's path as the module's manifest lists it.
struct Source {
  std::string Root;
  std::string Path;

  friend bool operator==(const Source&, const Source&) = default;
};

/// One directory entry as a listing function reports it. Links are reported, never followed.
struct Entry {
  std::string Name;
  bool Directory = false;
  bool Symlink = false;

  friend bool operator==(const Entry&, const Entry&) = default;
};

/// Lists the directory at a location ("." for the root): its entries in any order. A
/// directory that does not exist should give no entries rather than an error; any error is
/// returned by Discover unchanged.
using ListFunction = std::function<Expected<std::vector<Entry>>(std::string_view directory)>;

inline constexpr std::string_view kModelExtension = ".vorn";
/// A location is shorter than this.
inline constexpr std::size_t kMaxLocationBytes = 512;
/// An include pattern has 1 to this many bytes.
inline constexpr std::size_t kMaxPatternBytes = 1000;
/// A resolved pattern has at most this many segments.
inline constexpr std::size_t kMaxPatternSegments = 20;
/// One expansion enters directories at most this many levels below the root,
inline constexpr int kMaxNesting = 20;
/// visits at most this many pairs of directory and pattern position,
inline constexpr std::size_t kMaxVisitedPairs = 2000;
/// lists at most this many entries in all,
inline constexpr std::size_t kMaxListedEntries = 20000;
/// and finds at most this many model files.
inline constexpr std::size_t kMaxModelFiles = 40;

/// Whether the location may be a model file: it is clean (no empty, "." or ".." step, no
/// doubled or trailing slash), relative, not above the root, shorter than 512 bytes, does not
/// start with "-", holds no backslash, NUL, CR, LF or colon, does not lie in a reserved
/// top-level directory (env, .git, .vorn, .codex, .agents, vornapp) and ends with ".vorn".
bool ValidPath(std::string_view location);

/// The include pattern joined to the directory of the including file and cleaned. Fails with
/// kInvalidArgument and one of:
///   invalid model include pattern          (empty, over 1000 bytes, leading "/", a
///                                           backslash, NUL, colon or "{{")
///   invalid model include path             (the result leaves the repository, lies in a
///                                           reserved directory or breaks another rule)
///   model include path too deep            (more than 20 segments)
///   ** must occupy an entire path segment  (as in "a**")
///   syntax error in pattern                (a segment the matcher cannot read, as "[a")
[[nodiscard]] Expected<std::string> Resolve(std::string_view including_file,
                                            std::string_view pattern);

/// The model files a resolved pattern names, sorted in byte order. Segments match one name
/// each with Go's path.Match; "**" stands for any number of directories (none included), and
/// a trailing "**" for every model file at any depth. Each directory is listed once and each
/// pair of directory and segment position walked once. The first failure ends the expansion
/// (entries are walked in name order, so a tree always gives the same one), with the listing
/// function's error unchanged or one of:
///   model include nesting exceeds 20            (kResourceExhausted)
///   model include scan too large                (kResourceExhausted: over 2000 pairs visited
///                                                or 20000 entries listed)
///   too many model files                        (kResourceExhausted: over 40)
///   invalid model directory entry               (kInvalidArgument: a name that is empty,
///                                                "." or "..", or holds "/", "\" or NUL)
///   model include symlink: LOCATION             (kInvalidArgument: a link that "**" scans or
///                                                a segment matches)
///   invalid included model path: LOCATION       (kInvalidArgument: ValidPath refuses it)
[[nodiscard]] Expected<std::vector<std::string>> Discover(std::string_view pattern,
                                                          const ListFunction& list);

}  // namespace vorn::modelinclude
