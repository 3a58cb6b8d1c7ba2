#include "scripts/scommands/genc/observed_fs.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/gosem/path.h"
#include "scripts/scommands/genc/run_memo.h"

namespace vorn::genc {

FileFacts FactsOf(const fs::FileInfo& info) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  return FileFacts{
      .type = info.type,
      .permissions = static_cast<uint32_t>(info.permissions),
      .size = info.size_bytes,
      .modified_ns = duration_cast<nanoseconds>(info.modified.time_since_epoch()).count(),
      .changed_ns = duration_cast<nanoseconds>(info.changed.time_since_epoch()).count(),
      .device = static_cast<uint64_t>(info.device),
      .inode = static_cast<uint64_t>(info.inode)};
}

std::string ListingDigest(const std::vector<fs::DirEntry>& entries) {
  std::string text;
  for (const fs::DirEntry& entry : entries) {
    text += entry.name;
    text += '\0';
    text += static_cast<char>('0' + static_cast<int>(entry.type));
    text += '\n';
  }
  return MemoDigest(text);
}

namespace {

void SetError(Observation& observation, const Error& error) {
  observation.ok = false;
  observation.code = static_cast<int>(error.code());
  observation.message = error.message();
}

}  // namespace

// Forwards every call to `inner` and notes the answers with the observer; directories it
// opens are observed views too.
class ObservedFileSystem final : public fs::FileSystem {
 public:
  ObservedFileSystem(const RunObserver& observer, uint32_t dir, fs::FileSystem& inner,
                     std::unique_ptr<fs::FileSystem> owned)
      : observer_(observer), dir_(dir), inner_(inner), owned_(std::move(owned)) {}

  const std::string& path() const override { return inner_.path(); }

  Expected<std::string> ReadFile(std::string_view name, std::size_t max_bytes) const override {
    return Read(Probe::kRead, name, max_bytes);
  }
  Expected<std::string> ReadFileNoLinks(std::string_view name,
                                        std::size_t max_bytes) const override {
    return Read(Probe::kReadNoLinks, name, max_bytes);
  }

  Expected<fs::FileInfo> Stat(std::string_view name) const override {
    Expected<fs::FileInfo> info = inner_.Stat(name);
    NoteInfo(Probe::kStat, name, info);
    return info;
  }
  Expected<fs::FileInfo> Lstat(std::string_view name) const override {
    Expected<fs::FileInfo> info = inner_.Lstat(name);
    NoteInfo(Probe::kLstat, name, info);
    return info;
  }

  Expected<std::vector<fs::DirEntry>> ReadDir(std::string_view name) const override {
    const Expected<fs::FileInfo> before = inner_.Stat(name);
    Expected<std::vector<fs::DirEntry>> entries = inner_.ReadDir(name);
    Observation observation = Start(Probe::kReadDir, name, 0);
    if (!entries) {
      SetError(observation, entries.error());
    } else if (!Settled(before, inner_.Stat(name), observation)) {
      observer_.NoteUnsettled();
      return entries;
    } else {
      observation.value = ListingDigest(*entries);
    }
    observer_.Note(std::move(observation));
    return entries;
  }

  Expected<std::string> RealPath(std::string_view name) const override {
    Expected<std::string> real = inner_.RealPath(name);
    Observation observation = Start(Probe::kRealPath, name, 0);
    if (real) {
      observation.ok = true;
      observation.value = *real;
    } else {
      SetError(observation, real.error());
    }
    observer_.Note(std::move(observation));
    return real;
  }

  Status WriteFile(std::string_view name, std::string_view data, mode_t mode,
                   const fs::WriteOptions& options) override {
    Touch(name, Probe::kRead);
    return inner_.WriteFile(name, data, mode, options);
  }

  Status WriteFileNoLinks(std::string_view name, std::string_view data, mode_t mode,
                          const fs::WriteOptions& options) override {
    Touch(name, Probe::kReadNoLinks);
    return inner_.WriteFileNoLinks(name, data, mode, options);
  }

  Status MakeDirs(std::string_view name, mode_t mode) override {
    NoteExisting(Probe::kIsDir, name, fs::FileType::kDirectory);
    return inner_.MakeDirs(name, mode);
  }

  Status MakeDirsNoLinks(std::string_view name, mode_t mode) override {
    NoteExisting(Probe::kIsItself, name, fs::FileType::kDirectory);
    return inner_.MakeDirsNoLinks(name, mode);
  }

  Status Remove(std::string_view name) override {
    Touch(name, Probe::kLstat);
    return inner_.Remove(name);
  }

  Expected<std::string> MakeTempDir(std::string_view dir, std::string_view prefix) override {
    // A name of chance: no later run asks for it again.
    observer_.NoteUnsettled();
    return inner_.MakeTempDir(dir, prefix);
  }

  Expected<std::unique_ptr<fs::FileLock>> TryLockFile(std::string_view name,
                                                      mode_t mode) override {
    NoteExisting(Probe::kIsDir, name, fs::FileType::kRegular);
    return inner_.TryLockFile(name, mode);
  }

  Expected<std::unique_ptr<fs::FileLock>> TryLockFileNoLinks(std::string_view name,
                                                             mode_t mode) override {
    NoteExisting(Probe::kIsItself, name, fs::FileType::kRegular);
    return inner_.TryLockFileNoLinks(name, mode);
  }

  Expected<std::unique_ptr<fs::FileSystem>> OpenDir(std::string_view name) override {
    return OpenObserved(name);
  }

  // The read-only sub-tree is the same observed view: what is read through it is noted too.
  Expected<std::unique_ptr<fs::FileReader>> OpenDirReader(std::string_view name) const override {
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> opened, OpenObserved(name), "");
    return std::unique_ptr<fs::FileReader>(std::move(opened));
  }

 private:
  Expected<std::unique_ptr<fs::FileSystem>> OpenObserved(std::string_view name) const {
    Expected<std::unique_ptr<fs::FileSystem>> opened = inner_.OpenDir(name);
    OpenedDir dir{.parent = dir_, .name = std::string(name)};
    if (!opened) {
      dir.code = static_cast<int>(opened.error().code());
      dir.message = opened.error().message();
      observer_.NoteDir(std::move(dir), gosem::Join({std::string_view(inner_.path()), name}));
      return opened;
    }
    const Expected<fs::FileInfo> self = (*opened)->Lstat(".");
    if (!self) {
      observer_.NoteUnsettled();
    } else {
      dir.ok = true;
      dir.device = static_cast<uint64_t>(self->device);
      dir.inode = static_cast<uint64_t>(self->inode);
    }
    fs::FileSystem& inner = **opened;
    const uint32_t id = observer_.NoteDir(std::move(dir), inner.path());
    return std::unique_ptr<fs::FileSystem>(
        std::make_unique<ObservedFileSystem>(observer_, id, inner, std::move(*opened)));
  }

  Observation Start(Probe probe, std::string_view name, uint64_t limit) const {
    return Observation{.dir = dir_, .probe = probe, .name = std::string(name), .limit = limit};
  }

  // Whether the lookups before and after an answer agree (then `observation` takes the facts):
  // otherwise the file changed while it was read.
  static bool Settled(const Expected<fs::FileInfo>& before, const Expected<fs::FileInfo>& after,
                      Observation& observation) {
    if (!before || !after) return false;
    const FileFacts facts = FactsOf(*before);
    if (!(facts == FactsOf(*after))) return false;
    observation.ok = true;
    observation.facts = facts;
    return true;
  }

  Expected<std::string> Read(Probe probe, std::string_view name, std::size_t max_bytes) const {
    const bool no_links = probe == Probe::kReadNoLinks;
    const Expected<fs::FileInfo> before = no_links ? inner_.Lstat(name) : inner_.Stat(name);
    Expected<std::string> content = no_links ? inner_.ReadFileNoLinks(name, max_bytes)
                                             : inner_.ReadFile(name, max_bytes);
    Observation observation = Start(probe, name, max_bytes);
    if (!content) {
      SetError(observation, content.error());
    } else if (!Settled(before, no_links ? inner_.Lstat(name) : inner_.Stat(name),
                        observation)) {
      observer_.NoteUnsettled();
      return content;
    } else {
      observation.value = MemoDigest(*content);
    }
    observer_.Note(std::move(observation));
    return content;
  }

  void NoteInfo(Probe probe, std::string_view name, const Expected<fs::FileInfo>& info) const {
    Observation observation = Start(probe, name, 0);
    if (info) {
      observation.ok = true;
      observation.facts = FactsOf(*info);
    } else {
      SetError(observation, info.error());
    }
    observer_.Note(std::move(observation));
  }

  void Touch(std::string_view name, Probe pin) const {
    observer_.NoteTouched(Touched{.dir = dir_, .name = std::string(name), .pin = pin});
  }

  // A call that creates `name` unless it is there as `type` already: a change when it is not,
  // else the check is noted (kIsDir: the name followed, kIsItself: the entry itself).
  void NoteExisting(Probe probe, std::string_view name, fs::FileType type) const {
    const Expected<fs::FileInfo> info =
        probe == Probe::kIsItself ? inner_.Lstat(name) : inner_.Stat(name);
    if (!info || info->type != type) {
      Touch(name, probe);
      return;
    }
    Observation observation = Start(probe, name, 0);
    observation.ok = true;
    observation.facts.type = type;
    observer_.Note(std::move(observation));
  }

  const RunObserver& observer_;
  uint32_t dir_;
  fs::FileSystem& inner_;
  std::unique_ptr<fs::FileSystem> owned_;
};

RunObserver::RunObserver(fs::FileSystem& disk)
    : top_(std::make_unique<ObservedFileSystem>(*this, 0, disk, nullptr)) {}

RunObserver::~RunObserver() = default;

bool RunObserver::changed() const {
  std::scoped_lock lock(mu_);
  return !touched_.empty() || unsettled_ || !reanswered_.empty();
}

bool RunObserver::wrote() const {
  std::scoped_lock lock(mu_);
  return !touched_.empty();
}

bool RunObserver::unsettled() const {
  std::scoped_lock lock(mu_);
  return unsettled_;
}

std::vector<Observation> RunObserver::observations() const {
  std::scoped_lock lock(mu_);
  return observations_;
}

std::vector<size_t> RunObserver::reanswered() const {
  std::scoped_lock lock(mu_);
  std::vector<size_t> positions = reanswered_;
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

std::vector<OpenedDir> RunObserver::dirs() const {
  std::scoped_lock lock(mu_);
  return dirs_;
}

std::vector<Touched> RunObserver::touched() const {
  std::scoped_lock lock(mu_);
  return touched_;
}

std::string RunObserver::DirPath(uint32_t dir) const {
  if (dir == 0) return top_->path();
  std::scoped_lock lock(mu_);
  return dir <= dir_paths_.size() ? dir_paths_[dir - 1] : std::string();
}

void RunObserver::Note(Observation observation) const {
  Key key{observation.dir, observation.probe, observation.name, observation.limit};
  std::scoped_lock lock(mu_);
  const auto [found, inserted] = index_.try_emplace(std::move(key), observations_.size());
  if (inserted) {
    observations_.push_back(std::move(observation));
  } else if (!(observations_[found->second] == observation)) {
    reanswered_.push_back(found->second);
  }
}

uint32_t RunObserver::NoteDir(OpenedDir dir, std::string path) const {
  std::scoped_lock lock(mu_);
  for (size_t i = 0; i < dirs_.size(); ++i) {
    if (dirs_[i].parent != dir.parent || dirs_[i].name != dir.name) continue;
    // Opened again with another outcome: the directory changed during the run.
    if (!(dirs_[i] == dir)) unsettled_ = true;
    return static_cast<uint32_t>(i + 1);
  }
  dirs_.push_back(std::move(dir));
  dir_paths_.push_back(std::move(path));
  return static_cast<uint32_t>(dirs_.size());
}

void RunObserver::NoteTouched(Touched touched) const {
  std::scoped_lock lock(mu_);
  if (touched_index_.emplace(touched.dir, touched.name, touched.pin).second) {
    touched_.push_back(std::move(touched));
  }
}

void RunObserver::NoteUnsettled() const {
  std::scoped_lock lock(mu_);
  unsettled_ = true;
}

}  // namespace vorn::genc
