#pragma once
// ObservedFileSystem: a file system that answers through another and notes each answer it
// gave (the facts of every file looked up, read or listed, the digest of what was read) and
// whether anything was changed through it, so that a later run can ask the disk the same
// questions and tell whether it would still answer alike.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::genc {

/// What a lookup reported about one file, as the run memo keeps it.
struct FileFacts {
  fs::FileType type = fs::FileType::kOther;
  uint32_t permissions = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;

  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

FileFacts FactsOf(const fs::FileInfo& info);

/// The questions a file system is asked. kIsDir is the check behind MakeDirs and
/// TryLockFile: only whether the name is there, as a directory or as a file; kIsItself the
/// same check of the name itself, a link not followed, behind MakeDirsNoLinks and
/// TryLockFileNoLinks.
enum class Probe : uint8_t {
  kStat,
  kLstat,
  kRead,
  kReadNoLinks,
  kReadDir,
  kRealPath,
  kIsDir,
  kIsItself
};

/// One question and the answer it had.
struct Observation {
  /// 0: the observed disk itself; n: the n-th directory opened (RunObserver::dirs()[n - 1]).
  uint32_t dir = 0;
  Probe probe = Probe::kStat;
  std::string name;
  /// kRead and kReadNoLinks: the size bound of the read.
  uint64_t limit = 0;
  bool ok = false;
  /// When ok: the file's facts (kRead: of the file read, kReadDir: of the directory).
  FileFacts facts;
  /// When ok: the MemoDigest of the content read or of the listing; kRealPath: the path.
  std::string value;
  /// The facts are too recent to stand for the content: it is compared itself.
  bool racy = false;
  /// When not ok: the error's code and message.
  int code = 0;
  std::string message;

  friend bool operator==(const Observation&, const Observation&) = default;
};

/// A directory opened as a file system of its own, and how the opening went.
struct OpenedDir {
  uint32_t parent = 0;  // as Observation::dir
  std::string name;
  bool ok = false;
  uint64_t device = 0;  // when ok: the directory's identity
  uint64_t inode = 0;
  int code = 0;  // when not ok
  std::string message;

  friend bool operator==(const OpenedDir&, const OpenedDir&) = default;
};

/// A name the run changed through the views, and the question that tells afterwards what it
/// is now: kRead for a file written, kReadNoLinks for one written with no link on the way,
/// kLstat for a name removed, kIsDir/kIsItself for a directory or lock file made.
struct Touched {
  uint32_t dir = 0;  // as Observation::dir
  std::string name;
  Probe pin = Probe::kRead;

  friend bool operator==(const Touched&, const Touched&) = default;
};

/// The MemoDigest of a listing as Observation::value keeps it.
std::string ListingDigest(const std::vector<fs::DirEntry>& entries);

/// Notes what is asked through disk() (and every directory opened from it) from any thread.
class RunObserver {
 public:
  /// `disk` must outlive the observer.
  explicit RunObserver(fs::FileSystem& disk);
  ~RunObserver();
  RunObserver(const RunObserver&) = delete;
  RunObserver& operator=(const RunObserver&) = delete;

  /// The observing view of the disk.
  fs::FileSystem& disk() { return *top_; }

  /// Whether something was written, removed or created through the views, or one question
  /// had two different answers during the run.
  bool changed() const;
  /// Whether something was written, removed or created through the views.
  bool wrote() const;
  /// Whether an answer could not stand for what it answered: a file that changed while it
  /// was read or listed, a directory gone as it was opened, a temporary directory made.
  bool unsettled() const;
  /// Every distinct question in the order it was first asked, with its first answer.
  std::vector<Observation> observations() const;
  /// The positions in observations() of the questions that had another answer later on.
  std::vector<size_t> reanswered() const;
  std::vector<OpenedDir> dirs() const;
  /// What was changed, in the order it was done (repeats left out).
  std::vector<Touched> touched() const;
  /// The path of `dir` (0: the disk itself) as its file system names itself, for joining
  /// with a name of that directory.
  std::string DirPath(uint32_t dir) const;

 private:
  friend class ObservedFileSystem;
  using Key = std::tuple<uint32_t, Probe, std::string, uint64_t>;

  void Note(Observation observation) const;
  uint32_t NoteDir(OpenedDir dir, std::string path) const;
  void NoteTouched(Touched touched) const;
  void NoteUnsettled() const;

  std::unique_ptr<fs::FileSystem> top_;
  mutable std::mutex mu_;
  mutable std::vector<Observation> observations_;  // guarded by mu_
  mutable std::map<Key, size_t> index_;             // guarded by mu_
  mutable std::vector<size_t> reanswered_;          // guarded by mu_
  mutable std::vector<OpenedDir> dirs_;             // guarded by mu_
  mutable std::vector<std::string> dir_paths_;      // guarded by mu_
  mutable std::vector<Touched> touched_;            // guarded by mu_
  mutable std::set<std::tuple<uint32_t, std::string, Probe>> touched_index_;  // guarded by mu_
  mutable bool unsettled_ = false;                  // guarded by mu_
};

}  // namespace vorn::genc
