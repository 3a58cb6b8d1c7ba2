#pragma once
// docker:build builds an image and leaves it in the engine without publishing it: locally
// with the engine's build front end, in untrusted mode with the legacy builder under the
// vorn.untrusted label, or, for trusted recipes, on a server over ssh from a checked tar
// archive of the build context. docker:tag gives an existing image a further tag, locally or
// over ssh, for trusted recipes only.

#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/outside/outside.h"

namespace vorn::runc {

/// The most bytes a remote build context may hold, directories' sizes included.
inline constexpr std::int64_t kMaxBuildContextBytes = std::int64_t{2} << 30;

/// The options of docker:build, fields in the order of its option table.
struct DockerBuildOptions {
  std::string DockerPath = "docker";
  std::string DockerContext;
  std::string SSH;
  std::string Context = ".";
  std::string Image;
  std::string Platform;
};

class DockerBuildCommand : public terminal::CommandBase<DockerBuildCommand, DockerBuildOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:build",
      .short_desc =
          "Build a Docker image without publishing (remote endpoints require a trusted recipe)",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<DockerBuildOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit DockerBuildCommand(const outside::Outside& world) : world_(&world) {}

  /// With --ssh the remote build (refused under the untrusted policy before anything is
  /// resolved); otherwise docker runs in the resolved context directory: "buildx build
  /// [--platform P] --tag IMG --load .", or in untrusted mode, once RefuseTrustedTag passed,
  /// "build [--platform P] --tag IMG --label vorn.untrusted=1 -- ." with DOCKER_BUILDKIT=0.
  Status Run(const Context& ctx) override;

 protected:
  /// After the required --image: the --ssh target, the image reference, the platform, then
  /// "unexpected positional arguments".
  Status Validate() override;

 private:
  [[nodiscard]] Status remoteBuild(const Context& ctx) const;

  const outside::Outside* world_;
};

/// Writes to `sink` a tar archive (ustar, PAX headers where a field does not fit) of every
/// directory and regular file below `dir` (an absolute, link-resolved directory read through
/// `disk`, which stands for the whole disk), depth first in lexical order, named by their
/// slash-separated paths relative to `dir`, without an entry for `dir` itself. Refuses ".git"
/// and ".ssh" entries of any kind and directories named "env" ("remote build context contains
/// credentials or repository metadata"), any other kind of entry ("remote build context
/// contains non-regular file %s"), more than kMaxBuildContextBytes in all ("remote build
/// context exceeds 2 GiB"), and a file that is not the one looked at when it is opened
/// ("build context changed during archive"). The archive is finished in every case; the
/// walk's failure is the one returned.
[[nodiscard]] Status ArchiveBuildContext(const Context& ctx, const fs::FileReader& disk,
                                         ByteWriter& sink, std::string_view dir);

/// The options of docker:tag, fields in the order of its option table.
struct DockerTagOptions {
  std::string SSH;
  std::string Source;
  std::string Image;
  std::string DockerPath = "docker";
  std::string DockerContext;
};

class DockerTagCommand : public terminal::CommandBase<DockerTagCommand, DockerTagOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:tag",
      .short_desc = "Tag an existing Docker image (trusted recipes only)",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<DockerTagOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit DockerTagCommand(const outside::Outside& world) : world_(&world) {}

  /// The name and description only: the help lists none of the options.
  std::string Doc() const override { return DocWithoutOptions(); }

  /// "image tagging requires a trusted recipe" under the untrusted policy; otherwise the
  /// checks again, then "image tag SOURCE IMAGE" over the transport.
  Status Run(const Context& ctx) override;

  /// The transport's checks (with placeholders for what a tag does not use), the --ssh
  /// target, then the --source and --image references.
  [[nodiscard]] Status validate() const;

 protected:
  /// "unexpected positional arguments", then validate.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::runc
