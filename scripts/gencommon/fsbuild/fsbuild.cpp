/*
 * Generates a Go package that embeds a directory of files: a stored copy and a wrapper source per
 * file, and a main.go that maps paths to the wrappers' variables. Run scans the source, compares
 * it with the saved record, deletes the outputs of vanished files, writes the changed ones and
 * then the index. The record is saved last, so a run that fails earlier leaves the old one and the
 * next run finds the same changes again. Removal, wrappers and index agree because NamesOf derives
 * their names from the path alone.
 */
#include "scripts/gencommon/fsbuild/fsbuild.h"

#include <algorithm>
#include <array>
#include <ostream>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/mime/mime.h"
#include "scripts/gencommon/filesonchange/files_on_change.h"
#include "scripts/gencommon/mod_times.h"

namespace vorn::fsbuild {
namespace {

using Digest = crypto::Sha256Digest;

// Has to equal the formatted index of an empty tree byte for byte, since IsIndexStale searches the
// written main.go for it.
constexpr std::string_view kEmptyIndex = "var FilesMap = map[string]FilesMapType{}";

// Operating systems and architectures the Go toolchain reads in file names.
constexpr std::string_view kOperatingSystems[] = {
    "aix",    "android", "darwin",  "dragonfly", "freebsd", "hurd",   "illumos", "ios",     "js",
    "linux",  "nacl",    "netbsd",  "openbsd",   "plan9",   "solaris", "wasip1", "windows", "zos"};
constexpr std::string_view kArchitectures[] = {
    "386",      "amd64",       "amd64p32", "arm",    "arm64",   "arm64be", "armbe",   "loong64",
    "mips",     "mips64",      "mips64le", "mips64p32", "mips64p32le", "mipsle", "ppc", "ppc64",
    "ppc64le",  "riscv",       "riscv64",  "s390",   "s390x",   "sparc",   "sparc64", "wasm"};

template <std::size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Two digits per byte, leading zeros kept, give a fixed 16 characters. Another length would change
// the wrapper names, and removal would no longer find the files of earlier builds.
std::string ShortHex(const Digest& digest) {
  std::string hex;
  for (std::size_t i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Matches at any depth. A "go.mod" in a subdirectory of the package would start a separate Go
// module there, and go:embed does not reach into another module; the ".asset" suffix avoids that.
bool IsGoMod(std::string_view path) { return gosem::Base(path) == "go.mod"; }

std::string StoredPath(std::string_view path) {
  return IsGoMod(path) ? std::string(path) + ".asset" : std::string(path);
}

std::string ByteListLiteral(const Digest& digest) {
  std::string out = "[]byte{";
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(digest[i]);
  }
  out += "}";
  return out;
}

// Absence counts as success, and other failures are passed on.
Status RemoveIfPresent(fs::FileSystem& dir, std::string_view name) {
  if (Status removed = dir.Remove(name);
      !removed && removed.error().code() != ErrorCode::kNotFound) {
    return removed;
  }
  return Ok();
}

// Holds references to the caller's handles, so it must not outlive the Run that made it.
struct Build {
  const Context& ctx;
  const gofmt::Formatter& formatter;
  fs::FileSystem& source;
  fs::FileSystem& target;
  std::string package;

  Status WriteAsset(const filesonchange::FileEntry& entry) const {
    VORN_ASSIGN_OR_RETURN(const std::string content, source.ReadFile(entry.Path, kMaxAssetBytes), "");
    // The checksum, the content type and the stored copy all come from the one read above, so they
    // describe the same bytes even if the source changes meanwhile.
    const Digest checksum = crypto::Sha256(content);
    const std::string_view content_type = mime::ContentType(entry.Ext, content);
    const AssetNames names = NamesOf(entry.Path);
    // A plain "go.mod" already in the target has to go, or its directory would remain a module of
    // its own and the embed of the suffixed copy would fail.
    if (IsGoMod(entry.Path)) VORN_TRY(RemoveIfPresent(target, entry.Path), "");
    VORN_TRY(target.WriteFile(names.stored, content, 0644), "");
    std::string wrapper = fmt::format("package {}\n\n", package);
    wrapper += "import (\n\t_ \"embed\"\n\t\"time\"\n)\n\n";
    // Embed patterns are relative to the directory of the Go source. Wrapper names hold no slash,
    // so wrappers lie at the top of the target and the stored path fits as it is.
    wrapper += fmt::format("//go:embed {}\n", names.stored);
    wrapper += fmt::format("var {}Data []byte\n\n", names.identifier);
    wrapper += fmt::format("var {} = struct {{\n", names.identifier);
    wrapper += "\tChecksum []byte\n\tData []byte\n\tContentType string\n\tModTime time.Time\n}{\n";
    wrapper += fmt::format("\tChecksum: {},\n", ByteListLiteral(checksum));
    wrapper += fmt::format("\tData: {}Data,\n", names.identifier);
    wrapper += fmt::format("\tContentType: {},\n", gosem::Quote(content_type));
    // Whole seconds only; a fraction of the source's time does not reach the package.
    wrapper += fmt::format("\tModTime: time.Unix({}, 0),\n", entry.ModTime.unix_seconds);
    wrapper += "}\n";
    // Formatting comes before the wrappers are touched, so if it fails the previous wrapper is
    // still there, although the stored copy is already new.
    VORN_ASSIGN_OR_RETURN(const std::string formatted, formatter.Format(ctx, wrapper), "");
    VORN_TRY(RemoveIfPresent(target, names.legacy_wrapper), "");
    return target.WriteFile(names.wrapper, formatted, 0644);
  }

  Expected<std::string> RenderIndex(std::span<const filesonchange::FileEntry> entries) const {
    std::string index = fmt::format("package {}\n\n// {}\n\nimport \"time\"\n\n", package,
                                    kLayoutMarker);
    index +=
        "type FilesMapType struct {\n\tChecksum []byte\n\tData []byte\n\tContentType string\n"
        "\tModTime time.Time\n}\n\n";
    index += "var FilesMap = map[string]FilesMapType{\n";
    // Takes all scanned files, not just the changed ones: the map is rewritten whole, and the
    // variables of unchanged files exist from earlier builds.
    for (const filesonchange::FileEntry& entry : entries) {
      // The key is the source path, so "tpl/go.mod" is looked up by that name although its copy is
      // stored as "tpl/go.mod.asset".
      index += fmt::format("\t{}: {},\n", gosem::Quote(entry.Path), NamesOf(entry.Path).identifier);
    }
    index += "}\n";
    return formatter.Format(ctx, index);
  }
};

bool IsIndexStale(const fs::FileSystem& target, bool has_files) {
  // Without files an empty or absent index is already right, so nothing is forced.
  if (!has_files) return false;
  const Expected<std::string> index = target.ReadFile("main.go", kMaxAssetBytes);
  if (!index) return index.error().code() == ErrorCode::kNotFound;
  // An empty map while files exist, or a missing layout marker, means the index does not describe
  // this tree in this layout.
  return index->find(kEmptyIndex) != std::string::npos ||
         index->find(kLayoutMarker) == std::string::npos;
}

}  // namespace

bool HasReservedFilenameSuffix(std::string_view stem) {
  const std::vector<std::string_view> elements = gosem::SplitString(stem, "_");
  // A constraint needs something before the underscore: "linux" alone is an ordinary name,
  // "app_linux" is not. Checking the last element also covers pairs such as "app_linux_arm64".
  if (elements.size() < 2) return false;
  const std::string_view last = elements.back();
  return last == "test" || Contains(kOperatingSystems, last) || Contains(kArchitectures, last);
}

AssetNames NamesOf(std::string_view path) {
  std::string flat(path.substr(0, path.size() - gosem::Ext(gosem::Base(path)).size()));
  std::replace(flat.begin(), flat.end(), '/', '_');
  const gencomm::Name name = filesonchange::SafeName(flat);
  std::string stem = name.SnakeCase;
  // Go would leave "x_test.go" out of a normal build and restrict "app_linux.go" to one system.
  // With the suffix the stem becomes "x_test_asset".
  if (HasReservedFilenameSuffix(stem)) stem += "_asset";
  // Hashes the full path, extension included. "a/b.css" and "a_b.css" share the stem "a_b", as do
  // "a/b.css" and "a/b.js", and only these digits keep their outputs apart.
  const std::string hex = ShortHex(crypto::Sha256(path));
  return AssetNames{.wrapper = fmt::format("{}_asset_{}.go", stem, hex),
                    .legacy_wrapper = stem + ".go",
                    .identifier = fmt::format("{}Asset{}", name.PascalCase, hex),
                    .stored = StoredPath(path)};
}

std::string PackageName(std::string_view target) {
  std::string last = gosem::Base(gosem::Clean(target));
  if (last.empty() || last == "." || last == "/") last = "fs";
  return filesonchange::SafeName(last).InnerName;
}

Status Run(const Context& ctx, fs::FileSystem& disk, const gofmt::Formatter& formatter,
           const Options& options, std::ostream& log) {
  if (gosem::TrimSpace(options.From).empty()) return FailInvalid("fsbuild: From is required");
  if (gosem::TrimSpace(options.To).empty()) return FailInvalid("fsbuild: To is required");
  VORN_ASSIGN_OR_RETURN(const std::string to, fs::Abs(options.To), "");
  // The target has to exist before it can be opened, so it is created even when opening the source
  // then fails.
  VORN_TRY(disk.MakeDirs(fs::DiskName(to), 0755), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> source,
                        fs::OpenDirAt(disk, options.From), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> target, fs::OpenDirAt(disk, to), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<filesonchange::FileEntry> entries,
                        filesonchange::Scan(disk, options.From, options.IgnoreDirs,
                                            options.IgnoreFiles),
                        "");
  // Stays empty without a cache directory. The record is then empty too, so all files count as
  // changed, none as removed, and nothing is saved at the end.
  std::string state_file;
  gencommon::FileModMap record;
  if (!gosem::TrimSpace(options.Cache).empty()) {
    VORN_ASSIGN_OR_RETURN(const std::string cache, fs::Abs(options.Cache), "");
    VORN_TRY(disk.MakeDirs(fs::DiskName(cache), 0755), "");
    // The record stays in the cache directory whatever links lead there: resolved and judged
    // against it, then read and written with no link followed.
    VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot cache_root, fs::ConfinedRoot::Resolve(disk, cache),
                          "");
    VORN_ASSIGN_OR_RETURN(state_file,
                          fs::Confine(disk, cache_root, "modtimes.json",
                                      fs::ConfineRules{.final_by_directory = true}),
                          "");
    VORN_ASSIGN_OR_RETURN(record, gencommon::LoadModTimes(disk, state_file, fs::Links::kNone),
                          "");
  }
  // Must be read before main.go is rewritten below. A stale index also serves as the force flag,
  // which rewrites files whose times have not changed.
  const bool stale = IsIndexStale(*target, !entries.empty());
  const filesonchange::DiffResult diff = filesonchange::Diff(entries, record, stale);
  // Deleting comes before writing because an old and a new path can share an output: if "go.mod"
  // is replaced by a source file "go.mod.asset", both are stored as "go.mod.asset", and a later
  // removal would delete the new copy.
  for (const std::string& removed : diff.removed) {
    if (options.Logs) log << "\n [removed] " << removed;
    // A stored copy or wrapper that is already gone is what removal wants.
    IgnoreError(target->Remove(StoredPath(removed)), "the output may already be gone");
    IgnoreError(target->Remove(NamesOf(removed).wrapper), "the output may already be gone");
  }
  // The package name comes from To as given, not from the absolute path, so "." yields "fs" rather
  // than the name of the current directory.
  const Build build{ctx, formatter, *source, *target, PackageName(options.To)};
  for (const filesonchange::FileEntry& entry : diff.changed) {
    if (Status written = build.WriteAsset(entry); !written) {
      return Fail(Error::WithCause(
          fmt::format("fsbuild: {}: {}", entry.Path, written.error().message()), written.error()));
    }
    if (options.Logs) log << "\n [generated] " << entry.Path;
  }
  // When nothing changed main.go is left alone and keeps its time. An empty source with no record
  // therefore writes no index at all.
  if (!diff.changed.empty() || !diff.removed.empty() || stale) {
    Expected<std::string> index = build.RenderIndex(entries);
    if (!index) return Fail(Error::Wrap("fsbuild: index", index.error()));
    VORN_TRY(target->WriteFile("main.go", *index, 0644), "");
  }
  if (!state_file.empty()) {
    // Built afresh from the scan, which drops removed paths from the record.
    gencommon::FileModMap times;
    for (const filesonchange::FileEntry& entry : entries) times[entry.Path] = entry.ModTime;
    VORN_TRY(gencommon::SaveModTimes(disk, state_file, times, fs::Links::kNone), "");
  }
  log.flush();
  return Ok();
}

}  // namespace vorn::fsbuild
