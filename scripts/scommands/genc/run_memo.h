#pragma once
// The run memo: what a generation run that changed nothing asked of the disk and of the
// environment, with the answers, and what it printed. A later run whose every question
// still has the same answer would do exactly the same again, so it only prints the same.
// Kept in .vorn/gen.memo as text: a header line, one line per entry and a digest of all of
// it, so a memo cut short or edited is refused rather than believed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/scommands/genc/observed_fs.h"

namespace vorn::genc {

/// The memo file below the project root.
inline constexpr std::string_view kRunMemoFile = ".vorn/gen.memo";
/// A memo beyond this size is neither kept nor read: the run is a full one.
inline constexpr std::size_t kMaxRunMemoBytes = 64 << 20;

/// Text a run wrote to one of its streams (1: standard output, 2: the warnings).
struct OutputChunk {
  int stream = 1;
  std::string text;

  friend bool operator==(const OutputChunk&, const OutputChunk&) = default;
};

/// A directory on the way to the disk's names, as the quick check judges it.
struct ParentDir {
  std::string path;  // absolute
  bool is_dir = false;
  uint64_t device = 0;
  uint64_t inode = 0;

  friend bool operator==(const ParentDir&, const ParentDir&) = default;
};

struct RunMemo {
  /// What the run was (arguments, directories, the program, options), compared whole.
  std::vector<std::string> key;
  /// Every variable the process consulted, with its value (nullopt: not set).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::vector<OpenedDir> dirs;
  std::vector<Observation> observations;
  std::vector<ParentDir> parents;
  std::vector<OutputChunk> output;

  friend bool operator==(const RunMemo&, const RunMemo&) = default;
};

/// The digest the memo keeps of contents, listings and of itself: BLAKE2b-256 in 64 lower-case
/// hexadecimal digits. Thread-safe.
std::string MemoDigest(std::string_view bytes);

std::string EncodeRunMemo(const RunMemo& memo);
/// The memo of EncodeRunMemo's text; "run memo: ..." for anything else (a wrong header, a
/// bad line, a missing or wrong checksum).
[[nodiscard]] Expected<RunMemo> DecodeRunMemo(std::string_view text);

/// Puts the observations in the memo's order (by directory, name and question) and marks the
/// content answers (reads, listings) whose file changed at or after `since_ns` minus the
/// coarseness of file times: their facts could stay the same across a change made in the same
/// tick, so their content is compared itself; the others keep no digest.
void SettleObservations(std::vector<Observation>& observations, int64_t since_ns);

/// What a run that changed files leaves for its memo: its directories and questions as the
/// disk answers them now that the run has ended, and for every name it changed the question
/// that tells what is there now (Touched::pin, a file's content included). The run after it,
/// over a disk that still answers so, finds every write in place and does nothing: its memo.
struct AfterWrites {
  std::vector<OpenedDir> dirs;
  std::vector<Observation> observations;
};

/// The AfterWrites of `observer`'s run over `disk` (what the observer observed). nullopt
/// when a next run could do otherwise: an answer now differs, or had two during the run, for
/// a name the run did not change itself (the directories holding those names aside, which
/// must still be the same directories); a file the run changed was read, or a directory
/// listed, before the change altered the answer, unless `own_state` (given the absolute
/// name) says the file is state whose content only spares work (the writer's record, a cache
/// keyed by what it holds); a file changes while it is asked about again.
std::optional<AfterWrites> ObserveAfterWrites(
    const RunObserver& observer, fs::FileSystem& disk,
    const std::function<bool(std::string_view name)>& own_state);

/// Leaves out of `observations` the answers the disk itself (standing for "/") gave about the
/// names `spares_work` accepts (given the absolute name): files whose content only spares a
/// run work, such as a cache keyed by what it holds, so that whatever they hold the run does
/// and prints the same. A memo without them is not spoilt by a change to them, and the check
/// of the memo does not ask about them. Answers of opened directories are kept.
void DropWorkSparingAnswers(std::vector<Observation>& observations,
                            const std::function<bool(std::string_view name)>& spares_work);

/// The directories on the way to every name the disk itself was asked about, and to every
/// clean name asked of a directory opened by clean names from it (`dirs`), with what a
/// link-free lookup (lstat) finds there now. Empty unless `disk` stands for "/" on the real
/// file system.
std::vector<ParentDir> ParentDirs(const fs::FileSystem& disk, const std::vector<OpenedDir>& dirs,
                                  const std::vector<Observation>& observations);

/// Whether `disk` (standing for what the recorded run's disk stood for) gives every answer
/// of the memo again: the same directories open, every lookup, read and listing answers
/// alike (content compared for racy answers). Names of the disk itself, and of a directory
/// opened from it that is still the same link-free directory, below unchanged link-free
/// parents are checked with one lstat each, asked once per name.
bool MemoHolds(const RunMemo& memo, fs::FileSystem& disk);

/// What the run of the memo `text` printed, when its head (key, variables, directories) is
/// accepted by `accept` and `disk` still gives every answer as MemoHolds judges them; nullopt
/// for any other text. The answers are checked as they are read, none of them kept.
std::optional<std::vector<OutputChunk>> HeldOutput(
    std::string_view text, fs::FileSystem& disk,
    const std::function<bool(const RunMemo& head)>& accept);

/// Copies what is written to the attached streams into chunks, in the order written, while
/// still passing it on. Detached (the streams restored) when destroyed.
class OutputRecorder {
 public:
  OutputRecorder();
  ~OutputRecorder();
  OutputRecorder(const OutputRecorder&) = delete;
  OutputRecorder& operator=(const OutputRecorder&) = delete;

  /// Records `out` as `stream`; a stream attached already is left as it is.
  void Attach(std::ostream& out, int stream);
  /// Restores every stream.
  void Detach();
  std::vector<OutputChunk> chunks() const;

 private:
  class Tee;
  void Append(int stream, std::string_view text);

  mutable std::mutex mu_;
  std::vector<OutputChunk> chunks_;  // guarded by mu_
  std::vector<std::unique_ptr<Tee>> tees_;
};

}  // namespace vorn::genc
