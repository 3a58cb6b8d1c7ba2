#pragma once
// Loading a project directory into one Project: its module and model documents, the model's
// type catalogue and fingerprint, the compiled foundation laid over the views directory, the
// views themselves and the checks that need the whole project.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/json/record.h"
#include "scripts/modeldocument/document.h"
#include "scripts/viewdocument/project.h"

namespace vorn::viewdocument {

/// The module manifest, project-relative.
inline constexpr std::string_view kModuleManifest = "herd/_modules.vorn";
/// The longest module manifest: 512 KiB.
inline constexpr std::size_t kMaxModuleManifestBytes = 524288;
/// The foundation generation source, relative to the views directory.
inline constexpr std::string_view kFoundationFile = "foundation.vorn";
/// The longest foundation generation source: 2 MiB.
inline constexpr std::size_t kMaxFoundationBytes = 2097152;

/// Given the bytes of the module manifest, the model documents of the project's modules (all
/// of them, module after module), or the error that ends the load.
using ModuleReader =
    std::function<Expected<std::vector<modeldocument::Document>>(std::string_view manifest)>;

/// One entry of the model fingerprint: a model file's path alone (no command, Options absent),
/// or one declaration under its file's path.
struct FingerprintRecord {
  std::string Path;
  std::string Command;
  std::optional<modeldocument::OptionMap> Options;
};

/// {"Path", "Command", "Options"} in this order; absent Options as null.
const json::Record<FingerprintRecord>& FingerprintRecordJson();

/// The fingerprint of `documents`: for each document a path record when its Path is set, then
/// one record per declaration; the list as compact JSON (option keys in byte order, "<", ">"
/// and "&" escaped, backspace and form feed as \b and \f) hashed with SHA-256, as 64 lowercase
/// hexadecimal digits. No documents give the hash of "[]".
[[nodiscard]] std::string ModelFingerprint(std::span<const modeldocument::Document> documents);

/// The project rooted at `project` (a read-only tree whose names are project-relative),
/// `flags` handed to the views-directory load unchanged. A tree without "herd" is the empty
/// project. Otherwise, in this order: the module documents (only with `modules`: the manifest
/// herd/_modules.vorn, when there is one, handed to it), the own model documents of
/// herd/_model.vorn (ReadModelDocuments, not in module mode), ResolvedModels (modules first),
/// LocalModelPaths, Types (modeldocument::Catalogue), LocalModelFingerprint (own documents
/// only), GoPrefix (the own documents' last "app"), MethodDeclarations and ModelNames. Without
/// herd/views the method declarations, when there are any, are compiled as a portable
/// catalogue and checked against the models, and that catalogue is the Runtime. With it, the
/// views directory's foundation.vorn is compiled (CompileFoundation over the project built so
/// far) and its generated views laid over the directory (WithGeneratedViews), the directory
/// loaded (LoadViewDirectory, definition imports read with ReadContractFile over `project`,
/// the method declarations as extra catalogue texts), its portable catalogue checked against
/// the models, every legacy view's hierarchy checked with components expanded (in path order)
/// and the publications checked with portable views excused.
///
/// Errors, the first ending the load: "herd must be a directory" (a failed look-up other than
/// a missing herd, or anything but a directory, a link included); "herd/views must be a
/// directory"; "invalid module manifest" (not a regular file, or over 512 KiB); "invalid
/// foundation generation source" (not a regular file, or over 2 MiB); "foundation.vorn: %w"
/// over CompileFoundation's; "%s: %w" with a legacy view's path over its hierarchy failure;
/// look-ups (other than a missing file) and reads, the module reader, ReadModelDocuments,
/// Catalogue, MethodDeclarations, ParsePortableCatalogue, ValidateRepositoryModels,
/// WithGeneratedViews, LoadViewDirectory and ValidatePublications unchanged.
[[nodiscard]] Expected<Project> LoadProjectWithModules(const Context& ctx,
                                                       const fs::FileReader& project,
                                                       const ModuleReader* modules,
                                                       ViewLoadFlags flags);

}  // namespace vorn::viewdocument
