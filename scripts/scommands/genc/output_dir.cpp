/*
 * Decides whether a model's output directory may be generated into, in two stages: the text of the
 * path is judged first, then the path is joined to the resolved root and its links are followed on
 * disk. The first refusal is returned.
 */
#include "scripts/scommands/genc/output_dir.h"

#include <string>

#include <fmt/format.h>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"

namespace vorn::genc {
namespace {

// The checks made before the root is looked up.
Status ValidateLexically(std::string_view out_dir) {
  // The path is cleaned before it is compared with ".", so "a/.." is refused as the root itself
  // although its text names a subdirectory.
  if (out_dir.empty() || gosem::IsAbs(out_dir) || gosem::Clean(out_dir) == "." ||
      fs::ClimbsOut(out_dir)) {
    return FailInvalid("generated output must be a non-root relative subdirectory");
  }
  return Ok();
}

Status ValidateBelow(const fs::FileReader& disk, const fs::ConfinedRoot& root,
                     std::string_view out_dir) {
  const std::string quoted = gosem::Quote(out_dir);
  // The nearest existing ancestor decides for the part not made yet.
  const Expected<std::string> confined =
      fs::Confine(disk, root, gosem::Join({std::string_view(root.real()), gosem::Clean(out_dir)}),
                  fs::ConfineRules{.missing = fs::Missing::kNotFound});
  if (confined) return Ok();
  const fs::ConfineDetail* refused = confined.error().As<fs::ConfineDetail>();
  // Too many links proves no escape, so that cause is reported like a failed look-up, with the
  // error wrapped.
  if (refused != nullptr && refused->cause != fs::ConfineCause::kTooManyLinks) {
    return FailInvalid(
        fmt::format("generated output {} escapes the application through a symlink", quoted));
  }
  return Fail(Wrapf(confined.error(), "resolve generated output {}", quoted));
}

}  // namespace

Status ValidateOutputDirectory(const fs::FileReader& disk, const fs::ConfinedRoot& root,
                               std::string_view out_dir) {
  VORN_TRY(ValidateLexically(out_dir), "");
  return ValidateBelow(disk, root, out_dir);
}

}  // namespace vorn::genc
