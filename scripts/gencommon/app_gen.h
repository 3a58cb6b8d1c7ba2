#pragma once
// AppGen: the one writer of generated files. Every generator hands it a path and a render
// function; the writer decides by the render mode and the modification-time record whether
// the file may be (re)written, renders and writes it as a concurrent job, stays inside the
// project root even through symbolic links, replaces the target atomically, leaves a file
// whose content would not change untouched, and records the time every written file has.
//
// A file whose time still matches the record was not touched by the user and may be
// rewritten; one whose time differs was edited and is left alone unless the caller forces
// the write. A generation run: NewAppGen, any number of Gen/GenOnce/ForceGen calls (from any
// thread), Wait, PruneUnrequested (refresh runs), RenderLastPending, Save.
//
// Before a write replaces a file, the writer notes the path and the digest of the new content
// in the journal beside the record (.vorn/modtimes.journal, flushed to stable storage); Save
// removes it once the record holding those writes is saved. A writer that finds a journal (a
// run killed or failed before its save) folds it into the record: a file that still holds a
// journalled content takes its current time, anything else counts as the user's. It also
// removes the temporary files such a run left where it was writing. The record and the journal
// are reached below the project root with no symbolic link on the way.

#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/confine.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/rfc3339.h"
#include "scripts/gencommon/mod_times.h"
#include "scripts/gencommon/work_set.h"
#include "scripts/gencommon/write_journal.h"

namespace vorn::gencommon {

struct AppGenConfig {
  /// The record file; empty means ".vorn/modtimes.json". Resolved with ResolvePath.
  std::string ModTimesFile;
  /// The project root; empty means the process's working directory at each use.
  std::string RootDir;
  /// RootDir resolved once by the caller, against which every write is confined; when
  /// absent, RootDir is resolved at the first use (the working directory at each use).
  std::optional<fs::ConfinedRoot> Root;
  /// The refresh mode of the run: unedited files are rendered again.
  bool Refresh = false;
};

/// A render function: given the requested path (cleaned), the file's content or an error.
/// Runs on a job's thread, concurrently with other renders.
using GenFN = std::function<Expected<std::string>(const std::string& path)>;
/// A clean decision: given the confined absolute path of a recorded file and its recorded
/// time, whether to remove it.
using CleanFN = std::function<Expected<bool>(const std::string& path, const gosem::Time& recorded)>;

/// "render deferred to the end of generation": a render returns it (or an error wrapping
/// it) after registering itself with RenderLast; the job then writes nothing and reports
/// nothing.
const Error& ErrRenderDeferred();

class AppGen {
 public:
  /// Loads the record from ModTimesFile through `disk` (a file system standing for "/",
  /// which must outlive the writer) and folds a journal left beside it. Raises vorn::Panic with
  /// "can not load mod times: %w" when the record or the journal cannot be read (a symbolic
  /// link on the way: "open .vorn/modtimes.json: too many levels of symbolic links") or the
  /// record cannot be decoded; a missing record is empty. A relative ModTimesFile lies below
  /// RootDir; an absolute one (or any without RootDir) is reached from "/". Warnings go to
  /// `warnings` (standard error in the tool), which must outlive the writer.
  AppGen(fs::FileSystem& disk, AppGenConfig config, std::ostream& warnings);
  ~AppGen();
  AppGen(const AppGen&) = delete;
  AppGen& operator=(const AppGen&) = delete;

  /// Queues the write when the target is missing, empty, refreshable, or its time equals the
  /// record in whole seconds where one of the two has no fraction of a second (a time kept by
  /// a file system or a copy with one-second resolution); when both carry nanoseconds and
  /// differ, the file was edited. A file without a record is never written.
  void Gen(std::string_view path, GenFN render);
  /// Queues the write when the target is missing, empty or refreshable.
  void GenOnce(std::string_view path, GenFN render);
  /// Always queues the write.
  void ForceGen(std::string_view path, GenFN render);

  /// Waits for every job queued so far; every error collected since creation.
  std::vector<Error> Wait();
  /// Registers `action` for the final phase under the cleaned path (replacing an earlier one)
  /// and returns true; false, registering nothing, while the final phase runs.
  bool RenderLast(std::string_view path, std::function<void()> action);
  /// Waits (returning its errors at once, the actions kept), then runs the registered actions
  /// in ascending path order on this thread and waits for the writes they queue.
  std::vector<Error> RenderLastPending();
  /// Removes the recorded files not requested in this run whose time equals the record
  /// exactly; drops the records of those and of missing or outside files. The first lookup
  /// or removal error is returned.
  Status PruneUnrequested();
  /// Queues one job that removes the recorded files `decide` approves (existing,
  /// non-directory files only) and drops their records and those of paths outside the root.
  /// No writes may be queued while it runs.
  void Clean(CleanFN decide);
  /// Recorded paths whose file exists with exactly (Modified: another than) the recorded time,
  /// in path order. Not confined: a recorded absolute path is looked up as it is.
  /// Each answer of Unmodified is kept for UnmodifiedAnswers.
  std::vector<std::string> Unmodified() const;
  std::vector<std::string> Modified() const;
  /// Every distinct answer Unmodified gave so far, each sorted, in no particular order: what
  /// the templates that asked saw of the record and of the generated files.
  std::vector<std::vector<std::string>> UnmodifiedAnswers() const;
  /// What Unmodified answers now, with the files looked up through `disk` (standing
  /// for "/" as the writer's does); not kept as an answer.
  std::vector<std::string> UnmodifiedOn(const fs::FileReader& disk) const;
  /// Prints "warning: TEXT\n" to the warnings stream, once per distinct text.
  void Warn(std::string_view text);
  /// The target inside the root with the links of its existing part evaluated, or "generated
  /// path %q must stay inside the project: %w" (fs::Confine, a final element that is no link
  /// named by its directory: another job may be renaming a new file over it).
  [[nodiscard]] Expected<std::string> ConfinedPath(std::string_view path) const;
  /// The regular file at `path` placed by ConfinedPath and read once from there with no
  /// symbolic link followed (fs::ReadConfined), so that a link swapped in after the check
  /// fails the read instead of leading out: the confined path and the content. Errors:
  /// ConfinedPath's, then the read's naming the confined path.
  struct ConfinedFile {
    std::string path;
    std::string content;
  };
  [[nodiscard]] Expected<ConfinedFile> ReadConfinedFile(std::string_view path) const;
  /// The root every write is confined to: the configured one, else RootDir resolved (once),
  /// else the working directory resolved now. Fails as fs::ConfinedRoot::Resolve fails.
  [[nodiscard]] Expected<fs::ConfinedRoot> Root() const;
  /// Lexical: an absolute path (or any path without RootDir) cleaned, else RootDir joined
  /// with the cleaned path.
  std::string ResolvePath(std::string_view path) const;
  /// Waits for all jobs, then writes the record and removes the journal. Raises vorn::Panic
  /// with "can not save mod times: %w" when the record cannot be written (the journal then
  /// stays for the next writer).
  void Save();
  /// Save at the end of a run that ended with `outcome`: when both failed, the panic's error
  /// joins the run's error (every failed write) before the record's.
  void SaveAfter(const Status& outcome);

  /// A copy of the record (for tests and callers that show it).
  FileModMap ModTimes() const;
  const AppGenConfig& config() const { return config_; }
  /// The file system the writer reaches files through (standing for "/").
  fs::FileSystem& disk() const { return disk_; }

 private:
  enum class Mode { kGen, kOnce, kForce };

  void Request(std::string_view path, GenFN render, Mode mode);
  bool Refreshes(const std::string& path, const fs::FileInfo& info) const;
  Status WriteJob(const std::string& path, const GenFN& render);
  // Both give the file's facts when it already holds the content (and was left alone).
  Expected<std::optional<fs::FileInfo>> SaveFile(const std::string& path, std::string_view content);
  Expected<std::optional<fs::FileInfo>> SameFile(const std::string& target,
                                                 std::string_view content) const;
  // Finds the record and the journal, loads the one and folds the other in.
  Status OpenState();
  void FoldJournal(const JournalEntries& entries);

  fs::FileSystem& disk_;
  AppGenConfig config_;
  std::ostream& warnings_;

  mutable std::mutex root_mu_;
  mutable std::optional<fs::ConfinedRoot> resolved_root_;  // guarded by root_mu_

  // The record's absolute path, set at construction; the journal is beside it.
  std::string record_path_;
  std::unique_ptr<WriteJournal> journal_;

  mutable std::shared_mutex mu_;
  FileModMap mod_map_;                                                 // guarded by mu_
  std::set<std::string, std::less<>> requested_;                       // guarded by mu_
  std::map<std::string, std::function<void()>, std::less<>> last_renders_;  // guarded by mu_
  bool finishing_ = false;                                             // guarded by mu_
  std::set<std::string, std::less<>> warned_;                          // guarded by mu_

  mutable std::mutex answers_mu_;
  mutable std::set<std::vector<std::string>> unmodified_answers_;  // guarded by answers_mu_

  // Last, so that its destructor (which waits for the jobs) runs while the rest still lives.
  WorkSet work_set_;
};

/// AppGen on the heap, as the commands hold it.
std::unique_ptr<AppGen> NewAppGen(fs::FileSystem& disk, AppGenConfig config,
                                  std::ostream& warnings);

}  // namespace vorn::gencommon
