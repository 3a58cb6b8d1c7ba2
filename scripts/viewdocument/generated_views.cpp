/*
 * Lays generated view files and an extended catalogue over a project's views directory without
 * writing to that directory. WithGeneratedViews does the checking once, gathers the finished bytes
 * under their file names and hands them to an overlay object. From then on a lookup tries those
 * names first and passes other names on to the project directory. The catalogue is joined while
 * the overlay is built, so a later change to the project's catalogue file does not show through,
 * whereas names that are passed on are looked up afresh on each call.
 */
#include "scripts/viewdocument/generated_views.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/confined/read_file.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

GeneratedSourceLister::~GeneratedSourceLister() = default;

namespace {

constexpr std::string_view kViewSuffix = ".view.vorn";

// The views directory with the generated files at its root; never changed once built.
class GeneratedViewsFS final : public fs::FileReader, public GeneratedSourceLister {
 public:
  // Takes the map as already checked. Names are not validated again here, so an instance is built
  // through WithGeneratedViews.
  GeneratedViewsFS(std::shared_ptr<const fs::FileReader> views, NameMap<std::string> files,
                   std::vector<std::string> sources)
      : views_(std::move(views)), files_(std::move(files)), sources_(std::move(sources)) {}

  const std::string& path() const override { return views_->path(); }

  Expected<std::string> ReadFile(std::string_view name, std::size_t max_bytes) const override {
    if (const std::string* content = Generated(name)) return Bounded(name, *content, max_bytes);
    return views_->ReadFile(name, max_bytes);
  }
  Expected<std::string> ReadFileNoLinks(std::string_view name,
                                        std::size_t max_bytes) const override {
    if (const std::string* content = Generated(name)) return Bounded(name, *content, max_bytes);
    return views_->ReadFileNoLinks(name, max_bytes);
  }
  Expected<fs::FileInfo> Stat(std::string_view name) const override { return Lstat(name); }
  Expected<fs::FileInfo> Lstat(std::string_view name) const override {
    if (const std::string* content = Generated(name)) return Info(*content);
    return views_->Lstat(name);
  }
  Expected<std::string> RealPath(std::string_view name) const override {
    // The name comes back exactly as given, without path() in front of it.
    if (Generated(name) != nullptr) return std::string(name);
    return views_->RealPath(name);
  }

  Expected<std::vector<fs::DirEntry>> ReadDir(std::string_view name) const override {
    // The project's listing comes first, so a root that cannot be listed is an error even when
    // there are generated files to show.
    VORN_ASSIGN_OR_RETURN(std::vector<fs::DirEntry> entries, views_->ReadDir(name), "");
    // Both "." and the empty name mean the root. Another spelling counts as a subdirectory and
    // gets no generated entries.
    if (name != "." && !name.empty()) return entries;
    // Dropping the project's entries first keeps names unique. The catalogue is the usual case,
    // since it can exist in the project and in the map.
    std::erase_if(entries, [this](const fs::DirEntry& entry) {
      return files_.contains(entry.name);
    });
    for (const auto& [file, content] : files_) {
      entries.push_back({.name = file, .type = fs::FileType::kRegular});
    }
    // The generated entries were appended at the end, so "home", "parts" followed by "a", "zz" has
    // to be sorted again.
    std::sort(entries.begin(), entries.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  std::optional<std::vector<std::string>> GeneratedSources(std::string_view name) const override {
    // Both tests are needed: the catalogue is in the map but lacks the suffix, and a project view
    // has the suffix but is not in the map.
    if (!name.ends_with(kViewSuffix) || Generated(name) == nullptr) return std::nullopt;
    return sources_;
  }

 private:
  // The pointer refers into files_ and stays valid as long as the overlay, because the map does
  // not change after construction.
  const std::string* Generated(std::string_view name) const {
    const auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second;
  }

  static fs::FileInfo Info(const std::string& content) {
    return fs::FileInfo{.type = fs::FileType::kRegular,
                        .permissions = 0444,
                        .size_bytes = static_cast<int64_t>(content.size()),
                        .modified = std::chrono::system_clock::time_point()};
  }

  static Expected<std::string> Bounded(std::string_view name, const std::string& content,
                                       std::size_t max_bytes) {
    // The limit applies to the joined text. "project" and "generated" make 7 + 1 + 9 = 17 bytes,
    // so a limit of 17 passes and 16 fails.
    if (content.size() > max_bytes) return Fail(confined::FileTooLarge("read", name, max_bytes));
    return content;
  }

  std::shared_ptr<const fs::FileReader> views_;
  NameMap<std::string> files_;
  std::vector<std::string> sources_;
};

bool GeneratedViewName(std::string_view name) {
  // Without a slash the file lies at the root, the one directory where ReadDir adds generated
  // entries.
  return ValidTreePath(name) && name.find('/') == std::string_view::npos &&
         name.ends_with(kViewSuffix);
}

// The project's catalogue file followed by a line feed and the generated text.
Expected<std::string> CombinedCatalogue(const fs::FileReader& views, std::string_view text) {
  std::string combined;
  // Lstat reports a link as a link, so the type check below refuses a linked catalogue whatever it
  // points to.
  const Expected<fs::FileInfo> info = views.Lstat(kPortableCatalogueFile);
  if (info) {
    if (info->type != fs::FileType::kRegular ||
        info->size_bytes > static_cast<int64_t>(kMaxViewCatalogueBytes)) {
      return FailInvalid("invalid portable catalogue file");
    }
    Expected<std::string> project = views.ReadFileNoLinks(kPortableCatalogueFile,
                                                          kMaxViewCatalogueBytes);
    // A file that vanished after the Lstat counts as missing, the same as one that was never
    // there.
    if (!project && project.error().code() != ErrorCode::kNotFound) {
      return Fail(project.error());
    }
    if (project) combined = std::move(*project);
  } else if (info.error().code() != ErrorCode::kNotFound) {
    return Fail(info.error());
  }
  combined.reserve(combined.size() + 1 + text.size());
  // The line feed keeps a last project line without a line end from running into the generated
  // text. It is written for a missing project file too, which gives "\ngenerated".
  return combined.append("\n").append(text);
}

}  // namespace

Expected<std::shared_ptr<const fs::FileReader>> WithGeneratedViews(
    std::shared_ptr<const fs::FileReader> views, std::string_view catalogue_text,
    const NameMap<std::string>& generated_views, std::vector<std::string> sources) {
  // The caller gets its own pointer back here and `sources` goes unused.
  if (catalogue_text.empty() && generated_views.empty()) return views;
  if (sources.empty()) sources.emplace_back(kFoundationSource);
  NameMap<std::string> files;
  for (const auto& [name, source] : generated_views) {
    if (!GeneratedViewName(name)) {
      return FailInvalid("invalid generated view name {}", gosem::Quoted(name));
    }
    const Expected<fs::FileInfo> existing = views->Lstat(name);
    if (existing) return FailInvalid("generated view shadows project file {}", name);
    // Only a not-found answer frees the name. After any other failure a project file of that name
    // cannot be ruled out.
    if (existing.error().code() != ErrorCode::kNotFound) return Fail(existing.error());
    files.emplace(name, source);
  }
  if (!catalogue_text.empty()) {
    VORN_ASSIGN_OR_RETURN(std::string catalogue, CombinedCatalogue(*views, catalogue_text), "");
    // This replaces no generated view, because the catalogue's name does not end in the view
    // suffix and such a name was refused above.
    files.insert_or_assign(std::string(kPortableCatalogueFile), std::move(catalogue));
  }
  return std::shared_ptr<const fs::FileReader>(std::make_shared<GeneratedViewsFS>(
      std::move(views), std::move(files), std::move(sources)));
}

}  // namespace vorn::viewdocument
