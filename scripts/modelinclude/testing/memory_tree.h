#pragma once
// MemoryTree: a directory tree held in memory whose listing function Discover can walk, and
// which counts how often each directory was listed.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/modelinclude/model_include.h"

namespace vorn::modelinclude::testing {

class MemoryTree {
 public:
  /// A file at the location; its parent directories are made as needed.
  void AddFile(std::string_view location);
  /// A directory (and its parents).
  void AddDirectory(std::string_view location);
  /// A symbolic link at the location, reported as a link to a directory when `to_directory`.
  void AddSymlink(std::string_view location, bool to_directory = false);
  /// An entry exactly as given (its directory made as needed), for names no real directory
  /// holds ("", "a/b").
  void AddRawEntry(std::string_view directory, Entry entry);
  /// Listing the directory fails with `error`.
  void FailListing(std::string_view directory, Error error);

  /// Lists a directory of the tree in reverse name order (Discover must not rely on the
  /// order); a directory not in the tree has no entries. Each call is counted. The function
  /// refers to this tree, which must outlive it.
  ListFunction Lister();

  /// How many times each directory was listed.
  const std::map<std::string, int, std::less<>>& list_calls() const { return list_calls_; }

 private:
  void Insert(std::string_view location, Entry entry);

  // Entries by directory, then by name (one entry per name).
  std::map<std::string, std::map<std::string, Entry>, std::less<>> directories_;
  std::map<std::string, Error, std::less<>> failures_;
  std::map<std::string, int, std::less<>> list_calls_;
};

}  // namespace vorn::modelinclude::testing
