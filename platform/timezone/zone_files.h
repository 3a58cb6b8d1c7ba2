#pragma once
// The zone files of the time-zone database as the build embedded them (the generated source
// defines the functions). Only the zone layer reads them; nothing here runs at start-up.

#include <cstdint>
#include <span>

#include "platform/fs/embedded_file.h"

namespace vorn::timezone {

using fs::EmbeddedFile;
using fs::EmbeddedNode;

namespace zonefiles {
/// Every zone file by its zone name ("Europe/Warsaw", "UTC", "US/Eastern"), sorted by name in
/// byte order. Names that are links in the database share their target's bytes.
std::span<const EmbeddedFile> EmbeddedFiles();
/// The tree the names make (unused by lookups, which search EmbeddedFiles).
std::span<const EmbeddedNode> EmbeddedNodes();
std::span<const uint16_t> EmbeddedChildren();
}  // namespace zonefiles

}  // namespace vorn::timezone
