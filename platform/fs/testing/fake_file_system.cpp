/*
 * Emulates a directory tree in memory behind the file system interface, with named entries kept in
 * one map keyed by their cleaned name from the top. A file system object is a view: a prefix into
 * the shared tree, so views, locks and open handles see the same nodes and take the same mutex. A
 * typical call cleans the name, takes the mutex, resolves links against the view, checks the
 * result, counts the call against planted failures, then changes the map and records the name.
 * Helpers that touch the tree expect the mutex to be held already, and it is not recursive.
 */
#include "platform/fs/testing/fake_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/confined/read_file.h"
#include "platform/confined/root.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"

namespace vorn::fs {

namespace detail {

// One entry of any type. `data` holds the bytes of a regular file or the target text of a symlink,
// and stays empty for a directory, whose children are separate map entries found by their longer
// names.
struct FakeNode {
  FileType type = FileType::kRegular;
  std::string data;
  mode_t permissions = 0644;
  int64_t modified_ns = 0;  // since the Unix epoch
  // Identity of the entry apart from its name: handles compare it to tell the node they opened
  // from another one put later at the same name.
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// The state shared by all views of one tree. Views, locks and handles own it together through
// shared_ptr, so a lock or an open file remains usable after the view that made it is gone.
struct FakeTree {
  explicit FakeTree(std::string top)
      : top_path(std::move(top)), owner(::geteuid()), group(::getegid()) {}

  // The top's path(), against which the targets of absolute links are judged.
  const std::string top_path;
  // Who new entries belong to: the process, as on the disk.
  const uid_t owner;
  const gid_t group;
  // Not recursive: a public method that takes it must not call another that does, nor let a
  // FakeLock die while holding it, since that destructor locks too.
  std::mutex mu;
  // Every entry by its cleaned name from the top; "." is the top directory.
  std::map<std::string, FakeNode, std::less<>> nodes;  // guarded by mu
  // Files made by CreateUnnamedFile, by inode: in no directory, kept while the tree lives.
  std::map<ino_t, FakeNode> unnamed;                // guarded by mu
  // Named and unnamed files draw from this one counter, so an inode found in one map cannot belong
  // to a different file in the other.
  ino_t next_inode = 1;                             // guarded by mu
  // A clock that moves only through Tick, which makes modification times repeatable; two changes
  // without a Tick between them carry the same time.
  int64_t now_ns = 0;                               // guarded by mu
  // Names from the top that are locked now. Whether an insert here adds the name decides who gets
  // the lock, across all views.
  std::set<std::string, std::less<>> locked;        // guarded by mu
  std::vector<std::string> read;                    // guarded by mu
  std::vector<std::string> written;                 // guarded by mu
  std::vector<std::string> created;                 // guarded by mu
  std::vector<std::string> removed;                 // guarded by mu
  std::vector<std::string> made_dirs;               // guarded by mu
  std::vector<std::string> synced_dirs;             // guarded by mu
  // Calls made so far and the failures planted for later ones, by operation.
  std::map<FakeFileSystem::Operation, int> calls;   // guarded by mu
  // Keyed by operation and absolute call number, counted from 1, so a plant names one single call.
  std::map<std::pair<FakeFileSystem::Operation, int>, Error> faults;  // guarded by mu

  // Counts one call of `op`; the error planted for this call, if any. Needs mu held.
  std::optional<Error> Count(FakeFileSystem::Operation op) {
    // Calls are numbered from 1. With a failure planted at {kWrite, 3}, the first two writes pass,
    // the third returns the error and the fourth passes again, because the plant is erased once
    // used. The number goes up whether or not the call fails.
    const int n = ++calls[op];
    const auto planted = faults.find({op, n});
    if (planted == faults.end()) return std::nullopt;
    Error error = planted->second;
    faults.erase(planted);
    return error;
  }

  // Needs mu held.
  FakeNode& Put(const std::string& name, FileType type) {
    // Overwrites whatever was at the name with a fresh, empty node: new inode, current fake time,
    // default permissions by type. Callers fill in data or their own mode through the returned
    // reference, which stays good until that entry is erased, as std::map does not move its
    // elements.
    FakeNode& node = nodes[name];
    mode_t permissions = 0644;
    if (type == FileType::kDirectory) permissions = 0755;
    if (type == FileType::kSymlink) permissions = 0777;
    node = FakeNode{.type = type,
                .permissions = permissions,
                .modified_ns = now_ns,
                .inode = next_inode++,
                .owner = owner,
                .group = group};
    return node;
  }
};

}  // namespace detail

namespace {

using detail::FakeNode;
using State = detail::FakeTree;

// A held lock; its lifetime is the lock's lifetime. It remembers the resolved name from the top
// and gives that name back to the `locked` set when destroyed.
class FakeLock final : public FileLock {
 public:
  FakeLock(std::shared_ptr<State> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}
  ~FakeLock() override {
    // Takes the mutex itself, so the object must be destroyed while its thread does not hold it.
    std::scoped_lock lock(state_->mu);
    state_->locked.erase(name_);
  }

 private:
  std::shared_ptr<State> state_;
  std::string name_;
};

// `rel` (already cleaned, relative to a view) as a name from the top.
std::string Full(const std::string& prefix, const std::string& rel) {
  // Keeps map keys in one spelling: (".", "b") gives "b", ("a", ".") gives "a" and ("a", "b")
  // gives "a/b". A key such as "./b" would never be found by the lookups.
  if (prefix == ".") return rel;
  if (rel == ".") return prefix;
  return prefix + "/" + rel;
}

// Linux's own bound on the links followed in one lookup, as the real walk counts them.
constexpr int kMaxLinkHops = 40;

// Where a name leads in a view: the entry's name from the top and from the view, or why it
// leads nowhere (an errno, or out of the view).
struct Walked {
  // `full` is the key into the tree's map and `rel` the same entry as the view names it. Both are
  // filled only on success.
  std::string full;
  std::string rel;
  int error = 0;
  bool outside = false;
  // The failure lies in the directory of the name (a final element not followed), which the
  // message then names, as opening that directory does.
  bool in_directory = false;
  bool ok() const { return error == 0 && !outside; }
};

// The elements of `path` in order, empty and "." elements left out; a trailing slash keeps a
// "." after the last element, so that element must be a directory.
std::vector<std::string> ElementsOf(std::string_view path) {
  // For example "a//./b/" gives "a", "b", ".". An element ".." is kept, since only the walk knows
  // what lies above it once links are followed.
  std::vector<std::string> elements;
  for (const std::string_view part : gosem::SplitString(path, "/")) {
    if (!part.empty() && part != ".") elements.emplace_back(part);
  }
  // The size test leaves "/" itself without elements, so it stands for the top and not for
  // something below it.
  if (path.size() > 1 && path.back() == '/') elements.emplace_back(".");
  return elements;
}

// The part of the absolute link target below the view's own absolute path, element by element
// ("" for the view itself), or nullopt when it does not begin there.
std::optional<std::string> BelowView(std::string_view view, std::string_view target) {
  // With the view "/srv/app", the target "/srv/app/x" gives "x", while "/srv/apple" gives nullopt
  // because whole elements are compared and not characters. The comparison is textual:
  // "/srv/app/../x" passes as "../x" and is left for the walk to refuse.
  const std::vector<std::string> root = ElementsOf(view);
  const std::vector<std::string> elements = ElementsOf(target);
  if (elements.size() < root.size() || !std::equal(root.begin(), root.end(), elements.begin())) {
    return std::nullopt;
  }
  std::string rest;
  for (std::size_t i = root.size(); i < elements.size(); ++i) {
    if (!rest.empty()) rest.push_back('/');
    rest += elements[i];
  }
  if (target.back() == '/' && !rest.empty()) rest.push_back('/');
  return rest;
}

// Walks the cleaned name `rel` in the view at `prefix` (from the top) whose absolute path is
// `view_path`, as the confined layer opens names: links followed wherever they lead inside the
// view (relative ones from their directory, absolute ones judged against `view_path`), ".."
// above the view refused (above "/" it stays there), at most 40 links, a final link followed
// only with `follow_last`. Needs the state's mu held.
Walked Walk(const State& state, const std::string& prefix, std::string_view view_path,
            const std::string& rel, bool follow_last) {
  // The directories gone through so far, links already replaced by where they led. An element
  // enters only after it was seen to be a directory, so joining them gives the real place in the
  // view.
  std::vector<std::string> entered;
  std::vector<std::string> pending;  // the next element last
  const auto queue = [&pending](std::string_view path) {
    // Pushes in reverse so that the first element ends up on top of the stack. Used again for link
    // targets, whose elements then come before whatever was still waiting: in "l/x" with l leading
    // to "d/e", the order becomes d, e, x.
    std::vector<std::string> elements = ElementsOf(path);
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.push_back(*it);
  };
  const auto here = [&entered](std::string_view element) {
    // Clean turns the join into a map-style name: with "a" entered, "b" gives "a/b" and "." gives
    // "a". With nothing entered, "." stays ".".
    std::string joined;
    for (const std::string& e : entered) joined += e + "/";
    joined += element;
    return gosem::Clean(joined);
  };
  queue(rel);
  int hops = 0;
  for (;;) {
    // Reached for the name "." and when the last element was "..", as in a link to its parent
    // directory: the walk ends at the directory it stands in.
    if (pending.empty()) return Walked{.full = Full(prefix, here(".")), .rel = here(".")};
    const std::string element = std::move(pending.back());
    pending.pop_back();
    // Handled here and not by cleaning the text beforehand, because ".." after a link means the
    // parent of the link's target, not of the link.
    if (element == "..") {
      if (!entered.empty()) {
        entered.pop_back();
      } else if (view_path != "/") {
        return Walked{.outside = true};
      }
      continue;
    }
    // Judged after the pop, so it speaks of all that is left, link targets included: a link
    // followed in last place hands this role to the last element of its target.
    const bool last = pending.empty();
    // A "." left at the end comes from a trailing slash. The element before it was not last and so
    // had to be a directory: "f/" with f a regular file fails with ENOTDIR below.
    if (element == ".") {
      if (last) return Walked{.full = Full(prefix, here(".")), .rel = here(".")};
      continue;
    }
    const std::string name = here(element);
    const auto found = state.nodes.find(Full(prefix, name));
    if (found == state.nodes.end()) return Walked{.error = ENOENT};
    const FakeNode& node = found->second;
    if (node.type == FileType::kSymlink && (!last || follow_last)) {
      // Counts links over the whole walk, not for each element. The 40th is still followed and the
      // 41st fails, which also ends a link that points to itself.
      if (++hops > kMaxLinkHops) return Walked{.error = ELOOP};
      if (node.data.empty()) return Walked{.error = ENOENT};
      if (!gosem::IsAbs(node.data)) {
        // The link's own name was not entered, so a relative target starts from the directory
        // holding the link: "a/l" with the target "../b" pops "a" and ends at "b".
        queue(node.data);
        continue;
      }
      const std::optional<std::string> below = BelowView(view_path, node.data);
      if (!below) return Walked{.outside = true};
      // An absolute target starts over from the view's top. In the view "/srv/app", "a/l" leading
      // to "/srv/app/b" must give "b" and not "a/b".
      entered.clear();
      queue(*below);
      continue;
    }
    if (last) return Walked{.full = Full(prefix, name), .rel = name};
    // Tested only for elements with something after them; the last one may be of any type, and
    // callers check the type they need.
    if (node.type != FileType::kDirectory) return Walked{.error = ENOTDIR};
    entered.push_back(element);
  }
}

// The failure of a walk as the confined layer words it for `op` on `shown`.
Error WalkError(const Walked& walked, std::string_view op, std::string_view name) {
  // With `in_directory` set, a failure for "a/b" is reported against "a".
  const std::string shown = walked.in_directory ? gosem::Dir(std::string(name)) : std::string(name);
  // Must come before the errno case, because a walk that left the view carries error 0.
  if (walked.outside) return confined::PathOutside(shown);
  return ErrnoError(op, shown, walked.error);
}

// A view's names resolved against the shared tree. Needs the state's mu held by its user.
class View {
 public:
  // Keeps references to the tree and the prefix, so it is meant to live inside one call under the
  // mutex. It caches no nodes, hence it sees entries added after it was built, which
  // MakeDirsLocked relies on. The absolute path is built from the top path and the resolved
  // prefix: top "/srv" and prefix "a" give "/srv/a".
  View(const State& state, const std::string& prefix)
      : state_(state), prefix_(prefix),
        path_(prefix == "." ? state.top_path : gosem::Join({state.top_path, prefix})) {}

  // The entry `rel` leads to, a final link followed.
  Walked Follow(const std::string& rel) const { return Walk(state_, prefix_, path_, rel, true); }
  // The entry `rel` names itself: its directory followed, a final link not.
  Walked Itself(const std::string& rel) const {
    // The view's own directory has no parent inside the view, so it cannot be split into directory
    // and last element.
    if (rel == ".") return Follow(rel);
    Walked dir = Follow(gosem::Dir(rel));
    // Set before the result is tested, so that each early return for the directory blames the
    // directory. The returns for the last element build a fresh Walked, where the flag is false.
    dir.in_directory = true;
    if (!dir.ok()) return dir;
    const FakeNode* parent = Node(dir);
    if (parent->type != FileType::kDirectory) {
      return Walked{.error = ENOTDIR, .in_directory = true};
    }
    // Built from where the directory really is: for "l/x" with l leading to "d", this is "d/x".
    const std::string name = EntryPath(dir.rel, gosem::Base(rel));
    if (!state_.nodes.contains(Full(prefix_, name))) return Walked{.error = ENOENT};
    return Walked{.full = Full(prefix_, name), .rel = name};
  }
  // Does not check the lookup: `walked` must name an entry still in the tree, found under the same
  // hold of the mutex.
  const FakeNode* Node(const Walked& walked) const { return &state_.nodes.find(walked.full)->second; }
  const std::string& prefix() const { return prefix_; }

 private:
  const State& state_;
  const std::string& prefix_;
  const std::string path_;
};

// The directory `rel` leads to (a final link followed), as an open with O_DIRECTORY finds it:
// the walk's error, or ENOTDIR for an entry of another type. Needs the state's mu held.
Expected<Walked> FollowDirectory(const View& view, const std::string& rel,
                                 std::string_view shown) {
  // Shared by the calls that need an existing directory, which get a walk whose node they can use
  // without testing the type again.
  Walked walked = view.Follow(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "open", shown));
  if (view.Node(walked)->type != FileType::kDirectory) {
    return Fail(ErrnoError("open", shown, ENOTDIR));
  }
  return walked;
}

// A snapshot by value, valid after the mutex is released. For a symlink the size is the length of
// its target text, and for a directory it is 0. All entries report the same device, so inodes
// alone tell them apart.
FileInfo InfoOf(const FakeNode& node) {
  FileInfo info;
  info.type = node.type;
  info.permissions = node.permissions;
  info.size_bytes = static_cast<int64_t>(node.data.size());
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(node.modified_ns)));
  info.device = 1;
  info.inode = node.inode;
  info.owner = node.owner;
  info.group = node.group;
  return info;
}

// The directory `full` (from the top) as it was when held; `shown` names it in messages.
class FakeDirHandle final : public DirHandle {
 public:
  // `info` is taken when the directory is opened and does not change afterwards; its inode is also
  // what proves later that the name still leads to the same directory.
  FakeDirHandle(std::shared_ptr<State> state, std::string full, std::string shown,
                FileInfo info)
      : state_(std::move(state)), full_(std::move(full)), shown_(std::move(shown)), info_(info) {}

  const FileInfo& info() const override { return info_; }

  // Looks at the entry itself, so a link is reported as a link. A held directory that was removed,
  // renamed or replaced makes its entries fail with ENOENT.
  Expected<FileInfo> Lstat(std::string_view entry) const override {
    VORN_TRY(CheckEntry("lstat", shown_, entry), "");
    std::scoped_lock lock(state_->mu);
    const FakeNode* node = Entry(entry);
    if (node == nullptr) return Fail(ErrnoError("lstat", EntryPath(shown_, entry), ENOENT));
    return InfoOf(*node);
  }

  // Opens one level down without following links: a link to a directory fails with ENOTDIR like
  // any other entry that is not a directory.
  Expected<std::unique_ptr<DirHandle>> OpenDir(std::string_view entry) const override {
    VORN_TRY(CheckEntry("open", shown_, entry), "");
    std::scoped_lock lock(state_->mu);
    const FakeNode* node = Entry(entry);
    const std::string shown = EntryPath(shown_, entry);
    if (node == nullptr) return Fail(ErrnoError("open", shown, ENOENT));
    if (node->type != FileType::kDirectory) return Fail(ErrnoError("open", shown, ENOTDIR));
    return std::make_unique<FakeDirHandle>(state_, Full(full_, std::string(entry)), shown,
                                           InfoOf(*node));
  }

 private:
  // The entry's node while the held directory is still there. Needs the state's mu held.
  const FakeNode* Entry(std::string_view entry) const {
    // The name alone is not enough: if "d" is removed and made again, the new "d" has another
    // inode, and its entries must not be reached through the old handle.
    const auto self = state_->nodes.find(full_);
    if (self == state_->nodes.end() || self->second.inode != info_.inode) return nullptr;
    const auto found = state_->nodes.find(Full(full_, std::string(entry)));
    return found == state_->nodes.end() ? nullptr : &found->second;
  }

  std::shared_ptr<State> state_;
  std::string full_;
  std::string shown_;
  FileInfo info_;
};

// An open file of the fake: its node found by name and inode at every call, so that it
// follows renames; `shown` names it in messages.
class FakeOpenFile final : public WritableFile {
 public:
  // The caller passes the name and inode of one node seen under the mutex. An unnamed file comes
  // with an empty name and is found by its inode alone.
  FakeOpenFile(std::shared_ptr<State> state, std::string full, ino_t inode, std::string shown)
      : state_(std::move(state)), full_(std::move(full)), inode_(inode), shown_(std::move(shown)) {}

  Expected<std::size_t> Read(std::span<char> buffer) override {
    VORN_TRY(Open(), "");
    std::scoped_lock lock(state_->mu);
    const FakeNode* node = Node();
    // Returning 0 is how the end of the file is told; a file whose node is gone reads as empty.
    if (node == nullptr || offset_ >= node->data.size()) return std::size_t{0};
    // Bounded by both the buffer and what is left: with 10 bytes, offset 8 and a buffer of 4, this
    // copies 2, and the next Read returns 0. The test above keeps the subtraction from wrapping.
    const std::size_t n = std::min(buffer.size(), node->data.size() - offset_);
    std::copy_n(node->data.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }
  // Reads at the given place and leaves the handle's own offset alone, so it can be mixed with
  // Read without disturbing it.
  Expected<std::size_t> ReadAt(std::span<char> buffer, std::uint64_t offset) const override {
    VORN_TRY(Open(), "");
    std::scoped_lock lock(state_->mu);
    const FakeNode* node = Node();
    if (node == nullptr || offset >= node->data.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(buffer.size(), node->data.size() - offset);
    std::copy_n(node->data.data() + offset, n, buffer.data());
    return n;
  }
  Status Write(std::string_view chunk) override {
    VORN_TRY(Open(), "");
    std::scoped_lock lock(state_->mu);
    // Counted before any change, so a planted failure leaves the data, the time and the offset as
    // they were.
    if (std::optional<Error> planted = state_->Count(FakeFileSystem::Operation::kWrite)) {
      return Fail(*planted);
    }
    FakeNode* node = Node();
    if (node == nullptr) return Ok();
    // Grows the data first, since std::string::replace throws when the position is past the end.
    // That can happen when CreateFile empties a file open elsewhere: at offset 10, writing "ab"
    // into the emptied file gives 12 bytes, the first 10 of them zero.
    if (node->data.size() < offset_ + chunk.size()) node->data.resize(offset_ + chunk.size());
    node->data.replace(offset_, chunk.size(), chunk);
    node->modified_ns = state_->now_ns;
    offset_ += chunk.size();
    return Ok();
  }
  // Reports the node as it is now, so writes through other handles show. When the node is gone,
  // the handle still answers as a regular file with its old inode.
  Expected<FileInfo> Stat() const override {
    VORN_TRY(Open(), "");
    std::scoped_lock lock(state_->mu);
    const FakeNode* node = Node();
    if (node == nullptr) {
      FileInfo gone;
      gone.type = FileType::kRegular;
      gone.inode = inode_;
      return gone;
    }
    return InfoOf(*node);
  }
  Status Rewind() override {
    VORN_TRY(Open(), "");
    // Touches only this handle's position and nothing in the shared tree, hence no mutex.
    offset_ = 0;
    return Ok();
  }
  // Writes reach the node at once, so there is nothing to flush; the call exists to be counted and
  // to fail when planned.
  Status Sync() override {
    VORN_TRY(Open(), "");
    std::scoped_lock lock(state_->mu);
    if (std::optional<Error> planted = state_->Count(FakeFileSystem::Operation::kSync)) {
      return Fail(*planted);
    }
    return Ok();
  }
  // A second Close fails like any other use after the first. The node is left alone, an unnamed
  // one included.
  Status Close() override {
    VORN_TRY(Open(), "");
    closed_ = true;
    return Ok();
  }

 private:
  // Opens nothing: it tells whether the handle may still be used, and each public call asks it
  // first. Read and the others therefore fail after Close and do not report an empty file.
  Status Open() const {
    if (!closed_) return Ok();
    return Fail(shown_ + ": file already closed", ErrorCode::kFailedPrecondition);
  }
  // The node, under its name or wherever a rename took it. Needs the state's mu held.
  FakeNode* Node() const {
    // The cheap case: the remembered name still leads to the same inode. The inode test matters
    // because WriteFile puts a new node at the same name, which an already open file must not turn
    // to.
    const auto found = state_->nodes.find(full_);
    if (found != state_->nodes.end() && found->second.inode == inode_) return &found->second;
    // After a rename, all entries are searched for the inode and the new name is remembered, so
    // the search is paid once for each move. `full_` is mutable for this, as const calls such as
    // ReadAt come here too.
    for (auto& [name, node] : state_->nodes) {
      if (node.inode == inode_ && node.type == FileType::kRegular) {
        full_ = name;
        return &node;
      }
    }
    // Unnamed files end up here, as no key in `nodes` carries their inode. Nullptr after this
    // means the file was removed or replaced, which callers treat as an empty file.
    const auto unnamed = state_->unnamed.find(inode_);
    if (unnamed != state_->unnamed.end()) return &unnamed->second;
    return nullptr;
  }

  std::shared_ptr<State> state_;
  // Last known name from the top, empty for an unnamed file; a hint that Node corrects.
  mutable std::string full_;
  ino_t inode_;
  std::string shown_;
  std::size_t offset_ = 0;
  bool closed_ = false;
};

}  // namespace

// Starts a new tree, with this object as the view of its top. The top directory must be put in
// right away, since walks and set-up calls expect "." to exist; it receives inode 1.
FakeFileSystem::FakeFileSystem(std::string path)
    : FakeFileSystem(std::make_shared<detail::FakeTree>(path), ".", path) {
  std::scoped_lock lock(state_->mu);
  state_->Put(".", FileType::kDirectory);
}

// A further view of an existing tree. `prefix` is the resolved name used for lookups, while `path`
// is the name the view was opened by and may still go through a link.
FakeFileSystem::FakeFileSystem(std::shared_ptr<detail::FakeTree> tree, std::string prefix,
                               std::string path)
    : state_(std::move(tree)), prefix_(std::move(prefix)), path_(std::move(path)) {}

FakeFileSystem::~FakeFileSystem() = default;

// Set-up names are the test's own: they must be valid, relative to this view.
static std::string SetUpName(const std::string& prefix, std::string_view name) {
  // A bad name here is a mistake in the test and stops it through VORN_CHECK, whereas the file
  // operations return an error for one.
  Expected<std::string> cleaned = confined::CleanName("add", name);
  VORN_CHECK(cleaned.has_value(), "fake file system: set-up name outside the directory");
  return Full(prefix, *cleaned);
}

// Puts an entry in place without counting a call or recording the name, so set-up does not show up
// in the lists a test inspects later. Missing parents are made, and an existing entry is replaced
// by a new node.
void FakeFileSystem::AddFile(std::string_view name, std::string_view data, mode_t mode) {
  const std::string full = SetUpName(prefix_, name);
  // Before the mutex is taken, because AddDir takes it as well and would otherwise wait for
  // itself.
  AddDir(gosem::Dir(std::string(name)));
  std::scoped_lock lock(state_->mu);
  FakeNode& node = state_->Put(full, FileType::kRegular);
  node.data = std::string(data);
  // Set-up accepts the set-id and sticky bits too; the calls that create entries through the
  // interface keep only 0777.
  node.permissions = mode & 07777;
}

void FakeFileSystem::AddDir(std::string_view name, mode_t mode) {
  const std::string full = SetUpName(prefix_, name);
  std::scoped_lock lock(state_->mu);
  size_t end = 0;
  while (end != std::string::npos) {
    // Cuts the name at each slash in turn: "a/b/c" gives "a", "a/b" and, when no slash is left,
    // the whole name, since substr with npos takes the rest. The loop then ends. Starting at `end
    // + 1` passes the slash found last; names here are relative and do not begin with one.
    end = full.find('/', end + 1);
    const std::string prefix = full.substr(0, end);
    const auto found = state_->nodes.find(prefix);
    if (found == state_->nodes.end()) {
      // A directory made here gets the mode; one that was there keeps its own.
      state_->Put(prefix, FileType::kDirectory).permissions =
          prefix == full ? mode & 07777 : 0755;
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

void FakeFileSystem::AddSymlink(std::string_view name, std::string_view target) {
  const std::string full = SetUpName(prefix_, name);
  AddDir(gosem::Dir(std::string(name)));
  std::scoped_lock lock(state_->mu);
  // The target is stored as given and judged only when a walk follows it, so dangling links and
  // links out of the view can be set up.
  state_->Put(full, FileType::kSymlink).data = std::string(target);
}

void FakeFileSystem::FailAt(Operation operation, int n, Error error) {
  std::scoped_lock lock(state_->mu);
  // `n` counts from now: after two writes, n = 1 is stored as call 3 and hits the very next write.
  // A second plant for the same call replaces the first. An `n` below 1 would name a call already
  // past and never fire.
  state_->faults.insert_or_assign({operation, state_->calls[operation] + n}, std::move(error));
}

void FakeFileSystem::Tick() { Tick(std::chrono::seconds(1)); }

void FakeFileSystem::Tick(std::chrono::nanoseconds step) {
  std::scoped_lock lock(state_->mu);
  state_->now_ns += step.count();
}

// Looks up the exact name without following links, and gives nullopt for a missing entry or
// anything but a regular file. An existing empty file gives an empty string, so the two can be
// told apart.
std::optional<std::string> FakeFileSystem::contents(std::string_view name) const {
  const std::string full = SetUpName(prefix_, name);
  std::scoped_lock lock(state_->mu);
  const auto found = state_->nodes.find(full);
  if (found == state_->nodes.end() || found->second.type != FileType::kRegular) {
    return std::nullopt;
  }
  return found->second.data;
}

// This and the accessors after it return copies made under the mutex. The names are from the top
// of the tree whichever view is asked, in the order the calls were made, and repeated calls appear
// repeatedly.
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

std::vector<std::string> FakeFileSystem::directories_synced() const {
  std::scoped_lock lock(state_->mu);
  return state_->synced_dirs;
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

// The cleaned name `rel` of the view at `view_path` as messages show it, as Root::Shown does:
// below the top "/" a name stands for an absolute path.
static std::string ShownIn(const std::string& view_path, std::string_view rel) {
  // Only for messages; lookups use the cleaned name. With the view at "/", "etc" is shown as
  // "/etc" and "." as "/".
  if (view_path != "/") return std::string(rel);
  return rel == "." ? std::string("/") : "/" + std::string(rel);
}

// The content of the node as ReadFile judges it. Needs the state's mu held.
static Expected<std::string> ReadNode(const FakeNode& node, const std::string& shown,
                                      std::size_t max_bytes) {
  switch (node.type) {
    case FileType::kRegular:
      // The limit itself is allowed: with max_bytes 4, four bytes are returned and five fail.
      // Nothing is returned in part.
      if (node.data.size() > max_bytes) {
        return Fail(confined::FileTooLarge("read", shown, max_bytes));
      }
      return node.data;
    case FileType::kDirectory: return Fail(ErrnoError("read", shown, EISDIR));
    default: return Fail("read " + shown + ": not a regular file", ErrorCode::kFailedPrecondition);
  }
}

Expected<std::string> FakeFileSystem::ReadFile(std::string_view name,
                                              std::size_t max_bytes) const {
  // Cleaning comes before anything else, so a refused name neither appears in the list of reads
  // nor counts as a call.
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  // Recorded before the walk, so the list shows attempts, including those for missing files, under
  // the name asked for and not the one a link led to.
  state_->read.push_back(Full(prefix_, rel));
  const View view(*state_, prefix_);
  const Walked walked = view.Follow(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "open", shown));
  // Comes after the walk: a read of a missing name does not use up a planted failure, while a read
  // of a directory does.
  if (std::optional<Error> planted = state_->Count(Operation::kRead)) return Fail(*planted);
  return ReadNode(*view.Node(walked), shown, max_bytes);
}

// ReadFileNoLinks and OpenFileNoLinks: every element of `rel` looked at itself, a link
// anywhere on the way, the name's own last element included, refused. `state.mu` is held.
static Status WalkWithoutLinks(const detail::FakeTree& state, const std::string& view_prefix,
                               const std::string& rel, const std::string& shown) {
  std::string walked_so_far = ".";
  for (const std::string& element : ElementsOf(rel)) {
    // Grows by one element at a time: for "a/b/c" it is "a", "a/b", "a/b/c". Since `rel` is
    // cleaned, comparing the two strings tells when the last element is reached, and only the ones
    // before it must be directories.
    walked_so_far = EntryPath(walked_so_far, element);
    const auto found = state.nodes.find(Full(view_prefix, walked_so_far));
    if (found == state.nodes.end()) return Fail(ErrnoError("open", shown, ENOENT));
    // Tested before the directory check, so a link in the middle is reported as ELOOP and not as
    // ENOTDIR.
    if (found->second.type == FileType::kSymlink) return Fail(ErrnoError("open", shown, ELOOP));
    if (walked_so_far != rel && found->second.type != FileType::kDirectory) {
      return Fail(ErrnoError("open", shown, ENOTDIR));
    }
  }
  return Ok();
}

Expected<std::string> FakeFileSystem::ReadFileNoLinks(std::string_view name,
                                                     std::size_t max_bytes) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  state_->read.push_back(Full(prefix_, rel));
  // Replaces View::Follow here: the requested name is then also the entry's real name, and can be
  // used directly as the key.
  VORN_TRY(WalkWithoutLinks(*state_, prefix_, rel, shown), "");
  if (std::optional<Error> planted = state_->Count(Operation::kRead)) return Fail(*planted);
  return ReadNode(state_->nodes.find(Full(prefix_, rel))->second, shown, max_bytes);
}

Expected<FileInfo> FakeFileSystem::Stat(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("stat", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  const Walked walked = view.Follow(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "stat", shown));
  return InfoOf(*view.Node(walked));
}

Expected<std::string> FakeFileSystem::RealPath(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("lstat", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const Walked walked = View(*state_, prefix_).Follow(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "lstat", shown));
  // The name the walk ended at, relative to this view: for "l" leading to "d/f" it returns "d/f".
  // All links are resolved, the last one included, and so the entry must exist.
  return walked.rel;
}

Expected<FileInfo> FakeFileSystem::Lstat(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("lstat", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  // The last element is not followed, so a dangling link is a success here where Stat fails with
  // ENOENT.
  Walked walked = view.Itself(rel);
  // As lstat(2): a directory on the way that cannot be entered fails the name itself.
  walked.in_directory = false;
  if (!walked.ok()) return Fail(WalkError(walked, "lstat", shown));
  return InfoOf(*view.Node(walked));
}

Expected<std::string> FakeFileSystem::ReadLink(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("readlink", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  Walked walked = view.Itself(rel);
  walked.in_directory = false;
  if (!walked.ok()) return Fail(WalkError(walked, "readlink", shown));
  const FakeNode* node = view.Node(walked);
  // The entry exists but is no link, which readlink(2) answers with EINVAL.
  if (node->type != FileType::kSymlink) return Fail(ErrnoError("readlink", shown, EINVAL));
  return node->data;
}

Expected<std::vector<DirEntry>> FakeFileSystem::ReadDir(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  VORN_ASSIGN_OR_RETURN(const Walked walked, FollowDirectory(view, rel, shown), "");
  // The trailing slash limits the match to real children: "d/" does not match "d2". The top has no
  // prefix, as its children are stored without one.
  const std::string below = walked.full == "." ? "" : walked.full + "/";
  std::vector<DirEntry> entries;
  // The map is sorted, so names sharing the prefix stand together: the scan starts at the first
  // and may stop at the first that differs. Entries come out sorted by name for the same reason.
  for (auto it = state_->nodes.lower_bound(below); it != state_->nodes.end(); ++it) {
    if (!it->first.starts_with(below)) break;
    const std::string_view rest = std::string_view(it->first).substr(below.size());
    // Leaves out the top's own entry "." and anything deeper: listing "d", the key "d/x" gives "x"
    // and is kept, while "d/x/y" gives "x/y" and is dropped.
    if (rest == "." || rest.empty() || rest.find('/') != std::string_view::npos) continue;
    entries.push_back(DirEntry{std::string(rest), it->second.type});
  }
  return entries;
}

Expected<std::unique_ptr<DirHandle>> FakeFileSystem::OpenDirHandle(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  VORN_ASSIGN_OR_RETURN(const Walked walked, FollowDirectory(view, rel, shown), "");
  // The handle gets the resolved name, so changing a link that was followed on the way does not
  // redirect it.
  return std::make_unique<FakeDirHandle>(state_, walked.full, shown, InfoOf(*view.Node(walked)));
}

// Makes the directory `dir` (cleaned, relative to the view) and its parents as Root::MakeDirs
// does: every prefix resolved from the view again, links to directories inside followed, a
// dangling link in the way "file exists". Needs the state's mu held.
static Status MakeDirsLocked(detail::FakeTree& state, const std::string& view_prefix,
                             const std::string& view_path, const std::string& dir,
                             mode_t mode = 0755) {
  if (dir == ".") return Ok();
  const View view(state, view_prefix);
  std::string parent = ".";  // the previous prefix's entry, from the view
  std::string prefix;
  for (const std::string& element : ElementsOf(dir)) {
    prefix = prefix.empty() ? element : prefix + "/" + element;
    // Sees the directories made in earlier rounds, because the view refers to the same tree. With
    // l leading to "d", making "l/x" first resolves "l" to "d", then finds "l/x" missing and makes
    // "d/x".
    Walked walked = view.Follow(prefix);
    // ENOENT has two causes here: nothing is there, or a link is there whose target is missing.
    // The lookup of the entry itself tells them apart.
    if (walked.error == ENOENT) {
      const std::string name = EntryPath(parent, element);
      if (state.nodes.contains(Full(view_prefix, name))) {
        return Fail(ErrnoError("mkdir", ShownIn(view_path, prefix), EEXIST));  // a dangling link
      }
      // Counted once for each directory really made. A failure planted for the second of three
      // leaves the first in place, and existing directories use up nothing.
      if (std::optional<Error> planted = state.Count(FakeFileSystem::Operation::kMkdir)) {
        return Fail(*planted);
      }
      state.Put(Full(view_prefix, name), FileType::kDirectory).permissions = mode & 0777;
      state.made_dirs.push_back(Full(view_prefix, name));
      // Describes the new directory as if the walk had found it, so the checks below pass and
      // `parent` moves on to it.
      walked = Walked{.full = Full(view_prefix, name), .rel = name};
    }
    if (!walked.ok()) return Fail(WalkError(walked, "mkdir", ShownIn(view_path, prefix)));
    if (view.Node(walked)->type != FileType::kDirectory) {
      return Fail(ErrnoError("mkdir", ShownIn(view_path, prefix), ENOTDIR));
    }
    parent = walked.rel;
  }
  return Ok();
}

// Makes the directory `dir` (cleaned, relative to the view) and its parents as
// Root::MakeDirsNoLinks does: each element looked at itself, never followed, a link of any
// kind "too many levels of symbolic links". Needs the state's mu held.
static Status MakeDirsNoLinksLocked(detail::FakeTree& state, const std::string& view_prefix,
                                    const std::string& view_path, const std::string& dir,
                                    mode_t mode = 0755) {
  std::string prefix;
  // For "." there are no elements, so the loop does nothing and the call succeeds.
  for (const std::string& element : ElementsOf(dir)) {
    prefix = prefix.empty() ? element : prefix + "/" + element;
    const std::string full = Full(view_prefix, prefix);
    auto found = state.nodes.find(full);
    // Since no element was a link, `prefix` is the real place and its parent was either found or
    // made in the round before.
    if (found == state.nodes.end()) {
      if (std::optional<Error> planted = state.Count(FakeFileSystem::Operation::kMkdir)) {
        return Fail(*planted);
      }
      state.Put(full, FileType::kDirectory).permissions = mode & 0777;
      state.made_dirs.push_back(full);
      continue;
    }
    if (found->second.type == FileType::kSymlink) {
      return Fail(ErrnoError("mkdir", ShownIn(view_path, prefix), ELOOP));
    }
    if (found->second.type != FileType::kDirectory) {
      return Fail(ErrnoError("mkdir", ShownIn(view_path, prefix), ENOTDIR));
    }
  }
  return Ok();
}

Status FakeFileSystem::MakeDirsNoLinks(std::string_view name, mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("mkdir", name), "");
  std::scoped_lock lock(state_->mu);
  return MakeDirsNoLinksLocked(*state_, prefix_, path_, rel, mode);
}

Status FakeFileSystem::MakeDirs(std::string_view name, mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("mkdir", name), "");
  std::scoped_lock lock(state_->mu);
  return MakeDirsLocked(*state_, prefix_, path_, rel, mode);
}

// The steps of the real replacement of the node `full` (shown as `shown`), each of which may
// be made to fail: the temporary file is written, flushed when asked, and renamed over the
// target (a link there is replaced). Needs the state's mu held.
static Status ReplaceLocked(detail::FakeTree& state, const std::string& full,
                            const std::string& shown, std::string_view data, mode_t mode,
                            const WriteOptions& options) {
  using Operation = FakeFileSystem::Operation;
  // A write without sync skips that step entirely, so it does not advance the sync count. All
  // steps are counted before the tree changes, hence a planted failure at any of them leaves the
  // old content in place.
  for (const Operation step : {Operation::kWrite, Operation::kSync, Operation::kRename}) {
    if (step == Operation::kSync && !options.sync) continue;
    if (std::optional<Error> planted = state.Count(step)) return Fail(*planted);
  }
  const auto found = state.nodes.find(full);
  // Checked after the steps because it is the rename that a directory at the target stops; the
  // message therefore names the temporary file and the target.
  if (found != state.nodes.end() && found->second.type == FileType::kDirectory) {
    const std::string temporary = std::string(options.temp_prefix) + "fake";
    return Fail(
        ErrnoError("rename", gosem::Join({gosem::Dir(shown), temporary}) + " " + shown, EISDIR));
  }
  // Must be decided before Put, which adds the name and would make every write look like a
  // replacement.
  const bool created = found == state.nodes.end();
  // A new node, as the rename of a fresh temporary file gives a new inode.
  FakeNode& node = state.Put(full, FileType::kRegular);
  node.data = std::string(data);
  node.permissions = mode & 0777;
  // Each successful replacement is listed as written; the name is also listed as created only when
  // nothing, not even a link, was there before.
  state.written.push_back(full);
  if (created) state.created.push_back(full);
  return Ok();
}

Status FakeFileSystem::WriteFile(std::string_view name, std::string_view data, mode_t mode,
                                 const WriteOptions& options) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  if (rel == ".") return Fail(ErrnoError("open", shown, EISDIR));
  std::scoped_lock lock(state_->mu);
  const std::string dir = gosem::Dir(rel);
  // Missing parents are made with the default 0755; `mode` is for the file alone. They stay in
  // place if the replacement then fails.
  VORN_TRY(MakeDirsLocked(*state_, prefix_, path_, dir), "");
  const View view(*state_, prefix_);
  // Resolved again after the parents exist, since the name may pass through links. For "l/f" with
  // l leading to "d", the file is written as "d/f". Its last element is not followed, so a link at
  // "f" is replaced and its target left alone.
  const Walked parent = view.Follow(dir);
  if (!parent.ok()) return Fail(WalkError(parent, "open", ShownIn(path_, dir)));
  return ReplaceLocked(*state_, Full(prefix_, EntryPath(parent.rel, gosem::Base(rel))), shown,
                       data, mode, options);
}

Status FakeFileSystem::WriteFileNoLinks(std::string_view name, std::string_view data, mode_t mode,
                                        const WriteOptions& options) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  if (rel == ".") return Fail(ErrnoError("open", shown, EISDIR));
  std::scoped_lock lock(state_->mu);
  // Success proves that no directory on the way is a link, so `rel` can serve as the real name
  // without a further walk.
  VORN_TRY(MakeDirsNoLinksLocked(*state_, prefix_, path_, gosem::Dir(rel)), "");
  return ReplaceLocked(*state_, Full(prefix_, rel), shown, data, mode, options);
}

Expected<std::string> FakeFileSystem::MakeTempDir(std::string_view dir, std::string_view prefix) {
  VORN_ASSIGN_OR_RETURN(const std::string name, confined::CleanName("mkdirtemp", dir), "");
  const std::string shown = ShownIn(path_, gosem::Join({name, std::string(prefix) + "*"}));
  std::scoped_lock lock(state_->mu);
  const auto found = state_->nodes.find(Full(prefix_, name));
  if (found == state_->nodes.end()) return Fail(ErrnoError("mkdirtemp", shown, ENOENT));
  if (found->second.type != FileType::kDirectory) {
    return Fail(ErrnoError("mkdirtemp", shown, ENOTDIR));
  }
  // Takes the first free number: with the prefix "x-" in "t", the first call makes "t/x-fake1" and
  // the next "t/x-fake2". The names are predictable, and a number is used again once its directory
  // is removed.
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
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("remove", name), "");
  const std::string shown = ShownIn(path_, rel);
  if (rel == ".") return Fail(ErrnoError("remove", shown, EINVAL));
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  // The entry itself, so removing a link leaves its target alone.
  const Walked walked = view.Itself(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "remove", shown));
  if (view.Node(walked)->type == FileType::kDirectory) {
    // Children are just longer keys, so the first key not below "d/" answers whether any exist.
    // The slash matters: a sibling "d2" must not make "d" look full.
    const auto child = state_->nodes.lower_bound(walked.full + "/");
    if (child != state_->nodes.end() && child->first.starts_with(walked.full + "/")) {
      return Fail(ErrnoError("remove", shown, ENOTEMPTY));
    }
  }
  // Only a removal that would have succeeded is counted, so a planted failure is not spent on a
  // missing name or a full directory.
  if (std::optional<Error> planted = state_->Count(Operation::kRemove)) return Fail(*planted);
  state_->nodes.erase(walked.full);
  state_->removed.push_back(walked.full);
  return Ok();
}

Expected<std::unique_ptr<FileLock>> FakeFileSystem::TryLockFile(std::string_view name,
                                                                mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  Walked walked = view.Follow(rel);
  // The name may be missing, its directory may be missing, or a link may dangle; only the first
  // case creates the file. The steps below rule out the other two.
  if (walked.error == ENOENT) {
    // Created when only the name itself is missing (not a dangling link's target).
    const Walked parent = view.Follow(gosem::Dir(rel));
    if (!parent.ok()) return Fail(WalkError(parent, "open", shown));
    if (view.Node(parent)->type != FileType::kDirectory) {
      return Fail(ErrnoError("open", shown, ENOTDIR));
    }
    const std::string entry = EntryPath(parent.rel, gosem::Base(rel));
    if (state_->nodes.contains(Full(prefix_, entry))) {
      return Fail(WalkError(walked, "open", shown));
    }
    state_->Put(Full(prefix_, entry), FileType::kRegular).permissions = mode & 0777;
    state_->created.push_back(Full(prefix_, entry));
    walked = Walked{.full = Full(prefix_, entry), .rel = entry};
  }
  if (!walked.ok()) return Fail(WalkError(walked, "open", shown));
  if (view.Node(walked)->type == FileType::kDirectory) {
    return Fail(ErrnoError("open", shown, EISDIR));
  }
  // A lock already held is not an error: the result is a successful null pointer, which callers
  // must test for. The key is the resolved name, so two links to one file compete for the same
  // lock. A file created above stays even when the lock is not obtained.
  if (!state_->locked.insert(walked.full).second) return std::unique_ptr<FileLock>();
  return std::make_unique<FakeLock>(state_, walked.full);
}

Expected<std::unique_ptr<FileLock>> FakeFileSystem::TryLockFileNoLinks(std::string_view name,
                                                                       mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string shown, confined::CleanName("open", name), "");
  std::scoped_lock lock(state_->mu);
  // Every element is looked at itself: the directories must be directories, not links.
  std::string walked_so_far = ".";
  for (const std::string& element : ElementsOf(shown)) {
    walked_so_far = EntryPath(walked_so_far, element);
    const auto found = state_->nodes.find(Full(prefix_, walked_so_far));
    if (found == state_->nodes.end()) {
      // Only the last element may be missing and is then created; a missing directory before it is
      // an error.
      if (walked_so_far != shown) return Fail(ErrnoError("open", ShownIn(path_, shown), ENOENT));
      state_->Put(Full(prefix_, shown), FileType::kRegular).permissions = mode & 0777;
      state_->created.push_back(Full(prefix_, shown));
      break;
    }
    if (found->second.type == FileType::kSymlink) return Fail(ErrnoError("open", ShownIn(path_, shown), ELOOP));
    if (walked_so_far != shown && found->second.type != FileType::kDirectory) {
      return Fail(ErrnoError("open", ShownIn(path_, shown), ENOTDIR));
    }
  }
  const std::string full = Full(prefix_, shown);
  // The loop checks types only for the elements before the last, so the last one's type is judged
  // here.
  const FileType type = state_->nodes.find(full)->second.type;
  if (type == FileType::kDirectory) {
    return Fail(ErrnoError("open", ShownIn(path_, shown), EISDIR));
  }
  if (type != FileType::kRegular) {
    return Fail("open " + ShownIn(path_, shown) + ": not a regular file",
                ErrorCode::kFailedPrecondition);
  }
  if (!state_->locked.insert(full).second) return std::unique_ptr<FileLock>();
  return std::make_unique<FakeLock>(state_, full);
}

Expected<std::unique_ptr<FileReader>> FakeFileSystem::OpenDirReader(
    std::string_view name) const {
  // Both ways of opening a directory go through OpenView and differ only in the interface they
  // return. The result shares this tree, so changes made through either view show in the other.
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<FakeFileSystem> view, OpenView(name), "");
  return std::unique_ptr<FileReader>(std::move(view));
}

Expected<std::unique_ptr<FileSystem>> FakeFileSystem::OpenDir(std::string_view name) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<FakeFileSystem> view, OpenView(name), "");
  return std::unique_ptr<FileSystem>(std::move(view));
}

Expected<std::unique_ptr<FakeFileSystem>> FakeFileSystem::OpenView(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  VORN_ASSIGN_OR_RETURN(const Walked walked, FollowDirectory(view, rel, shown), "");
  // With l leading to "d", opening "l" gives a view whose lookups use "d" while its path ends in
  // "l". The link is resolved once, at opening, so changing it later does not move the view.
  return std::make_unique<FakeFileSystem>(state_, walked.full, gosem::Join({path_, rel}));
}

}  // namespace vorn::fs

namespace vorn::fs {

Expected<std::unique_ptr<ReadableFile>> FakeFileSystem::OpenFile(std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  state_->read.push_back(Full(prefix_, rel));
  const View view(*state_, prefix_);
  const Walked walked = view.Follow(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "open", shown));
  // The open is what counts as the read; reading through the handle afterwards is not counted.
  if (std::optional<Error> planted = state_->Count(Operation::kRead)) return Fail(*planted);
  const FakeNode& node = *view.Node(walked);
  // On Linux a directory can be opened for reading and it is read(2) that fails, so the message
  // names "read".
  if (node.type == FileType::kDirectory) return Fail(ErrnoError("read", shown, EISDIR));
  if (node.type != FileType::kRegular) {
    return Fail("read " + shown + ": not a regular file", ErrorCode::kFailedPrecondition);
  }
  return std::make_unique<FakeOpenFile>(state_, walked.full, node.inode, shown);
}

Expected<std::unique_ptr<ReadableFile>> FakeFileSystem::OpenFileNoLinks(
    std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  state_->read.push_back(Full(prefix_, rel));
  // With no link on the way, the requested name is the key of the node, and no View is needed.
  VORN_TRY(WalkWithoutLinks(*state_, prefix_, rel, shown), "");
  if (std::optional<Error> planted = state_->Count(Operation::kRead)) return Fail(*planted);
  const std::string full = Full(prefix_, rel);
  const FakeNode& node = state_->nodes.find(full)->second;
  if (node.type == FileType::kDirectory) return Fail(ErrnoError("read", shown, EISDIR));
  if (node.type != FileType::kRegular) {
    return Fail("read " + shown + ": not a regular file", ErrorCode::kFailedPrecondition);
  }
  return std::make_unique<FakeOpenFile>(state_, full, node.inode, shown);
}

Expected<std::unique_ptr<WritableFile>> FakeFileSystem::CreateFile(std::string_view name,
                                                                   mode_t mode, bool exclusive) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  if (rel == ".") return Fail(ErrnoError("open", shown, exclusive ? EEXIST : EISDIR));
  // O_EXCL: anything at the name, a dangling link included, is in the way.
  if (exclusive && view.Itself(rel).ok()) return Fail(ErrnoError("open", shown, EEXIST));
  // Counted before the walk, so an attempt that then fails for a missing directory still uses up a
  // planted failure.
  if (std::optional<Error> planted = state_->Count(Operation::kCreate)) return Fail(*planted);
  const Walked walked = view.Follow(rel);
  if (walked.ok()) {
    FakeNode& node = state_->nodes.find(walked.full)->second;
    if (node.type == FileType::kDirectory) return Fail(ErrnoError("open", shown, EISDIR));
    // Truncates in place: inode, owner and permissions stay and `mode` is not applied. Handles
    // already open on the file see it become empty, unlike after WriteFile, which puts a new node
    // there.
    node.data.clear();
    node.modified_ns = state_->now_ns;
    state_->written.push_back(walked.full);
    return std::make_unique<FakeOpenFile>(state_, walked.full, node.inode, shown);
  }
  // Only a missing entry can lead to creation; a loop, a file used as a directory or a way out of
  // the view is final.
  if (walked.error != ENOENT) return Fail(WalkError(walked, "open", shown));
  const Walked dir = view.Follow(gosem::Dir(rel));
  if (!dir.ok()) return Fail(WalkError(dir, "open", shown));
  if (view.Node(dir)->type != FileType::kDirectory) {
    return Fail(ErrnoError("open", shown, ENOTDIR));
  }
  const std::string entry = Full(prefix_, EntryPath(dir.rel, gosem::Base(rel)));
  // A dangling link's target is not created (as TryLockFile).
  if (state_->nodes.contains(entry)) return Fail(ErrnoError("open", shown, ENOENT));
  FakeNode& node = state_->Put(entry, FileType::kRegular);
  node.permissions = mode & 0777;
  // A new file is listed as created and not as written; an existing one that was truncated is the
  // other way round.
  state_->created.push_back(entry);
  return std::make_unique<FakeOpenFile>(state_, entry, node.inode, shown);
}

Expected<std::unique_ptr<WritableFile>> FakeFileSystem::CreateUnnamedFile(std::string_view dir,
                                                                          mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", dir), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  // The directory only has to exist and be a directory; the file is not linked to it and does not
  // show up in ReadDir or in the recorded lists.
  VORN_ASSIGN_OR_RETURN(const Walked walked, FollowDirectory(view, rel, shown), "");
  if (std::optional<Error> planted = state_->Count(Operation::kCreate)) return Fail(*planted);
  const ino_t inode = state_->next_inode++;
  state_->unnamed[inode] = FakeNode{.type = FileType::kRegular,
                                    .permissions = mode & 0777,
                                    .modified_ns = state_->now_ns,
                                    .inode = inode,
                                    .owner = state_->owner,
                                    .group = state_->group};
  // The empty name matches no key in `nodes`, so the handle finds its node in `unnamed` by inode.
  return std::make_unique<FakeOpenFile>(state_, "", inode, shown);
}

namespace {

// The entry `rel` itself names (directory followed, last element not) and the name of a new
// entry at `to` in its followed directory, for Rename and Link. Needs the state's mu held.
struct Move {
  Walked from;
  std::string to_full;
  bool to_exists = false;
};
Expected<Move> ResolveMove(const View& view, const State& state, const std::string& prefix,
                           const std::string& view_path, const std::string& from,
                           const std::string& to, std::string_view op, const std::string& shown) {
  // Checks the source first, so when both names are bad the failure speaks of the source. Callers
  // have already refused ".", so both names have a last element.
  Move move;
  move.from = view.Itself(from);
  // A directory on the way is named as the real layer names it when it opens that directory;
  // a missing last element fails the system call, which names both.
  if (!move.from.ok()) {
    if (move.from.in_directory) return Fail(WalkError(move.from, op, ShownIn(view_path, from)));
    return Fail(ErrnoError(op, shown, move.from.error));
  }
  const Walked to_dir = view.Follow(gosem::Dir(to));
  if (!to_dir.ok()) return Fail(WalkError(to_dir, op, ShownIn(view_path, gosem::Dir(to))));
  if (view.Node(to_dir)->type != FileType::kDirectory) return Fail(ErrnoError(op, shown, ENOTDIR));
  // The last element of `to` is not followed: a link there is itself the destination.
  move.to_full = Full(prefix, EntryPath(to_dir.rel, gosem::Base(to)));
  move.to_exists = state.nodes.contains(move.to_full);
  return move;
}

}  // namespace

Status FakeFileSystem::Rename(std::string_view from, std::string_view to) {
  VORN_ASSIGN_OR_RETURN(const std::string from_rel, confined::CleanName("rename", from), "");
  VORN_ASSIGN_OR_RETURN(const std::string to_rel, confined::CleanName("rename", to), "");
  const std::string shown = ShownIn(path_, from_rel) + " " + ShownIn(path_, to_rel);
  if (from_rel == "." || to_rel == ".") return Fail(ErrnoError("rename", shown, EINVAL));
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  VORN_ASSIGN_OR_RETURN(const Move move,
                        ResolveMove(view, *state_, prefix_, path_, from_rel, to_rel, "rename", shown),
                        "");
  // Moving an entry onto itself changes nothing and is not counted. Going on would be wrong for
  // it, since the checks below would take the entry for its own obstacle.
  if (move.from.full == move.to_full) return Ok();
  // A copy, because the node is erased before it is stored under the new name.
  const FakeNode moved = *view.Node(move.from);
  const bool is_dir = moved.type == FileType::kDirectory;
  // Refuses to move a directory into itself: "a" to "a/b" compares "a/b/" with "a/". The added
  // slashes keep "a" to "ab" allowed.
  if (is_dir && (move.to_full + "/").starts_with(move.from.full + "/")) {
    return Fail(ErrnoError("rename", shown, EINVAL));
  }
  if (move.to_exists) {
    // What may be replaced: anything but a directory by anything but a directory, and an empty
    // directory by a directory.
    const FakeNode& there = state_->nodes.find(move.to_full)->second;
    if (there.type == FileType::kDirectory && !is_dir) {
      return Fail(ErrnoError("rename", shown, EISDIR));
    }
    if (there.type != FileType::kDirectory && is_dir) {
      return Fail(ErrnoError("rename", shown, ENOTDIR));
    }
    if (there.type == FileType::kDirectory) {
      const auto child = state_->nodes.lower_bound(move.to_full + "/");
      if (child != state_->nodes.end() && child->first.starts_with(move.to_full + "/")) {
        return Fail(ErrnoError("rename", shown, ENOTEMPTY));
      }
    }
  }
  if (std::optional<Error> planted = state_->Count(Operation::kRename)) return Fail(*planted);
  std::vector<std::pair<std::string, FakeNode>> below;
  // Moving a directory means giving a new key to everything below it, because keys are whole
  // names. The loop has no step of its own, as erase returns the next position.
  for (auto it = state_->nodes.lower_bound(move.from.full + "/");
       it != state_->nodes.end() && it->first.starts_with(move.from.full + "/");) {
    // Swaps the front of the name: moving "a" to "b/c" turns "a/x/y" into "b/c" followed by
    // "/x/y".
    below.emplace_back(move.to_full + it->first.substr(move.from.full.size()), it->second);
    it = state_->nodes.erase(it);
  }
  state_->nodes.erase(move.from.full);
  // The node keeps its inode and time, which is how a FakeOpenFile opened under the old name finds
  // it again. An entry that was at the destination is overwritten here.
  state_->nodes[move.to_full] = moved;
  for (auto& [name, node] : below) state_->nodes[name] = std::move(node);
  return Ok();
}

Status FakeFileSystem::Link(std::string_view from, std::string_view to) {
  VORN_ASSIGN_OR_RETURN(const std::string from_rel, confined::CleanName("link", from), "");
  VORN_ASSIGN_OR_RETURN(const std::string to_rel, confined::CleanName("link", to), "");
  const std::string shown = ShownIn(path_, from_rel) + " " + ShownIn(path_, to_rel);
  if (from_rel == "." || to_rel == ".") return Fail(ErrnoError("link", shown, EINVAL));
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  VORN_ASSIGN_OR_RETURN(const Move move,
                        ResolveMove(view, *state_, prefix_, path_, from_rel, to_rel, "link", shown), "");
  // Unlike Rename, an existing destination is never replaced, not even by the same file.
  if (move.to_exists) return Fail(ErrnoError("link", shown, EEXIST));
  // The source itself: linking a symlink gives a second symlink and does not touch its target.
  const FakeNode& node = *view.Node(move.from);
  if (node.type == FileType::kDirectory) return Fail(ErrnoError("link", shown, EPERM));
  state_->nodes[move.to_full] = node;
  state_->created.push_back(move.to_full);
  return Ok();
}

// The full name of a new entry `rel` of the view at `view_path`: its parent must be an existing
// directory and its own name free. Failures name `op` as mkdir(2) and symlink(2) do, the entry
// itself as `shown`.
static Expected<std::string> NewEntry(const State& state, const View& view,
                                      const std::string& view_path, const std::string& prefix,
                                      const std::string& rel, std::string_view op,
                                      const std::string& shown) {
  const std::string dir = gosem::Dir(rel);
  // The parent may be reached through links: for "l/n" with l leading to "d", the returned name is
  // "d/n".
  const Walked parent = view.Follow(dir);
  if (!parent.ok()) return Fail(WalkError(parent, op, ShownIn(view_path, dir)));
  if (view.Node(parent)->type != FileType::kDirectory) {
    return Fail(ErrnoError(op, ShownIn(view_path, dir), ENOTDIR));
  }
  std::string full = Full(prefix, EntryPath(parent.rel, gosem::Base(rel)));
  // Looks for the key without following it, so a dangling link also counts as taken. The caller
  // must use the name before releasing the mutex, or it may no longer be free.
  if (state.nodes.contains(full)) return Fail(ErrnoError(op, shown, EEXIST));
  return full;
}

Status FakeFileSystem::MakeDir(std::string_view name, mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("mkdir", name), "");
  const std::string shown = ShownIn(path_, rel);
  if (rel == ".") return Fail(ErrnoError("mkdir", shown, EEXIST));
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  // Makes a single level: a missing parent is an error here, where MakeDirs would create it.
  VORN_ASSIGN_OR_RETURN(const std::string full,
                        NewEntry(*state_, view, path_, prefix_, rel, "mkdir", shown), "");
  if (std::optional<Error> planted = state_->Count(Operation::kMkdir)) return Fail(*planted);
  state_->Put(full, FileType::kDirectory).permissions = mode & 0777;
  state_->made_dirs.push_back(full);
  return Ok();
}

Status FakeFileSystem::Symlink(std::string_view target, std::string_view name) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("symlink", name), "");
  const std::string shown = std::string(target) + " " + ShownIn(path_, rel);
  // Link targets are C strings for the system call, so a NUL inside one could not be passed on
  // whole.
  if (target.find('\0') != std::string_view::npos) {
    return Fail(ErrnoError("symlink", shown, EINVAL));
  }
  if (rel == ".") return Fail(ErrnoError("symlink", shown, EEXIST));
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  VORN_ASSIGN_OR_RETURN(const std::string full,
                        NewEntry(*state_, view, path_, prefix_, rel, "symlink", shown), "");
  if (std::optional<Error> planted = state_->Count(Operation::kSymlink)) return Fail(*planted);
  // The target is neither cleaned nor looked up; where it leads, and whether that is inside the
  // view, is decided each time a walk follows it.
  state_->Put(full, FileType::kSymlink).data = std::string(target);
  state_->created.push_back(full);
  return Ok();
}

Status FakeFileSystem::SyncDir(std::string_view name) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("open", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  VORN_ASSIGN_OR_RETURN(const Walked walked, FollowDirectory(view, rel, shown), "");
  if (std::optional<Error> planted = state_->Count(Operation::kSyncDir)) return Fail(*planted);
  // Has no effect but this record, under the directory's resolved name, so syncing "l" that leads
  // to "d" is listed as "d".
  state_->synced_dirs.push_back(walked.full);
  return Ok();
}

Status FakeFileSystem::Chmod(std::string_view name, mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("chmod", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  const Walked walked = view.Follow(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "chmod", shown));
  if (std::optional<Error> planted = state_->Count(Operation::kChmod)) return Fail(*planted);
  // Changes what a link leads to and not the link. The set-id and sticky bits are kept, unlike in
  // the calls that create entries.
  state_->nodes.find(walked.full)->second.permissions = mode & 07777;
  return Ok();
}

Status FakeFileSystem::Chown(std::string_view name, uid_t owner, gid_t group) {
  VORN_ASSIGN_OR_RETURN(const std::string rel, confined::CleanName("chown", name), "");
  const std::string shown = ShownIn(path_, rel);
  std::scoped_lock lock(state_->mu);
  const View view(*state_, prefix_);
  const Walked walked = view.Follow(rel);
  if (!walked.ok()) return Fail(WalkError(walked, "chown", shown));
  FakeNode& node = state_->nodes.find(walked.full)->second;
  // As in chown(2), -1 means leave this one as it is. The cast is needed because the id types are
  // unsigned on Linux, so -1 becomes their largest value.
  if (owner != static_cast<uid_t>(-1)) node.owner = owner;
  if (group != static_cast<gid_t>(-1)) node.group = group;
  return Ok();
}

}  // namespace vorn::fs
