/*
 * Lays recorded modification times over the metadata of another tree, while contents and listings
 * come from that tree as they are. Directory entries and opened files store no times: they keep a
 * pointer to their FS and a path, and each request for information goes back through FS::Stat and
 * Wrap. The path string is thus the key that joins the parts, and it has to be spelled as the map
 * spells it.
 */
#include "app/common/metadatafs/metadatafs.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn::metadatafs {
namespace {

// Entries of the root keep their bare name: "./a.txt" would miss a record stored under "a.txt".
std::string FullPath(std::string_view directory, std::string_view name) {
  if (directory == ".") return std::string(name);
  std::string full(directory);
  full += '/';
  full += name;
  return full;
}

}  // namespace

DirEntry::DirEntry(fs::TreeEntry base, const FS& owner, std::string full_path)
    : base_(std::move(base)), owner_(&owner), full_path_(std::move(full_path)) {}

confined::FileType DirEntry::Type() const {
  return base_.is_dir ? confined::FileType::kDirectory : confined::FileType::kRegular;
}

Expected<confined::FileInfo> DirEntry::Info() const { return owner_->Stat(full_path_); }

File::File(std::string content, const FS& owner, std::string name)
    : owner_(&owner), name_(std::move(name)), content_(std::move(content)) {}

File::~File() = default;

Expected<size_t> File::Read(std::span<char> buffer) {
  if (closed_)
    return Fail("read " + name_ + ": file already closed", ErrorCode::kFailedPrecondition);
  // offset_ never passes content_.size(), so the subtraction cannot wrap. With 13 bytes and a
  // 5-byte buffer, successive reads return 5, 5, 3 and then 0.
  const size_t count = std::min(buffer.size(), content_.size() - offset_);
  std::memcpy(buffer.data(), content_.data() + offset_, count);
  offset_ += count;
  return count;
}

Status File::Close() {
  if (closed_)
    return Fail("close " + name_ + ": file already closed", ErrorCode::kFailedPrecondition);
  closed_ = true;
  return Ok();
}

Expected<confined::FileInfo> File::Stat() const { return owner_->Stat(name_); }

// The File part gets empty content, so Read on an open directory returns 0 at once rather than an
// error.
DirFile::DirFile(std::vector<fs::TreeEntry> entries, const FS& owner, std::string name)
    : File("", owner, std::move(name)), entries_(std::move(entries)) {}

Expected<std::vector<DirEntry>> DirFile::ReadDir(int count) {
  if (closed_)
    return Fail("readdir " + name_ + ": file already closed", ErrorCode::kFailedPrecondition);
  const size_t left = entries_.size() - next_;
  // Only a positive count turns the end into an error; with 0 or less, take becomes 0 and the
  // result is an empty list.
  if (count > 0 && left == 0) return Fail("EOF", ErrorCode::kOutOfRange);
  const size_t take = count <= 0 ? left : std::min(left, static_cast<size_t>(count));
  std::vector<DirEntry> out;
  out.reserve(take);
  for (size_t i = next_; i < next_ + take; ++i) {
    out.emplace_back(entries_[i], *owner_, FullPath(name_, entries_[i].name));
  }
  next_ += take;
  return out;
}

FS::FS(const fs::Tree& base, std::map<std::string, FileData, std::less<>> data)
    : base_(&base), data_(std::move(data)) {}

FS New(const fs::Tree& base, std::map<std::string, FileData, std::less<>> data) {
  return FS(base, std::move(data));
}

// The path is compared exactly as given, so a record for "data/x.sql" is not found under
// "./data/x.sql".
confined::FileInfo FS::Wrap(confined::FileInfo info, std::string_view path) const {
  if (const auto found = data_.find(path); found != data_.end()) {
    info.modified = found->second.ModTime;
  }
  return info;
}

Expected<std::unique_ptr<File>> FS::Open(std::string_view name) const {
  // The tree has no open of its own: a file is opened by reading it, and when that fails the
  // name is listed as a directory if it is one; otherwise the read's error stands.
  auto content = base_->ReadFile(name);
  if (content) return std::make_unique<File>(std::move(*content), *this, std::string(name));
  auto info = base_->Stat(name);
  if (!info || info->type != confined::FileType::kDirectory) return Fail(content.error());
  VORN_ASSIGN_OR_RETURN(std::vector<fs::TreeEntry> entries, base_->ReadDir(name), "");
  return std::make_unique<DirFile>(std::move(entries), *this, std::string(name));
}

Expected<std::vector<DirEntry>> FS::Entries(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(std::vector<fs::TreeEntry> entries, base_->ReadDir(name), "");
  return WrapEntries(std::move(entries), name);
}

std::vector<DirEntry> FS::WrapEntries(std::vector<fs::TreeEntry> entries,
                                      std::string_view directory) const {
  std::vector<DirEntry> out;
  out.reserve(entries.size());
  for (auto& entry : entries) {
    // The path is built first, because moving the entry leaves its name unspecified.
    std::string full = FullPath(directory, entry.name);
    out.emplace_back(std::move(entry), *this, std::move(full));
  }
  return out;
}

Expected<std::string> FS::ReadFile(std::string_view name) const { return base_->ReadFile(name); }

// The base is asked first, so a record for a path the base lacks does not make that path exist.
Expected<confined::FileInfo> FS::Stat(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(confined::FileInfo info, base_->Stat(name), "");
  return Wrap(info, name);
}

Expected<std::vector<fs::TreeEntry>> FS::ReadDir(std::string_view name) const {
  return base_->ReadDir(name);
}

}  // namespace vorn::metadatafs
