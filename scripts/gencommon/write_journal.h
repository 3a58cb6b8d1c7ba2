#pragma once
// WriteJournal: the generated-file writer's note of every write it is about to make, kept
// beside the modification-time record (.vorn/modtimes.journal) until a record holding those
// writes is saved. A run killed before that leaves it behind, and the next writer folds it
// into the record: a file that still holds the content a journalled write gave it is the
// writer's own, anything else the user's.
//
// The text is one line per write: the digest of the new content, a space and the path as a
// Go-quoted string. Lines only ever join the end; the file is replaced whole, atomically and
// flushed to stable storage, so a reader sees some complete prefix of the lines.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::gencommon {

/// The largest journal read, in bytes; a larger one fails as the file system words it.
inline constexpr std::size_t kMaxJournalBytes = 64 * 1024 * 1024;

/// The digest of a content as the journal keeps it: BLAKE2b-256 in 64 lower-case hexadecimal
/// digits.
std::string JournalDigest(std::string_view content);
/// The journal line of one write ("DIGEST \"path\"\n").
std::string JournalLine(std::string_view path, std::string_view digest);

/// The journalled digests by path, and the text of the lines read. A line that does not read
/// as a journal line is left out.
struct JournalEntries {
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> digests;
  std::string text;
};
JournalEntries ParseJournal(std::string_view text);

/// The journal file `name` of `dir` (which must outlive the journal). Safe to use from several
/// threads at once.
class WriteJournal {
 public:
  /// `text`: the lines the file holds already (kept at its start); `temp_prefix`: the name of
  /// the temporary file each write renames into place starts with it.
  WriteJournal(fs::FileSystem& dir, std::string name, std::string text,
               std::string temp_prefix);
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  /// Adds the line of a write and returns once a journal holding it is on stable storage.
  /// Notes made while another one is being written share the next write. A failed write is
  /// returned to every note it held, unchanged (the file system's error); their lines stay
  /// for the next write.
  [[nodiscard]] Status Note(std::string_view path, std::string_view digest);
  /// Whether the file may exist: it held lines already, or a note was made.
  bool used() const;
  /// Removes the file (a missing one is fine) and forgets its lines.
  [[nodiscard]] Status Remove();

  const std::string& name() const { return name_; }

 private:
  fs::FileSystem& dir_;
  const std::string name_;
  const std::string temp_prefix_;

  mutable std::mutex mu_;
  std::condition_variable flushed_cv_;
  std::string text_;                   // guarded by mu_
  bool used_ = false;                  // guarded by mu_
  uint64_t noted_ = 0;                 // guarded by mu_: lines added by Note
  uint64_t flushed_ = 0;               // guarded by mu_: lines on stable storage
  bool flushing_ = false;              // guarded by mu_
  uint64_t failed_through_ = 0;        // guarded by mu_: lines held by the last failed write
  std::optional<Error> failure_;       // guarded by mu_: its error
};

}  // namespace vorn::gencommon
