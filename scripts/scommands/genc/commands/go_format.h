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

/// The project-relative directory of the formatted Go kept between runs.
inline constexpr std::string_view kGoFormatCacheDir = ".vorn/cache/gofmt";

/// Where formatted Go is kept between runs: `disk` (standing for "/", outliving the render)
/// and the absolute directory of the cache files.
struct GoFormatCache {
  fs::FileSystem* disk = nullptr;
  std::string dir;
};

/// FormatGoSource that first looks for the formatted text under the SHA-256 of the
/// unformatted text in `cache`, and keeps what it formats there, so that an unchanged source
/// is not formatted again by the next run. An entry is two files: "<sha256 of the source>.go"
/// with the formatted text and, beside it, "<sha256 of the source>.go.sha256" with the
/// SHA-256 of that text (64 lower-case hexadecimal digits and a line feed). Both are read and
/// written below the cache directory with no symbolic link on the way; an entry that is
/// missing, reached through a link, or whose text does not have the hash kept beside it is
/// formatted again and written anew. A cache that can not be read or written is only not used.
gencommon::GenFN FormatGoSourceCached(Context ctx, const gofmt::Formatter& formatter,
                                      GoFormatCache cache, gencommon::GenFN render);

}  // namespace vorn::commands
