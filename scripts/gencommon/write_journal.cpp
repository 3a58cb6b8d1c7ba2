/*
 * Keeps a record of planned writes on disk ahead of the writes themselves, and reads back what a
 * killed run left. Note adds a line under mu_; one caller at a time then writes the whole text
 * while the others wait on flushed_cv_. The counts of lines added, flushed and failed tell a
 * waiter when its own line is settled. ParseJournal accepts the lines that JournalLine builds.
 */
#include "scripts/gencommon/write_journal.h"

#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strconv.h"

namespace vorn::gencommon {
namespace {

constexpr std::size_t kDigestDigits = 64;

bool IsDigest(std::string_view text) {
  if (text.size() != kDigestDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string JournalDigest(std::string_view content) {
  const crypto::Blake2bDigest digest = crypto::Blake2b(content);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string JournalLine(std::string_view path, std::string_view digest) {
  std::string line(digest);
  line += ' ';
  line += gosem::Quote(path);
  line += '\n';
  return line;
}

JournalEntries ParseJournal(std::string_view text) {
  JournalEntries entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without its line break was cut short.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The size test comes first, so reading the separator and the substr after it stay within the
    // line.
    if (line.size() < kDigestDigits + 1 || line[kDigestDigits] != ' ') continue;
    const std::string_view digest = line.substr(0, kDigestDigits);
    const Expected<std::string> path = gosem::Unquote(line.substr(kDigestDigits + 1));
    if (!IsDigest(digest) || !path) continue;
    entries.digests[*path].emplace(digest);
    entries.text += line;
    entries.text += '\n';
  }
  return entries;
}

// `used_` reads the member text_, which is declared before it and so already filled; the parameter
// `text` has been moved from by then.
WriteJournal::WriteJournal(fs::FileSystem& dir, std::string name, std::string text,
                           std::string temp_prefix)
    : dir_(dir),
      name_(std::move(name)),
      temp_prefix_(std::move(temp_prefix)),
      text_(std::move(text)),
      used_(!text_.empty()) {}

Status WriteJournal::Note(std::string_view path, std::string_view digest) {
  std::unique_lock lock(mu_);
  text_ += JournalLine(path, digest);
  used_ = true;
  // The count serves as a ticket: with flushed_ at 3, two new notes hold 4 and 5, and one write
  // with `through` = 5 settles both.
  const uint64_t mine = ++noted_;
  while (flushed_ < mine) {
    if (failed_through_ >= mine) return Fail(*failure_);
    if (flushing_) {
      flushed_cv_.wait(lock);
      continue;
    }
    // This note writes every line added so far; the notes that come meanwhile wait for it and
    // then share the next write.
    flushing_ = true;
    // Copy and count are taken under the same lock, because text_ and noted_ can grow while the
    // file is written unlocked.
    const std::string snapshot = text_;
    const uint64_t through = noted_;
    lock.unlock();
    Status written = dir_.WriteFile(
        name_, snapshot, 0644, fs::WriteOptions{.temp_prefix = temp_prefix_, .sync = true});
    lock.lock();
    flushing_ = false;
    if (written) {
      flushed_ = through;
    } else {
      failed_through_ = through;
      failure_ = written.error();
    }
    flushed_cv_.notify_all();
  }
  return Ok();
}

bool WriteJournal::used() const {
  std::scoped_lock lock(mu_);
  return used_;
}

Status WriteJournal::Remove() {
  std::scoped_lock lock(mu_);
  // On another failure the lines stay, so text_ and used_ still describe the file.
  if (Status removed = dir_.Remove(name_);
      !removed && removed.error().code() != ErrorCode::kNotFound) {
    return removed;
  }
  text_.clear();
  used_ = false;
  return Ok();
}

}  // namespace vorn::gencommon
