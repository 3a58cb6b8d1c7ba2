/*
 * Turns a path into an absolute one free of links and refuses it when it leaves the root.
 * ResolveWithinRoot drives the other functions and resolves both sides before comparing them,
 * because a root reached through a link would otherwise not contain its own files.
 */
#include "platform/confined/resolve.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/base/errno_error.h"
#include "platform/base/process_env.h"
#include "platform/confined/errors.h"
#include "platform/confined/is_within.h"
#include "platform/gosem/path.h"

namespace vorn::confined {

Expected<std::string> Abs(std::string_view path) {
  if (gosem::IsAbs(path)) return gosem::Clean(path);
  VORN_ASSIGN_OR_RETURN(const std::string cwd, ProcessWorkingDirectory(), "");
  return gosem::Join({cwd, path});
}

Expected<std::string> EvalSymlinks(std::string_view path) {
  const std::string name(path);
  // realpath stops at the first NUL, so such a name would be resolved as a shorter, different
  // path.
  if (name.find('\0') != std::string::npos) return Fail(ErrnoError("lstat", path, EINVAL));
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr),
                                                       &std::free);
  if (resolved == nullptr) return Fail(ErrnoError("lstat", path, errno));
  return std::string(resolved.get());
}

// If only /a exists, /a/b/c fails twice, missing becomes c, b, and the reverse walk joins them
// back onto the resolved /a.
Expected<std::string> ResolveExistingPrefix(std::string_view path) {
  std::vector<std::string> missing;  // innermost first
  std::string current(path);
  for (;;) {
    Expected<std::string> resolved = EvalSymlinks(current);
    if (resolved) {
      std::string out = std::move(*resolved);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = gosem::Join({out, *it});
      return out;
    }
    // Only a missing element justifies trying the parent; a denied directory or a loop of links
    // says nothing about what lies below.
    if (ErrnoOf(resolved.error()) != ENOENT) return resolved;
    std::string parent = gosem::Dir(current);
    // A path that is its own parent is the top; without this test the loop would not end.
    if (parent == current) return resolved;
    missing.push_back(gosem::Base(current));
    current = std::move(parent);
  }
}

Expected<std::string> ResolveWithinRoot(std::string_view root, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute_root, Abs(root), "");
  Expected<std::string> resolved_root = EvalSymlinks(absolute_root);
  if (!resolved_root) return Fail(Error::Wrap("resolve root", resolved_root.error()));
  const std::string target =
      gosem::Clean(gosem::IsAbs(path) ? std::string(path) : gosem::Join({absolute_root, path}));
  VORN_ASSIGN_OR_RETURN(const std::string resolved, ResolveExistingPrefix(target), "");
  if (!IsWithin(*resolved_root, resolved)) return Fail(PathOutside(target));
  return resolved;
}

}  // namespace vorn::confined
