/*
 * Turns a directory tree into path-sorted file records and compares such records with recorded
 * modification times. Scan and ScanBelow differ in how they stat and open the directory; both pass
 * those two steps to ScanOpened, which walks the opened handle and sorts the result. The recursion
 * shares the two normalized skip sets and one output vector, and a failing listing or stat ends
 * the whole scan. Diff works on the finished records without touching a file system.
 */
#include "scripts/gencommon/filesonchange/files_on_change.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::filesonchange {
namespace {

using LookupSet = std::set<std::string, std::less<>>;

// Backslashes are turned first, so that the "./" test, Clean and the trimming of slashes all see
// one separator. "\vendor\keep\" becomes "/vendor/keep/" and ends as "vendor/keep", the form Walk
// builds its relative paths in.
std::string NormalizePath(std::string_view item) {
  std::string path(gosem::TrimSpace(item));
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with("./")) path.erase(0, 2);
  path = gosem::Clean(path);
  const size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return "";
  const size_t last = path.find_last_not_of('/');
  return path.substr(first, last - first + 1);
}

LookupSet ToLookupSet(std::span<const std::string> items) {
  LookupSet set;
  for (const std::string& item : items) {
    std::string normalized = NormalizePath(item);
    if (normalized.empty() || normalized == ".") continue;
    set.insert(std::move(normalized));
  }
  return set;
}

// A bare item such as "node_modules" equals the name at any depth. An item with a slash can equal
// rel alone, since a name holds no slash.
bool MatchesLookup(const LookupSet& set, std::string_view rel, std::string_view name) {
  return set.contains(rel) || set.contains(name);
}

FileEntry BuildFileEntry(const std::string& rel, const fs::FileInfo& info) {
  FileEntry entry;
  entry.Path = rel;
  entry.Dir = gosem::Dir(rel);
  entry.Base = gosem::Base(rel);
  entry.Ext = gosem::Ext(entry.Base);
  // Cuts the extension by length: "css/site.min.css" loses 4 bytes and becomes "css_site.min". Ext
  // comes from Base, so a dot in a directory name is never taken for an extension.
  std::string stem = rel.substr(0, rel.size() - entry.Ext.size());
  std::replace(stem.begin(), stem.end(), '/', '_');
  entry.Name = SafeName(stem);
  entry.ModTime = gencommon::TimeOfFile(info);
  entry.Size = info.size_bytes;
  return entry;
}

// Walks `dir` (relative to `top`, "." for the top) in lexical order.
Status Walk(const fs::FileSystem& top, const std::string& dir, const LookupSet& skip_dirs,
            const LookupSet& skip_files, std::vector<FileEntry>& entries) {
  VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> listing, top.ReadDir(dir), "");
  for (const fs::DirEntry& child : listing) {
    // Top-level paths get no "./" prefix; with one they would not match the normalized skip items.
    const std::string rel = dir == "." ? child.name : dir + "/" + child.name;
    if (child.type == fs::FileType::kDirectory) {
      // Tested before the descent, so a skipped directory is not even listed and cannot fail the
      // scan.
      if (MatchesLookup(skip_dirs, rel, child.name)) continue;
      VORN_TRY(Walk(top, rel, skip_dirs, skip_files, entries), "");
      continue;
    }
    if (child.name == ".DS_Store" || MatchesLookup(skip_files, rel, child.name)) continue;
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, top.Lstat(rel), "");
    entries.push_back(BuildFileEntry(rel, info));
  }
  return Ok();
}

}  // namespace

namespace {

// The directory `shown` stated as `info` says, opened as `top`: its entries sorted by path.
Expected<std::vector<FileEntry>> ScanOpened(const Expected<fs::FileInfo>& info,
                                            std::string_view shown,
                                            const std::function<Expected<std::unique_ptr<fs::FileSystem>>()>& open,
                                            std::span<const std::string> skip_dirs,
                                            std::span<const std::string> skip_files) {
  // The stat has already run when it arrives here, while opening is a callback, so a missing path
  // or a plain file is reported before any open is tried.
  if (!info) {
    return Fail(Error::WithCause(fmt::format("filesonchange: stat {}: {}", gosem::Quote(shown),
                                             info.error().message()),
                                 info.error()));
  }
  if (info->type != fs::FileType::kDirectory) {
    return FailInvalid("filesonchange: {} is not a directory", gosem::Quote(shown));
  }
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> top, open(), "");
  std::vector<FileEntry> entries;
  VORN_TRY(Walk(*top, ".", ToLookupSet(skip_dirs), ToLookupSet(skip_files), entries), "");
  // The walk order is not byte order of whole paths: directory "a" is visited before "a.txt",
  // giving "a/z" first, yet "." sorts before "/" and puts "a.txt" ahead.
  std::sort(entries.begin(), entries.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.Path < b.Path; });
  return entries;
}

}  // namespace

Expected<std::vector<FileEntry>> Scan(fs::FileSystem& disk, std::string_view directory,
                                      std::span<const std::string> skip_dirs,
                                      std::span<const std::string> skip_files) {
  return ScanOpened(fs::StatAt(disk, directory), directory,
                    [&] { return fs::OpenDirAt(disk, directory); }, skip_dirs, skip_files);
}

Expected<std::vector<FileEntry>> ScanBelow(fs::FileSystem& root, std::string_view name,
                                           std::string_view shown,
                                           std::span<const std::string> skip_dirs,
                                           std::span<const std::string> skip_files) {
  return ScanOpened(root.Stat(name), shown, [&] { return root.OpenDir(name); }, skip_dirs,
                    skip_files);
}

DiffResult Diff(std::span<const FileEntry> entries, const gencommon::FileModMap& record,
                bool force) {
  DiffResult result;
  // Views into the entries' own Path strings, valid because the span's records stay in place
  // during the call.
  std::set<std::string_view> seen;
  for (const FileEntry& entry : entries) {
    seen.insert(entry.Path);
    const auto found = record.find(entry.Path);
    // Any difference counts, an older time as well as a newer one, so restoring an old file is
    // noticed. An empty record makes each entry changed and leaves nothing to remove.
    if (force || found == record.end() || !gosem::SameInstant(found->second, entry.ModTime)) {
      result.changed.push_back(entry);
    }
  }
  // The record iterates in byte order, so the removed paths come out sorted.
  for (const auto& [path, time] : record) {
    if (!seen.contains(path)) result.removed.push_back(path);
  }
  return result;
}

gencomm::Name SafeName(std::string_view text) {
  std::string name(text);
  name.erase(0, name.find_first_not_of('_') == std::string::npos ? name.size()
                                                                  : name.find_first_not_of('_'));
  // Also guarantees that front() below has a character to read.
  if (name.empty()) name = "file";
  const char first = name.front();
  // "9lives" becomes "f_9lives" here, and "-x" becomes "f_-x".
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) name = "f_" + name;
  return gencomm::NameFromUnderscore(name);
}

}  // namespace vorn::filesonchange
