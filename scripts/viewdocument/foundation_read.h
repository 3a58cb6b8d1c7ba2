#pragma once
// The read side of one foundation surface: its catalogue fragment (row, page and sort types,
// permissions, destinations, the service with its read, mutation and summary methods, labels)
// and its list, details and create views, and the summary catalogue shared by every surface.

#include <map>
#include <string>
#include <string_view>

#include "scripts/viewdocument/foundation.h"

namespace vorn::viewdocument {

/// What one surface adds to the generated foundation.
struct FoundationSources {
  /// Declaration source appended to the foundation catalogue.
  std::string Catalogue;
  /// Bare view file name to its source.
  std::map<std::string, std::string, std::less<>> Views;
};

/// The catalogue fragment and views of `surface`; `go_prefix` is the project's Go prefix.
[[nodiscard]] FoundationSources FoundationReadSources(std::string_view go_prefix,
                                                      const FoundationSurface& surface);

/// The summary types and messages every generated foundation holds, whether or not a surface
/// has summaries.
[[nodiscard]] const std::string& FoundationSummaryCommonCatalogue();

}  // namespace vorn::viewdocument
