/*
 * Checks the options of fs:build, resolves its paths within the working directory and hands them
 * to the package builder. Run resolves the paths and passes them to Build, which cleans them and
 * adds the remaining options. Build is public and may be called with paths that never went through
 * Validate, so it tests for blank ones itself.
 */
#include "scripts/scommands/fsc/build.h"

#include <ostream>

#include "app/terminal/working_dir.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/fsbuild/fsbuild.h"

namespace vorn::fsc {

namespace {

// Blank is tested before cleaning because Go's Clean turns an empty path into ".", which would
// make the working directory the cache.
std::string CleanOptionalPath(std::string_view path) {
  if (gosem::TrimSpace(path).empty()) return "";
  return gosem::Clean(path);
}

}  // namespace

Status BuildCommand::Validate() {
  if (gosem::TrimSpace(options().From).empty()) return FailInvalid("fs:build requires --from");
  if (gosem::TrimSpace(options().To).empty()) return FailInvalid("fs:build requires --to");
  return Ok();
}

Status BuildCommand::Run(const Context& ctx) {
  const BuildOptions& o = options();
  // Copies are resolved, so the parsed options stay as they were given.
  std::string from = o.From, to = o.To, cache = o.Cache;
  for (std::string* path : {&from, &to, &cache}) {
    // A blank path stays blank: no cache, or the builder's own refusal.
    if (gosem::TrimSpace(*path).empty()) continue;
    VORN_ASSIGN_OR_RETURN(*path, terminal::ResolvePath(ctx, *path), "");
  }
  return Build(ctx, from, to, cache);
}

Status BuildCommand::Build(const Context& ctx, std::string_view from, std::string_view to,
                           std::string_view cache) const {
  if (gosem::TrimSpace(from).empty()) return FailInvalid("filesystem source path is required");
  if (gosem::TrimSpace(to).empty()) return FailInvalid("filesystem destination path is required");
  // The disk comes from the context, and a context without one fails here before the builder
  // starts.
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* disk, terminal::FileSystemOf(ctx), "");
  const BuildOptions& o = options();
  const fsbuild::Options build{.From = gosem::Clean(from),
                               .To = gosem::Clean(to),
                               .Cache = CleanOptionalPath(cache),
                               .IgnoreDirs = o.IgnoredDirs,
                               .IgnoreFiles = o.IgnoredFiles,
                               .Logs = o.LogAll};
  return fsbuild::Run(ctx, *disk, *formatter_, build, *log_);
}

}  // namespace vorn::fsc
