#pragma once
// A read-only file tree that reports recorded modification times in place of its base's: FS
// wraps any fs::Tree, passes every operation to it and replaces the ModTime of the paths its
// map names. Opened files and directory entries carry the same rule.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/confined/file_info.h"
#include "platform/fs/tree.h"

namespace vorn::metadatafs {

/// What is recorded for one path.
struct FileData {
  std::chrono::system_clock::time_point ModTime;
};

class FS;

/// A directory entry of the base with the full path it stands for: the directory's path, a
/// slash and the entry's name (the bare name when the directory is "."). It points to the FS
/// that produced it, which must outlive it.
class DirEntry {
 public:
  DirEntry(fs::TreeEntry base, const FS& owner, std::string full_path);

  const std::string& Name() const { return base_.name; }
  bool IsDir() const { return base_.is_dir; }
  confined::FileType Type() const;
  const std::string& full_path() const { return full_path_; }
  /// The base's information about the full path, with the recorded time when the map has it.
  [[nodiscard]] Expected<confined::FileInfo> Info() const;

 private:
  fs::TreeEntry base_;
  const FS* owner_;
  std::string full_path_;
};

/// A file opened through FS (the fileWrapper): reads come from the base, Stat wraps by the
/// name the file was opened by. It points to its FS, which must outlive it.
class File {
 public:
  File(std::string content, const FS& owner, std::string name);
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  /// Up to buffer.size() bytes; 0 at the end of the file. Fails once the file is closed.
  [[nodiscard]] Expected<size_t> Read(std::span<char> buffer);
  /// Fails with "close NAME: file already closed" the second time.
  [[nodiscard]] Status Close();
  [[nodiscard]] Expected<confined::FileInfo> Stat() const;
  const std::string& name() const { return name_; }
  /// Whether the file is a directory (a DirFile).
  virtual bool IsDirFile() const { return false; }

 protected:
  const FS* owner_;
  std::string name_;
  bool closed_ = false;

 private:
  std::string content_;
  size_t offset_ = 0;
};

/// An opened directory (the dirFileWrapper): a File that also lists the base's entries.
class DirFile final : public File {
 public:
  DirFile(std::vector<fs::TreeEntry> entries, const FS& owner, std::string name);

  /// With `count` <= 0 every remaining entry (empty at the end, no error); otherwise at most
  /// `count` entries, and at the end of the listing the error "EOF" (kOutOfRange). Each entry
  /// carries its full path.
  [[nodiscard]] Expected<std::vector<DirEntry>> ReadDir(int count);
  bool IsDirFile() const override { return true; }

 private:
  std::vector<fs::TreeEntry> entries_;
  size_t next_ = 0;
};

/// The wrapping file tree. Errors of the base are returned unchanged. Read-only after
/// construction, so any number of threads may use it at once; `base` must outlive it.
class FS final : public fs::Tree {
 public:
  FS(const fs::Tree& base, std::map<std::string, FileData, std::less<>> data);

  /// The base's file, or an opened directory (a DirFile) when the name is a directory.
  [[nodiscard]] Expected<std::unique_ptr<File>> Open(std::string_view name) const;
  /// The directory's entries in the base's order, each with its full path.
  [[nodiscard]] Expected<std::vector<DirEntry>> Entries(std::string_view name) const;

  [[nodiscard]] Expected<std::string> ReadFile(std::string_view name) const override;
  [[nodiscard]] Expected<confined::FileInfo> Stat(std::string_view name) const override;
  [[nodiscard]] Expected<std::vector<fs::TreeEntry>> ReadDir(std::string_view name) const override;

  /// `info` with the recorded ModTime when the map has `path` (the fileInfo rule).
  confined::FileInfo Wrap(confined::FileInfo info, std::string_view path) const;

 private:
  std::vector<DirEntry> WrapEntries(std::vector<fs::TreeEntry> entries,
                                    std::string_view directory) const;

  const fs::Tree* base_;
  std::map<std::string, FileData, std::less<>> data_;
};

/// New of the package: an FS over `base` with the recorded `data`.
FS New(const fs::Tree& base, std::map<std::string, FileData, std::less<>> data);

}  // namespace vorn::metadatafs
