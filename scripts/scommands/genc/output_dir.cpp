#include "scripts/scommands/genc/output_dir.h"

#include <string>

#include <fmt/format.h>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"

namespace vorn::genc {
namespace {

bool Climbs(std::string_view rel) { return rel == ".." || rel.starts_with("../"); }

}  // namespace

Status ValidateOutputDirectory(const fs::FileReader& disk, std::string_view root,
                               std::string_view out_dir) {
  const std::string clean = gosem::Clean(out_dir);
  if (out_dir.empty() || gosem::IsAbs(out_dir) || clean == "." || Climbs(clean)) {
    return FailInvalid("generated output must be a non-root relative subdirectory");
  }
  Expected<std::string> real_root = fs::EvalSymlinks(disk, root);
  if (!real_root) return Fail(Error::Wrap("resolve application root", real_root.error()));
  const std::string quoted = gosem::Quote(out_dir);
  std::string candidate = gosem::Join({*real_root, clean});
  for (;;) {
    const Expected<std::string> resolved = fs::EvalSymlinks(disk, candidate);
    if (resolved) {
      const Expected<std::string> rel = gosem::Rel(*real_root, *resolved);
      if (!rel || Climbs(*rel)) {
        return FailInvalid(
            fmt::format("generated output {} escapes the application through a symlink", quoted));
      }
      return Ok();
    }
    if (resolved.error().code() != ErrorCode::kNotFound) {
      return Fail(Wrapf(resolved.error(), "resolve generated output {}", quoted));
    }
    // The nearest existing ancestor decides for the part not made yet.
    std::string parent = gosem::Dir(candidate);
    if (parent == candidate) {
      return Fail(Wrapf(resolved.error(), "resolve generated output {}", quoted));
    }
    candidate = std::move(parent);
  }
}

}  // namespace vorn::genc
