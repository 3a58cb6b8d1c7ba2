/*
 * Passes generated Go source through gofmt, either on each render or only when a disk cache holds
 * no usable copy. Both entry points return a closure, so rendering, cache access and formatting
 * happen when that closure is called with a path. The cached form is built on the plain one, which
 * keeps the formatting error text the same in both.
 */
#include "scripts/scommands/genc/commands/go_format.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "app/typecontract/digest.h"
#include "platform/base/error.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"

namespace vorn::commands {
namespace {

// Beside each kept text: its SHA-256, which the text must still have to be used.
constexpr std::string_view kSumSuffix = ".sha256";
// 64 hexadecimal digits and the line feed that SumLine adds.
constexpr std::size_t kSumBytes = 65;
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

std::string SumLine(std::string_view text) { return typecontract::Sha256Hex(text) + "\n"; }

}  // namespace

gencommon::GenFN FormatGoSource(Context ctx, const gofmt::Formatter& formatter,
                                gencommon::GenFN render) {
  return [ctx = std::move(ctx), &formatter,
          render = std::move(render)](const std::string& path) -> Expected<std::string> {
    VORN_ASSIGN_OR_RETURN(const std::string text, render(path), "");
    Expected<std::string> formatted = formatter.Format(ctx, text);
    if (!formatted) {
      return Fail(Error::WithCause(
          "format generated Go source: " + formatted.error().message() + "\n" + text,
          formatted.error(), formatted.error().code()));
    }
    return formatted;
  };
}

gencommon::GenFN FormatGoSourceCached(Context ctx, const gofmt::Formatter& formatter,
                                      GoFormatCache cache, gencommon::GenFN render) {
  // Without a disk or an absolute directory there is no place for entries, so each render is
  // formatted.
  if (cache.disk == nullptr || !gosem::IsAbs(cache.dir)) {
    return FormatGoSource(std::move(ctx), formatter, std::move(render));
  }
  // The argument of this inner render is the source text, not a path: it comes back unchanged, so
  // text that is already rendered gets formatted without calling `render` twice.
  gencommon::GenFN format = FormatGoSource(ctx, formatter, [](const std::string& text) {
    return Expected<std::string>(text);
  });
  return [cache = std::move(cache), format = std::move(format),
          render = std::move(render)](const std::string& path) -> Expected<std::string> {
    VORN_ASSIGN_OR_RETURN(const std::string text, render(path), "");
    const std::string file =
        fs::DiskName(gosem::Join({cache.dir, typecontract::Sha256Hex(text) + ".go"}));
    const std::string sum_file = file + std::string(kSumSuffix);
    if (Expected<std::string> kept = cache.disk->ReadFileNoLinks(file, kUnbounded)) {
      const Expected<std::string> sum = cache.disk->ReadFileNoLinks(sum_file, kSumBytes);
      // Two hashes are at work: the file name is the hash of the unformatted source, this one
      // covers the formatted text. A mismatch or a failed read falls through to formatting.
      if (sum && *sum == SumLine(*kept)) return kept;
    }
    VORN_ASSIGN_OR_RETURN(std::string formatted, format(text), "");
    // The text first: until its hash is beside it, an entry cut short by a stop is not used.
    if (cache.disk->WriteFileNoLinks(file, formatted, 0644)) {
      IgnoreError(cache.disk->WriteFileNoLinks(sum_file, SumLine(formatted), 0644),
                  "an entry without its hash is formatted again by the next run");
    }
    return formatted;
  };
}

}  // namespace vorn::commands
