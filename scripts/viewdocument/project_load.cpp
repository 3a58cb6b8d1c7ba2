/*
 * Builds one Project in stages, where a stage reads fields that an earlier one filled: first the
 * models, then the foundation compiled from them, then the views directory, then the checks over
 * the whole. The order cannot be changed freely, because the foundation, the views and the checks
 * take Types, MethodDeclarations or ResolvedModels as input. The module manifest and the
 * foundation source follow one pattern: the entry is looked at without following a final link, its
 * type and size are judged, and then its bytes are read. The first failure ends the load and the
 * partly filled Project is dropped.
 */
#include "scripts/viewdocument/project_load.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/foundation_compile.h"
#include "scripts/viewdocument/generated_views.h"
#include "scripts/viewdocument/method_files.h"
#include "scripts/viewdocument/methods.h"
#include "scripts/viewdocument/model_documents.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/publications.h"

namespace vorn::viewdocument {
namespace {

constexpr std::string_view kHerd = "herd";
constexpr std::string_view kViewsDir = "herd/views";
constexpr std::string_view kModelScript = "herd/_model.vorn";

// The entry `name` as it is (a final link not followed), or nothing when it does not exist.
Expected<std::optional<fs::FileInfo>> LookAt(const fs::FileReader& tree, std::string_view name) {
  Expected<fs::FileInfo> info = tree.Lstat(name);
  // Three outcomes stay apart here: a value inside the optional, an empty optional for a missing
  // entry, and an error for any other failure, so callers can treat absence as normal.
  if (info) return std::optional<fs::FileInfo>(*info);
  if (info.error().code() == ErrorCode::kNotFound) return std::optional<fs::FileInfo>();
  return Fail(info.error());
}

// The limit is inclusive: with max_bytes 524288 a file of 524288 bytes passes and one of 524289
// fails. A link fails by its type, as LookAt reports the link itself. The sign is tested before
// the cast, which would turn a negative size into a huge one.
bool RegularWithin(const fs::FileInfo& info, std::size_t max_bytes) {
  return info.type == fs::FileType::kRegular && info.size_bytes >= 0 &&
         static_cast<std::size_t>(info.size_bytes) <= max_bytes;
}

// An absent option and one set to the empty string give the same result, so callers cannot tell
// them apart.
std::string OptionOf(const modeldocument::Declaration& declaration, std::string_view name) {
  const auto it = declaration.Options.find(name);
  return it == declaration.Options.end() ? std::string() : it->second;
}

// The module documents: the manifest, when there is one, handed to `modules`.
Expected<std::vector<modeldocument::Document>> ReadModules(const fs::FileReader& project,
                                                           const ModuleReader& modules) {
  VORN_ASSIGN_OR_RETURN(const std::optional<fs::FileInfo> manifest,
                        LookAt(project, kModuleManifest), "");
  if (!manifest) return std::vector<modeldocument::Document>();
  if (!RegularWithin(*manifest, kMaxModuleManifestBytes)) {
    return FailInvalid("invalid module manifest");
  }
  // The limit is passed again because the file may have changed since the look-up.
  VORN_ASSIGN_OR_RETURN(const std::string bytes,
                        project.ReadFileNoLinks(kModuleManifest, kMaxModuleManifestBytes), "");
  return modules(bytes);
}

// Every model-derived field of the project, from the module and the own documents.
Status ReadModels(const Context& ctx, const fs::FileReader& project, const ModuleReader* modules,
                  Project& out) {
  std::vector<modeldocument::Document> module_documents;
  // A null pointer and an empty std::function both mean "no modules"; calling an empty one would
  // throw.
  if (modules != nullptr && *modules) {
    VORN_ASSIGN_OR_RETURN(module_documents, ReadModules(project, *modules), "");
  }
  VORN_ASSIGN_OR_RETURN(std::vector<modeldocument::Document> own,
                        ReadModelDocuments(ctx, project, kModelScript, false), "");
  out.ResolvedModels = std::move(module_documents);
  // The own documents are copied, not moved, since the paths, the fingerprint and the prefix below
  // are taken from them alone.
  out.ResolvedModels.insert(out.ResolvedModels.end(), own.begin(), own.end());
  for (const modeldocument::Document& document : own) {
    if (document.Path.empty()) continue;
    // Keeps the order of first appearance: the paths "", "a", "b", "a" give "a", "b".
    if (std::find(out.LocalModelPaths.begin(), out.LocalModelPaths.end(), document.Path) ==
        out.LocalModelPaths.end()) {
      out.LocalModelPaths.push_back(document.Path);
    }
  }
  // Needs the merged list, so that module and own declarations land in one catalogue.
  VORN_ASSIGN_OR_RETURN(out.Types, modeldocument::Catalogue(ctx, out.ResolvedModels), "");
  out.LocalModelFingerprint = ModelFingerprint(own);
  for (const modeldocument::Document& document : own) {
    for (const modeldocument::Declaration& declaration : document.Declarations) {
      // Later declarations overwrite earlier ones, and an "app" without go-prefix sets the prefix
      // back to empty.
      if (declaration.Command == "app") out.GoPrefix = OptionOf(declaration, "go-prefix");
    }
  }
  VORN_ASSIGN_OR_RETURN(out.MethodDeclarations, MethodDeclarations(out.ResolvedModels), "");
  // The module documents come first in ResolvedModels.
  for (const modeldocument::Document& document : out.ResolvedModels) {
    for (const modeldocument::Declaration& declaration : document.Declarations) {
      // "entity:" is itself 7 bytes long, so the bare command counts while "entity" does not.
      // Names are neither deduplicated nor checked, and a missing one is added as an empty string.
      if (declaration.Command.size() >= 7 && declaration.Command.starts_with("entity:")) {
        out.ModelNames.push_back(OptionOf(declaration, "name"));
      }
    }
  }
  return Ok();
}

// A project without views directory: its method declarations, when it has any, compiled into
// the portable catalogue of an otherwise empty runtime catalogue.
Status CompileMethodCatalogue(Project& project) {
  // Runtime stays unset here, which keeps "no catalogue" distinct from an empty one.
  if (project.MethodDeclarations.empty()) return Ok();
  const std::string source = gosem::JoinStrings(project.MethodDeclarations, "\n");
  PortableCatalogue catalogue;
  VORN_TRY(ParsePortableCatalogue(source, project.Types, nullptr, true, catalogue), "");
  VORN_TRY(ValidateRepositoryModels(catalogue, project.ResolvedModels), "");
  project.Runtime = RuntimeCatalogue{.Portable = std::move(catalogue)};
  return Ok();
}

// The views directory with the views foundation.vorn generates laid over it.
Expected<std::shared_ptr<const fs::FileReader>> FoundationViews(
    std::shared_ptr<const fs::FileReader> views, Project& project) {
  VORN_ASSIGN_OR_RETURN(const std::optional<fs::FileInfo> source, LookAt(*views, kFoundationFile),
                        "");
  if (!source) return views;
  if (!RegularWithin(*source, kMaxFoundationBytes)) {
    return FailInvalid("invalid foundation generation source");
  }
  VORN_ASSIGN_OR_RETURN(const std::string text,
                        views->ReadFileNoLinks(kFoundationFile, kMaxFoundationBytes), "");
  // The result is stored in the project before the overlay is built from it; a compile failure
  // gets the file name as prefix, unlike the size and type failure above.
  VORN_ASSIGN_OR_RETURN(project.Foundation, CompileFoundation(project, text), kFoundationFile);
  const GeneratedFoundation& foundation = project.Foundation;
  return WithGeneratedViews(std::move(views), foundation.Catalogue, foundation.Views,
                            foundation.Sources);
}

// The checks over the loaded views: the portable catalogue against the models, the legacy
// views' hierarchies and the publications.
Status CheckViews(const Project& project) {
  if (project.Runtime && project.Runtime->Portable) {
    VORN_TRY(ValidateRepositoryModels(*project.Runtime->Portable, project.ResolvedModels), "");
  }
  // Collected from all files before the loop, so a view can hold an instance of a component whose
  // path comes later.
  const NameMap<Document> components = ComponentsOf(project.Files);
  for (const auto& [path, view] : project.Files) {
    if (view.Document.Portable) continue;
    // The check runs with component expansion on a copy, leaving the project's own document as it
    // was loaded.
    Document checked = view.Document;
    VORN_TRY(ValidateHierarchy(&components, ComponentExpansion::kOn, checked), path);
  }
  VORN_TRY(ValidatePublications(project.Files, components, true), "");
  return Ok();
}

}  // namespace

const json::Record<FingerprintRecord>& FingerprintRecordJson() {
  using R = FingerprintRecord;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Field names and their order are part of the hashed text; changing them changes the
  // fingerprints.
  static const json::Record<R> table = json::Fields<R>("viewdocument.FingerprintRecord")
                                           .Text("Path", &R::Path)
                                           .Text("Command", &R::Command)
                                           .Any("Options", &R::Options);
  return table;
}

std::string ModelFingerprint(std::span<const modeldocument::Document> documents) {
  const json::Record<FingerprintRecord>& table = FingerprintRecordJson();
  json::Array records;
  for (const modeldocument::Document& document : documents) {
    // A document with a path and two declarations gives three records, one without a path gives
    // two.
    if (!document.Path.empty()) records.push_back(table.Write(FingerprintRecord{document.Path}));
    for (const modeldocument::Declaration& declaration : document.Declarations) {
      records.push_back(table.Write(FingerprintRecord{
          .Path = document.Path, .Command = declaration.Command, .Options = declaration.Options}));
    }
  }
  const std::string text = json::Write(json::Value(std::move(records)),
                                       json::WriteOptions{.html = json::HtmlEscaping::kEscape,
                                                          .control = json::ControlEscapes::kShort});
  return modeldocument::Hash(text);
}

Expected<Project> LoadProjectWithModules(const Context& ctx, const fs::FileReader& project,
                                         const ModuleReader* modules, ViewLoadFlags flags) {
  Project out;
  // Kept as an Expected rather than unwrapped, because a failed look-up and a wrong type share one
  // message below. A dangling link is an existing entry and so an error, not an empty project.
  const Expected<std::optional<fs::FileInfo>> herd = LookAt(project, kHerd);
  if (herd && !*herd) return out;
  if (!herd || (*herd)->type != fs::FileType::kDirectory) {
    return FailInvalid("herd must be a directory");
  }
  VORN_ASSIGN_OR_RETURN(const std::optional<fs::FileInfo> views_dir, LookAt(project, kViewsDir),
                        "");
  // Tested before the models are read, so a wrong entry here is reported ahead of model errors.
  if (views_dir && views_dir->type != fs::FileType::kDirectory) {
    return FailInvalid("{} must be a directory", kViewsDir);
  }
  VORN_TRY(ReadModels(ctx, project, modules, out), "");
  if (!views_dir) {
    VORN_TRY(CompileMethodCatalogue(out), "");
    return out;
  }
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileReader> opened, project.OpenDirReader(kViewsDir),
                        "");
  VORN_ASSIGN_OR_RETURN(std::shared_ptr<const fs::FileReader> views,
                        FoundationViews(std::move(opened), out), "");
  // Reads from the project root, not from the views directory. The lambda holds a reference to
  // `project` and is itself a local, so it must not be kept beyond this call.
  const SourceReader project_reader = [&project](std::string_view path) {
    return ReadContractFile(project, path);
  };
  VORN_ASSIGN_OR_RETURN(
      ViewDirectory directory,
      LoadViewDirectory(*views, out.Types, flags, &project_reader, out.MethodDeclarations), "");
  // Both moves must come before CheckViews, which reads Runtime and Files from the project.
  out.Runtime = std::move(directory.Runtime);
  out.Files = std::move(directory.Views);
  VORN_TRY(CheckViews(out), "");
  return out;
}

}  // namespace vorn::viewdocument
