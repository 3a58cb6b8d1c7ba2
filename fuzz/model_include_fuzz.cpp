// Include patterns resolved and expanded over a tree the input describes. The input is
// texts between NUL bytes: the including file, the pattern, then one tree entry per text (a
// trailing "/" makes a directory, a trailing "@" a link). Whatever Resolve accepts is a clean
// location of at most 20 segments that resolves to itself from the root (unless it holds the
// "{{" only a pattern may not), and whatever
// Discover returns is sorted, unique, at most 40 files, each a valid model file of the tree
// that the pattern's segments match; no directory is listed twice.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/modelinclude/model_include.h"
#include "scripts/modelinclude/testing/memory_tree.h"

namespace {

namespace mi = vorn::modelinclude;

// Whether `file` is matched segment by segment by the resolved pattern, "**" standing for any
// number of directories; memoised by position, so repeated "**" cost no more than the table.
class SegmentMatcher {
 public:
  SegmentMatcher(const std::vector<std::string_view>& pattern,
                 const std::vector<std::string_view>& file)
      : pattern_(pattern), file_(file),
        memo_((pattern.size() + 1) * (file.size() + 1), kUnknown) {}

  bool Matches(std::size_t p, std::size_t f) {
    char& memo = memo_[p * (file_.size() + 1) + f];
    if (memo == kUnknown) memo = Compute(p, f) ? kYes : kNo;
    return memo == kYes;
  }

 private:
  static constexpr char kUnknown = 0, kYes = 1, kNo = 2;

  bool Compute(std::size_t p, std::size_t f) {
    if (p == pattern_.size()) return f == file_.size();
    if (pattern_[p] == "**") {
      if (p + 1 == pattern_.size()) return f < file_.size();
      for (std::size_t skip = f; skip <= file_.size(); ++skip) {
        if (Matches(p + 1, skip)) return true;
      }
      return false;
    }
    if (f == file_.size()) return false;
    const auto m = vorn::gosem::Match(pattern_[p], file_[f]);
    return m && *m && Matches(p + 1, f + 1);
  }

  const std::vector<std::string_view>& pattern_;
  const std::vector<std::string_view>& file_;
  std::vector<char> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = vorn::fuzz::SplitOnNul(vorn::fuzz::AsText(data, size));
  if (parts.size() < 2 || parts.size() > 400) return 0;
  const auto resolved = mi::Resolve(parts[0], parts[1]);
  if (!resolved) return 0;
  VORN_CHECK(vorn::gosem::Clean(*resolved) == *resolved, "Resolve gave an unclean path");
  const std::vector<std::string_view> segments = vorn::gosem::SplitString(*resolved, "/");
  VORN_CHECK(segments.size() <= mi::kMaxPatternSegments, "Resolve gave too many segments");
  if (resolved->find("{{") == std::string::npos) {  // "{{" may come from the including file
    const auto again = mi::Resolve("_model.vorn", *resolved);
    VORN_CHECK(again && *again == *resolved, "a resolved pattern does not resolve to itself");
  }

  mi::testing::MemoryTree tree;
  std::set<std::string> files;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::string_view entry = parts[i];
    if (entry.empty() || entry.size() > 200 || vorn::gosem::Clean(entry) != entry) continue;
    if (entry.starts_with("../") || entry == ".." || entry == ".") continue;
    if (entry.ends_with('/')) {
      tree.AddDirectory(entry.substr(0, entry.size() - 1));
    } else if (entry.ends_with('@')) {
      tree.AddSymlink(entry.substr(0, entry.size() - 1));
    } else {
      tree.AddFile(entry);
      files.emplace(entry);
    }
  }
  const auto found = mi::Discover(*resolved, tree.Lister());
  for (const auto& [directory, calls] : tree.list_calls()) {
    VORN_CHECK(calls == 1, "a directory was listed twice");
  }
  if (!found) return 0;
  VORN_CHECK(found->size() <= mi::kMaxModelFiles, "more model files than the bound");
  for (std::size_t i = 0; i < found->size(); ++i) {
    const std::string& f = (*found)[i];
    VORN_CHECK(i == 0 || (*found)[i - 1] < f, "the result is not sorted and unique");
    VORN_CHECK(mi::ValidPath(f), "an invalid model path was returned");
    VORN_CHECK(files.count(f) == 1, "a returned file is not a file of the tree");
    const std::vector<std::string_view> steps = vorn::gosem::SplitString(f, "/");
    VORN_CHECK(SegmentMatcher(segments, steps).Matches(0, 0),
               "a returned file does not match the pattern");
  }
  return 0;
}
