#pragma once
// The walk of a local tree for file:upload and the upload of what it yields over one SFTP
// session, with many entries in flight at once: the requests of several files travel
// together, each directory is made before any file in it is created, and the files are
// renamed into place one after another in the walk's order, so that a failure leaves the
// remote tree as an upload of one file at a time would.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::confined {
class Root;
}
namespace vorn::crypto {
class RandomSource;
}
namespace vorn::ssh {
class SftpClient;
}

namespace vorn::filec {

/// One entry of the local tree: its path relative to the source ("." for the source itself,
/// "/"-separated) and whether it is a directory.
struct LocalEntry {
  std::string rel;
  bool directory = false;
};

/// The tree below a root in lexical order, each directory before its contents, the root itself
/// first; links are reported as what they are, never followed. Only the listings of the
/// directories on the way down to the current entry are held.
class TreeWalk {
 public:
  /// `root` (not owned) must outlive the walk; `shown_root` names it in messages.
  TreeWalk(const confined::Root& root, std::string shown_root);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  /// The next entry, or nothing at the end. Anything but a directory or a regular file fails
  /// with "upload source contains non-regular file SHOWN_ROOT/REL"; a directory that cannot be
  /// listed fails with the listing's error. A failure ends the walk.
  [[nodiscard]] Expected<std::optional<LocalEntry>> Next();

 private:
  struct Level;  // one directory on the way down: its listing and how far it is read
  const confined::Root* root_;
  std::string shown_root_;
  bool started_ = false;
  std::vector<Level> levels_;
};

/// How much travels at once: walked entries whose upload has begun and not ended, requests
/// awaiting their replies, and chunks of one file's content on their way.
struct TreeUploadLimits {
  std::size_t entries_in_flight = 64;
  std::size_t requests_in_flight = 256;
  std::size_t chunks_per_file = 16;
};

/// Uploads every entry `walk` yields below the remote directory `target` (the source itself
/// becomes `target`). A directory: each missing ancestor and itself made with the server's
/// default permissions, top down; one that is a link or no directory fails with "remote
/// directory is a link or non-directory: PATH". A file: looked at again locally without
/// following links ("upload source changed to non-regular file", "upload source changed" when
/// the opened file is another); a remote path that exists as anything but a regular file fails
/// with "remote target is not a regular file: PATH"; the content goes into
/// "PATH.upload-<24 hex digits>", created exclusively and private, which gets the local
/// permission bits masked with 0755 once complete and is then renamed over PATH with the
/// POSIX rename extension.
///
/// The result is the error of the first failing entry in the walk's order (or the walk's own);
/// the entries before it are still completed, a file after it is never renamed, and every
/// temporary file of a failed or abandoned entry is removed (a removal that fails is passed
/// over). Directories after it may have been made. A failed transport ends everything at once
/// with its error.
[[nodiscard]] Status UploadTree(TreeWalk& walk, const confined::Root& root,
                                std::string_view shown_root, std::string_view target,
                                ssh::SftpClient& sftp, crypto::RandomSource& random,
                                const TreeUploadLimits& limits = {});

}  // namespace vorn::filec
