#include "scripts/scommands/modulesc/workspace.h"

#include <optional>
#include <vector>

#include "app/terminal/working_dir.h"
#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/registry.h"

namespace vorn::modulesc {
namespace {

// The Go name of the record and of its members' types, as decoding errors show them.
constexpr std::string_view kRecordName = "workspaceFile";

Error FieldTypeError(std::string_view got, std::string_view member, std::string_view go_type) {
  return InvalidArgument("json: cannot unmarshal {} into Go struct field {}.{} of type {}", got,
                         kRecordName, member, go_type);
}

// True when the object key `key` selects the member `name` as Go matches keys to fields.
bool KeySelects(const std::string& key, std::string_view name) {
  json::Object probe;
  probe.push_back(json::Member{key, json::Value()});
  return json::Value(std::move(probe)).FindFold(name) != nullptr;
}

// Decodes an object of texts into `into` (merging, as Go reuses a map), or clears it for null.
// The first type error is kept in `first_error`; decoding goes on as Go's does.
void DecodeTexts(const json::Value& value, std::string_view member,
                 std::map<std::string, std::string>& into, std::optional<Error>& first_error) {
  const auto save = [&](Error error) {
    if (!first_error) first_error = std::move(error);
  };
  if (value.is_null()) {
    into.clear();
    return;
  }
  const json::Object* object = value.IfObject();
  if (object == nullptr)
    return save(FieldTypeError(json::KindName(value.kind()), member, "map[string]string"));
  for (const json::Member& entry : *object) {
    if (entry.value.is_null()) {
      into[entry.key] = "";
    } else if (const auto text = entry.value.IfString()) {
      into[entry.key] = std::string(*text);
    } else {
      save(FieldTypeError(json::KindName(entry.value.kind()), member, "string"));
    }
  }
}

void DecodeVersion(const json::Value& value, int64_t& into, std::optional<Error>& first_error) {
  if (value.is_null()) return;
  const auto number = value.IfNumber();
  const Expected<int64_t> parsed = value.AsInt64();
  if (number && parsed) {
    into = *parsed;
    return;
  }
  if (first_error) return;
  const std::string got =
      number ? "number " + std::string(*number) : std::string(json::KindName(value.kind()));
  first_error = FieldTypeError(got, "version", "int");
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
    if (syntax->kind() == json::SyntaxError::Kind::kSyntax && syntax->offset() >= text.size()) {
      return FailInvalid("unexpected EOF");
    }
    return FailInvalid(syntax->reason());
  }
  WorkspaceFile file;
  const json::Value& value = parsed->value;
  if (value.is_null()) return file;
  const json::Object* object = value.IfObject();
  if (object == nullptr) {
    return FailInvalid("json: cannot unmarshal {} into Go value of type modulesc.{}",
                       json::KindName(value.kind()), kRecordName);
  }
  std::optional<Error> first_error;
  for (const json::Member& member : *object) {
    if (KeySelects(member.key, "version")) {
      DecodeVersion(member.value, file.version, first_error);
    } else if (KeySelects(member.key, "modules")) {
      DecodeTexts(member.value, "modules", file.modules, first_error);
    } else if (KeySelects(member.key, "projects")) {
      DecodeTexts(member.value, "projects", file.projects, first_error);
    } else if (!first_error) {
      first_error = InvalidArgument("json: unknown field {}", gosem::Quote(member.key));
    }
  }
  if (first_error) return Fail(*first_error);
  return file;
}

Expected<std::string> WorkspaceChild(const fs::FileReader& disk, std::string_view workspace_dir,
                                     std::string_view path) {
  if (path.empty() || gosem::IsAbs(path)) return Fail(WorkspacePathNotRelative());
  const std::string cleaned = gosem::Clean(path);
  if (fs::ClimbsOut(cleaned)) return Fail(WorkspacePathEscapes(path));
  // The workspace directory is named by its file's resolved path already.
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root, fs::ConfinedRoot::AsGiven(workspace_dir), "");
  Expected<std::string> resolved =
      fs::Confine(disk, root, cleaned, fs::ConfineRules{.must_exist = true});
  if (resolved) return resolved;
  const fs::ConfineDetail* refused = resolved.error().As<fs::ConfineDetail>();
  if (refused == nullptr || refused->cause == fs::ConfineCause::kTooManyLinks) {
    return Fail(resolved.error());
  }
  return Fail(WorkspacePathLeavesThroughLink(path));
}

Status Registry::ApplyWorkspace(const Context& ctx) {
  const std::string workspace = WorkspaceFrom(ctx);
  if (workspace.empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  VORN_ASSIGN_OR_RETURN(const std::string file, fs::EvalSymlinks(*disk, workspace),
                        "resolve workspace file");
  const std::string workspace_dir = gosem::Dir(file);
  VORN_ASSIGN_OR_RETURN(const std::string text, fs::ReadFileAt(*disk, file, kMaxWorkspaceFileBytes),
                        "read workspace file");
  VORN_ASSIGN_OR_RETURN(const WorkspaceFile content, ParseWorkspaceFile(text),
                        "parse workspace file");
  if (content.version != 1) return Fail(UnsupportedWorkspaceVersion(content.version));
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::EvalSymlinks(*disk, Root),
                        "resolve application root");
  bool root_declared = false;
  for (const auto& [name, path] : content.projects) {
    Expected<std::string> project = WorkspaceChild(*disk, workspace_dir, path);
    if (!project) return Fail(Error::Wrap("project " + gosem::Quote(name), project.error()));
    root_declared = root_declared || *project == root;
  }
  if (!root_declared) return Fail(RootNotInWorkspace());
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
