#pragma once
// The files of the static tree as the build embedded them (the generated source defines
// EmbeddedFiles), and the read-only fs::Tree over them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/confined/file_info.h"
#include "platform/fs/embedded_file.h"
#include "platform/fs/tree.h"

namespace vorn::staticfiles {

/// The records of the generated tables (platform/fs/embedded_file.h).
using fs::EmbeddedFile;
using fs::EmbeddedNode;

/// Every embedded file, sorted by path.
std::span<const EmbeddedFile> EmbeddedFiles();

/// The root, every directory and every file, sorted by path.
std::span<const EmbeddedNode> EmbeddedNodes();
/// The children lists the directories of EmbeddedNodes() point into.
std::span<const uint16_t> EmbeddedChildren();

namespace sources {
/// The skeletons of generated source files (app/static/sources, paths such as
/// "go/value.go.tmpl"), embedded as the static tree is but kept apart from it: the start-up
/// index leaves them out.
std::span<const EmbeddedFile> EmbeddedFiles();
std::span<const EmbeddedNode> EmbeddedNodes();
std::span<const uint16_t> EmbeddedChildren();
}  // namespace sources

/// A read-only tree over nodes laid out as EmbeddedNodes() (held elsewhere: they must outlive
/// it). Every ModTime is the zero time point, files have permissions 0444 and directories
/// 0555. Names that do not name a file or directory fail with the messages of fs::Tree
/// (kNotFound).
class EmbeddedTree final : public fs::Tree {
 public:
  EmbeddedTree(std::span<const EmbeddedNode> nodes, std::span<const uint16_t> children);

  [[nodiscard]] Expected<std::string> ReadFile(std::string_view name) const override;
  [[nodiscard]] Expected<confined::FileInfo> Stat(std::string_view name) const override;
  [[nodiscard]] Expected<std::vector<fs::TreeEntry>> ReadDir(std::string_view name) const override;
  /// ReadFile without the copy: the bytes where the files are held.
  [[nodiscard]] Expected<std::string_view> ReadView(std::string_view name) const;
  /// The file `name` itself, with the errors of ReadFile.
  [[nodiscard]] Expected<const EmbeddedNode*> OpenFile(std::string_view name) const;

 private:
  const EmbeddedNode* Find(std::string_view name) const;

  std::span<const EmbeddedNode> nodes_;
  std::span<const uint16_t> children_;
};

}  // namespace vorn::staticfiles
