/*
 * Resolves script paths against the context's working directory and does file work only inside it.
 * A path has its module alias expanded, is joined to a base and checked against the working
 * directory; OpenWorkingDir then splits it into an opened directory and a relative name. The read,
 * write and existence helpers go through that pair instead of the absolute path, so the boundary
 * is applied again at the moment of access.
 */
#include "app/terminal/working_dir.h"

#include <cerrno>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/confined/root.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"

namespace vorn::terminal {
namespace {

const ContextKey<std::string> kWorkingDirectory{"working directory"};
const ContextKey<fs::FileSystem*> kFileSystem{"file system"};

Expected<std::string> WorkingDirectoryOrFail(const Context& ctx) {
  auto dir = WorkingDirectory(ctx);
  if (!dir) return Fail(Error::Wrap("get working directory", dir.error()));
  return dir;
}

}  // namespace

Error MustBeWithin(std::string_view path, const Error& cause) {
  return Error::WithCause(
      fmt::format("path {} must be within the current working directory", gosem::Quote(path)),
      cause, ErrorCode::kPermissionDenied);
}

Context WithFileSystem(const Context& ctx, fs::FileSystem& disk) {
  // Stores only the address: the file system must outlive this context and those derived from it.
  return ctx.WithValue(kFileSystem, &disk);
}

Expected<fs::FileSystem*> FileSystemOf(const Context& ctx) {
  if (fs::FileSystem* const* disk = ctx.Value(kFileSystem)) return *disk;
  return Fail("no file system in the context", ErrorCode::kFailedPrecondition);
}

Context WithWorkingDirectory(const Context& ctx, std::string directory) {
  return ctx.WithValue(kWorkingDirectory, std::move(directory));
}

Expected<std::string> WorkingDirectory(const Context& ctx) {
  // A directory in the context wins; otherwise the process's directory is asked for anew on each
  // call.
  if (const std::string* dir = ctx.Value(kWorkingDirectory)) return *dir;
  return ProcessWorkingDirectory();
}

// Rewrites text only and touches no disk. Whether the result stays inside the working directory is
// decided later, in ResolvePathWithin.
Expected<std::string> ExpandModuleAlias(std::string_view path) {
  if (path.empty() || path.front() != '@') return std::string(path);
  // "@/" alone becomes "." and "@/a/../b" becomes "b".
  if (path.starts_with("@/")) {
    const std::string_view rest = path.substr(2);
    return rest.empty() ? std::string(".") : gosem::Clean(rest);
  }
  // "@net/lib/x" gives ".vorn/modules/net/lib/x"; "@net" and "@net/" both leave rest empty and
  // give ".vorn/modules/net". The name must start with a letter or digit, so "@" and "@../x" are
  // refused.
  static const NoDestructor<RE2> kAlias(R"(^@([A-Za-z0-9][A-Za-z0-9._-]*)(?:/(.*))?$)");
  std::string name, rest;
  if (RE2::FullMatch(path, *kAlias, &name, &rest)) {
    if (rest.empty()) return gosem::Join({".vorn/modules", name});
    return gosem::Join({".vorn/modules", name, rest});
  }
  return FailInvalid("invalid module reference {}", gosem::Quote(path));
}

Expected<std::string> ResolvePathWithin(const Context& ctx, std::string_view path,
                                        std::string_view base) {
  VORN_ASSIGN_OR_RETURN(const std::string expanded, ExpandModuleAlias(path), "");
  VORN_ASSIGN_OR_RETURN(const std::string working, WorkingDirectoryOrFail(ctx), "");
  // The base only anchors relative paths; the limit stays the working directory. With working
  // directory /w and base /w/sub, "../a" becomes /w/a, which is inside, while "../../a" becomes
  // /a, which is not.
  const std::string joined =
      gosem::IsAbs(expanded) ? expanded : gosem::Join({std::string_view(base), std::string_view(expanded)});
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, FileSystemOf(ctx), "");
  auto resolved = fs::ResolveWithinRoot(*disk, working, joined);
  if (!resolved) {
    // Leaving the directory is reported as a permission error, apart from other resolution
    // failures. Both messages quote the expanded path, so an alias appears as its .vorn/modules
    // form.
    if (resolved.error().Is(ErrPathOutside())) {
      return Fail(MustBeWithin(expanded, resolved.error()));
    }
    return Fail(Wrapf(resolved.error(), "resolve path {}", gosem::Quote(expanded)));
  }
  return resolved;
}

Expected<std::string> ResolvePath(const Context& ctx, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string working, WorkingDirectoryOrFail(ctx), "");
  return ResolvePathWithin(ctx, path, working);
}

namespace {

// The resolved path, and the link-resolved working directory it lies in.
struct Resolved {
  std::string path;
  std::string real_working;
};

Expected<Resolved> ResolveForOpening(const Context& ctx, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(std::string resolved, ResolvePath(ctx, path), "");
  VORN_ASSIGN_OR_RETURN(const std::string working, WorkingDirectoryOrFail(ctx), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, FileSystemOf(ctx), "");
  // The resolved path has its links followed, so the directory must have too before Rel compares
  // them. If /tmp/w links to /data/w, then /data/w/a is "a" relative to /data/w, but
  // "../../data/w/a" relative to /tmp/w.
  auto real_working = fs::EvalSymlinks(*disk, working);
  if (!real_working) return Fail(Error::Wrap("resolve working directory", real_working.error()));
  return Resolved{std::move(resolved), std::move(*real_working)};
}

}  // namespace

Expected<WorkingDir> OpenWorkingDir(const Context& ctx, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const Resolved resolved, ResolveForOpening(ctx, path), "");
  VORN_ASSIGN_OR_RETURN(std::string rel, gosem::Rel(resolved.real_working, resolved.path), "");
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, FileSystemOf(ctx), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir,
                        fs::OpenDirAt(*disk, resolved.real_working), "");
  return WorkingDir{std::move(dir), std::move(rel)};
}

Expected<std::string> ReadFileWithin(const Context& ctx, std::string_view path,
                                     std::size_t max_bytes) {
  VORN_ASSIGN_OR_RETURN(const WorkingDir working, OpenWorkingDir(ctx, path), "");
  return working.dir->ReadFile(working.rel, max_bytes);
}

Expected<bool> ExistsWithin(const Context& ctx, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const WorkingDir working, OpenWorkingDir(ctx, path), "");
  const Expected<fs::FileInfo> info = working.dir->Stat(working.rel);
  if (info) return true;
  // The name was inside when it was resolved and leads outside now that it is opened (a
  // directory on the way was swapped for a link): the resolution's refusal, a moment later.
  if (info.error().Is(ErrPathOutside())) {
    // Expands the alias again so the message names the same path as a refusal from
    // ResolvePathWithin.
    VORN_ASSIGN_OR_RETURN(const std::string expanded, ExpandModuleAlias(path), "");
    return Fail(MustBeWithin(expanded, info.error()));
  }
  // Only a missing name is a plain "false". An error carrying no errno is passed on unchanged, and
  // any other errno, such as EACCES, is reported with the full path, because an unreadable place
  // does not prove absence.
  const int error = confined::ErrnoOf(info.error());
  if (error == ENOENT) return false;
  if (error == 0) return Fail(info.error());
  return Fail(ErrnoError("stat", gosem::Join({working.dir->path(), working.rel}), error));
}

Status WriteFileWithin(const Context& ctx, std::string_view path, std::string_view data,
                       mode_t mode) {
  return WriteFileWithinFrom(ctx, path, confined::OneSource(data), mode);
}

Status WriteFileWithinFrom(const Context& ctx, std::string_view path,
                           const confined::ContentSource& content, mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const WorkingDir working, OpenWorkingDir(ctx, path), "");
  // Paths such as "." and "@/" resolve to the working directory itself, which cannot be written as
  // a file.
  if (working.rel == ".") {
    return FailInvalid("path {} is the working directory", gosem::Quote(path));
  }
  return working.dir->WriteFileFrom(working.rel, content, mode, fs::WriteOptions{});
}

// Finds the nearest enclosing module directory by text alone: "/w/.vorn/modules/net/sub/run.vorn"
// climbs from ".../net/sub" to "/w/.vorn/modules/net" and returns that. The search starts at the
// parent of the path, so passing the module directory itself does not return it.
std::string DetectModuleRoot(std::string_view path) {
  std::string dir = gosem::Dir(path);
  for (;;) {
    const std::string parent = gosem::Dir(dir);
    // Dir maps "/" and "." to themselves, which ends the climb; the empty result means no module
    // was found.
    if (parent == dir) return "";
    if (gosem::Base(parent) == "modules" && gosem::Base(gosem::Dir(parent)) == ".vorn") return dir;
    dir = parent;
  }
}

}  // namespace vorn::terminal
