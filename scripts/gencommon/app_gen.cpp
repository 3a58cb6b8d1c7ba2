#include "scripts/gencommon/app_gen.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <ostream>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommon/file_exists.h"

namespace vorn::gencommon {
namespace {

constexpr std::string_view kDefaultModTimesFile = ".vorn/modtimes.json";
constexpr std::string_view kTemporaryPrefix = ".vorn-generate-";

// Removes the writer's temporary files in the directory `dir` of `root` (those of a run
// killed while it wrote there); nothing else, and only regular files.
void RemoveTemporaries(fs::FileSystem& root, const std::string& dir) {
  const Expected<std::vector<fs::DirEntry>> listed = root.ReadDir(dir);
  if (!listed) return;
  for (const fs::DirEntry& entry : *listed) {
    if (entry.type != fs::FileType::kRegular || !entry.name.starts_with(kTemporaryPrefix)) {
      continue;
    }
    IgnoreError(root.Remove(gosem::Join({std::string_view(dir), std::string_view(entry.name)})),
                "a temporary file left behind only takes room");
  }
}

}  // namespace

const Error& ErrRenderDeferred() {
  static const NoDestructor<Error> kError(
      Error("render deferred to the end of generation", ErrorCode::kAborted));
  return *kError;
}

AppGen::AppGen(fs::FileSystem& disk, AppGenConfig config, std::ostream& warnings)
    : disk_(disk), config_(std::move(config)), warnings_(warnings) {
  if (config_.ModTimesFile.empty()) config_.ModTimesFile = kDefaultModTimesFile;
  if (Status opened = OpenState(); !opened) {
    throw Panic(Error::Wrap("can not load mod times", opened.error()));
  }
}

Status AppGen::OpenState() {
  const std::string file = gosem::Clean(config_.ModTimesFile);
  if (!config_.RootDir.empty() && !gosem::IsAbs(file) && !fs::ClimbsOut(file)) {
    // Below the project: reached from the root's resolved path, which holds no link, with no
    // link on the way below it either; messages name the files by their absolute paths.
    VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root, Root(), "");
    record_path_ = gosem::Join({root.real(), file});
  } else {
    VORN_ASSIGN_OR_RETURN(record_path_, fs::Abs(ResolvePath(file)), "");
  }
  VORN_ASSIGN_OR_RETURN(mod_map_, LoadModTimes(disk_, record_path_, fs::Links::kNone), "");

  // Beside the record: its name with ".journal" for the ".json" it ends with.
  std::string journal_name = fs::DiskName(record_path_);
  if (journal_name.ends_with(".json")) journal_name.resize(journal_name.size() - 5);
  journal_name += ".journal";
  Expected<std::string> left = disk_.ReadFileNoLinks(journal_name, kMaxJournalBytes);
  if (!left && left.error().code() != ErrorCode::kNotFound) return Fail(left.error());
  JournalEntries entries = left ? ParseJournal(*left) : JournalEntries{};
  if (left) {
    FoldJournal(entries);
    // The journal's own temporary files, of a run killed while it noted a write.
    RemoveTemporaries(disk_, gosem::Dir(journal_name));
  }
  journal_ = std::make_unique<WriteJournal>(disk_, std::move(journal_name),
                                            std::move(entries.text),
                                            std::string(kTemporaryPrefix));
  return Ok();
}

void AppGen::FoldJournal(const JournalEntries& entries) {
  if (entries.digests.empty()) return;
  // A journal whose files cannot be reached folds nothing: they count as the user's.
  const Expected<fs::ConfinedRoot> confined_root = Root();
  if (!confined_root) return;
  const std::string& root = confined_root->real();
  const Expected<std::unique_ptr<fs::FileSystem>> handle = fs::OpenDirAt(disk_, root);
  if (!handle) return;
  std::set<std::string> dirs;
  for (const auto& [path, digests] : entries.digests) {
    const Expected<std::string> confined = ConfinedPath(path);
    if (!confined) continue;
    const Expected<std::string> rel = gosem::Rel(root, *confined);
    if (!rel) continue;
    dirs.insert(gosem::Dir(*rel));
    const Expected<fs::FileInfo> info = (*handle)->Stat(*rel);
    if (!info || info->type != fs::FileType::kRegular) continue;
    const Expected<std::string> content = (*handle)->ReadFile(*rel);
    if (content && digests.contains(JournalDigest(*content))) mod_map_[path] = TimeOfFile(*info);
  }
  // Every write was noted before its temporary file was made, so the temporary files a killed
  // run left lie in the directories of journalled paths.
  for (const std::string& dir : dirs) RemoveTemporaries(**handle, dir);
}

AppGen::~AppGen() = default;

std::unique_ptr<AppGen> NewAppGen(fs::FileSystem& disk, AppGenConfig config,
                                  std::ostream& warnings) {
  return std::make_unique<AppGen>(disk, std::move(config), warnings);
}

std::string AppGen::ResolvePath(std::string_view path) const {
  if (gosem::IsAbs(path) || config_.RootDir.empty()) return gosem::Clean(path);
  return gosem::Join({std::string_view(config_.RootDir), std::string_view(gosem::Clean(path))});
}

Expected<fs::ConfinedRoot> AppGen::Root() const {
  if (config_.Root) return *config_.Root;
  if (config_.RootDir.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::string working, ProcessWorkingDirectory(), "");
    return fs::ConfinedRoot::Resolve(disk_, working);
  }
  // A given root is resolved once per writer: every write of a run then judges its target
  // against the same directory, and the lookups of a large run stay few.
  std::scoped_lock lock(root_mu_);
  if (!resolved_root_) {
    VORN_ASSIGN_OR_RETURN(resolved_root_, fs::ConfinedRoot::Resolve(disk_, config_.RootDir), "");
  }
  return *resolved_root_;
}

Expected<std::string> AppGen::ConfinedPath(std::string_view path) const {
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root, Root(), "");
  VORN_ASSIGN_OR_RETURN(const std::string target, fs::Abs(ResolvePath(path)), "");
  Expected<std::string> confined =
      fs::Confine(disk_, root, target, fs::ConfineRules{.final_by_directory = true});
  if (!confined) {
    return Fail(Error::WithCause(fmt::format("generated path {} must stay inside the project: {}",
                                             gosem::Quote(path), confined.error().message()),
                                 confined.error()));
  }
  return confined;
}

Expected<AppGen::ConfinedFile> AppGen::ReadConfinedFile(std::string_view path) const {
  VORN_ASSIGN_OR_RETURN(std::string confined, ConfinedPath(path), "");
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root, Root(), "");
  VORN_ASSIGN_OR_RETURN(std::string content,
                        fs::ReadConfined(disk_, root, confined,
                                         std::numeric_limits<std::size_t>::max(),
                                         fs::ConfineRules{.final_by_directory = true}),
                        "");
  return ConfinedFile{.path = std::move(confined), .content = std::move(content)};
}

void AppGen::Gen(std::string_view path, GenFN render) { Request(path, std::move(render), Mode::kGen); }

void AppGen::GenOnce(std::string_view path, GenFN render) {
  Request(path, std::move(render), Mode::kOnce);
}

void AppGen::ForceGen(std::string_view path, GenFN render) {
  Request(path, std::move(render), Mode::kForce);
}

bool AppGen::Refreshes(const std::string& path, const fs::FileInfo& info) const {
  if (!config_.Refresh) return false;
  std::shared_lock lock(mu_);
  const auto found = mod_map_.find(path);
  return found != mod_map_.end() && gosem::SameInstant(found->second, TimeOfFile(info));
}

void AppGen::Request(std::string_view path, GenFN render, Mode mode) {
  std::string p = gosem::Clean(path);
  {
    std::unique_lock lock(mu_);
    requested_.insert(p);
  }
  bool write = mode == Mode::kForce;
  if (!write) {
    const Expected<fs::FileInfo> info = fs::StatAt(disk_, ResolvePath(p));
    write = !info || info->size_bytes == 0 || Refreshes(p, *info);
    if (!write && mode == Mode::kGen) {
      std::shared_lock lock(mu_);
      const auto found = mod_map_.find(p);
      // Whole seconds since the epoch, for a time that lost its fraction of a second (a file
      // system or a copy with one-second resolution); two times that both carry nanoseconds
      // and differ tell of an edit, even within the second. No record matches no file.
      if (found != mod_map_.end()) {
        const gosem::Time& recorded = found->second;
        const gosem::Time current = TimeOfFile(*info);
        write = recorded.unix_seconds == current.unix_seconds &&
                (recorded.nanos == 0 || current.nanos == 0 || recorded.nanos == current.nanos);
      }
    }
  }
  if (!write) return;
  work_set_.DoWork([this, p = std::move(p), render = std::move(render)]() -> Status {
    try {
      return WriteJob(p, render);
    } catch (const Panic& panic) {
      if (const Error* error = panic.error()) {
        return Fail(Error::WithCause(fmt::format("panic while generating {}: {}", gosem::Quote(p),
                                                 error->message()),
                                     *error));
      }
      return Fail(fmt::format("panic while generating {}: {}", gosem::Quote(p), panic.message()));
    } catch (const std::exception& e) {
      return Fail(fmt::format("panic while generating {}: {}", gosem::Quote(p), e.what()));
    } catch (...) {
      return Fail(fmt::format("panic while generating {}: unknown fault", gosem::Quote(p)));
    }
  });
}

Status AppGen::WriteJob(const std::string& path, const GenFN& render) {
  Expected<std::string> content = render(path);
  if (!content) {
    if (content.error().Is(ErrRenderDeferred())) return Ok();
    return Fail(content.error());
  }
  VORN_ASSIGN_OR_RETURN(const std::optional<fs::FileInfo> untouched, SaveFile(path, *content), "");
  // An identical file was only looked up, and that lookup's time is the file's time.
  gosem::Time written;
  if (untouched) {
    written = TimeOfFile(*untouched);
  } else {
    VORN_ASSIGN_OR_RETURN(written, GetFileModTime(disk_, ResolvePath(path)), "");
  }
  std::unique_lock lock(mu_);
  mod_map_[path] = written;
  return Ok();
}

Expected<std::optional<fs::FileInfo>> AppGen::SameFile(const std::string& target,
                                                       std::string_view content) const {
  Expected<fs::FileInfo> info = fs::StatAt(disk_, target);
  if (!info) {
    if (info.error().code() == ErrorCode::kNotFound) return std::nullopt;
    return Fail(info.error());
  }
  if (info->type != fs::FileType::kRegular || info->permissions != 0644 ||
      info->size_bytes != static_cast<int64_t>(content.size())) {
    return std::nullopt;
  }
  VORN_ASSIGN_OR_RETURN(const std::string old, fs::ReadFileAt(disk_, target), "");
  if (old != content) return std::nullopt;
  return *info;
}

Expected<std::optional<fs::FileInfo>> AppGen::SaveFile(const std::string& path,
                                                       std::string_view content) {
  VORN_ASSIGN_OR_RETURN(const std::string target, ConfinedPath(path), "");
  VORN_ASSIGN_OR_RETURN(std::optional<fs::FileInfo> same, SameFile(target, content), "");
  if (same) return same;
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot confined_root, Root(), "");
  const std::string& root = confined_root.real();
  // Every step below goes through a handle confined to the root: a directory swapped for a
  // link after the target was resolved cannot send the write outside.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> handle, fs::OpenDirAt(disk_, root),
                        "");
  VORN_ASSIGN_OR_RETURN(const std::string rel, gosem::Rel(root, target), "");
  // Noted before anything is made: a run killed from here on leaves the journal behind.
  VORN_TRY(journal_->Note(path, JournalDigest(content)), "");
  VORN_TRY(handle->MakeDirs(gosem::Dir(rel), 0755), "");
  // The exclusive temporary file beside the target, mode 0644 whatever the umask, flushed to
  // stable storage and renamed over the target; removed on every failure.
  VORN_TRY(handle->WriteFile(rel, content, 0644,
                             fs::WriteOptions{.temp_prefix = kTemporaryPrefix, .sync = true}),
           "");
  return std::nullopt;
}

std::vector<Error> AppGen::Wait() { return work_set_.Wait(); }

bool AppGen::RenderLast(std::string_view path, std::function<void()> action) {
  std::unique_lock lock(mu_);
  if (finishing_) return false;
  last_renders_[gosem::Clean(path)] = std::move(action);
  return true;
}

std::vector<Error> AppGen::RenderLastPending() {
  if (std::vector<Error> errors = Wait(); !errors.empty()) return errors;
  std::map<std::string, std::function<void()>, std::less<>> actions;
  {
    std::unique_lock lock(mu_);
    actions.swap(last_renders_);
    finishing_ = true;
  }
  struct ResetFinishing {
    AppGen& gen;
    ~ResetFinishing() {
      gen.Wait();
      std::unique_lock lock(gen.mu_);
      gen.finishing_ = false;
    }
  };
  {
    const ResetFinishing reset{*this};
    // The map iterates in ascending byte order of the paths.
    for (auto& [path, action] : actions) action();
  }
  return Wait();
}

Status AppGen::PruneUnrequested() {
  Wait();
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot confined_root, Root(), "");
  const std::string& root = confined_root.real();
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> handle, fs::OpenDirAt(disk_, root),
                        "");
  std::unique_lock lock(mu_);
  for (auto it = mod_map_.begin(); it != mod_map_.end();) {
    if (requested_.contains(it->first)) {
      ++it;
      continue;
    }
    const Expected<std::string> confined = ConfinedPath(it->first);
    if (!confined) {
      it = mod_map_.erase(it);
      continue;
    }
    VORN_ASSIGN_OR_RETURN(const std::string rel, gosem::Rel(root, *confined), "");
    const Expected<fs::FileInfo> info = handle->Stat(rel);
    if (!info) {
      if (info.error().code() != ErrorCode::kNotFound) return Fail(info.error());
      it = mod_map_.erase(it);
      continue;
    }
    if (!gosem::SameInstant(TimeOfFile(*info), it->second)) {
      ++it;
      continue;
    }
    if (Status removed = handle->Remove(rel);
        !removed && removed.error().code() != ErrorCode::kNotFound) {
      return removed;
    }
    it = mod_map_.erase(it);
  }
  return Ok();
}

void AppGen::Clean(CleanFN decide) {
  work_set_.DoWork([this, decide = std::move(decide)]() -> Status {
    std::vector<std::string> dropped;
    struct DropMarked {
      AppGen& gen;
      std::vector<std::string>& dropped;
      ~DropMarked() {
        std::unique_lock lock(gen.mu_);
        for (const std::string& path : dropped) gen.mod_map_.erase(path);
      }
    } const drop{*this, dropped};
    VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot confined_root, Root(), "");
    const std::string& root = confined_root.real();
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> handle,
                          fs::OpenDirAt(disk_, root), "");
    // The record is read without the lock: nothing else is queued while this job runs.
    for (const auto& [path, recorded] : mod_map_) {
      const Expected<std::string> confined = ConfinedPath(path);
      if (!confined) {
        dropped.push_back(path);
        continue;
      }
      VORN_ASSIGN_OR_RETURN(const bool remove, decide(*confined, recorded), "");
      if (!remove) continue;
      VORN_ASSIGN_OR_RETURN(const std::string rel, gosem::Rel(root, *confined), "");
      if (scommon::FileExists(*handle, rel)) VORN_TRY(handle->Remove(rel), "");
      dropped.push_back(path);
    }
    return Ok();
  });
}

std::vector<std::string> AppGen::Unmodified() const {
  std::vector<std::string> paths = UnmodifiedOn(disk_);
  {
    std::scoped_lock lock(answers_mu_);
    unmodified_answers_.insert(paths);
  }
  return paths;
}

std::vector<std::string> AppGen::UnmodifiedOn(const fs::FileReader& disk) const {
  std::vector<std::string> paths;
  {
    std::shared_lock lock(mu_);
    for (const auto& [path, recorded] : mod_map_) {
      const Expected<fs::FileInfo> info = fs::StatAt(disk, ResolvePath(path));
      if (info && gosem::SameInstant(TimeOfFile(*info), recorded)) paths.push_back(path);
    }
  }
  // The record is ordered by path already.
  return paths;
}

std::vector<std::vector<std::string>> AppGen::UnmodifiedAnswers() const {
  std::scoped_lock lock(answers_mu_);
  return {unmodified_answers_.begin(), unmodified_answers_.end()};
}

std::vector<std::string> AppGen::Modified() const {
  std::vector<std::string> paths;
  std::shared_lock lock(mu_);
  for (const auto& [path, recorded] : mod_map_) {
    const Expected<fs::FileInfo> info = fs::StatAt(disk_, ResolvePath(path));
    if (info && !gosem::SameInstant(TimeOfFile(*info), recorded)) paths.push_back(path);
  }
  return paths;
}

void AppGen::Warn(std::string_view text) {
  {
    std::unique_lock lock(mu_);
    if (!warned_.emplace(text).second) return;
  }
  warnings_ << "warning: " << text << '\n';
  warnings_.flush();
}

void AppGen::Save() {
  Wait();
  std::shared_lock lock(mu_);
  if (Status saved = SaveModTimes(disk_, record_path_, mod_map_, fs::Links::kNone); !saved) {
    throw Panic(Error::Wrap("can not save mod times", saved.error()));
  }
  if (journal_->used()) {
    IgnoreError(journal_->Remove(),
                "a journal left behind is folded again by the next writer, to the same record");
    // The temporary file a journal write of an earlier run left, killed before any journal
    // was in place, went at this run's first journal write: the atomic writer removes those
    // of its prefix where it first writes. The directory is not listed again, so the run
    // asks nothing of it that its own memo would change.
  }
}

void AppGen::SaveAfter(const Status& outcome) {
  try {
    Save();
  } catch (const Panic& panic) {
    if (outcome || panic.error() == nullptr) throw;
    const Error both[] = {outcome.error(), *panic.error()};
    throw Panic(Error::Join(both));
  }
}

FileModMap AppGen::ModTimes() const {
  std::shared_lock lock(mu_);
  return mod_map_;
}

}  // namespace vorn::gencommon
