#pragma once
// The model documents of a project or module: one model script and every file it imports
// statically, read as data (nothing runs) into one flat list of documents in reading order.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/modeldocument/document.h"

namespace vorn::viewdocument {

/// Levels of imports below the first script (0 to 20).
inline constexpr int kMaxImportLevel = 20;
/// Distinct files one read takes.
inline constexpr std::size_t kMaxImportFiles = 40;
/// Bytes of model text one read takes, over all files (2 MiB).
inline constexpr std::size_t kMaxImportBytes = 2097152;

/// The documents of `path` (slash-separated, inside `tree`) and of what it imports: for every
/// file first a document holding only its path, then one per declaration. "include:model"
/// stands for the documents of its matches; "run:script" (and, with `module`, "module:model")
/// is followed by the imported file's documents and marked "resolved_import"; with `module`
/// "files:copy", "module:generate" and "module:translations" are marked
/// "module_build_declaration". A missing first script gives no documents. Errors: "invalid
/// model include graph at %s" (a cycle, an invalid path, over 20 levels or 40 files); "invalid
/// model path %s" (not a regular file, a link at the path itself, dangling or live, or a link
/// on its way); "model imports are too large"; "%s: %w" for a parse failure; "invalid static model import in %s"; the include resolver's,
/// the discovery's and the file system's unchanged. Each file is parsed under `ctx`.
[[nodiscard]] Expected<std::vector<modeldocument::Document>> ReadModelDocuments(
    const Context& ctx, const fs::FileReader& tree, std::string_view path, bool module);

}  // namespace vorn::viewdocument
