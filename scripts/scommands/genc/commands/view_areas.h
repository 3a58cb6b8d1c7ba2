#pragma once
// Client areas: area:add assigns view IDs to named areas, and the area projection gives each
// area's templates a view data whose runtime catalogue holds only what the area's views use.

#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/views.h"

namespace vorn::commands {

/// A copy of `data` whose project runtime catalogue holds only the portable catalogue of
/// `area`'s views merged over the default one; Files, Selected and Areas are unchanged.
[[nodiscard]] Expected<ViewTemplateData> AreaProjection(const ViewTemplateData& data,
                                                        const ViewArea& area);

}  // namespace vorn::commands
