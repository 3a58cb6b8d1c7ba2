#pragma once
// The workspace file: a JSON object that lists the projects of a workspace directory and maps
// module aliases to module directories inside it. Registry::ApplyWorkspace reads the file the
// context names; these are its reader and its path rule.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::modulesc {

/// The most bytes of a workspace file that are read.
inline constexpr std::size_t kMaxWorkspaceFileBytes = 4 << 20;

/// The content of a workspace file; the paths are relative to the file's directory.
struct WorkspaceFile {
  int64_t version = 0;
  std::map<std::string, std::string> modules;
  std::map<std::string, std::string> projects;

  friend bool operator==(const WorkspaceFile&, const WorkspaceFile&) = default;
};

/// The first JSON value of `text` decoded as Go's json.Decoder with unknown fields refused
/// decodes it into the record: member names match without regard to letter case, a later
/// member wins (a later `modules` or `projects` object adds to the earlier one, null empties
/// it), a missing `version` reads 0, and text after the first value is not looked at. Errors
/// (kInvalidArgument) carry Go's texts: "EOF", "unexpected EOF", the syntax error's reason,
/// "json: unknown field %q", "json: cannot unmarshal KIND into Go struct field
/// workspaceFile.MEMBER of type int|string", "json: cannot unmarshal KIND into Go value of
/// type modulesc.workspaceFile"; the first in document order wins.
[[nodiscard]] Expected<WorkspaceFile> ParseWorkspaceFile(std::string_view text);

/// The workspace entry `path` resolved inside the workspace directory `workspace_dir`
/// (absolute, links resolved): "path must be a non-empty relative path", "path %q escapes the
/// workspace", the link resolution's error unchanged (a missing directory), "path %q escapes
/// the workspace through a symlink".
[[nodiscard]] Expected<std::string> WorkspaceChild(const fs::FileReader& disk,
                                                   std::string_view workspace_dir,
                                                   std::string_view path);

}  // namespace vorn::modulesc
