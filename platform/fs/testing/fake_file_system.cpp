#include "platform/fs/testing/fake_file_system.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/read_file.h"
#include "platform/confined/root.h"
#include "platform/gosem/path.h"

namespace vorn::fs {

namespace detail {

struct FakeNode {
  FileType type = FileType::kRegular;
  std::string data;
  mode_t permissions = 0644;
  int64_t modified_seconds = 0;
  ino_t inode = 0;
};

struct FakeTree {
  std::mutex mu;
  // Every entry by its cleaned name from the top; "." is the top directory.
  std::map<std::string, FakeNode, std::less<>> nodes;  // guarded by mu
  ino_t next_inode = 1;                             // guarded by mu
  int64_t now_seconds = 0;                          // guarded by mu
  std::set<std::string, std::less<>> locked;        // guarded by mu
  std::vector<std::string> read;                    // guarded by mu
  std::vector<std::string> written;                 // guarded by mu
  std::vector<std::string> created;                 // guarded by mu
  std::vector<std::string> removed;                 // guarded by mu
  std::vector<std::string> made_dirs;               // guarded by mu

  // Needs mu held.
  FakeNode& Put(const std::string& name, FileType type) {
    FakeNode& node = nodes[name];
    node = FakeNode{.type = type,
                .permissions = type == FileType::kDirectory ? mode_t{0755} : mode_t{0644},
                .modified_seconds = now_seconds,
                .inode = next_inode++};
    return node;
  }
};

}  // namespace detail

namespace {

using detail::FakeNode;
using State = detail::FakeTree;

class FakeLock final : public FileLock {
 public:
  FakeLock(std::shared_ptr<State> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}
  ~FakeLock() override {
    std::scoped_lock lock(state_->mu);
    state_->locked.erase(name_);
  }

 private:
  std::shared_ptr<State> state_;
  std::string name_;
};

// `rel` (already cleaned, relative to a view) as a name from the top.
std::string Full(const std::string& prefix, const std::string& rel) {
  if (prefix == ".") return rel;
  if (rel == ".") return prefix;
  return prefix + "/" + rel;
}

// Checks the directories on the way to `name` as opening it would: a missing one is ENOENT,
// one that is not a directory ENOTDIR. Needs the state's mu held.
int WalkParents(const State& state, const std::string& full) {
  if (full == ".") return 0;
  size_t end = 0;
  while ((end = full.find('/', end)) != std::string::npos) {
    const auto found = state.nodes.find(std::string_view(full).substr(0, end));
    if (found == state.nodes.end()) return ENOENT;
    if (found->second.type != FileType::kDirectory) return ENOTDIR;
    ++end;
  }
  return 0;
}

// The node at `name` or the errno that opening it gives. Needs the state's mu held.
std::pair<const FakeNode*, int> Find(const State& state, const std::string& full) {
  if (const int error = WalkParents(state, full); error != 0) return {nullptr, error};
  const auto found = state.nodes.find(full);
  if (found == state.nodes.end()) return {nullptr, ENOENT};
  return {&found->second, 0};
}

FileInfo InfoOf(const FakeNode& node) {
  FileInfo info;
  info.type = node.type;
  info.permissions = node.permissions;
  info.size_bytes = static_cast<int64_t>(node.data.size());
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(node.modified_seconds)));
  info.device = 1;
  info.inode = node.inode;
  return info;
}

}  // namespace

FakeFileSystem::FakeFileSystem(std::string path)
    : FakeFileSystem(std::make_shared<detail::FakeTree>(), ".", std::move(path)) {
  std::scoped_lock lock(state_->mu);
  state_->Put(".", FileType::kDirectory);
}

FakeFileSystem::FakeFileSystem(std::shared_ptr<detail::FakeTree> tree, std::string prefix,
                               std::string path)
    : state_(std::move(tree)), prefix_(std::move(prefix)), path_(std::move(path)) {}

FakeFileSystem::~FakeFileSystem() = default;

// Set-up names are the test's own: they must be valid, relative to this view.
static std::string SetUpName(const std::string& prefix, std::string_view name) {
  Expected<std::string> cleaned = confined::CleanName("add", name);
  VORN_CHECK(cleaned.has_value(), "fake file system: set-up name outside the directory");
  return Full(prefix, *cleaned);
}

void FakeFileSystem::AddFile(std::string_view name, std::string_view data, mode_t mode) {
  const std::string full = SetUpName(prefix_, name);
  AddDir(gosem::Dir(std::string(name)));
  std::scoped_lock lock(state_->mu);
  FakeNode& node = state_->Put(full, FileType::kRegular);
  node.data = std::string(data);
  node.permissions = mode & 07777;
}

void FakeFileSystem::AddDir(std::string_view name) {
  const std::string full = SetUpName(prefix_, name);
  std::scoped_lock lock(state_->mu);
  size_t end = 0;
  while (end != std::string::npos) {
    end = full.find('/', end + 1);
    const std::string prefix = full.substr(0, end);
    const auto found = state_->nodes.find(prefix);
    if (found == state_->nodes.end()) {
      state_->Put(prefix, FileType::kDirectory);
      continue;
    }
    VORN_CHECK(found->second.type == FileType::kDirectory,
               "fake file system: set-up directory where a file is");
  }
}

void FakeFileSystem::AddSpecialFile(std::string_view name) {
  const std::string full = SetUpName(prefix_, name);
  AddDir(gosem::Dir(std::string(name)));
  std::scoped_lock lock(state_->mu);
  state_->Put(full, FileType::kOther);
}

void FakeFileSystem::Tick() {
  std::scoped_lock lock(state_->mu);
  ++state_->now_seconds;
}

std::optional<std::string> FakeFileSystem::contents(std::string_view name) const {
  const std::string full = SetUpName(prefix_, name);
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, full);
  if (node == nullptr || node->type != FileType::kRegular) return std::nullopt;
  return node->data;
}

std::vector<std::string> FakeFileSystem::files_read() const {
  std::scoped_lock lock(state_->mu);
  return state_->read;
}

std::vector<std::string> FakeFileSystem::files_written() const {
  std::scoped_lock lock(state_->mu);
  return state_->written;
}

std::vector<std::string> FakeFileSystem::files_created() const {
  std::scoped_lock lock(state_->mu);
  return state_->created;
}

std::vector<std::string> FakeFileSystem::files_removed() const {
  std::scoped_lock lock(state_->mu);
  return state_->removed;
}

std::vector<std::string> FakeFileSystem::directories_made() const {
  std::scoped_lock lock(state_->mu);
  return state_->made_dirs;
}

bool FakeFileSystem::IsLocked(std::string_view name) const {
  const std::string full = SetUpName(prefix_, name);
  std::scoped_lock lock(state_->mu);
  return state_->locked.contains(full);
}

Expected<std::string> FakeFileSystem::ReadFile(std::string_view name,
                                              std::size_t max_bytes) const {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("open", name), "");
  const std::string full = Full(prefix_, shown);
  std::scoped_lock lock(state_->mu);
  state_->read.push_back(full);
  const auto [node, error] = Find(*state_, full);
  if (node == nullptr) return Fail(ErrnoError("open", shown, error));
  switch (node->type) {
    case FileType::kRegular:
      if (node->data.size() > max_bytes) {
        return Fail(confined::FileTooLarge("read", shown, max_bytes));
      }
      return node->data;
    case FileType::kDirectory: return Fail(ErrnoError("read", shown, EISDIR));
    default: return Fail("read " + shown + ": not a regular file", ErrorCode::kFailedPrecondition);
  }
}

Expected<std::string> FakeFileSystem::ReadFileNoLinks(std::string_view name,
                                                     std::size_t max_bytes) const {
  return ReadFile(name, max_bytes);
}

Expected<FileInfo> FakeFileSystem::Stat(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("stat", name), "");
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, Full(prefix_, shown));
  if (node == nullptr) return Fail(ErrnoError("stat", shown, error));
  return InfoOf(*node);
}

Expected<std::string> FakeFileSystem::RealPath(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(std::string shown, confined::CleanName("lstat", name), "");
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, Full(prefix_, shown));
  if (node == nullptr) return Fail(ErrnoError("lstat", shown, error));
  return shown;
}

Expected<FileInfo> FakeFileSystem::Lstat(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("lstat", name), "");
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, Full(prefix_, shown));
  if (node == nullptr) return Fail(ErrnoError("lstat", shown, error));
  return InfoOf(*node);
}

Expected<std::vector<DirEntry>> FakeFileSystem::ReadDir(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("open", name), "");
  const std::string full = Full(prefix_, shown);
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, full);
  if (node == nullptr) return Fail(ErrnoError("open", shown, error));
  if (node->type != FileType::kDirectory) return Fail(ErrnoError("open", shown, ENOTDIR));
  const std::string below = full == "." ? "" : full + "/";
  std::vector<DirEntry> entries;
  for (auto it = state_->nodes.lower_bound(below); it != state_->nodes.end(); ++it) {
    if (!it->first.starts_with(below)) break;
    const std::string_view rest = std::string_view(it->first).substr(below.size());
    if (rest == "." || rest.empty() || rest.find('/') != std::string_view::npos) continue;
    entries.push_back(DirEntry{std::string(rest), it->second.type});
  }
  return entries;
}

// Makes the directory `shown` (relative to the view) and its parents as Root::MakeDirs
// does. Needs the state's mu held.
static Status MakeDirsLocked(detail::FakeTree& state, const std::string& view_prefix,
                             const std::string& dir) {
  size_t end = 0;
  while (dir != "." && end != std::string::npos) {
    end = dir.find('/', end + 1);
    const std::string prefix = dir.substr(0, end);
    const std::string prefix_full = Full(view_prefix, prefix);
    const auto found = state.nodes.find(prefix_full);
    if (found == state.nodes.end()) {
      state.Put(prefix_full, FileType::kDirectory);
      state.made_dirs.push_back(prefix_full);
    } else if (found->second.type != FileType::kDirectory) {
      return Fail(ErrnoError("mkdir", prefix, ENOTDIR));
    }
  }
  return Ok();
}

Status FakeFileSystem::MakeDirs(std::string_view name, mode_t /*mode*/) {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("mkdir", name), "");
  std::scoped_lock lock(state_->mu);
  return MakeDirsLocked(*state_, prefix_, shown);
}

Status FakeFileSystem::WriteFile(std::string_view name, std::string_view data, mode_t mode,
                                 const WriteOptions& options) {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("open", name), "");
  if (shown == ".") return Fail(ErrnoError("open", shown, EISDIR));
  const std::string full = Full(prefix_, shown);
  std::scoped_lock lock(state_->mu);
  const std::string dir = gosem::Dir(shown);
  VORN_TRY(MakeDirsLocked(*state_, prefix_, dir), "");
  const auto found = state_->nodes.find(full);
  if (found != state_->nodes.end() && found->second.type == FileType::kDirectory) {
    const std::string temporary = std::string(options.temp_prefix) + "fake";
    return Fail(ErrnoError("rename", gosem::Join({dir, temporary}) + " " + shown, EISDIR));
  }
  const bool created = found == state_->nodes.end();
  // A new node, as the rename of a fresh temporary file gives a new inode.
  FakeNode& node = state_->Put(full, FileType::kRegular);
  node.data = std::string(data);
  node.permissions = mode & 0777;
  state_->written.push_back(full);
  if (created) state_->created.push_back(full);
  return Ok();
}

Expected<std::string> FakeFileSystem::MakeTempDir(std::string_view dir, std::string_view prefix) {
  VORN_ASSIGN_OR_RETURN(const std::string name, confined::CleanName("mkdirtemp", dir), "");
  const std::string shown = gosem::Join({name, std::string(prefix) + "*"});
  std::scoped_lock lock(state_->mu);
  const auto found = state_->nodes.find(Full(prefix_, name));
  if (found == state_->nodes.end()) return Fail(ErrnoError("mkdirtemp", shown, ENOENT));
  if (found->second.type != FileType::kDirectory) {
    return Fail(ErrnoError("mkdirtemp", shown, ENOTDIR));
  }
  for (int n = 1;; ++n) {
    const std::string made = gosem::Join({name, std::string(prefix) + "fake" + std::to_string(n)});
    const std::string full = Full(prefix_, made);
    if (state_->nodes.contains(full)) continue;
    state_->Put(full, FileType::kDirectory);
    state_->made_dirs.push_back(full);
    return made;
  }
}

Status FakeFileSystem::Remove(std::string_view name) {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("remove", name), "");
  if (shown == ".") return Fail(ErrnoError("remove", shown, EINVAL));
  const std::string full = Full(prefix_, shown);
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, full);
  if (node == nullptr) return Fail(ErrnoError("remove", shown, error));
  if (node->type == FileType::kDirectory) {
    const auto child = state_->nodes.lower_bound(full + "/");
    if (child != state_->nodes.end() && child->first.starts_with(full + "/")) {
      return Fail(ErrnoError("remove", shown, ENOTEMPTY));
    }
  }
  state_->nodes.erase(full);
  state_->removed.push_back(full);
  return Ok();
}

Expected<std::unique_ptr<FileLock>> FakeFileSystem::TryLockFile(std::string_view name,
                                                                mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("open", name), "");
  const std::string full = Full(prefix_, shown);
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, full);
  if (node == nullptr && error != ENOENT) return Fail(ErrnoError("open", shown, error));
  if (node != nullptr && node->type == FileType::kDirectory) {
    return Fail(ErrnoError("open", shown, EISDIR));
  }
  if (node == nullptr) {
    if (const int parent_error = WalkParents(*state_, full); parent_error != 0) {
      return Fail(ErrnoError("open", shown, parent_error));
    }
    state_->Put(full, FileType::kRegular).permissions = mode & 0777;
    state_->created.push_back(full);
  }
  if (!state_->locked.insert(full).second) return std::unique_ptr<FileLock>();
  return std::make_unique<FakeLock>(state_, full);
}

Expected<std::unique_ptr<FileSystem>> FakeFileSystem::OpenDir(std::string_view name) {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("open", name), "");
  const std::string full = Full(prefix_, shown);
  std::scoped_lock lock(state_->mu);
  const auto [node, error] = Find(*state_, full);
  if (node == nullptr) return Fail(ErrnoError("open", shown, error));
  if (node->type != FileType::kDirectory) return Fail(ErrnoError("open", shown, ENOTDIR));
  return std::make_unique<FakeFileSystem>(state_, full, gosem::Join({path_, shown}));
}

}  // namespace vorn::fs
