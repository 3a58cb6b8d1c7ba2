#include "scripts/scommands/filec/tree_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/base/errno_error.h"
#include "platform/confined/root.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/ssh/sftp_client.h"

namespace vorn::filec {
namespace {

// The largest chunk the SFTP client writes in one request.
constexpr std::size_t kChunk = 32 * 1024;

std::string JoinRel(std::string_view dir, std::string_view name) {
  return dir == "." ? std::string(name) : fmt::format("{}/{}", dir, name);
}

}  // namespace

struct TreeWalk::Level {
  std::string rel;
  std::vector<confined::DirEntry> entries;
  std::size_t next = 0;
};

TreeWalk::TreeWalk(const confined::Root& root, std::string shown_root)
    : root_(&root), shown_root_(std::move(shown_root)) {}
TreeWalk::~TreeWalk() = default;

Expected<std::optional<LocalEntry>> TreeWalk::Next() {
  if (!started_) {
    started_ = true;
    VORN_ASSIGN_OR_RETURN(std::vector<confined::DirEntry> entries, root_->ReadDir("."), "");
    levels_.push_back(Level{".", std::move(entries)});
    return LocalEntry{".", true};
  }
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == level.entries.size()) {
      levels_.pop_back();
      continue;
    }
    const confined::DirEntry& entry = level.entries[level.next++];
    std::string child = JoinRel(level.rel, entry.name);
    if (entry.type == confined::FileType::kDirectory) {
      Expected<std::vector<confined::DirEntry>> entries = root_->ReadDir(child);
      if (!entries) {
        levels_.clear();
        return Fail(entries.error());
      }
      levels_.push_back(Level{child, std::move(*entries)});
      return LocalEntry{std::move(child), true};
    }
    if (entry.type == confined::FileType::kRegular) return LocalEntry{std::move(child), false};
    levels_.clear();
    return Fail(fmt::format("upload source contains non-regular file {}/{}", shown_root_, child),
                ErrorCode::kFailedPrecondition);
  }
  return std::nullopt;
}

namespace {

// Where one entry's upload stands. Each step but kWaiting, kPlaced and kDone has requests in
// flight; the step moves on once they are all answered.
enum class Step {
  kWaiting,    // for its parent directory to be in place
  kDirectory,  // a directory: the look at (or the making of) one directory of its chain
  kInspect,    // a file: the look at its remote path
  kCreate,     // the creation of its temporary file
  kWrite,      // chunks of its content, then the close after the last one
  kChmod,      // its final permissions
  kPlaced,     // complete under its temporary name, waiting for its turn to be renamed
  kRename,
  kCleanup,    // failed or abandoned: its temporary file being closed and removed
  kDone,
};

struct Slot {
  std::uint64_t seq = 0;  // its place in the walk
  LocalEntry entry;
  std::string remote;
  Step step = Step::kWaiting;
  std::size_t requests = 0;  // in flight
  // Its own failure; for a file, a copy failure wins over a close failure.
  std::optional<Error> error;
  std::optional<Error> close_error;

  // A directory: the directories to make sure of, top down, and how far it has come.
  std::vector<std::string> chain;
  std::size_t chain_at = 0;
  bool missing = false;  // chain[chain_at] does not exist: it is being made

  // A file.
  std::string shown;  // the local path in messages
  confined::UniqueFd fd;
  mode_t mode = 0;
  std::string temporary;
  ssh::SftpFile file;
  bool temporary_exists = false;  // created and not yet renamed or removed
  bool close_sent = false;
  bool remove_sent = false;
  std::uint64_t offset = 0;
  bool end_of_file = false;
  std::size_t chunks = 0;  // in flight
};

class Pipeline {
 public:
  Pipeline(TreeWalk& walk, const confined::Root& root, std::string_view shown_root,
           std::string_view target, ssh::SftpClient& sftp, crypto::RandomSource& random,
           const TreeUploadLimits& limits)
      : walk_(walk),
        root_(root),
        shown_root_(shown_root),
        target_(target),
        sftp_(sftp),
        random_(random),
        limits_(limits),
        buffer_(kChunk, '\0') {}

  Status Run() {
    for (;;) {
      Admit();
      const bool moved = Sweep();
      if (window_.empty() && (walk_done_ || failed_seq_)) break;
      if (sftp_.in_flight() == 0) {
        // A step that needed no request (a local failure) moved an entry: sweep again.
        VORN_CHECK(moved, "file upload: no request in flight and nothing moved");
        continue;
      }
      VORN_TRY(sftp_.Pump(), "");
    }
    if (!errors_.empty()) return Fail(errors_.begin()->second);
    return Ok();
  }

 private:
  // Takes walked entries into the window while there is room and nothing has failed.
  void Admit() {
    while (!walk_done_ && !failed_seq_ && window_.size() < limits_.entries_in_flight &&
           sftp_.in_flight() < limits_.requests_in_flight) {
      Expected<std::optional<LocalEntry>> next = walk_.Next();
      if (!next) {
        walk_done_ = true;
        Failed(next_seq_, next.error());
        return;
      }
      if (!*next) {
        walk_done_ = true;
        return;
      }
      auto slot = std::make_unique<Slot>();
      slot->seq = next_seq_++;
      slot->remote = (*next)->rel == "." ? target_ : fmt::format("{}/{}", target_, (*next)->rel);
      slot->entry = std::move(**next);
      window_.push_back(std::move(slot));
    }
  }

  // Moves every entry on as far as its replies allow, in the walk's order (so a directory
  // made lets its files begin in the same sweep), and retires the finished ones in front.
  // Whether any entry moved.
  bool Sweep() {
    bool all_before_done = true;
    bool moved = false;
    for (const std::unique_ptr<Slot>& slot : window_) {
      const Step before = slot->step;
      Continue(*slot, all_before_done);
      moved = moved || slot->step != before;
      all_before_done = all_before_done && slot->step == Step::kDone;
    }
    while (!window_.empty() && window_.front()->step == Step::kDone) window_.pop_front();
    return moved;
  }

  bool Abandoned(const Slot& slot) const { return failed_seq_ && slot.seq > *failed_seq_; }

  // Notes the failure of the entry at `seq`: the entries after it are abandoned.
  void Failed(std::uint64_t seq, Error error) {
    if (!failed_seq_ || seq < *failed_seq_) failed_seq_ = seq;
    errors_.emplace(seq, std::move(error));
  }

  void Fault(Slot& slot, Error error) {
    if (!slot.error) slot.error = std::move(error);
    // Abandon the later entries at once; the error itself is noted once the entry is cleaned.
    if (!failed_seq_ || slot.seq < *failed_seq_) failed_seq_ = slot.seq;
  }

  void Continue(Slot& slot, bool all_before_done) {
    if (slot.step == Step::kDone) return;
    if ((slot.error || Abandoned(slot)) && slot.step != Step::kWaiting) {
      Cleanup(slot);
      return;
    }
    switch (slot.step) {
      case Step::kWaiting:
        if (Abandoned(slot)) {
          slot.step = Step::kDone;
          return;
        }
        if (slot.entry.rel != "." && !ensured_.contains(gosem::Dir(slot.remote))) return;
        if (slot.entry.directory) {
          BeginDirectory(slot);
        } else {
          BeginFile(slot);
        }
        return;
      case Step::kDirectory:
        if (slot.requests == 0) StepDirectory(slot);
        return;
      case Step::kInspect:
        if (slot.requests == 0) CreateTemporary(slot);
        return;
      case Step::kCreate:
        if (slot.requests > 0) return;
        slot.step = Step::kWrite;
        [[fallthrough]];
      case Step::kWrite:
        SendChunks(slot);
        return;
      case Step::kChmod:
        if (slot.requests > 0) return;
        slot.step = Step::kPlaced;
        [[fallthrough]];
      case Step::kPlaced:
        // One rename at a time, in the walk's order: a file is switched only once every
        // entry before it has been.
        if (all_before_done) Rename(slot);
        return;
      case Step::kRename:
        if (slot.requests == 0) slot.step = Step::kDone;
        return;
      case Step::kCleanup:
      case Step::kDone:
        return;
    }
  }

  // Sends `op`, counted against the entry until its `done` has run.
  template <typename Result, typename Start>
  void Send(Slot& slot, Start start, std::function<void(Result)> done) {
    ++slot.requests;
    start([&slot, done = std::move(done)](Result result) {
      --slot.requests;
      done(std::move(result));
    });
  }

  void BeginDirectory(Slot& slot) {
    // The directories of the chain not yet made sure of in this upload, top down.
    for (std::string dir = slot.remote; dir != "." && dir != "/" && !ensured_.contains(dir);
         dir = gosem::Dir(dir)) {
      slot.chain.insert(slot.chain.begin(), dir);
    }
    slot.step = Step::kDirectory;
    StepDirectory(slot);
  }

  void StepDirectory(Slot& slot) {
    if (slot.chain_at == slot.chain.size()) {
      slot.step = Step::kDone;
      return;
    }
    const std::string& dir = slot.chain[slot.chain_at];
    if (slot.missing) {
      Send<Status>(
          slot, [&](auto done) { sftp_.StartMkdir(dir, 0777, std::move(done)); },
          [this, &slot](Status made) {
            if (!made) return Fault(slot, made.error());
            slot.missing = false;
            ensured_.insert(slot.chain[slot.chain_at++]);
          });
      return;
    }
    Send<Expected<ssh::RemoteAttributes>>(
        slot, [&](auto done) { sftp_.StartLstat(dir, std::move(done)); },
        [this, &slot](Expected<ssh::RemoteAttributes> attrs) {
          const std::string& path = slot.chain[slot.chain_at];
          if (!attrs) {
            if (attrs.error().code() != ErrorCode::kNotFound) return Fault(slot, attrs.error());
            slot.missing = true;
            return;
          }
          if (attrs->type != ssh::RemoteType::kDirectory) {
            return Fault(slot, Error(fmt::format("remote directory is a link or non-directory: {}", path),
                                     ErrorCode::kFailedPrecondition));
          }
          ensured_.insert(path);
          ++slot.chain_at;
        });
  }

  // Looks at the local file again and opens it, then at the remote path.
  void BeginFile(Slot& slot) {
    slot.shown = fmt::format("{}/{}", shown_root_, slot.entry.rel);
    slot.step = Step::kInspect;
    if (Status opened = OpenLocal(slot); !opened) return Fault(slot, opened.error());
    Send<Expected<ssh::RemoteAttributes>>(
        slot, [&](auto done) { sftp_.StartLstat(slot.remote, std::move(done)); },
        [this, &slot](Expected<ssh::RemoteAttributes> existing) {
          if (existing && existing->type != ssh::RemoteType::kRegular) {
            return Fault(slot, Error(fmt::format("remote target is not a regular file: {}", slot.remote),
                                     ErrorCode::kFailedPrecondition));
          }
          if (!existing && existing.error().code() != ErrorCode::kNotFound) {
            return Fault(slot, existing.error());
          }
        });
  }

  Status OpenLocal(Slot& slot) {
    VORN_ASSIGN_OR_RETURN(const confined::FileInfo info, root_.Lstat(slot.entry.rel), "");
    if (info.type != confined::FileType::kRegular) {
      return Fail("upload source changed to non-regular file", ErrorCode::kFailedPrecondition);
    }
    VORN_ASSIGN_OR_RETURN(slot.fd, root_.OpenFileNoLinks(slot.entry.rel, O_RDONLY | O_NONBLOCK),
                          "");
    struct stat opened{};
    if (::fstat(slot.fd.get(), &opened) != 0) return Fail(ErrnoError("stat", slot.shown, errno));
    if (!S_ISREG(opened.st_mode) || opened.st_dev != info.device || opened.st_ino != info.inode) {
      return Fail("upload source changed", ErrorCode::kFailedPrecondition);
    }
    slot.mode = opened.st_mode;
    return Ok();
  }

  void CreateTemporary(Slot& slot) {
    std::array<unsigned char, 12> suffix{};
    random_.Fill(suffix);
    slot.temporary = fmt::format(
        "{}.upload-{}", slot.remote,
        gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(suffix.data()), suffix.size())));
    slot.step = Step::kCreate;
    // Private while it is written: the final permissions are set only once it is complete.
    Send<Expected<ssh::SftpFile>>(
        slot, [&](auto done) { sftp_.StartCreateExclusive(slot.temporary, 0600, std::move(done)); },
        [this, &slot](Expected<ssh::SftpFile> file) {
          if (!file) return Fault(slot, file.error());
          slot.file = std::move(*file);
          slot.temporary_exists = true;
        });
  }

  // Reads and sends chunks while the limits allow, the close right after the last one; once
  // every reply is in, sets the final permissions.
  void SendChunks(Slot& slot) {
    while (!slot.end_of_file && slot.chunks < limits_.chunks_per_file &&
           sftp_.in_flight() < limits_.requests_in_flight) {
      const ssize_t got = ::read(slot.fd.get(), buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fault(slot, ErrnoError("read", slot.shown, errno));
      if (got == 0) {
        slot.end_of_file = true;
        break;
      }
      ++slot.chunks;
      Send<Status>(
          slot,
          [&](auto done) {
            sftp_.StartWrite(slot.file, slot.offset,
                             std::string_view(buffer_.data(), static_cast<std::size_t>(got)),
                             std::move(done));
          },
          [this, &slot](Status written) {
            --slot.chunks;
            if (!written) Fault(slot, written.error());
          });
      slot.offset += static_cast<std::uint64_t>(got);
    }
    if (slot.end_of_file && !slot.close_sent) SendClose(slot);
    if (slot.requests > 0 || !slot.close_sent) return;
    if (slot.close_error) return Fault(slot, *slot.close_error);
    slot.fd = confined::UniqueFd();
    slot.step = Step::kChmod;
    Send<Status>(
        slot,
        [&](auto done) {
          sftp_.StartChmod(slot.temporary, static_cast<std::uint32_t>(slot.mode & 0755),
                           std::move(done));
        },
        [this, &slot](Status changed) {
          if (!changed) Fault(slot, changed.error());
        });
  }

  void SendClose(Slot& slot) {
    slot.close_sent = true;
    Send<Status>(
        slot, [&](auto done) { sftp_.StartClose(slot.file, std::move(done)); },
        [&slot](Status closed) {
          if (!closed) slot.close_error = closed.error();
        });
  }

  void Rename(Slot& slot) {
    slot.step = Step::kRename;
    Send<Status>(
        slot,
        [&](auto done) { sftp_.StartPosixRename(slot.temporary, slot.remote, std::move(done)); },
        [this, &slot](Status renamed) {
          if (!renamed) return Fault(slot, renamed.error());
          slot.temporary_exists = false;
        });
  }

  // A failed or abandoned entry: its temporary file closed (once the chunks on their way are
  // answered) and removed; then its failure, if it has one, is noted.
  void Cleanup(Slot& slot) {
    slot.step = Step::kCleanup;
    if (slot.requests > 0) return;
    if (slot.temporary_exists && !slot.close_sent) {
      SendClose(slot);
      return;
    }
    if (slot.temporary_exists && !slot.remove_sent) {
      slot.remove_sent = true;
      Send<Status>(
          slot, [&](auto done) { sftp_.StartRemove(slot.temporary, std::move(done)); },
          [](Status removed) {
            IgnoreError(removed,
                        "the entry's own failure is the one reported; a temporary file that "
                        "cannot be removed stays behind");
          });
      return;
    }
    slot.fd = confined::UniqueFd();
    if (slot.error) Failed(slot.seq, *slot.error);
    slot.step = Step::kDone;
  }

  TreeWalk& walk_;
  const confined::Root& root_;
  std::string shown_root_;
  std::string target_;
  ssh::SftpClient& sftp_;
  crypto::RandomSource& random_;
  const TreeUploadLimits limits_;
  std::string buffer_;  // one chunk read from a local file

  std::deque<std::unique_ptr<Slot>> window_;  // in the walk's order
  std::uint64_t next_seq_ = 0;
  bool walk_done_ = false;
  // Remote directories found or made in this upload.
  std::unordered_set<std::string> ensured_;
  // The first failing entry so far, and the failures noted, by place in the walk.
  std::optional<std::uint64_t> failed_seq_;
  std::map<std::uint64_t, Error> errors_;
};

}  // namespace

Status UploadTree(TreeWalk& walk, const confined::Root& root, std::string_view shown_root,
                  std::string_view target, ssh::SftpClient& sftp, crypto::RandomSource& random,
                  const TreeUploadLimits& limits) {
  return Pipeline(walk, root, shown_root, target, sftp, random, limits).Run();
}

}  // namespace vorn::filec
