#pragma once
// The scripts a project declares in herd/project.json (Read), and the check that an invocation
// received from elsewhere matches a script the deployed project really declares (Verify).
// Each call resolves the project root once and judges every path against it; nothing is
// shared between calls.

#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/sservices/projectscript/script.h"

namespace vorn::projectscript {

/// The project file, relative to the project root.
inline constexpr std::string_view kProjectFile = "herd/project.json";

/// The scripts of the `scripts` list of the `ci` object of herd/project.json below `root`,
/// in file order, each with an empty `execution` given "once". `disk` stands for the whole
/// disk; `root` is absolute or relative to the working directory. A file without `ci` or
/// `scripts` declares none. Errors: resolving the root and reading the file (a missing file,
/// a path or link leading outside the root) fail with the file layer's error unchanged; a
/// file over kMaxProjectFileBytes, JSON not of the shape or more than kMaxScripts scripts
/// with ErrInvalidProjectScripts(); then, for the first script in file order that fails,
/// ErrValuesBelongToInvocation() when it carries values, Validate's error, or
/// ErrDuplicateProjectScript() when an earlier script has its id.
[[nodiscard]] Expected<std::vector<Script>> Read(const fs::FileReader& disk, std::string_view root);

/// Ok when `invocation` is valid (Validate), its values give argument words (Argv), the
/// project below `root` declares a script whose compact JSON form equals that of the
/// invocation without its values, and, for a project-relative path, that path names a regular
/// file inside the root (a final symbolic link is not followed; one on the way must stay
/// inside). A module script path ("@...") is not looked up. Errors: Validate's, Argv's and
/// Read's unchanged; ErrNotDeclared() without a match; the lookup's error unchanged (a missing
/// file, a link on the way leading out); ErrNotRegularFile() for anything but a regular file.
[[nodiscard]] Status Verify(const fs::FileReader& disk, std::string_view root,
                            const Script& invocation);

}  // namespace vorn::projectscript
