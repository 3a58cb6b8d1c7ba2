#include "scripts/viewdocument/foundation_read.h"

namespace vorn::viewdocument {

// Interim definitions, replaced by the read side.
FoundationSources FoundationReadSources(std::string_view, const FoundationSurface&) { return {}; }

const std::string& FoundationSummaryCommonCatalogue() {
  static const std::string kEmpty;
  return kEmpty;
}

}  // namespace vorn::viewdocument
