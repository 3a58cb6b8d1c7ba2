/*
 * Runs model files, and the files they include, under a ModelLoad record that the context carries
 * from each file to the ones it includes. RunModelSource picks a root and enters RunModelFile,
 * which checks the path and limits, notes the file in the record and gives its text to the block
 * runner. An include statement in that text reaches RunInclude, which expands the pattern and
 * calls RunModelFile again with the same record. A load session in the context lets separate
 * top-level runs share a record when their roots are equal.
 */
#include "scripts/sservices/smodel/model_load.h"

#include <map>
#include <utility>

#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/confined/errors.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/modelinclude/model_include.h"

namespace vorn::smodel {
namespace {

using Session = std::map<std::string, std::shared_ptr<ModelLoad>, std::less<>>;

// Both values are shared pointers, so contexts derived from one another see the same session and
// record, and a change made deep in an include is visible to the files around it.
const ContextKey<std::shared_ptr<Session>> kModelLoadSessionKey{"model load session"};
const ContextKey<std::shared_ptr<ModelLoad>> kModelLoadKey{"model load"};

Error ImportsTooLarge() {
  return Error("model imports too large", ErrorCode::kResourceExhausted);
}

std::shared_ptr<ModelLoad> RecordOf(const Context& ctx) {
  const auto* record = ctx.Value(kModelLoadKey);
  return record == nullptr ? nullptr : *record;
}

// The session's record for `root`, registered when it is new; a fresh record without one.
std::shared_ptr<ModelLoad> SessionRecord(const Context& ctx, std::shared_ptr<ModelLoad> fresh) {
  const auto* session = ctx.Value(kModelLoadSessionKey);
  if (session == nullptr || *session == nullptr) return fresh;
  // try_emplace leaves an existing record in place and `fresh` is dropped. The files seen and
  // bytes counted by an earlier run below this root therefore still count.
  auto [it, added] = (*session)->try_emplace(fresh->root, fresh);
  return it->second;
}

// `path` (absolute) relative to `root`, or "model path escapes repository".
Expected<std::string> BelowRoot(std::string_view root, std::string_view path) {
  Expected<std::string> rel = gosem::Rel(root, path);
  // The slash matters: for root /a, the path /b/x gives "../b/x" and is refused, while /a/..b
  // gives "..b", an ordinary name below the root.
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return FailInvalid("model path escapes repository");
  }
  return rel;
}

// The file's text, opened below the record's root with no link allowed on the way.
Expected<std::string> ReadModelFile(fs::FileSystem& disk, const std::string& root,
                                    const std::string& rel, const std::string& absolute) {
  // RunModelFile has already inspected the path, but the disk can change between that and the
  // read. Opening from the root without following links makes the read itself hold to the same
  // rule.
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, fs::OpenDirAt(disk, root), "");
  Expected<std::string> text = dir->ReadFileNoLinks(rel, kMaxModelFileBytes);
  if (text) return text;
  const Error& error = text.error();
  // These failures get the wording RunModelFile uses for a link it meets, so the message does not
  // depend on which step noticed it.
  if (confined::ErrnoOf(error) == ELOOP || error.Is(confined::ErrPathOutside())) {
    return FailInvalid("model symlink: {}", absolute);
  }
  if (error.HasCode(ErrorCode::kResourceExhausted) ||
      error.HasCode(ErrorCode::kFailedPrecondition) || confined::ErrnoOf(error) == EISDIR) {
    return FailInvalid("invalid model file: {}", absolute);
  }
  return text;
}

Status RunInclude(const Context& ctx, terminal::BlockRunner& runner, bool legacy,
                  std::string pattern, std::string_view cwd,
                  const terminal::SourceLocation& source) {
  if (!source.valid()) return FailInvalid("include:model requires a source file");
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  std::shared_ptr<ModelLoad> record = RecordOf(ctx);
  Context run_ctx = ctx;
  // No record means the including file was not started through RunModelFile. It is entered as
  // running and seen, so an include that leads back to it is reported as a cycle. This record is
  // not put in the session, and the including file's bytes are not counted in it.
  if (record == nullptr) {
    VORN_ASSIGN_OR_RETURN(const std::string source_path, fs::Abs(source.Path), "");
    record = NewModelLoad(*disk, source_path);
    record->stack.push_back(source_path);
    record->seen.insert(source_path);
    run_ctx = ctx.WithValue(kModelLoadKey, record);
  }
  VORN_ASSIGN_OR_RETURN(std::string including, gosem::Rel(record->root, source.Path), "");
  const std::string shown = pattern;
  // The older form resolves from the load root: naming "_model.vorn" as the including file puts
  // its directory at the root, whatever file holds the statement. `shown` keeps the pattern as
  // written for the error below.
  if (legacy) {
    if (!cwd.empty() && cwd != ".") return FailInvalid("unsupported model script cwd");
    if (pattern.starts_with("@/")) pattern.erase(0, 2);
    including = "_model.vorn";
  }
  VORN_ASSIGN_OR_RETURN(const std::string resolved, modelinclude::Resolve(including, pattern), "");
  const std::string root = record->root;
  const modelinclude::ListFunction list =
      [disk, root](std::string_view dir) -> Expected<std::vector<modelinclude::Entry>> {
    Expected<std::vector<fs::DirEntry>> listed =
        fs::ReadDirAt(*disk, gosem::Join({std::string_view(root), dir}));
    if (!listed) {
      // A directory that does not exist lists as empty, so include:model accepts a pattern that
      // finds nothing; the older form turns an empty result into an error after Discover.
      if (listed.error().HasCode(ErrorCode::kNotFound)) {
        return std::vector<modelinclude::Entry>();
      }
      return Fail(listed.error());
    }
    std::vector<modelinclude::Entry> entries;
    entries.reserve(listed->size());
    for (fs::DirEntry& entry : *listed) {
      entries.push_back(modelinclude::Entry{.Name = std::move(entry.name),
                                            .Directory = entry.type == fs::FileType::kDirectory,
                                            .Symlink = entry.type == fs::FileType::kSymlink});
    }
    return entries;
  };
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> files,
                        modelinclude::Discover(resolved, list), "");
  if (legacy && files.empty()) return FailInvalid("model script not found: {}", shown);
  for (const std::string& file : files) {
    VORN_TRY(RunModelFile(run_ctx, runner, gosem::Join({std::string_view(root), file})), "");
  }
  return Ok();
}

}  // namespace

// Climbs from the file's directory until a marker is found. For /w/shop/herd/_model.vorn with a
// /w/shop/go.mod, herd has no marker and shop does, so the root is /w/shop. A marker may be an
// entry of any type, and one that cannot be inspected counts as absent.
std::shared_ptr<ModelLoad> NewModelLoad(const fs::FileReader& disk, std::string_view path) {
  const std::string own = gosem::Dir(path);
  std::string dir = own;
  for (;;) {
    if (fs::LstatAt(disk, gosem::Join({std::string_view(dir), ".git"})) ||
        fs::LstatAt(disk, gosem::Join({std::string_view(dir), "go.mod"}))) {
      break;
    }
    const std::string parent = gosem::Dir(dir);
    // The parent of the topmost directory is itself, which ends the climb; the root then falls
    // back to where it began.
    if (parent == dir) {
      dir = own;
      break;
    }
    dir = parent;
  }
  auto record = std::make_shared<ModelLoad>();
  record->root = dir;
  return record;
}

Context WithLoadSession(const Context& ctx) {
  return ctx.WithValue(kModelLoadSessionKey, std::make_shared<Session>());
}

Status RunModelSource(const Context& ctx, terminal::BlockRunner& runner, std::string_view root,
                      std::string_view path) {
  if (root.empty()) return RunModelFile(ctx, runner, path);
  if (!gosem::IsAbs(root)) return FailInvalid("registered model root must be absolute");
  const std::string cleaned = gosem::Clean(root);
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  // Lstat describes a link itself and not its target, so a root that is a link to a directory
  // fails the type check below.
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::LstatAt(*disk, cleaned), "");
  if (info.type != fs::FileType::kDirectory) {
    return FailInvalid("invalid or symlink model root: {}", cleaned);
  }
  auto fresh = std::make_shared<ModelLoad>();
  fresh->root = cleaned;
  const std::shared_ptr<ModelLoad> record = SessionRecord(ctx, std::move(fresh));
  const std::string file =
      gosem::IsAbs(path) ? std::string(path) : gosem::Join({std::string_view(cleaned), path});
  // The record set here replaces one the context may already carry. An absolute `path` is passed
  // on unchanged and RunModelFile refuses it if it lies outside the root.
  return RunModelFile(ctx.WithValue(kModelLoadKey, record), runner, file);
}

Status RunModelFile(const Context& ctx, terminal::BlockRunner& runner, std::string_view path,
                    bool* missing) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(path), "");
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  std::shared_ptr<ModelLoad> record = RecordOf(ctx);
  if (record == nullptr) record = SessionRecord(ctx, NewModelLoad(*disk, absolute));
  const Context run_ctx = ctx.WithValue(kModelLoadKey, record);

  // This check must come before the one on `seen`: a running file is in both, so the other order
  // would let a cycle pass as already done. If a includes b and b includes a, the chain reads "a
  // -> b -> a".
  for (const std::string& running : record->stack) {
    if (running != absolute) continue;
    std::vector<std::string> chain = record->stack;
    chain.push_back(absolute);
    return FailInvalid("model include cycle: {}", gosem::JoinStrings(chain, " -> "));
  }
  // A repeated file succeeds without running again and uses up none of the limits below.
  if (record->seen.contains(absolute)) return Ok();
  if (record->stack.size() >= kMaxOpenModelFiles) return Fail(ImportsTooLarge());
  if (record->seen.size() >= kMaxModelFilesPerRoot) return Fail(ImportsTooLarge());
  VORN_ASSIGN_OR_RETURN(const std::string rel, BelowRoot(record->root, absolute), "");
  if (!modelinclude::ValidPath(rel)) return FailInvalid("invalid model path: {}", rel);

  // Each step from the root, the file last, inspected without following links.
  fs::FileInfo info;
  std::string inspected = record->root;
  for (const std::string_view segment : gosem::SplitString(rel, "/")) {
    inspected = gosem::Join({std::string_view(inspected), segment});
    Expected<fs::FileInfo> step = fs::LstatAt(*disk, inspected);
    if (!step) {
      // `missing` is written at this point alone, so the caller must set it beforehand. Included
      // files are run without it and cannot change it.
      if (missing != nullptr) *missing = step.error().HasCode(ErrorCode::kNotFound);
      return Fail(step.error());
    }
    if (step->type == fs::FileType::kSymlink) return FailInvalid("model symlink: {}", inspected);
    info = *step;
  }
  // After the walk `info` describes the last segment, the file itself.
  if (info.type != fs::FileType::kRegular || info.size_bytes > kMaxModelFileBytes) {
    return FailInvalid("invalid model file: {}", absolute);
  }
  // The total allows exactly four files of the largest size, 4 * 524288 = 2097152; one more byte
  // is refused.
  if (record->size + info.size_bytes > kMaxModelBytes) return Fail(ImportsTooLarge());
  record->size += info.size_bytes;
  record->seen.insert(absolute);
  record->stack.push_back(absolute);
  // Takes the file off the stack on each way out, a failed read or a failing line included. `seen`
  // and `size` are not undone.
  struct Pop {
    ModelLoad& record;
    ~Pop() { record.stack.pop_back(); }
  } pop{*record};
  VORN_ASSIGN_OR_RETURN(std::string text, ReadModelFile(*disk, record->root, rel, absolute), "");
  // The absolute path given as source is what RunInclude later uses to resolve patterns in this
  // text; line numbers start at 1.
  return runner.RunScriptBlock(run_ctx, std::move(text), {absolute, 1}, {});
}

terminal::OptionFields<ModelIncludeOptions> ModelIncludeCommand::DescribeOptions() {
  return terminal::OptionFields<ModelIncludeOptions>().Option(
      "Path", &ModelIncludeOptions::path, "path", "model file glob relative to this file");
}

std::string ModelIncludeCommand::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, kInfo.name, kInfo.short_desc);
}

Status ModelIncludeCommand::Run(const Context& ctx) {
  return RunInclude(ctx, *runner_, false, options().path, "", OptionSource("path"));
}

terminal::OptionFields<ModelScriptOptions> ModelScriptCommand::DescribeOptions() {
  return terminal::OptionFields<ModelScriptOptions>()
      .Option("Path", &ModelScriptOptions::path, "path", "model file glob relative to this file")
      .Option("Cwd", &ModelScriptOptions::cwd, "cwd", "legacy project working directory");
}

std::string ModelScriptCommand::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, kInfo.name, kInfo.short_desc);
}

Status ModelScriptCommand::Run(const Context& ctx) {
  return RunInclude(ctx, *runner_, true, options().path, options().cwd, OptionSource("path"));
}

}  // namespace vorn::smodel
