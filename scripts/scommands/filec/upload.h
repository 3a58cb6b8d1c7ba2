#pragma once
// file:upload: copies a directory tree of regular project files to a directory on an SSH host
// over SFTP, each remote file replaced in one step (written under a temporary name, then
// renamed over it). The host is verified against a known-hosts file before anything is
// offered to it, only public keys authenticate (the SSH agent's, then identity files), and
// links, devices and other special files are refused on both sides. For trusted recipes only.

#include <cstdint>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::filec {

struct FileUploadOptions {
  std::string SSH;
  std::string Source;
  std::string Target;
  std::string Identity;
  std::string KnownHosts;
  std::int64_t Port = 22;
};

/// The four checks, in order: "--ssh must be user@host", "invalid SSH port", "--source must
/// stay within the project", "invalid remote target directory" (kInvalidArgument).
[[nodiscard]] Status validateUpload(const FileUploadOptions& o);

class FileUploadCommand : public terminal::CommandBase<FileUploadCommand, FileUploadOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "file:upload",
      .short_desc = "Atomically upload regular project files using SFTP (trusted recipes only)",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<FileUploadOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit FileUploadCommand(const outside::Outside& world) : world_(&world) {}

  /// The generated help without an option list.
  std::string Doc() const override { return DocWithoutOptions(); }

  /// Refuses an untrusted context ("SFTP uploads require a trusted recipe"), validates
  /// again, refuses a source holding anything but directories and regular files before
  /// connecting ("upload source contains non-regular file PATH"), reads the known hosts and
  /// the identities, connects (20 s), and within 900 s (or until the context ends, which
  /// shuts the connection down) verifies the host, authenticates and uploads the tree top
  /// down. The first error ends it; files uploaded before it stay.
  Status Run(const Context& ctx) override;

 protected:
  /// "unexpected positional arguments", then validateUpload.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::filec
