#pragma once
// The Go render modes: a render whose output is formatted as Go source before it is written.

#include <string>

#include "platform/base/context.h"
#include "platform/fs/file_system.h"
#include "platform/gofmt/formatter.h"
#include "scripts/gencommon/app_gen.h"

namespace vorn::commands {

/// A render that calls `render` (its error, the deferral sentinel included, unchanged) and
/// formats the text with `formatter`; a formatting failure is "format generated Go source:
/// %w\n%s" with the unformatted text. `formatter` must outlive the render.
gencommon::GenFN FormatGoSource(Context ctx, const gofmt::Formatter& formatter,
                                gencommon::GenFN render);

/// Where formatted Go is kept between runs: `disk` (standing for "/", outliving the render)
/// and the absolute directory of the cache files.
struct GoFormatCache {
  fs::FileSystem* disk = nullptr;
  std::string dir;
};

/// FormatGoSource that first looks for the formatted text under the SHA-256 of the
/// unformatted text in `cache`, and keeps what it formats there, so that an unchanged source
/// is not formatted again by the next run. A cache that can not be read or written is only
/// not used.
gencommon::GenFN FormatGoSourceCached(Context ctx, const gofmt::Formatter& formatter,
                                      GoFormatCache cache, gencommon::GenFN render);

}  // namespace vorn::commands
