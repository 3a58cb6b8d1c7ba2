#pragma once
// The Go render modes: a render whose output is formatted as Go source before it is written.

#include "platform/base/context.h"
#include "platform/gofmt/formatter.h"
#include "scripts/gencommon/app_gen.h"

namespace vorn::commands {

/// A render that calls `render` (its error, the deferral sentinel included, unchanged) and
/// formats the text with `formatter`; a formatting failure is "format generated Go source:
/// %w\n%s" with the unformatted text. `formatter` must outlive the render.
gencommon::GenFN FormatGoSource(Context ctx, const gofmt::Formatter& formatter,
                                gencommon::GenFN render);

}  // namespace vorn::commands
