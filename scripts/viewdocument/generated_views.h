#pragma once
// The generated views overlay: a read-only file system over the views directory that adds the
// generated view files at its root and extends the portable catalogue file by the generated
// catalogue text, and the capability through which it names the sources of a generated view.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::viewdocument {

/// The portable catalogue file of a views directory.
inline constexpr std::string_view kPortableCatalogueFile = "portable.catalog.vorn";
/// The most bytes of the portable catalogue file, and of each catalogue file the views
/// directory holds: 2 MiB.
inline constexpr std::size_t kMaxViewCatalogueBytes = 2 * 1024 * 1024;
/// The source a generated view comes from when the generator names none.
inline constexpr std::string_view kFoundationSource = "herd/views/foundation.vorn";

/// A file system that knows which sources some of its files were generated from; the views
/// directory loader asks any file system it is given for it.
class GeneratedSourceLister {
 public:
  virtual ~GeneratedSourceLister();
  /// The sources of the generated view file `name` (a fresh copy); nothing for any other name.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> GeneratedSources(
      std::string_view name) const = 0;
};

/// The views directory `views` with the generated views (file name to source text) and the
/// generated catalogue text laid over it; `views` itself when both are empty. The overlay
/// answers a generated name itself: reading gives its bytes, Stat and Lstat a read-only regular
/// file (permissions 0444, its size, the zero time) and RealPath the name; every other name
/// goes to `views`, Stat as Lstat (no final link followed). Listing the root merges the
/// generated files into the listing (a generated entry replaces a listed one of its name),
/// sorted by name in byte order. GeneratedSources answers for generated ".view.vorn" names with
/// `sources` (kFoundationSource when empty). With catalogue text, kPortableCatalogueFile reads
/// as the project's file (missing: empty), a line feed and the text.
///
/// Errors: "invalid generated view name %q" (not a single valid name ending in ".view.vorn");
/// "generated view shadows project file %s" (any entry of that name, a directory or a link
/// included); "invalid portable catalogue file" (a project catalogue file that is no regular
/// file or larger than kMaxViewCatalogueBytes, looked at only with catalogue text); look-up and
/// read failures other than a missing file unchanged. Generated views are taken in byte order
/// of their names.
[[nodiscard]] Expected<std::shared_ptr<const fs::FileReader>> WithGeneratedViews(
    std::shared_ptr<const fs::FileReader> views, std::string_view catalogue_text,
    const NameMap<std::string>& generated_views, std::vector<std::string> sources);

}  // namespace vorn::viewdocument
