#include "app/static/embedded_files.h"

#include <algorithm>
#include <string>

namespace vorn::staticfiles {
namespace {

Error NotExist(std::string_view op, std::string_view name) {
  return Error(std::string(op) + " " + std::string(name) + ": file does not exist",
               ErrorCode::kNotFound);
}

}  // namespace

EmbeddedTree::EmbeddedTree(std::span<const EmbeddedFile> files) {
  nodes_["."].is_dir = true;
  for (const EmbeddedFile& file : files) {
    nodes_[std::string(file.path)].data = file.data;
    // Each parent directory gets the child once: walking up stops at one already known.
    std::string child(file.path);
    bool child_is_dir = false;
    while (true) {
      const size_t slash = child.rfind('/');
      const std::string parent = slash == std::string::npos ? "." : child.substr(0, slash);
      const std::string base = slash == std::string::npos ? child : child.substr(slash + 1);
      const bool known = nodes_.contains(parent);
      Node& node = nodes_[parent];
      node.is_dir = true;
      node.children.push_back({.name = base, .is_dir = child_is_dir});
      if (known || parent == ".") break;
      child = parent;
      child_is_dir = true;
    }
  }
  for (auto& [name, node] : nodes_) {
    std::sort(node.children.begin(), node.children.end(),
              [](const fs::TreeEntry& a, const fs::TreeEntry& b) { return a.name < b.name; });
  }
}

Expected<std::string> EmbeddedTree::ReadFile(std::string_view name) const {
  const auto found = nodes_.find(name);
  if (found == nodes_.end()) return Fail(NotExist("open", name));
  if (found->second.is_dir) {
    return Fail("read " + std::string(name) + ": is a directory", ErrorCode::kFailedPrecondition);
  }
  return std::string(found->second.data);
}

Expected<confined::FileInfo> EmbeddedTree::Stat(std::string_view name) const {
  const auto found = nodes_.find(name);
  if (found == nodes_.end()) return Fail(NotExist("stat", name));
  confined::FileInfo info;
  info.type = found->second.is_dir ? confined::FileType::kDirectory : confined::FileType::kRegular;
  info.permissions = found->second.is_dir ? 0555 : 0444;
  info.size_bytes = static_cast<int64_t>(found->second.data.size());
  return info;
}

Expected<std::vector<fs::TreeEntry>> EmbeddedTree::ReadDir(std::string_view name) const {
  const auto found = nodes_.find(name);
  if (found == nodes_.end()) return Fail(NotExist("open", name));
  if (!found->second.is_dir) {
    return Fail("readdir " + std::string(name) + ": not a directory",
                ErrorCode::kFailedPrecondition);
  }
  return found->second.children;
}

}  // namespace vorn::staticfiles
