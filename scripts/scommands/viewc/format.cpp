#include "scripts/scommands/viewc/format.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "app/terminal/option_fields.h"
#include "platform/confined/errors.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/format.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewc {
namespace {

constexpr std::string_view kVornExtension = ".vorn";

// The elements of a slash-separated path, empty ones kept.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      elements.push_back(path.substr(start));
      return elements;
    }
    elements.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool HasMeta(std::string_view element) {
  return element.find_first_of("*?[\\") != std::string_view::npos;
}

std::string Join(std::string_view dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// The names below `root` that `pattern` matches, one element at a time: a plain element keeps
// the paths that exist, a pattern element the sorted entries of each directory matched so far
// that it matches. Directories that cannot be listed contribute nothing.
Expected<std::vector<std::string>> Glob(const fs::FileSystem& root, std::string_view pattern) {
  // A malformed pattern fails whatever the names.
  VORN_TRY(gosem::Match(pattern, ""), "");
  if (!HasMeta(pattern)) {
    if (!root.Stat(pattern)) return std::vector<std::string>{};
    return std::vector<std::string>{std::string(pattern)};
  }
  std::vector<std::string> matches = {"."};
  for (std::string_view element : Elements(pattern)) {
    std::vector<std::string> next;
    for (const std::string& dir : matches) {
      if (!HasMeta(element)) {
        std::string candidate = Join(dir, element);
        if (root.Stat(candidate)) next.push_back(std::move(candidate));
        continue;
      }
      const Expected<fs::FileInfo> info = root.Stat(dir);
      if (!info || info->type != fs::FileType::kDirectory) continue;
      Expected<std::vector<fs::DirEntry>> entries = root.ReadDir(dir);
      if (!entries) continue;
      std::ranges::sort(*entries, {}, &fs::DirEntry::name);
      for (const fs::DirEntry& entry : *entries) {
        VORN_ASSIGN_OR_RETURN(const bool matched, gosem::Match(element, entry.name), "");
        if (matched) next.push_back(Join(dir, entry.name));
      }
    }
    matches = std::move(next);
  }
  return matches;
}

// Adds the .vorn files of the tree at `start` (a directory) to `selected`, skipping excluded
// entries and symbolic links; the walk keeps its own stack.
Status Walk(const fs::FileSystem& root, const std::string& start,
            std::set<std::string, std::less<>>& selected) {
  std::vector<std::string> pending = {start};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, root.ReadDir(dir), "");
    for (const fs::DirEntry& entry : entries) {
      std::string path = Join(dir, entry.name);
      if (ExcludedVornPath(path) || entry.type == fs::FileType::kSymlink) continue;
      if (entry.type == fs::FileType::kDirectory) {
        pending.push_back(std::move(path));
      } else if (gosem::Ext(entry.name) == kVornExtension) {
        selected.insert(std::move(path));
      }
    }
  }
  return Ok();
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

terminal::OptionFields<FormatOptions> FormatCommand::DescribeOptions() {
  return terminal::OptionFields<FormatOptions>()
      .Option("Path", &FormatOptions::Path, "path",
              "project-relative .vorn file, glob or directory")
      .Option("Check", &FormatOptions::Check, "check",
              "report formatting differences without writing files");
}

FormatCommand::FormatCommand(bool all_vorn)
    : CommandBase(FormatOptions{.Path = all_vorn ? "." : "herd/views/*.view.vorn"}),
      all_vorn_(all_vorn) {}

std::string_view FormatCommand::CommandName() const { return all_vorn_ ? "format" : "view:format"; }

std::string FormatCommand::Doc() const {
  return terminal::GenerateDoc(Fields().record(), CommandName(), kInfo.short_desc);
}

Status FormatCommand::Validate() {
  if (!args().empty()) {
    return FailInvalid("{} takes no positional arguments; use --path", CommandName());
  }
  return Ok();
}

Status FormatCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(terminal::WorkingDir working, terminal::OpenWorkingDir(ctx, "."), "");
  return FormatFiles(*working.dir, options().Path, options().Check);
}

bool ExcludedVornPath(std::string_view path) {
  return std::ranges::any_of(Elements(path), [](std::string_view element) {
    return (element.starts_with('.') && element != ".") || element == "env" || element == "dist" ||
           element == "vornapp" || element == "node_modules";
  });
}

Expected<std::vector<std::string>> VornFormatFiles(const fs::FileSystem& root,
                                                   std::string_view path) {
  if (!viewdocument::ValidTreePath(path)) {
    return FailInvalid("invalid project-relative path {}", gosem::Quote(path));
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> matches, Glob(root, path), "");
  std::set<std::string, std::less<>> selected;
  for (const std::string& match : matches) {
    if (ExcludedVornPath(match)) return FailInvalid("excluded generated or local path: {}", match);
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, root.Lstat(match), "");
    if (info.type == fs::FileType::kSymlink) return FailInvalid("cannot format symlink: {}", match);
    if (info.type == fs::FileType::kDirectory) {
      VORN_TRY(Walk(root, match, selected), "");
      continue;
    }
    if (gosem::Ext(match) != kVornExtension) return FailInvalid("not a .vorn file: {}", match);
    selected.insert(match);
  }
  return std::vector<std::string>(selected.begin(), selected.end());
}

Status FormatFiles(fs::FileSystem& root, std::string_view path, bool check) {
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> files, VornFormatFiles(root, path), "");
  if (files.empty()) return FailInvalid("no Vorn files match {}", gosem::Quote(path));
  struct Rewrite {
    const std::string* path;
    std::string text;
    mode_t mode;
  };
  std::vector<Rewrite> rewrites;
  std::vector<std::string> differing;
  for (const std::string& file : files) {
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, root.Lstat(file), "");
    // One byte over the formatter's limit is read, so that a longer source is refused by the
    // formatter's own rule without being read whole.
    // Read with no link on the way: a file swapped for a link after the walk passed it is
    // refused as the walk refuses one.
    Expected<std::string> read =
        root.ReadFileNoLinks(file, viewdocument::kMaxVornSourceBytes + 1);
    if (!read && confined::ErrnoOf(read.error()) == ELOOP) {
      return FailInvalid("cannot format symlink: {}", file);
    }
    if (!read) return Fail(read.error());
    const std::string text = std::move(*read);
    VORN_ASSIGN_OR_RETURN(std::string formatted, viewdocument::FormatVornSource(text, true), file);
    if (formatted == text) continue;
    differing.push_back(file);
    rewrites.push_back(
        Rewrite{.path = &file, .text = std::move(formatted), .mode = info.permissions});
  }
  if (check) {
    if (differing.empty()) return Ok();
    return FailInvalid("Vorn files require formatting: {}", JoinNames(differing));
  }
  // Each file is replaced by a temporary file renamed over it, so an interrupted run never
  // leaves a truncated source.
  for (const Rewrite& rewrite : rewrites) {
    VORN_TRY(root.WriteFile(*rewrite.path, rewrite.text, rewrite.mode & 0777), "");
  }
  return Ok();
}

}  // namespace vorn::viewc
