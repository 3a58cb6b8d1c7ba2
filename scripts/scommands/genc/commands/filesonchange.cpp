#include "scripts/scommands/genc/commands/filesonchange.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/typecontract/digest.h"
#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/mod_times.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/template_helpers.h"

namespace vorn::commands {

namespace {

constexpr std::string_view kCacheDir = ".vorn/gen_files_onchange";

struct FilesOnChangeOptions {
  std::string from;
  std::string foreach;
  std::string index;
  std::string cache;
  bool force = false;
  std::vector<std::string> ignore_dirs;
  std::vector<std::string> ignore_files;
};

class FilesOnChangeCommand
    : public terminal::CommandBase<FilesOnChangeCommand, FilesOnChangeOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "gen:files:onchange",
      .short_desc = "Run nested generator commands for source files that are new or changed"};
  static terminal::OptionFields<FilesOnChangeOptions> DescribeOptions() {
    using O = FilesOnChangeOptions;
    return terminal::OptionFields<O>()
        .Option("From", &O::from, "from", "source directory to scan for changes")
        .Required(terminal::Missing::kBlank)
        .Option("Foreach", &O::foreach, "foreach",
                "optional vorn script run once for every new or changed file, with .Data set to "
                "that file")
        .Option("Index", &O::index, "index",
                "vorn script run once when anything changed, with .Data set to the full file list")
        .Option("Cache", &O::cache, "cache",
                "path to the source mod-time cache file (default: "
                ".vorn/gen_files_onchange/<hash of --from>.json)")
        .Option("Force", &O::force, "force",
                "run foreach/index for every file, ignoring the cached mod times")
        .Option("IgnoreDirs", &O::ignore_dirs, "ignore-dirs",
                "comma-separated directory names or paths to skip")
        .Option("IgnoreFiles", &O::ignore_files, "ignore-files",
                "comma-separated file names or paths to skip");
  }

  explicit FilesOnChangeCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context& ctx) override;

 private:
  // The project path of a rendered --from or --cache text: joined to the project root and kept
  // inside the project after every link, so that no recipe scans or writes outside it.
  Expected<std::string> ProjectPath(std::string_view path) const {
    return runtime_->gen().ConfinedPath(path);
  }
  Expected<std::string> ResolveCachePath(const Context& ctx, std::string_view from) const;
  Status RunNested(const Context& ctx, gotemplate::Value item, std::string_view script) const;

  Runtime* runtime_;
};

Expected<std::string> FilesOnChangeCommand::ResolveCachePath(const Context& ctx,
                                                             std::string_view from) const {
  const std::string& cache = options().cache;
  // The default cache is the tool's own state below .vorn: reached with no link on the way
  // when it is read and written, never resolved through one here.
  if (gosem::TrimSpace(cache).empty()) {
    return runtime_->gen().ResolvePath(gosem::Join({kCacheDir, FromPathHash(from) + ".json"}));
  }
  VORN_ASSIGN_OR_RETURN(const std::string rendered,
                        RenderInlineTemplate(ctx, cache, runtime_->data()),
                        "gen:files:onchange: --cache");
  return ProjectPath(rendered);
}

Status FilesOnChangeCommand::RunNested(const Context& ctx, gotemplate::Value item,
                                       std::string_view script) const {
  VORN_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> child,
                        runtime_->Child("", NewTemplateData(std::move(item), runtime_->data().Model,
                                                            runtime_->data().Selections)),
                        "");
  const Status status = child->terminal()->RunCommandsString(ctx, script);
  child->Close();
  return status;
}

Status FilesOnChangeCommand::Run(const Context& ctx) {
  const FilesOnChangeOptions& o = options();
  gencommon::AppGen& gen = runtime_->gen();
  VORN_ASSIGN_OR_RETURN(const std::string from,
                        RenderInlineTemplate(ctx, o.from, runtime_->data()),
                        "gen:files:onchange: --from");
  VORN_ASSIGN_OR_RETURN(const std::string dir, ProjectPath(from), "");
  VORN_ASSIGN_OR_RETURN(const std::string cache_path, ResolveCachePath(ctx, from), "");
  // Listed through a handle of the project: the check above names the directory, the
  // listing cannot be led out of the project by a link put in place after it.
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root, gen.Root(), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> project,
                        fs::OpenDirAt(gen.disk(), root.real()), "");
  VORN_ASSIGN_OR_RETURN(const std::string below, gosem::Rel(root.real(), dir), "");
  VORN_ASSIGN_OR_RETURN(
      std::vector<filesonchange::FileEntry> files,
      filesonchange::ScanBelow(*project, below, dir, o.ignore_dirs, o.ignore_files),
      "gen:files:onchange");
  VORN_ASSIGN_OR_RETURN(const gencommon::FileModMap cached,
                        gencommon::LoadModTimes(gen.disk(), cache_path,
                                                fs::Links::kNone),
                        "gen:files:onchange: load cache");
  const filesonchange::DiffResult diff = filesonchange::Diff(files, cached, o.force);

  if (!gosem::TrimSpace(o.foreach).empty()) {
    for (const filesonchange::FileEntry& file : diff.changed) {
      VORN_TRY(RunNested(ctx, gotemplate::Value::Own(file), o.foreach),
               fmt::format("gen:files:onchange: --foreach {}", gosem::Quote(file.Path)));
    }
  }
  if (!gosem::TrimSpace(o.index).empty() &&
      (o.force || !diff.changed.empty() || !diff.removed.empty())) {
    FilesIndexData index{.From = gosem::Clean(from), .Files = files};
    VORN_TRY(RunNested(ctx, gotemplate::Value::Own(std::move(index)), o.index),
             "gen:files:onchange: --index");
  }

  const std::vector<Error> failed = gen.Wait();
  if (!failed.empty()) return Fail(Error::Wrap("gen:files:onchange", Error::Join(failed)));

  gencommon::FileModMap seen;
  for (const filesonchange::FileEntry& file : files) seen.emplace(file.Path, file.ModTime);
  VORN_TRY(gencommon::SaveModTimes(gen.disk(), cache_path, seen,
                                   fs::Links::kNone),
           "gen:files:onchange: save cache");
  return Ok();
}

}  // namespace

std::string FromPathHash(std::string_view from) {
  return typecontract::Sha256Hex(gosem::Clean(from));
}

void AddFilesOnChangeCommand(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(FilesOnChangeCommand::kInfo.name),
                      std::make_shared<const FilesOnChangeCommand>(&runtime));
}

}  // namespace vorn::commands

namespace vorn::filesonchange {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<FileEntry>& b) {
  b.Name("filesonchange.FileEntry")
      .Field("Path", &FileEntry::Path)
      .Field("Dir", &FileEntry::Dir)
      .Field("Base", &FileEntry::Base)
      .Field("Ext", &FileEntry::Ext)
      .Field("Name", &FileEntry::Name)
      .Method("ModTime", [](const FileEntry& e) { return gosem::FormatRfc3339(e.ModTime); })
      .Field("Size", &FileEntry::Size);
}

}  // namespace vorn::filesonchange

namespace vorn::commands {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<FilesIndexData>& b) {
  b.Name("commands.filesIndexData")
      .Field("From", &FilesIndexData::From)
      .Field("Files", &FilesIndexData::Files);
}

}  // namespace vorn::commands

VORN_GOTEMPLATE_RECORD(vorn::filesonchange::FileEntry);
VORN_GOTEMPLATE_RECORD(vorn::commands::FilesIndexData);
