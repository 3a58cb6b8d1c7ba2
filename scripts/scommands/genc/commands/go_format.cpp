#include "scripts/scommands/genc/commands/go_format.h"

#include <string>
#include <utility>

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

}  // namespace vorn::commands
