/*
 * Decides whether a path stays inside a root by cleaning it and then comparing its written form,
 * its resolved form or the targets of its links with the root. Confine is the entry point: checks
 * that need no resolving come first, then the chosen link mode, with Resolved and
 * EachLinkStaysInside doing the disk lookups. Relative paths and lexical tests use the root's
 * given path, while resolved paths are normally compared with its real one. ReadConfined opens
 * only the path that Confine returned.
 */
#include "platform/fs/confine.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/confined/is_within.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"

namespace vorn::fs {
namespace {

// The refusal of `shown` for `cause`: the confined layer's "path is outside" error with the
// cause attached.
Error Refusal(ConfineCause cause, std::string_view shown) {
  // The plain "outside" error supplies the message and code and is also passed on as the wrapped
  // error, so a caller can match ErrPathOutside() and still read the cause from the detail.
  const Error outside = confined::PathOutside(shown);
  return Error::WithDetail(outside.message(), outside.code(),
                           std::make_shared<const ConfineDetail>(cause), &outside);
}

// A lookup's error, marked when it ran out of link hops.
Error LookupError(const Error& error) {
  // Only ELOOP gets a detail. It does not wrap ErrPathOutside(), so a link loop can be told apart
  // from a path that leads out.
  if (confined::ErrnoOf(error) != ELOOP) return error;
  return Error::WithDetail(error.message(), error.code(),
                           std::make_shared<const ConfineDetail>(ConfineCause::kTooManyLinks),
                           &error);
}

// Whether `target` names a link itself; a name that cannot be looked at counts as no link.
bool IsLink(const FileReader& disk, const std::string& target) {
  const Expected<FileInfo> info = disk.Lstat(DiskName(target));
  return info && info->type == FileType::kSymlink;
}

// kResolve: where the path leads.
Expected<std::string> Resolved(const FileReader& disk, const std::string& target,
                               const ConfineRules& rules) {
  // This rule wins over the two below: `final_by_directory` and `missing` have no effect when the
  // whole path must exist.
  if (rules.must_exist) return EvalSymlinks(disk, target);
  if (rules.final_by_directory) {
    const std::string dir = gosem::Dir(target);
    // The root directory "/" is its own parent and has no final name to split off, so it takes the
    // general route below. So does a final link, because its destination has to be judged.
    if (dir != target && !IsLink(disk, target)) {
      VORN_ASSIGN_OR_RETURN(const std::string parent,
                            ResolveExistingPrefix(disk, dir, rules.missing), "");
      // The last name is appended without being resolved: to_dir/file.txt with to_dir -> dir gives
      // <root>/dir/file.txt.
      return gosem::Join({std::string_view(parent), gosem::Base(target)});
    }
  }
  return ResolveExistingPrefix(disk, target, rules.missing);
}

// kEachLink: every existing link below the root's given path judged by where it leads.
Status EachLinkStaysInside(const FileReader& disk, const ConfinedRoot& root,
                           const std::string& target, const ConfineRules& rules) {
  // The choice matters when the root lies below a link. For the given root /root_link/dir, the
  // link self -> . resolves to /real/root/dir, which is inside the real root but outside the given
  // one.
  const std::string& against = rules.links_against_given ? root.given() : root.real();
  // Confine has already refused targets outside the given path, so `rel` contains no ".."
  // elements.
  VORN_ASSIGN_OR_RETURN(const std::string rel, gosem::Rel(root.given(), target), "");
  // The walk starts at the root itself, so links in the root's own path are not judged here.
  std::string prefix = root.given();
  for (const std::string_view element : gosem::SplitString(rel, "/")) {
    // A target equal to the root gives ".", which leaves nothing to judge.
    if (element.empty() || element == ".") continue;
    prefix = gosem::Join({std::string_view(prefix), element});
    const Expected<FileInfo> info = LstatAt(disk, prefix);
    if (!info) {
      // Nothing can exist below a missing element, so no further links are possible.
      if (IsMissing(info.error(), rules.missing)) return Ok();
      return Fail(LookupError(info.error()));
    }
    if (info->type != FileType::kSymlink) continue;
    Expected<std::string> resolved = EvalSymlinks(disk, prefix);
    if (!resolved) return Fail(LookupError(resolved.error()));
    if (!confined::IsWithin(against, *resolved)) {
      return Fail(Refusal(ConfineCause::kLeavesThroughLink, target));
    }
  }
  return Ok();
}

}  // namespace

Expected<ConfinedRoot> ConfinedRoot::Resolve(const FileReader& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(std::string given, Abs(path), "");
  VORN_ASSIGN_OR_RETURN(std::string real, EvalSymlinks(disk, given), "");
  return ConfinedRoot(std::move(given), std::move(real));
}

Expected<ConfinedRoot> ConfinedRoot::ResolveExisting(const FileReader& disk,
                                                     std::string_view path) {
  VORN_ASSIGN_OR_RETURN(std::string given, Abs(path), "");
  Expected<std::string> real = ResolveExistingPrefix(disk, given);
  // A failed resolution is not an error here; the given path stands in for the real one. It has to
  // be copied before `given` is moved from on the next line.
  std::string real_path = real ? std::move(*real) : given;
  return ConfinedRoot(std::move(given), std::move(real_path));
}

Expected<ConfinedRoot> ConfinedRoot::AsGiven(std::string_view path) {
  VORN_ASSIGN_OR_RETURN(std::string given, Abs(path), "");
  std::string real = given;
  return ConfinedRoot(std::move(given), std::move(real));
}

Expected<std::string> Confine(const FileReader& disk, const ConfinedRoot& root,
                              std::string_view path, const ConfineRules& rules) {
  // Cleaning is purely textual and applies to absolute paths too: dir/../../x below /real/root
  // becomes /real/x whether or not dir is a link. An empty path names the root itself.
  const std::string target = gosem::Clean(
      gosem::IsAbs(path) ? path : gosem::Join({std::string_view(root.given()), path}));
  const bool inside_lexically = confined::IsWithin(root.given(), target);
  // This comes before the lexical test, so a linked root is reported as such even for a path that
  // also climbs out. A root that cannot be looked up passes.
  if (rules.root_not_link) {
    const Expected<FileInfo> info = LstatAt(disk, root.given());
    if (info && info->type == FileType::kSymlink) {
      return Fail(Refusal(ConfineCause::kRootIsLink, root.given()));
    }
  }
  // The two modes that return an unresolved path need this test, since they compare only link
  // destinations afterwards.
  const bool lexical = rules.lexical || rules.links != ConfineRules::Links::kResolve;
  if (lexical && !inside_lexically) return Fail(Refusal(ConfineCause::kClimbsOut, target));
  switch (rules.links) {
    case ConfineRules::Links::kResolve: {
      Expected<std::string> resolved = Resolved(disk, target, rules);
      if (!resolved) return Fail(LookupError(resolved.error()));
      if (!confined::IsWithin(root.real(), *resolved)) {
        // The written form picks the cause: out/not/yet looks inside, so a link must have led it
        // out, while ../x climbed by itself.
        return Fail(Refusal(
            inside_lexically ? ConfineCause::kLeavesThroughLink : ConfineCause::kClimbsOut,
            target));
      }
      return resolved;
    }
    case ConfineRules::Links::kEachLink:
      VORN_TRY(EachLinkStaysInside(disk, root, target, rules), "");
      return target;
    case ConfineRules::Links::kExistingTarget: {
      // When the lookup fails the target is returned as written, even for out/none where out leads
      // outside.
      if (!LstatAt(disk, target)) return target;
      Expected<std::string> resolved = EvalSymlinks(disk, target);
      if (!resolved) return Fail(LookupError(resolved.error()));
      if (!confined::IsWithin(root.real(), *resolved)) {
        return Fail(Refusal(ConfineCause::kLeavesThroughLink, target));
      }
      return target;
    }
  }
  return target;
}

Expected<std::string> ReadConfined(const FileReader& disk, const ConfinedRoot& root,
                                   std::string_view path, std::size_t max_bytes,
                                   const ConfineRules& rules) {
  // The other modes return paths that may still contain links, and the read below refuses to
  // follow even those that stay inside.
  VORN_CHECK(rules.links == ConfineRules::Links::kResolve,
             "ReadConfined: only a resolved path can be opened without links");
  VORN_ASSIGN_OR_RETURN(const std::string resolved, Confine(disk, root, path, rules), "");
  Expected<std::string> content = ReadFileNoLinksAt(disk, resolved, max_bytes);
  // A final link Confine kept unresolved leads nowhere: the file is missing, as a read that
  // followed it would say.
  if (!content && confined::ErrnoOf(content.error()) == ELOOP && IsLink(disk, resolved)) {
    const Expected<std::string> target = EvalSymlinks(disk, resolved);
    if (!target && confined::ErrnoOf(target.error()) == ENOENT) {
      return Fail(ErrnoError("open", resolved, ENOENT));
    }
  }
  return content;
}

// Clean moves any remaining ".." to the front, so looking at the start is enough: a/../../x
// becomes ../x and climbs, a/.. becomes "." and does not. The slash in the prefix keeps names such
// as "..a" from matching. An absolute path gives false.
bool ClimbsOut(std::string_view path) {
  const std::string cleaned = gosem::Clean(path);
  return cleaned == ".." || cleaned.starts_with("../");
}

}  // namespace vorn::fs
