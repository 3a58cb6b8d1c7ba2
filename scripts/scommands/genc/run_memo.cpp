#include "scripts/scommands/genc/run_memo.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <streambuf>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"

namespace vorn::genc {
namespace {

constexpr std::string_view kHeader = "vorn gen memo 1\n";
constexpr std::string_view kSumPrefix = "sum ";
// File times come from the kernel's coarse clock; a file changed within this long before a
// run may change again within the same tick without its times moving.
constexpr int64_t kTickNs = 20'000'000;
// Times without fractions come from a file system that keeps whole seconds (or less).
constexpr int64_t kWholeSecondsTickNs = 2'000'000'000;

}  // namespace

std::string MemoDigest(std::string_view bytes) {
  const crypto::Blake2bDigest digest = crypto::Blake2b(bytes);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

namespace {

// --- encoding ------------------------------------------------------------------------------

void AppendField(std::string& out, std::string_view text) {
  out += ' ';
  gosem::AppendQuote(out, text);
}

void AppendNumber(std::string& out, int64_t value) { fmt::format_to(std::back_inserter(out), " {}", value); }
void AppendUnsigned(std::string& out, uint64_t value) {
  fmt::format_to(std::back_inserter(out), " {}", value);
}

void AppendFacts(std::string& out, const FileFacts& facts) {
  AppendNumber(out, static_cast<int>(facts.type));
  AppendUnsigned(out, facts.permissions);
  AppendNumber(out, facts.size);
  AppendNumber(out, facts.modified_ns);
  AppendNumber(out, facts.changed_ns);
  AppendUnsigned(out, facts.device);
  AppendUnsigned(out, facts.inode);
}

// --- decoding ------------------------------------------------------------------------------

Error Bad(std::string_view what) { return InvalidArgument(fmt::format("run memo: {}", what)); }

// The fields of one line: bare words, or Go-quoted texts.
class Fields {
 public:
  explicit Fields(std::string_view line) : line_(line) {}

  Expected<std::string> Text() {
    VORN_ASSIGN_OR_RETURN(const std::string_view word, Next(), "");
    if (word.size() < 2 || word.front() != '"') return Fail(Bad("expected a quoted text"));
    // Quote escapes every byte it does not write as itself: without a backslash the text is
    // what stands between the quotes.
    if (word.find('\\') == std::string_view::npos) return std::string(word.substr(1, word.size() - 2));
    Expected<std::string> text = gosem::Unquote(word);
    if (!text) return Fail(Bad("bad quoted text"));
    return text;
  }
  Expected<std::string_view> Word() { return Next(); }
  // "1" or "0".
  Expected<bool> Flag() {
    VORN_ASSIGN_OR_RETURN(const std::string_view word, Next(), "");
    if (word != "0" && word != "1") return Fail(Bad("bad flag"));
    return word == "1";
  }
  Expected<int64_t> Number() { return Parsed<int64_t>(); }
  Expected<uint64_t> Unsigned() { return Parsed<uint64_t>(); }
  // The facts, or "=" for the same as `previous`.
  Expected<FileFacts> Facts(const FileFacts& previous) {
    if (pos_ + 2 <= line_.size() && line_.compare(pos_, 2, " =") == 0 &&
        (pos_ + 2 == line_.size() || line_[pos_ + 2] == ' ')) {
      pos_ += 2;
      return previous;
    }
    FileFacts facts;
    VORN_ASSIGN_OR_RETURN(const int64_t type, Number(), "");
    if (type < 0 || type > static_cast<int>(fs::FileType::kOther)) return Fail(Bad("bad type"));
    facts.type = static_cast<fs::FileType>(type);
    VORN_ASSIGN_OR_RETURN(const uint64_t permissions, Unsigned(), "");
    facts.permissions = static_cast<uint32_t>(permissions);
    VORN_ASSIGN_OR_RETURN(facts.size, Number(), "");
    VORN_ASSIGN_OR_RETURN(facts.modified_ns, Number(), "");
    VORN_ASSIGN_OR_RETURN(facts.changed_ns, Number(), "");
    VORN_ASSIGN_OR_RETURN(facts.device, Unsigned(), "");
    VORN_ASSIGN_OR_RETURN(facts.inode, Unsigned(), "");
    return facts;
  }
  Status End() const {
    if (pos_ != line_.size()) return Fail(Bad("extra fields"));
    return Ok();
  }

 private:
  template <typename T>
  Expected<T> Parsed() {
    VORN_ASSIGN_OR_RETURN(const std::string_view word, Next(), "");
    T value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return Fail(Bad("bad number"));
    return value;
  }

  Expected<std::string_view> Next() {
    if (pos_ >= line_.size() || line_[pos_] != ' ') return Fail(Bad("missing field"));
    const size_t start = ++pos_;
    if (pos_ < line_.size() && line_[pos_] == '"') {
      for (++pos_; pos_ < line_.size() && line_[pos_] != '"'; ++pos_) {
        if (line_[pos_] == '\\') ++pos_;
      }
      if (pos_ >= line_.size()) return Fail(Bad("unterminated text"));
      ++pos_;
    } else {
      while (pos_ < line_.size() && line_[pos_] != ' ') ++pos_;
    }
    return line_.substr(start, pos_ - start);
  }

  std::string_view line_;
  size_t pos_ = 0;
};

Status DecodeError(Fields& fields, int& code, std::string& message) {
  VORN_ASSIGN_OR_RETURN(const int64_t number, fields.Number(), "");
  code = static_cast<int>(number);
  VORN_ASSIGN_OR_RETURN(message, fields.Text(), "");
  return Ok();
}

// `last` is the observation of the last "o" line, which "+" lines repeat; `last_facts` the
// facts of the last "o" line that had any, which "=" repeats.
Status DecodeLine(std::string_view tag, Fields& fields, RunMemo& memo, Observation& last,
                  FileFacts& last_facts) {
  if (tag == "k") {
    VORN_ASSIGN_OR_RETURN(std::string text, fields.Text(), "");
    memo.key.push_back(std::move(text));
  } else if (tag == "e") {
    VORN_ASSIGN_OR_RETURN(std::string name, fields.Text(), "");
    VORN_ASSIGN_OR_RETURN(const std::string_view set, fields.Word(), "");
    std::optional<std::string> value;
    if (set == "=") {
      VORN_ASSIGN_OR_RETURN(value, fields.Text(), "");
    } else if (set != "-") {
      return Fail(Bad("bad variable"));
    }
    memo.env.emplace_back(std::move(name), std::move(value));
  } else if (tag == "d") {
    OpenedDir dir;
    VORN_ASSIGN_OR_RETURN(const uint64_t parent, fields.Unsigned(), "");
    dir.parent = static_cast<uint32_t>(parent);
    VORN_ASSIGN_OR_RETURN(dir.name, fields.Text(), "");
    VORN_ASSIGN_OR_RETURN(const std::string_view outcome, fields.Word(), "");
    dir.ok = outcome == "ok";
    if (dir.ok) {
      VORN_ASSIGN_OR_RETURN(dir.device, fields.Unsigned(), "");
      VORN_ASSIGN_OR_RETURN(dir.inode, fields.Unsigned(), "");
    } else if (outcome == "err") {
      VORN_TRY(DecodeError(fields, dir.code, dir.message), "");
    } else {
      return Fail(Bad("bad outcome"));
    }
    memo.dirs.push_back(std::move(dir));
  } else if (tag == "o") {
    Observation o;
    VORN_ASSIGN_OR_RETURN(const uint64_t dir, fields.Unsigned(), "");
    o.dir = static_cast<uint32_t>(dir);
    VORN_ASSIGN_OR_RETURN(const int64_t parent, fields.Number(), "");
    VORN_ASSIGN_OR_RETURN(std::string rest, fields.Text(), "");
    if (parent < 0) {
      o.name = std::move(rest);
    } else if (static_cast<uint64_t>(parent) < memo.parents.size()) {
      const std::string& up = memo.parents[static_cast<size_t>(parent)].path;
      o.name.reserve(up.size() + rest.size());
      o.name.append(up, 1).append("/").append(rest);
    } else {
      return Fail(Bad("bad parent"));
    }
    VORN_ASSIGN_OR_RETURN(const int64_t probe, fields.Number(), "");
    if (probe < 0 || probe > static_cast<int>(Probe::kIsItself)) return Fail(Bad("bad probe"));
    o.probe = static_cast<Probe>(probe);
    VORN_ASSIGN_OR_RETURN(o.limit, fields.Unsigned(), "");
    VORN_ASSIGN_OR_RETURN(const std::string_view outcome, fields.Word(), "");
    o.ok = outcome == "ok";
    if (o.ok) {
      VORN_ASSIGN_OR_RETURN(o.facts, fields.Facts(last_facts), "");
      last_facts = o.facts;
      VORN_ASSIGN_OR_RETURN(o.racy, fields.Flag(), "");
      VORN_ASSIGN_OR_RETURN(o.value, fields.Text(), "");
    } else if (outcome == "err") {
      VORN_TRY(DecodeError(fields, o.code, o.message), "");
    } else {
      return Fail(Bad("bad outcome"));
    }
    last = o;
    memo.observations.push_back(std::move(o));
  } else if (tag == "+") {
    // Another question about the last name, answered with the same facts.
    if (!last.ok) return Fail(Bad("a repeated answer without one before"));
    Observation o{.dir = last.dir, .name = last.name, .ok = true, .facts = last.facts};
    VORN_ASSIGN_OR_RETURN(const int64_t probe, fields.Number(), "");
    if (probe < 0 || probe > static_cast<int>(Probe::kIsItself)) return Fail(Bad("bad probe"));
    o.probe = static_cast<Probe>(probe);
    VORN_ASSIGN_OR_RETURN(o.limit, fields.Unsigned(), "");
    memo.observations.push_back(std::move(o));
  } else if (tag == "p") {
    ParentDir parent;
    VORN_ASSIGN_OR_RETURN(parent.path, fields.Text(), "");
    // As ParentDirs writes them: clean absolute directories below "/", which the names of
    // the answers are written relative to.
    if (parent.path == "/" || !parent.path.starts_with('/') ||
        gosem::Clean(parent.path) != parent.path) {
      return Fail(Bad("bad parent"));
    }
    VORN_ASSIGN_OR_RETURN(parent.is_dir, fields.Flag(), "");
    VORN_ASSIGN_OR_RETURN(parent.device, fields.Unsigned(), "");
    VORN_ASSIGN_OR_RETURN(parent.inode, fields.Unsigned(), "");
    memo.parents.push_back(std::move(parent));
  } else if (tag == "w") {
    OutputChunk chunk;
    VORN_ASSIGN_OR_RETURN(const int64_t stream, fields.Number(), "");
    if (stream != 1 && stream != 2) return Fail(Bad("bad stream"));
    chunk.stream = static_cast<int>(stream);
    VORN_ASSIGN_OR_RETURN(chunk.text, fields.Text(), "");
    memo.output.push_back(std::move(chunk));
  } else {
    return Fail(Bad("unknown entry"));
  }
  return fields.End();
}

// --- checking ------------------------------------------------------------------------------

// A name of the disk that needs no cleaning: relative, without empty, "." or ".." elements.
bool IsCleanName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view element = name.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// The directories of the memo that are still the same real directories, each held open and
// reached from its own parent's handle, so that the names below them are looked up with one
// short lookup each. Keyed by the directory's disk name.
class SettledDirs {
 public:
  // False when a directory the run went through is gone or another one now.
  bool Settle(const fs::FileSystem& disk, const std::vector<ParentDir>& parents) {
    Expected<std::unique_ptr<fs::DirHandle>> root = disk.OpenDirHandle(".");
    if (!root) return false;
    root_ = std::move(*root);
    for (const ParentDir& parent : parents) {
      const std::string_view name = std::string_view(parent.path).substr(1);
      const size_t slash = name.rfind('/');
      const fs::DirHandle* up =
          slash == std::string_view::npos ? root_.get() : Find(name.substr(0, slash));
      Dir dir;
      if (up != nullptr && parent.is_dir) {
        Expected<std::unique_ptr<fs::DirHandle>> opened =
            up->OpenDir(name.substr(slash == std::string_view::npos ? 0 : slash + 1));
        if (!opened || static_cast<uint64_t>((*opened)->info().device) != parent.device ||
            static_cast<uint64_t>((*opened)->info().inode) != parent.inode) {
          return false;
        }
        dir.facts = genc::FactsOf((*opened)->info());
        dir.handle = std::move(*opened);
      }
      dirs_.emplace(name, std::move(dir));
    }
    return true;
  }

  // The facts of a settled directory itself, as its handle was opened.
  std::optional<FileFacts> FactsOf(std::string_view name) const {
    const auto found = dirs_.find(name);
    if (found == dirs_.end() || found->second.handle == nullptr) return std::nullopt;
    return found->second.facts;
  }

  // The handle of the settled directory holding the clean `name`, and its base name.
  std::optional<std::pair<const fs::DirHandle*, std::string_view>> Holder(
      std::string_view name) const {
    const size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return std::pair{root_.get(), name};
    const fs::DirHandle* dir = Find(name.substr(0, slash));
    if (dir == nullptr) return std::nullopt;
    return std::pair{dir, name.substr(slash + 1)};
  }

 private:
  struct Dir {
    std::unique_ptr<fs::DirHandle> handle;
    FileFacts facts;
  };

  const fs::DirHandle* Find(std::string_view name) const {
    const auto found = dirs_.find(name);
    return found == dirs_.end() ? nullptr : found->second.handle.get();
  }

  std::unique_ptr<fs::DirHandle> root_;
  std::unordered_map<std::string_view, Dir> dirs_;
};

bool OnRealRoot(const fs::FileSystem& disk) {
  return disk.path() == "/" && dynamic_cast<const fs::ConfinedFileSystem*>(&disk) != nullptr;
}

// The absolute form of a name of the disk, or empty for one the quick check leaves alone.
std::string AbsoluteName(std::string_view name) {
  std::string clean = gosem::Clean(name);
  if (clean == "." || clean == ".." || clean.starts_with("../") || clean.starts_with('/')) {
    return {};
  }
  return "/" + clean;
}

bool SameError(const Error& error, int code, const std::string& message) {
  return static_cast<int>(error.code()) == code && error.message() == message;
}

template <typename T>
bool SameAnswer(const Expected<T>& got, const Observation& o) {
  if (!got) return !o.ok && SameError(got.error(), o.code, o.message);
  return o.ok;
}

bool SameContent(const fs::FileSystem& view, const Observation& o) {
  const Expected<std::string> content = o.probe == Probe::kReadNoLinks
                                            ? view.ReadFileNoLinks(o.name, o.limit)
                                            : view.ReadFile(o.name, o.limit);
  return SameAnswer(content, o) && (!content || MemoDigest(*content) == o.value);
}

bool SameListing(const fs::FileSystem& view, const Observation& o) {
  const Expected<std::vector<fs::DirEntry>> entries = view.ReadDir(o.name);
  return SameAnswer(entries, o) && (!entries || ListingDigest(*entries) == o.value);
}

// The answer asked again through the view, exactly as the run asked it.
bool HoldsExactly(const fs::FileSystem& view, const Observation& o) {
  switch (o.probe) {
    case Probe::kStat:
    case Probe::kLstat: {
      const Expected<fs::FileInfo> info =
          o.probe == Probe::kStat ? view.Stat(o.name) : view.Lstat(o.name);
      return SameAnswer(info, o) && (!info || FactsOf(*info) == o.facts);
    }
    case Probe::kRead:
    case Probe::kReadNoLinks: {
      if (!o.ok) return SameContent(view, o);
      const Expected<fs::FileInfo> info =
          o.probe == Probe::kRead ? view.Stat(o.name) : view.Lstat(o.name);
      if (!info || !(FactsOf(*info) == o.facts)) return false;
      // A name of the view's own directory has no link on the way: the entry that is still
      // the same file reads as it did without links as with them.
      const bool direct = o.probe == Probe::kRead || o.name.find('/') == std::string::npos;
      return (!o.racy && direct) || SameContent(view, o);
    }
    case Probe::kReadDir: {
      if (!o.ok) return SameListing(view, o);
      const Expected<fs::FileInfo> info = view.Stat(o.name);
      if (!info || !(FactsOf(*info) == o.facts)) return false;
      return !o.racy || SameListing(view, o);
    }
    case Probe::kRealPath: {
      const Expected<std::string> real = view.RealPath(o.name);
      return SameAnswer(real, o) && (!real || *real == o.value);
    }
    case Probe::kIsDir:
    case Probe::kIsItself: {
      const Expected<fs::FileInfo> info =
          o.probe == Probe::kIsDir ? view.Stat(o.name) : view.Lstat(o.name);
      return info && info->type == o.facts.type;
    }
  }
  return false;
}

// The quick form for a clean name below a settled directory, asked of the disk itself or of
// a directory view that is a settled directory: the name resolves as it did, so one link-free
// lookup tells what the run's question would. nullopt when the quick form cannot judge (a
// final link that the question follows). `now` is what that lookup found (nullopt: nothing).
std::optional<bool> HoldsQuickly(const fs::FileSystem& view, bool of_disk,
                                 const std::optional<FileFacts>& now, const Observation& o) {
  if (!now) return std::nullopt;
  // A final link: the questions that follow it are asked in full; those that take the entry
  // itself are answered by it.
  if (now->type == fs::FileType::kSymlink && o.probe != Probe::kLstat &&
      o.probe != Probe::kReadNoLinks && o.probe != Probe::kIsItself) {
    return std::nullopt;
  }
  switch (o.probe) {
    case Probe::kStat:
    case Probe::kLstat:
      return *now == o.facts;
    case Probe::kRead:
    case Probe::kReadNoLinks:
      // Below settled directories nothing on the way is a link, so an entry that is still
      // the same file (not a link) reads as it did without links as with them.
      if (!(*now == o.facts)) return false;
      return !o.racy || SameContent(view, o);
    case Probe::kReadDir:
      if (!(*now == o.facts)) return false;
      return !o.racy || SameListing(view, o);
    case Probe::kIsDir:
    case Probe::kIsItself:
      return now->type == o.facts.type;
    case Probe::kRealPath:
      // No link on the way and none at the end: a name of the disk is its own real path.
      if (of_disk && o.value == o.name) return true;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string EncodeRunMemo(const RunMemo& memo) {
  std::string out(kHeader);
  for (const std::string& line : memo.key) {
    out += 'k';
    AppendField(out, line);
    out += '\n';
  }
  for (const auto& [name, value] : memo.env) {
    out += 'e';
    AppendField(out, name);
    if (value) {
      out += " =";
      AppendField(out, *value);
    } else {
      out += " -";
    }
    out += '\n';
  }
  for (const OpenedDir& dir : memo.dirs) {
    out += 'd';
    AppendUnsigned(out, dir.parent);
    AppendField(out, dir.name);
    if (dir.ok) {
      out += " ok";
      AppendUnsigned(out, dir.device);
      AppendUnsigned(out, dir.inode);
    } else {
      out += " err";
      AppendNumber(out, dir.code);
      AppendField(out, dir.message);
    }
    out += '\n';
  }
  for (const ParentDir& parent : memo.parents) {
    out += 'p';
    AppendField(out, parent.path);
    out += parent.is_dir ? " 1" : " 0";
    AppendUnsigned(out, parent.device);
    AppendUnsigned(out, parent.inode);
    out += '\n';
  }
  std::unordered_map<std::string_view, size_t> parent_index;
  for (size_t i = 0; i < memo.parents.size(); ++i) parent_index[memo.parents[i].path] = i;
  const FileFacts* last_facts = nullptr;
  const Observation* last = nullptr;
  for (const Observation& o : memo.observations) {
    if (last != nullptr && last->ok && o.ok && last->dir == o.dir && last->name == o.name &&
        last->facts == o.facts && !o.racy && o.value.empty()) {
      out += '+';
      AppendNumber(out, static_cast<int>(o.probe));
      AppendUnsigned(out, o.limit);
      out += '\n';
      continue;
    }
    last = &o;
    out += 'o';
    AppendUnsigned(out, o.dir);
    // A clean name below a listed directory is written as that directory's number and the rest.
    const std::string absolute = o.dir == 0 ? AbsoluteName(o.name) : std::string();
    const auto found = absolute.size() == o.name.size() + 1
                           ? parent_index.find(std::string_view(absolute).substr(
                                 0, std::max<size_t>(absolute.rfind('/'), 1)))
                           : parent_index.end();
    if (found != parent_index.end()) {
      AppendUnsigned(out, found->second);
      AppendField(out, std::string_view(absolute).substr(found->first.size() + 1));
    } else {
      out += " -1";
      AppendField(out, o.name);
    }
    AppendNumber(out, static_cast<int>(o.probe));
    AppendUnsigned(out, o.limit);
    if (o.ok) {
      out += " ok";
      if (last_facts != nullptr && *last_facts == o.facts) {
        out += " =";
      } else {
        AppendFacts(out, o.facts);
      }
      last_facts = &o.facts;
      out += o.racy ? " 1" : " 0";
      AppendField(out, o.value);
    } else {
      out += " err";
      AppendNumber(out, o.code);
      AppendField(out, o.message);
    }
    out += '\n';
  }
  for (const OutputChunk& chunk : memo.output) {
    out += 'w';
    AppendNumber(out, chunk.stream);
    AppendField(out, chunk.text);
    out += '\n';
  }
  const std::string sum = MemoDigest(out);
  out += kSumPrefix;
  out += sum;
  out += '\n';
  return out;
}

namespace {

// The lines of a memo text whose header and checksum hold, each decoded into a RunMemo.
class MemoReader {
 public:
  static Expected<MemoReader> Open(std::string_view text) {
    if (!text.starts_with(kHeader)) return Fail(Bad("unknown header"));
    const size_t sum_at = text.rfind(kSumPrefix);
    if (sum_at == std::string_view::npos || (sum_at != 0 && text[sum_at - 1] != '\n') ||
        !text.ends_with('\n')) {
      return Fail(Bad("no checksum"));
    }
    const std::string_view body = text.substr(0, sum_at);
    const std::string_view sum =
        text.substr(sum_at + kSumPrefix.size(), text.size() - 1 - sum_at - kSumPrefix.size());
    if (MemoDigest(body) != sum) return Fail(Bad("checksum mismatch"));
    return MemoReader(body);
  }

  size_t lines() const { return static_cast<size_t>(std::count(body_.begin(), body_.end(), '\n')); }

  // Decodes the next line into `memo` and gives its tag; nullopt at the end.
  Expected<std::optional<char>> Next(RunMemo& memo) {
    if (pos_ >= body_.size()) return std::optional<char>();
    const size_t end = body_.find('\n', pos_);
    const std::string_view line = body_.substr(pos_, end - pos_);
    pos_ = end + 1;
    const size_t space = line.find(' ');
    if (space != 1) return Fail(Bad("bad line"));
    Fields fields(line.substr(space));
    VORN_TRY(DecodeLine(line.substr(0, space), fields, memo, last_, last_facts_), "");
    return std::optional<char>(line.front());
  }

 private:
  explicit MemoReader(std::string_view body) : body_(body), pos_(kHeader.size()) {}

  std::string_view body_;
  size_t pos_;
  Observation last_;
  FileFacts last_facts_;
};

// Asks the disk the memo's questions again: first the directories (Start), then each answer.
class MemoCheck {
 public:
  explicit MemoCheck(fs::FileSystem& disk) : disk_(disk), quick_(OnRealRoot(disk)) {}

  bool Start(const RunMemo& memo) {
    if (quick_ && !settled_.Settle(disk_, memo.parents)) return false;
    views_.push_back(&disk_);
    settled_views_.emplace_back();
    for (const OpenedDir& dir : memo.dirs) {
      if (dir.parent >= views_.size() || views_[dir.parent] == nullptr) return false;
      Expected<std::unique_ptr<fs::FileSystem>> opened = views_[dir.parent]->OpenDir(dir.name);
      if (!opened) {
        if (dir.ok || !SameError(opened.error(), dir.code, dir.message)) return false;
        views_.push_back(nullptr);
        settled_views_.emplace_back();
        continue;
      }
      const Expected<fs::FileInfo> self = (*opened)->Lstat(".");
      if (!dir.ok || !self || self->device != dir.device || self->inode != dir.inode) {
        return false;
      }
      views_.push_back(opened->get());
      owned_.push_back(std::move(*opened));
      settled_views_.push_back(quick_ ? SettledView(dir) : std::nullopt);
    }
    return true;
  }

  bool Holds(const Observation& o) {
    if (o.dir >= views_.size() || views_[o.dir] == nullptr) return false;
    if (quick_ && o.ok && IsCleanName(o.name) && (o.dir == 0 || settled_views_[o.dir])) {
      const std::string name =
          o.dir == 0 ? o.name : fmt::format("{}/{}", *settled_views_[o.dir], o.name);
      if (const std::optional<bool> holds =
              HoldsQuickly(*views_[o.dir], o.dir == 0, Lookup(name), o)) {
        return *holds;
      }
    }
    return HoldsExactly(*views_[o.dir], o);
  }

 private:
  // The disk name of the opened `dir` when it is a settled directory: the same directory as
  // the settled one of its name, so that its names are the disk's names below that one.
  std::optional<std::string> SettledView(const OpenedDir& dir) const {
    if (!IsCleanName(dir.name)) return std::nullopt;
    std::string name = dir.name;
    if (dir.parent != 0) {
      const std::optional<std::string>& up = settled_views_[dir.parent];
      if (!up) return std::nullopt;
      name = fmt::format("{}/{}", *up, dir.name);
    }
    const std::optional<FileFacts> facts = settled_.FactsOf(name);
    if (!facts || facts->device != dir.device || facts->inode != dir.inode) return std::nullopt;
    return name;
  }

  // What one link-free lookup of the disk name finds now, asked once per name: nullopt when
  // the name is not below a settled directory or nothing is there.
  const std::optional<FileFacts>& Lookup(const std::string& name) {
    const auto [found, fresh] = lookups_.try_emplace(name);
    if (!fresh) return found->second;
    if (std::optional<FileFacts> known = settled_.FactsOf(name)) {
      found->second = known;
    } else if (const auto holder = settled_.Holder(name)) {
      const Expected<fs::FileInfo> info = holder->first->Lstat(holder->second);
      if (info) found->second = FactsOf(*info);
    }
    return found->second;
  }

  fs::FileSystem& disk_;
  const bool quick_;
  SettledDirs settled_;
  std::vector<std::unique_ptr<fs::FileSystem>> owned_;
  std::vector<fs::FileSystem*> views_;
  // Per view: its disk name, when the quick form may answer for its names.
  std::vector<std::optional<std::string>> settled_views_;
  std::unordered_map<std::string, std::optional<FileFacts>> lookups_;
};

}  // namespace

Expected<RunMemo> DecodeRunMemo(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(MemoReader reader, MemoReader::Open(text), "");
  RunMemo memo;
  memo.observations.reserve(reader.lines());
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::optional<char> tag, reader.Next(memo), "");
    if (!tag) return memo;
  }
}

bool MemoHolds(const RunMemo& memo, fs::FileSystem& disk) {
  MemoCheck check(disk);
  if (!check.Start(memo)) return false;
  return std::all_of(memo.observations.begin(), memo.observations.end(),
                     [&check](const Observation& o) { return check.Holds(o); });
}

std::optional<std::vector<OutputChunk>> HeldOutput(
    std::string_view text, fs::FileSystem& disk,
    const std::function<bool(const RunMemo& head)>& accept) {
  Expected<MemoReader> reader = MemoReader::Open(text);
  if (!reader) return std::nullopt;
  // The head (key, variables, directories, parents) comes first; each answer is checked as
  // it is read and then dropped.
  RunMemo memo;
  std::optional<MemoCheck> check;
  for (;;) {
    Expected<std::optional<char>> tag = reader->Next(memo);
    if (!tag) return std::nullopt;
    const bool head = *tag && (**tag == 'k' || **tag == 'e' || **tag == 'd' || **tag == 'p');
    const bool answer = *tag && (**tag == 'o' || **tag == '+');
    if (head) {
      if (check) return std::nullopt;
      continue;
    }
    if (!check) {
      if (!accept(memo)) return std::nullopt;
      check.emplace(disk);
      if (!check->Start(memo)) return std::nullopt;
    }
    if (!*tag) return std::move(memo.output);
    if (answer) {
      if (!check->Holds(memo.observations.back())) return std::nullopt;
      memo.observations.pop_back();
    }
  }
}

namespace {

void SetAnswerError(Observation& o, const Error& error) {
  o.ok = false;
  o.code = static_cast<int>(error.code());
  o.message = error.message();
}

// The question of `o` asked of `view` now, answered as ObservedFileSystem answers it; nullopt
// when the file changed while it was asked about.
std::optional<Observation> AskAgain(const fs::FileSystem& view, const Observation& question) {
  Observation o{.dir = question.dir, .probe = question.probe, .name = question.name,
                .limit = question.limit};
  // Facts before and after an answer: the answer stands when they agree.
  const auto settle = [&o](const Expected<fs::FileInfo>& before,
                           const Expected<fs::FileInfo>& after) {
    if (!before || !after || !(FactsOf(*before) == FactsOf(*after))) return false;
    o.ok = true;
    o.facts = FactsOf(*before);
    return true;
  };
  switch (o.probe) {
    case Probe::kStat:
    case Probe::kLstat: {
      const Expected<fs::FileInfo> info =
          o.probe == Probe::kStat ? view.Stat(o.name) : view.Lstat(o.name);
      if (!info) {
        SetAnswerError(o, info.error());
      } else {
        o.ok = true;
        o.facts = FactsOf(*info);
      }
      return o;
    }
    case Probe::kRead:
    case Probe::kReadNoLinks: {
      const bool no_links = o.probe == Probe::kReadNoLinks;
      const auto look = [&] { return no_links ? view.Lstat(o.name) : view.Stat(o.name); };
      const Expected<fs::FileInfo> before = look();
      const Expected<std::string> content = no_links ? view.ReadFileNoLinks(o.name, o.limit)
                                                     : view.ReadFile(o.name, o.limit);
      if (!content) {
        SetAnswerError(o, content.error());
        return o;
      }
      if (!settle(before, look())) return std::nullopt;
      o.value = MemoDigest(*content);
      return o;
    }
    case Probe::kReadDir: {
      const Expected<fs::FileInfo> before = view.Stat(o.name);
      const Expected<std::vector<fs::DirEntry>> entries = view.ReadDir(o.name);
      if (!entries) {
        SetAnswerError(o, entries.error());
        return o;
      }
      if (!settle(before, view.Stat(o.name))) return std::nullopt;
      o.value = ListingDigest(*entries);
      return o;
    }
    case Probe::kRealPath: {
      const Expected<std::string> real = view.RealPath(o.name);
      if (!real) {
        SetAnswerError(o, real.error());
      } else {
        o.ok = true;
        o.value = *real;
      }
      return o;
    }
    case Probe::kIsDir:
    case Probe::kIsItself: {
      const Expected<fs::FileInfo> info =
          o.probe == Probe::kIsDir ? view.Stat(o.name) : view.Lstat(o.name);
      if (!info) {
        SetAnswerError(o, info.error());
      } else {
        o.ok = true;
        o.facts.type = info->type;
      }
      return o;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AfterWrites> ObserveAfterWrites(
    const RunObserver& observer, fs::FileSystem& disk,
    const std::function<bool(std::string_view name)>& own_state) {
  AfterWrites after{.dirs = observer.dirs(), .observations = observer.observations()};
  const auto absolute = [&observer](uint32_t dir, std::string_view name) {
    return gosem::Clean(gosem::Join({std::string_view(observer.DirPath(dir)), name}));
  };
  // What the run changed, by absolute name; outputs: the files written with links followed.
  const std::vector<Touched> touched = observer.touched();
  std::set<std::string, std::less<>> changed;
  // The directories holding what it changed, whose times and sizes its changes moved.
  std::set<std::string, std::less<>> holders;
  for (const Touched& t : touched) {
    std::string name = absolute(t.dir, t.name);
    for (std::string dir = gosem::Dir(name); holders.insert(dir).second && dir != gosem::Dir(dir);
         dir = gosem::Dir(dir)) {
    }
    changed.insert(std::move(name));
  }

  // The directories opened again, each from its parent as the run opened it.
  std::vector<fs::FileSystem*> views = {&disk};
  std::vector<std::unique_ptr<fs::FileSystem>> owned;
  for (size_t i = 0; i < after.dirs.size(); ++i) {
    OpenedDir& dir = after.dirs[i];
    if (dir.parent >= views.size()) return std::nullopt;
    OpenedDir now{.parent = dir.parent, .name = dir.name};
    fs::FileSystem* view = nullptr;
    if (views[dir.parent] != nullptr) {
      Expected<std::unique_ptr<fs::FileSystem>> opened = views[dir.parent]->OpenDir(dir.name);
      if (!opened) {
        now.code = static_cast<int>(opened.error().code());
        now.message = opened.error().message();
      } else if (const Expected<fs::FileInfo> self = (*opened)->Lstat("."); self) {
        now.ok = true;
        now.device = static_cast<uint64_t>(self->device);
        now.inode = static_cast<uint64_t>(self->inode);
        view = opened->get();
        owned.push_back(std::move(*opened));
      } else {
        return std::nullopt;
      }
    } else if (dir.ok) {
      return std::nullopt;
    }
    if (!(now == dir)) {
      if (!changed.contains(absolute(static_cast<uint32_t>(i + 1), "."))) return std::nullopt;
      dir = std::move(now);
    }
    views.push_back(view);
  }

  const std::vector<size_t> reanswered = observer.reanswered();
  std::set<std::tuple<uint32_t, Probe, std::string, uint64_t>> asked;
  for (size_t i = 0, next = 0; i < after.observations.size(); ++i) {
    Observation& o = after.observations[i];
    const bool twice = next < reanswered.size() && reanswered[next] == i;
    if (twice) ++next;
    if (o.dir >= views.size() || views[o.dir] == nullptr) return std::nullopt;
    std::optional<Observation> now = AskAgain(*views[o.dir], o);
    if (!now) return std::nullopt;
    asked.emplace(o.dir, o.probe, o.name, o.limit);
    if (!twice && *now == o) continue;
    const std::string name = absolute(o.dir, o.name);
    // A lookup of a directory that holds what the run changed: still the same directory, or
    // one the run made on the way to what it wrote.
    const bool lookup = o.probe == Probe::kStat || o.probe == Probe::kLstat ||
                        o.probe == Probe::kIsDir || o.probe == Probe::kIsItself;
    const bool same_dir = o.ok && o.facts.type == fs::FileType::kDirectory &&
                          now->facts.device == o.facts.device &&
                          now->facts.inode == o.facts.inode &&
                          now->facts.permissions == o.facts.permissions;
    const bool made = !o.ok && o.code == static_cast<int>(ErrorCode::kNotFound);
    const bool resolved = o.probe == Probe::kRealPath && made && now->ok;
    if (holders.contains(name) && ((lookup && now->ok &&
                                    now->facts.type == fs::FileType::kDirectory &&
                                    (same_dir || made)) ||
                                   resolved)) {
      o = std::move(*now);
      continue;
    }
    if (!changed.contains(name)) return std::nullopt;
    // What the run read or listed before changing it, the next run reads otherwise.
    const bool content = o.probe == Probe::kRead || o.probe == Probe::kReadNoLinks;
    if (o.probe == Probe::kReadDir || (content && !own_state(name))) return std::nullopt;
    o = std::move(*now);
  }
  for (const Touched& t : touched) {
    const uint64_t limit = std::numeric_limits<uint64_t>::max();
    if (!asked.emplace(t.dir, t.pin, t.name, limit).second) continue;
    if (t.dir >= views.size() || views[t.dir] == nullptr) return std::nullopt;
    std::optional<Observation> now = AskAgain(
        *views[t.dir], Observation{.dir = t.dir, .probe = t.pin, .name = t.name, .limit = limit});
    if (!now) return std::nullopt;
    after.observations.push_back(std::move(*now));
  }
  return after;
}

void SettleObservations(std::vector<Observation>& observations, int64_t since_ns) {
  std::sort(observations.begin(), observations.end(), [](const Observation& a, const Observation& b) {
    return std::tie(a.dir, a.name, a.probe, a.limit) < std::tie(b.dir, b.name, b.probe, b.limit);
  });
  for (Observation& o : observations) {
    if (!o.ok || (o.probe != Probe::kRead && o.probe != Probe::kReadNoLinks &&
                  o.probe != Probe::kReadDir)) {
      continue;
    }
    const bool whole_seconds =
        o.facts.modified_ns % 1'000'000'000 == 0 && o.facts.changed_ns % 1'000'000'000 == 0;
    const int64_t tick = whole_seconds ? kWholeSecondsTickNs : kTickNs;
    o.racy = std::max(o.facts.modified_ns, o.facts.changed_ns) >= since_ns - tick;
    // Only a content compared again needs its digest.
    if (!o.racy && o.probe != Probe::kReadNoLinks) o.value.clear();
  }
}

void DropWorkSparingAnswers(std::vector<Observation>& observations,
                            const std::function<bool(std::string_view name)>& spares_work) {
  std::erase_if(observations, [&spares_work](const Observation& o) {
    if (o.dir != 0) return false;
    const std::string name = AbsoluteName(o.name);
    return !name.empty() && spares_work(name);
  });
}

std::vector<ParentDir> ParentDirs(const fs::FileSystem& disk, const std::vector<OpenedDir>& dirs,
                                  const std::vector<Observation>& observations) {
  std::vector<ParentDir> parents;
  if (!OnRealRoot(disk)) return parents;
  // The absolute path of each view (0: the disk, "/"), empty for one whose names the quick
  // check leaves alone.
  std::vector<std::string> views = {"/"};
  for (const OpenedDir& dir : dirs) {
    std::string path;
    if (dir.ok && dir.parent < views.size() && !views[dir.parent].empty() &&
        IsCleanName(dir.name)) {
      const std::string& up = views[dir.parent];
      path = (up == "/" ? up : up + "/") + dir.name;
    }
    views.push_back(std::move(path));
  }
  std::set<std::string, std::less<>> paths;
  for (const Observation& o : observations) {
    if (o.dir >= views.size() || views[o.dir].empty()) continue;
    std::string dir;
    if (o.dir == 0) {
      dir = AbsoluteName(o.name);
    } else if (IsCleanName(o.name)) {
      dir = views[o.dir] + "/" + o.name;
    }
    if (dir.empty()) continue;
    for (dir = gosem::Dir(dir); dir != "/" && paths.insert(dir).second; dir = gosem::Dir(dir)) {
    }
  }
  for (const std::string& path : paths) {
    // The disk stands for "/": its names are the paths without their leading slash.
    const Expected<fs::FileInfo> info = disk.Lstat(std::string_view(path).substr(1));
    ParentDir parent{.path = path};
    if (info && info->type == fs::FileType::kDirectory) {
      parent.is_dir = true;
      parent.device = static_cast<uint64_t>(info->device);
      parent.inode = static_cast<uint64_t>(info->inode);
    }
    parents.push_back(std::move(parent));
  }
  return parents;
}

// --- output --------------------------------------------------------------------------------

class OutputRecorder::Tee final : public std::streambuf {
 public:
  Tee(OutputRecorder& recorder, std::ostream& out, int stream)
      : recorder_(recorder), out_(out), stream_(stream), target_(out.rdbuf(this)) {}
  ~Tee() override { Restore(); }

  void Restore() {
    if (target_ == nullptr) return;
    out_.rdbuf(target_);
    target_ = nullptr;
  }
  const std::ostream& out() const { return out_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    recorder_.Append(stream_, std::string_view(&ch, 1));
    return target_->sputc(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    recorder_.Append(stream_, std::string_view(s, static_cast<size_t>(n)));
    return target_->sputn(s, n);
  }
  int sync() override { return target_->pubsync(); }

 private:
  OutputRecorder& recorder_;
  std::ostream& out_;
  int stream_;
  std::streambuf* target_;
};

OutputRecorder::OutputRecorder() = default;

OutputRecorder::~OutputRecorder() { Detach(); }

void OutputRecorder::Attach(std::ostream& out, int stream) {
  for (const auto& tee : tees_) {
    if (&tee->out() == &out) return;
  }
  tees_.push_back(std::make_unique<Tee>(*this, out, stream));
}

void OutputRecorder::Detach() {
  // Restored in reverse order, so a stream attached twice over gets its first buffer back.
  for (auto it = tees_.rbegin(); it != tees_.rend(); ++it) (*it)->Restore();
  tees_.clear();
}

std::vector<OutputChunk> OutputRecorder::chunks() const {
  std::scoped_lock lock(mu_);
  return chunks_;
}

void OutputRecorder::Append(int stream, std::string_view text) {
  std::scoped_lock lock(mu_);
  if (!chunks_.empty() && chunks_.back().stream == stream) {
    chunks_.back().text += text;
  } else {
    chunks_.push_back(OutputChunk{.stream = stream, .text = std::string(text)});
  }
}

}  // namespace vorn::genc
