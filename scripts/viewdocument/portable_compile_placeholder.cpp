// Placeholder definitions of the portable view compiler, until the compiler itself lands.
#include "scripts/viewdocument/portable_source.h"

namespace vorn::viewdocument {

Expected<View> ParsePortable(std::string_view, const PortableCatalogue&,
                             const PortableCompileOptions&) {
  return Fail("portable compiler not available", ErrorCode::kUnimplemented);
}

Expected<View> ParsePortableWithReader(std::string_view source, const SourceReader& reader,
                                       const PortableCatalogue& catalogue) {
  return ParsePortable(source, catalogue, {.reader = reader});
}

}  // namespace vorn::viewdocument
