/*
 * Reads the workspace file and points a registry's pulls at directories inside the workspace.
 * ApplyWorkspace resolves the file the context names, has ParseWorkspaceFile decode it, and sends
 * the project and module paths it uses through WorkspaceChild, which keeps them below the file's
 * directory. The application root must be among the listed projects before a pull is touched.
 * Without a workspace in the context nothing changes.
 */
#include "scripts/scommands/modulesc/workspace.h"

#include "app/terminal/working_dir.h"
#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/registry.h"

namespace vorn::modulesc {
namespace {

// Go's json.Decoder with DisallowUnknownFields into the file's record, which Go names
// workspaceFile.
const json::Record<WorkspaceFile>& WorkspaceFileJson() {
  // Built on the first call and shared afterwards. The name given here is the type name that
  // appears in decoding errors.
  static const json::Record<WorkspaceFile> table =
      json::Fields<WorkspaceFile>("modulesc.workspaceFile")
          .Int("version", &WorkspaceFile::version)
          .Map("modules", &WorkspaceFile::modules)
          .Map("projects", &WorkspaceFile::projects)
          .Strict();
  return table;
}

}  // namespace

Expected<WorkspaceFile> ParseWorkspaceFile(std::string_view text) {
  // A json.Decoder reads one value from the stream: nothing at all is EOF, a value cut short
  // an unexpected EOF, and whatever follows the first value is left unread.
  if (gosem::TrimSpace(text).empty()) return FailInvalid("EOF");
  Expected<json::ParsedPrefix> parsed = json::ParseFirst(text);
  if (!parsed) {
    const auto* syntax = parsed.error().As<json::SyntaxError>();
    if (syntax == nullptr) return Fail(parsed.error());
    // An offset at the end means the text ran out: `{"version":1,` gives "unexpected EOF", while
    // `{"version":x}` fails inside the text and keeps its own reason.
    if (syntax->kind() == json::SyntaxError::Kind::kSyntax && syntax->offset() >= text.size()) {
      return FailInvalid("unexpected EOF");
    }
    return FailInvalid(syntax->reason());
  }
  return WorkspaceFileJson().Read(parsed->value);
}

Expected<std::string> WorkspaceChild(const fs::FileReader& disk, std::string_view workspace_dir,
                                     std::string_view path) {
  if (path.empty() || gosem::IsAbs(path)) return Fail(WorkspacePathNotRelative());
  // Cleaning comes first so that "mods/../mods/shop" passes as "mods/shop" and "mods/../../x"
  // shows itself as "../x". This works on the text alone; links are left to Confine.
  const std::string cleaned = gosem::Clean(path);
  if (fs::ClimbsOut(cleaned)) return Fail(WorkspacePathEscapes(path));
  // The workspace directory is named by its file's resolved path already.
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root, fs::ConfinedRoot::AsGiven(workspace_dir), "");
  Expected<std::string> resolved =
      fs::Confine(disk, root, cleaned, fs::ConfineRules{.must_exist = true});
  if (resolved) return resolved;
  const fs::ConfineDetail* refused = resolved.error().As<fs::ConfineDetail>();
  // Refusals without a detail, and link chains that are too long, keep their own error. Climbing
  // by ".." was ruled out above, so the other causes are reported as leaving through a link.
  if (refused == nullptr || refused->cause == fs::ConfineCause::kTooManyLinks) {
    return Fail(resolved.error());
  }
  return Fail(WorkspacePathLeavesThroughLink(path));
}

Status Registry::ApplyWorkspace(const Context& ctx) {
  const std::string workspace = WorkspaceFrom(ctx);
  if (workspace.empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  // Entries are relative to the real file's directory: if the workspace path is a link, they are
  // looked up beside its target.
  VORN_ASSIGN_OR_RETURN(const std::string file, fs::EvalSymlinks(*disk, workspace),
                        "resolve workspace file");
  const std::string workspace_dir = gosem::Dir(file);
  VORN_ASSIGN_OR_RETURN(const std::string text, fs::ReadFileAt(*disk, file, kMaxWorkspaceFileBytes),
                        "read workspace file");
  VORN_ASSIGN_OR_RETURN(const WorkspaceFile content, ParseWorkspaceFile(text),
                        "parse workspace file");
  if (content.version != 1) return Fail(UnsupportedWorkspaceVersion(content.version));
  // Both sides of the comparison below must be free of links, or a root reached through one would
  // match no project.
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::EvalSymlinks(*disk, Root),
                        "resolve application root");
  bool root_declared = false;
  // The loop goes on after a match, so a bad project entry fails even when the root has been
  // found.
  for (const auto& [name, path] : content.projects) {
    Expected<std::string> project = WorkspaceChild(*disk, workspace_dir, path);
    if (!project) return Fail(Error::Wrap("project " + gosem::Quote(name), project.error()));
    root_declared = root_declared || *project == root;
  }
  if (!root_declared) return Fail(RootNotInWorkspace());
  // A pull without an entry keeps its own source, and an entry without a pull is ignored, its path
  // unchecked.
  for (PullSpec& spec : pulls_) {
    const auto entry = content.modules.find(spec.Name);
    if (entry == content.modules.end()) continue;
    Expected<std::string> dir = WorkspaceChild(*disk, workspace_dir, entry->second);
    if (!dir) return Fail(Error::Wrap("module " + gosem::Quote(spec.Name), dir.error()));
    const Expected<fs::FileInfo> manifest =
        fs::StatAt(*disk, gosem::Join({std::string_view(*dir), kModuleManifest}));
    if (!manifest || manifest->type == fs::FileType::kDirectory) {
      return Fail(WorkspaceModuleWithoutManifest(spec.Name));
    }
    spec.resolvedDir = *dir;
  }
  return Ok();
}

}  // namespace vorn::modulesc
