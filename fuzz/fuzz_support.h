#pragma once
// What the fuzz targets share: splitting one input into several texts, and a sandbox tree
// whose "outside" directory holds a sentinel that no confined access may ever return or change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fuzz {

/// The input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The texts between NUL bytes (an input without NUL is one text).
inline std::vector<std::string> SplitOnNul(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

/// A fresh directory below $TMPDIR (or /tmp) made once per process:
///   BASE/outside/        sentinel file and directory that confined code must never reach
///   BASE/root/           the confined tree, rebuilt by Reset() before every input
/// The root holds files, directories and symbolic links that stay inside (relative and
/// absolute), leave it (relative, absolute, through /proc magic links), dangle or loop, and
/// hostile data files (env/bomb.env, deep.json, the sparse 80 MiB big.json).
class Sandbox {
 public:
  /// The content of BASE/outside/secret; never part of anything a confined read returns.
  static constexpr std::string_view kSecret = "vorn-fuzz-sentinel-0f3c9a77";
  /// The name of a file that exists only in BASE/outside.
  static constexpr std::string_view kOutsideOnlyName = "only-outside-7d1e";

  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  const std::string& base() const { return base_; }
  const std::string& root() const { return root_; }
  const std::string& outside() const { return outside_; }

  /// Removes everything below root() (the directory itself stays) and builds the tree again.
  void Reset();
  /// Resets the tree unless it holds the same names as after the last Reset. Enough where
  /// nothing changes a file in place or replaces a link (the built-ins only add lock files);
  /// rebuilding is most of the cost of a short input.
  void ResetIfChanged();
  /// Aborts unless BASE holds only "outside" and "root" and BASE/outside is exactly as made.
  void CheckOutsideUntouched() const;

 private:
  std::string base_;
  std::string root_;
  std::string outside_;
  int outside_fd_ = -1;  // kept open so that /proc/self/fd/N names the outside directory
  std::vector<std::string> listing_;  // every name below root_ after the last Reset
};

}  // namespace vorn::fuzz
