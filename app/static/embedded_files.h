#pragma once
// The files of the static tree as the build embedded them (the generated source defines
// EmbeddedFiles), and the read-only fs::Tree over them.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/confined/file_info.h"
#include "platform/fs/tree.h"

namespace vorn::staticfiles {

/// One embedded file: its path inside the tree ("data/mail/en/..."), its content and the 32
/// bytes of the content's SHA-256 as the build computed them, all in static storage.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
  std::string_view sha256;
};

/// Every embedded file, sorted by path.
std::span<const EmbeddedFile> EmbeddedFiles();

/// A read-only tree over a set of files held elsewhere (the files must outlive it); the
/// directories are those the paths name. Every ModTime is the zero time point, files have
/// permissions 0444 and directories 0555. Names that do not name a file or directory fail
/// with the messages of fs::Tree (kNotFound).
class EmbeddedTree final : public fs::Tree {
 public:
  explicit EmbeddedTree(std::span<const EmbeddedFile> files);

  [[nodiscard]] Expected<std::string> ReadFile(std::string_view name) const override;
  [[nodiscard]] Expected<confined::FileInfo> Stat(std::string_view name) const override;
  [[nodiscard]] Expected<std::vector<fs::TreeEntry>> ReadDir(std::string_view name) const override;

 private:
  struct Node {
    bool is_dir = false;
    std::string_view data;
    std::vector<fs::TreeEntry> children;  // sorted by name
  };
  std::map<std::string, Node, std::less<>> nodes_;
};

}  // namespace vorn::staticfiles
