/*
 * Checks a command's paths against the working directory and tidies language lists, with no state
 * kept between calls.
 */
#include "scripts/scommands/translatec/confined.h"

#include <algorithm>

#include "app/terminal/working_dir.h"
#include "platform/gosem/strings.h"

namespace vorn::translatec {

Status Confined(const Context& ctx, std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    VORN_TRY(terminal::ResolvePath(ctx, path), "");
  }
  return Ok();
}

std::vector<std::string> SupportedLanguages(std::span<const std::string> languages) {
  std::vector<std::string> out;
  for (const std::string& language : languages) {
    const std::string_view code = gosem::TrimSpace(language);
    // The linear search keeps first-seen order: " fr", "de", "fr" and "" come out as "fr", "de".
    if (code.empty() || std::find(out.begin(), out.end(), code) != out.end()) continue;
    out.emplace_back(code);
  }
  return out;
}

}  // namespace vorn::translatec
