// The views directory read whole: its translation catalogues, runtime.vorn, the portable
// catalogue and every view file, with the reader that view files read their samples and
// shared definitions through; and the components a view depends on.

#include <algorithm>
#include <utility>

#include "platform/confined/read_file.h"
#include "scripts/viewdocument/generated_views.h"
#include "scripts/viewdocument/syntax.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/project.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;

constexpr std::string_view kViewsPrefix = "herd/views/";
constexpr std::string_view kSharedPrefix = "herd/shared/";
constexpr std::string_view kRuntimeFile = "runtime.vorn";
constexpr std::string_view kTranslationSuffix = ".translations.vorn";
constexpr std::string_view kViewSuffix = ".view.vorn";
constexpr std::string_view kSampleRefused = "sample must be a regular file";

// What a view file reads: shared definitions through the project reader, everything else
// from the views directory with no link on the way.
class ViewReader final : public fs::FileReader {
 public:
  ViewReader(const fs::FileReader& views, const SourceReader* project)
      : views_(views), project_(project) {}

  const std::string& path() const override { return views_.path(); }

  Expected<std::string> ReadFile(std::string_view name, std::size_t max_bytes) const override {
    if (name.starts_with(kSharedPrefix)) {
      if (project_ == nullptr || !*project_) {
        return FailInvalid("definition imports require an authorized project reader");
      }
      VORN_ASSIGN_OR_RETURN(std::string content, (*project_)(name), "");
      if (content.size() > max_bytes) return Fail(confined::FileTooLarge("read", name, max_bytes));
      return content;
    }
    VORN_TRY(CheckWay(name), "");
    Expected<std::string> content = views_.ReadFileNoLinks(name, max_bytes);
    if (content) return content;
    switch (content.error().code()) {
      case ErrorCode::kResourceExhausted:
      case ErrorCode::kNotFound:
        return content;
      default:
        return FailInvalid(std::string(kSampleRefused));
    }
  }
  Expected<std::string> ReadFileNoLinks(std::string_view name,
                                        std::size_t max_bytes) const override {
    return ReadFile(name, max_bytes);
  }
  Expected<fs::FileInfo> Stat(std::string_view name) const override { return Lstat(name); }
  Expected<fs::FileInfo> Lstat(std::string_view name) const override {
    VORN_TRY(CheckWay(name), "");
    return views_.Lstat(name);
  }
  Expected<std::vector<fs::DirEntry>> ReadDir(std::string_view name) const override {
    return views_.ReadDir(name);
  }
  Expected<std::string> RealPath(std::string_view name) const override {
    return views_.RealPath(name);
  }

 private:
  // The path is a valid tree path, none of its parent directories is a link and the file
  // itself is regular; a missing element is passed on as the look-up failed.
  Status CheckWay(std::string_view name) const {
    if (!ValidTreePath(name) || name == ".") return FailInvalid(std::string(kSampleRefused));
    std::string parent(name);
    for (std::size_t slash = parent.find('/'); slash != std::string::npos;
         slash = parent.find('/', slash + 1)) {
      VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, views_.Lstat(parent.substr(0, slash)), "");
      if (info.type != fs::FileType::kDirectory) return FailInvalid(std::string(kSampleRefused));
    }
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, views_.Lstat(name), "");
    if (info.type != fs::FileType::kRegular) return FailInvalid(std::string(kSampleRefused));
    return Ok();
  }

  const fs::FileReader& views_;
  const SourceReader* project_;
};

// The text of a catalogue file of the directory: a regular file of at most 2 MiB, else
// `refusal`; nothing when the file is missing and `optional` is set.
Expected<std::optional<std::string>> ReadCatalogueFile(const fs::FileReader& views,
                                                       std::string_view name,
                                                       std::string_view refusal, bool optional) {
  const Expected<fs::FileInfo> info = views.Lstat(name);
  if (!info) {
    if (optional && info.error().code() == ErrorCode::kNotFound) {
      return std::optional<std::string>();
    }
    return Fail(info.error());
  }
  if (info->type != fs::FileType::kRegular ||
      info->size_bytes > static_cast<int64_t>(kMaxViewCatalogueBytes)) {
    return FailInvalid(std::string(refusal));
  }
  Expected<std::string> text = views.ReadFileNoLinks(name, kMaxViewCatalogueBytes);
  if (!text) {
    if (text.error().code() == ErrorCode::kResourceExhausted ||
        text.error().code() == ErrorCode::kFailedPrecondition) {
      return FailInvalid(std::string(refusal));
    }
    return Fail(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

// The routes of the destinations that lead to `view`: the document's context first, the
// others in byte order of their names, each with a path.
Status PublishFromDestinations(View& view) {
  const PortableDocument& document = *view.Document.Portable;
  std::vector<std::string> names;
  for (const auto& [name, destination] : document.Catalogue->Destinations) {
    if (destination.View == view.ID) names.push_back(name);
  }
  const auto context = std::find(names.begin(), names.end(), document.Context);
  if (context != names.end()) std::rotate(names.begin(), context, context + 1);
  for (const std::string& name : names) {
    const PortableDestination& destination = document.Catalogue->Destinations.at(name);
    if (destination.Path.empty()) continue;
    RouteRegistration registration{
        .Route = {.AliasOf = destination.AliasOf,
                  .Name = name,
                  .Path = destination.Path,
                  .Context = destination.AliasOf.empty() ? name : destination.AliasOf,
                  .Access = destination.Access,
                  .Permission = destination.Permission}};
    VORN_TRY(NormalizePublishedRoute(registration), "");
    if (!view.Publication) {
      view.Publication = Publication{.TitleKey = destination.TitleKey,
                                     .NavKey = destination.NavKey,
                                     .NavLabel = destination.NavLabel};
    }
    view.Publication->Routes.push_back(std::move(registration.Route));
  }
  return Ok();
}

class DirectoryLoader {
 public:
  DirectoryLoader(const fs::FileReader& views, const std::vector<TypeDescription>& model_types,
                  ViewLoadFlags flags, const SourceReader* project_reader)
      : views_(views),
        model_types_(model_types),
        flags_(flags),
        project_reader_(project_reader),
        reader_(views, project_reader) {}

  Expected<ViewDirectory> Load(std::vector<std::string> extra) {
    // Every bound of the directory is checked before anything is compiled: the catalogue files
    // are read (each read bounded) and the view files counted and measured first, so that a
    // directory over a bound costs a listing, not the compiles before it.
    VORN_TRY(ReadTranslations(extra), "");
    VORN_ASSIGN_OR_RETURN(
        const std::optional<std::string> runtime,
        ReadCatalogueFile(views_, kRuntimeFile, "invalid view runtime catalogue", true), "");
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string> portable,
                          ReadCatalogueFile(views_, kPortableCatalogueFile,
                                            "invalid portable catalogue file", true),
                          "");
    VORN_ASSIGN_OR_RETURN(const std::vector<std::string> view_files, ViewFiles(), "");
    VORN_TRY(ReadRuntime(runtime), "");
    VORN_TRY(ReadPortableCatalogue(portable, extra), "");
    VORN_TRY(ReadViews(view_files), "");
    return std::move(result_);
  }

 private:
  Status ReadTranslations(std::vector<std::string>& extra) const {
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, views_.ReadDir("."), "");
    for (const fs::DirEntry& entry : entries) {
      if (!entry.name.ends_with(kTranslationSuffix)) continue;
      const std::string refusal = "invalid translation catalogue file " + entry.name;
      if (entry.type != fs::FileType::kRegular) return FailInvalid(refusal);
      VORN_ASSIGN_OR_RETURN(std::optional<std::string> text,
                            ReadCatalogueFile(views_, entry.name, refusal, false), "");
      extra.push_back(std::move(*text));
    }
    return Ok();
  }

  Status ReadRuntime(const std::optional<std::string>& text) {
    if (!text) return Ok();
    VORN_ASSIGN_OR_RETURN(result_.Runtime, ParseRuntimeCatalogue(*text), "runtime.vorn");
    return Ok();
  }

  Status ReadPortableCatalogue(const std::optional<std::string>& text,
                               const std::vector<std::string>& extra) {
    if (!text) return Ok();
    std::string source = *text;
    source.append("\n");
    for (std::size_t i = 0; i < extra.size(); ++i) {
      if (i > 0) source.append("\n");
      source.append(extra[i]);
    }
    PortableCatalogue catalogue;
    VORN_TRY(ParsePortableCatalogue(source, model_types_, project_reader_, true, catalogue),
             "portable.catalog.vorn");
    if (!result_.Runtime) result_.Runtime.emplace();
    // Every view compiled from here on views this one catalogue; the runtime keeps its own.
    shared_catalogue_ = SharedPortableCatalogue(catalogue);
    result_.Runtime->Portable = std::move(catalogue);
    flags_.skip_catalogue_check = true;
    return Ok();
  }

  // The names of the view files in listing order, each a regular file of at most 2 MiB, at
  // most 1000 of them: the first that is not stops the listing with the error its compile
  // would have met, before any is read.
  Expected<std::vector<std::string>> ViewFiles() const {
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, views_.ReadDir("."), "");
    std::vector<std::string> names;
    for (const fs::DirEntry& entry : entries) {
      if (!entry.name.ends_with(kViewSuffix)) continue;
      const std::string path = std::string(kViewsPrefix) + entry.name;
      if (entry.type != fs::FileType::kRegular || names.size() == kMaxViewFiles) {
        return FailInvalid("{}: invalid view file or project limit exceeded", path);
      }
      // A file that cannot be looked at now is left to its read, which says why.
      const Expected<fs::FileInfo> info = views_.Lstat(entry.name);
      if (info && info->size_bytes > static_cast<int64_t>(kMaxViewFileBytes)) {
        return FailInvalid("{}: view exceeds 2 MiB", path);
      }
      names.push_back(entry.name);
    }
    return names;
  }

  Status ReadViews(const std::vector<std::string>& names) {
    const auto* lister = dynamic_cast<const GeneratedSourceLister*>(&views_);
    for (const std::string& name : names) {
      const std::string path = std::string(kViewsPrefix) + name;
      VORN_ASSIGN_OR_RETURN(View view, ReadView(name, lister), path);
      // The route policy's failures of a derived route come back as the policy words them.
      if (view.Document.Portable) VORN_TRY(PublishFromDestinations(view), "");
      VORN_TRY(Keep(path, std::move(view)), "");
    }
    return Ok();
  }

  Expected<View> ReadView(const std::string& name, const GeneratedSourceLister* lister) const {
    Expected<std::string> text = views_.ReadFileNoLinks(name, kMaxViewFileBytes);
    if (!text) {
      if (text.error().code() == ErrorCode::kResourceExhausted) {
        return FailInvalid("view exceeds 2 MiB");
      }
      return Fail(text.error());
    }
    const RuntimeCatalogue* runtime = result_.Runtime ? &*result_.Runtime : nullptr;
    VORN_ASSIGN_OR_RETURN(View view,
                          ParseView(*text, model_types_, &reader_, runtime, flags_,
                                    shared_catalogue_ ? &*shared_catalogue_ : nullptr),
                          "");
    if (!view.Document.Portable) return view;
    if (lister != nullptr) {
      if (std::optional<std::vector<std::string>> sources = lister->GeneratedSources(name)) {
        view.GeneratedFrom = std::move(*sources);
      }
    }
    return view;
  }

  Status Keep(const std::string& path, View view) {
    if (flags_.published_only && !view.Publication && view.Kind != "component") return Ok();
    if (view.Publication && !result_.Runtime) {
      return FailInvalid("{}: publication requires runtime.vorn", path);
    }
    for (const auto& [kept_path, kept] : result_.Views) {
      if (kept.ID == view.ID) {
        return FailInvalid("{}: ID {} also declared in {}", path, view.ID, kept_path);
      }
    }
    result_.Views.emplace(path, std::move(view));
    return Ok();
  }

  const fs::FileReader& views_;
  const std::vector<TypeDescription>& model_types_;
  ViewLoadFlags flags_;
  const SourceReader* project_reader_;
  ViewReader reader_;
  // The portable catalogue as the views share it, once it is read.
  std::optional<SharedPortableCatalogue> shared_catalogue_;
  ViewDirectory result_;
};

}  // namespace

Expected<ViewDirectory> LoadViewDirectory(const fs::FileReader& views,
                                          const std::vector<TypeDescription>& model_types,
                                          ViewLoadFlags flags, const SourceReader* project_reader,
                                          std::vector<std::string> extra_catalogues) {
  return DirectoryLoader(views, model_types, flags, project_reader)
      .Load(std::move(extra_catalogues));
}

NameMap<Document> ComponentDependencies(const NameMap<Document>& components,
                                        const Document& document) {
  NameMap<Document> collected;
  // Ids still to visit, the next one last; each component's own ids are visited at once.
  std::vector<std::string> pending = References(document);
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const std::string id = std::move(pending.back());
    pending.pop_back();
    const auto it = components.find(id);
    if (it == components.end() || collected.contains(id)) continue;
    collected.emplace(id, it->second);
    std::vector<std::string> used = References(it->second);
    pending.insert(pending.end(), used.rbegin(), used.rend());
  }
  return collected;
}

}  // namespace vorn::viewdocument
