#include "scripts/scommands/genc/commands/go_format.h"

#include <string>
#include <utility>

#include "app/typecontract/digest.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"

namespace vorn::commands {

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
  if (cache.disk == nullptr || !gosem::IsAbs(cache.dir)) {
    return FormatGoSource(std::move(ctx), formatter, std::move(render));
  }
  gencommon::GenFN format = FormatGoSource(ctx, formatter, [](const std::string& text) {
    return Expected<std::string>(text);
  });
  return [cache = std::move(cache), format = std::move(format),
          render = std::move(render)](const std::string& path) -> Expected<std::string> {
    VORN_ASSIGN_OR_RETURN(const std::string text, render(path), "");
    const std::string file = gosem::Join({cache.dir, typecontract::Sha256Hex(text) + ".go"});
    if (Expected<std::string> kept = fs::ReadFileAt(*cache.disk, file)) return kept;
    VORN_ASSIGN_OR_RETURN(std::string formatted, format(text), "");
    if (const Status kept = cache.disk->WriteFile(fs::DiskName(file), formatted, 0644); !kept) {
      // Not kept: the next run formats the text again.
    }
    return formatted;
  };
}

}  // namespace vorn::commands
