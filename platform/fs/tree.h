#pragma once
// Tree: a read-only tree of files in the shape of Go's io/fs (a file system read by slash-
// separated, unrooted names): whole-file reads, facts about a name, and directory listings.
// Embedded and in-memory file sets (such as generated applications' metadata files)
// implement it; code that only reads templates or assets takes a `const Tree&`.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/confined/file_info.h"

namespace vorn::fs {

/// One entry of a directory listing.
struct TreeEntry {
  std::string name;
  bool is_dir = false;
};

class Tree {
 public:
  virtual ~Tree();

  /// The whole file `name` ("dir/file.txt"; "." is the root). A missing name fails with
  /// "open name: file does not exist" (kNotFound), a directory with "read name: is a
  /// directory".
  [[nodiscard]] virtual Expected<std::string> ReadFile(std::string_view name) const = 0;
  /// Facts about `name`; missing: "stat name: file does not exist" (kNotFound).
  [[nodiscard]] virtual Expected<confined::FileInfo> Stat(std::string_view name) const = 0;
  /// The entries of the directory `name` sorted by name; missing: "open name: file does not
  /// exist" (kNotFound).
  [[nodiscard]] virtual Expected<std::vector<TreeEntry>> ReadDir(std::string_view name) const = 0;
};

}  // namespace vorn::fs
