/*
 * Keeps the tree as one map of entries per directory path, with "." as the root. The adding
 * methods split a path at its last slash, make the parents first and then put the entry in its
 * parent's map. The lister reads these maps and the recorded failures at each call, so later
 * additions show up too.
 */
#include "scripts/modelinclude/testing/memory_tree.h"


namespace vorn::modelinclude::testing {
namespace {

struct Parent {
  std::string directory;
  std::string name;
};

Parent SplitLocation(std::string_view location) {
  const std::size_t slash = location.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(location)};
  return {std::string(location.substr(0, slash)), std::string(location.substr(slash + 1))};
}

}  // namespace

void MemoryTree::Insert(std::string_view location, Entry entry) {
  const Parent parent = SplitLocation(location);
  // Insert and AddDirectory call each other up the path: "a/b/c.h" adds "a/b", which adds "a",
  // whose parent "." ends the recursion.
  if (parent.directory != ".") AddDirectory(parent.directory);
  // The first entry of a name stays; AddRawEntry replaces it instead.
  directories_[parent.directory].try_emplace(entry.Name, std::move(entry));
}

void MemoryTree::AddFile(std::string_view location) {
  Insert(location, Entry{SplitLocation(location).name, false, false});
}

void MemoryTree::AddDirectory(std::string_view location) {
  Insert(location, Entry{SplitLocation(location).name, true, false});
  directories_.try_emplace(std::string(location));
}

void MemoryTree::AddSymlink(std::string_view location, bool to_directory) {
  Insert(location, Entry{SplitLocation(location).name, to_directory, true});
}

void MemoryTree::AddRawEntry(std::string_view directory, Entry entry) {
  if (directory != ".") AddDirectory(directory);
  directories_[std::string(directory)].insert_or_assign(entry.Name, std::move(entry));
}

void MemoryTree::FailListing(std::string_view directory, Error error) {
  failures_.insert_or_assign(std::string(directory), std::move(error));
}

ListFunction MemoryTree::Lister() {
  return [this](std::string_view directory) -> Expected<std::vector<Entry>> {
    // Counted before the failure check, so failed listings count too.
    ++list_calls_[std::string(directory)];
    if (const auto failure = failures_.find(directory); failure != failures_.end()) {
      return Fail(failure->second);
    }
    const auto found = directories_.find(directory);
    if (found == directories_.end()) return std::vector<Entry>{};
    std::vector<Entry> entries;
    entries.reserve(found->second.size());
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
      entries.push_back(it->second);
    }
    return entries;
  };
}

}  // namespace vorn::modelinclude::testing
