/*
 * Serves lookups, reads and directory listings from a sorted table of nodes held in memory. Every
 * operation starts with the binary search in Find; reads go through OpenFile, which turns
 * directories away, and listings follow index ranges into a second table. The tree copies neither
 * table.
 */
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

EmbeddedTree::EmbeddedTree(std::span<const EmbeddedNode> nodes, std::span<const uint16_t> children)
    : nodes_(nodes), children_(children) {}

const EmbeddedNode* EmbeddedTree::Find(std::string_view name) const {
  // The search needs nodes sorted by path in byte order. It stops at the first path not less than
  // `name`, which may be a different one, hence the equality check before returning a pointer into
  // the table.
  const auto found = std::lower_bound(
      nodes_.begin(), nodes_.end(), name,
      [](const EmbeddedNode& node, std::string_view path) { return node.path < path; });
  return found != nodes_.end() && found->path == name ? &*found : nullptr;
}

Expected<const EmbeddedNode*> EmbeddedTree::OpenFile(std::string_view name) const {
  const EmbeddedNode* found = Find(name);
  if (found == nullptr) return Fail(NotExist("open", name));
  // A directory exists but has no contents to read, so it fails with a different code from a
  // missing name.
  if (found->is_dir) {
    return Fail("read " + std::string(name) + ": is a directory", ErrorCode::kFailedPrecondition);
  }
  return found;
}

Expected<std::string_view> EmbeddedTree::ReadView(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const EmbeddedNode* const file, OpenFile(name), "");
  // The view refers to the node's bytes and is valid only while they are; ReadFile makes the copy.
  return file->data;
}

Expected<std::string> EmbeddedTree::ReadFile(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string_view data, ReadView(name), "");
  return std::string(data);
}

Expected<confined::FileInfo> EmbeddedTree::Stat(std::string_view name) const {
  const EmbeddedNode* found = Find(name);
  if (found == nullptr) return Fail(NotExist("stat", name));
  confined::FileInfo info;
  info.type = found->is_dir ? confined::FileType::kDirectory : confined::FileType::kRegular;
  info.permissions = found->is_dir ? 0555 : 0444;
  info.size_bytes = static_cast<int64_t>(found->data.size());
  return info;
}

Expected<std::vector<fs::TreeEntry>> EmbeddedTree::ReadDir(std::string_view name) const {
  const EmbeddedNode* found = Find(name);
  if (found == nullptr) return Fail(NotExist("open", name));
  if (!found->is_dir) {
    return Fail("readdir " + std::string(name) + ": not a directory",
                ErrorCode::kFailedPrecondition);
  }
  std::vector<fs::TreeEntry> entries;
  entries.reserve(found->child_count);
  // A directory owns a run of `children_`, whose values are indexes into `nodes_`: first_child 4
  // and child_count 2 take children_[4] and children_[5]. The run must lie inside the table.
  // Entries keep its order, with no sorting here.
  for (const uint16_t at : children_.subspan(found->first_child, found->child_count)) {
    const EmbeddedNode& child = nodes_[at];
    // Entries carry only the last path component: "css/site.css" is listed as "site.css", and a
    // path without a slash is used whole.
    const size_t slash = child.path.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? child.path : child.path.substr(slash + 1);
    entries.push_back({.name = std::string(name), .is_dir = child.is_dir});
  }
  return entries;
}

}  // namespace vorn::staticfiles
