#pragma once
// The whole-catalogue check (PortableCatalogue::Check, declared with the record) and the
// contract set id it stamps: the digest of the catalogue's JSON with an empty id.

#include <string>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::viewdocument {

/// The contract set id of `catalogue`: DigestHex of the JSON of a copy whose ContractSetID is
/// empty, so it does not depend on an id stored before. Fails only where the JSON does not
/// encode.
[[nodiscard]] Expected<std::string> PortableContractSetID(const PortableCatalogue& catalogue);

}  // namespace vorn::viewdocument
