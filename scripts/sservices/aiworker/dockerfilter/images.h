#pragma once
// The image rule of the Docker API filter: the registry of a reference and the allow-list
// every image a sandbox names passes (CheckImage), and the registries allowed by default.
// The pull handler, ensureImage and imageInfo are members of Filter (filter.h).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::dockerfilter {

/// The registry of every reference that names none: Docker Hub under its canonical name.
inline constexpr std::string_view defaultRegistry = "docker.io";

/// The registries allowed when Config::Registries is empty, in this order. A "*." entry
/// admits every host below its domain that carries no port.
inline constexpr std::array<std::string_view, 13> defaultRegistries = {
    defaultRegistry,      "index.docker.io",     "registry-1.docker.io", "ghcr.io",
    "quay.io",            "gcr.io",              "*.gcr.io",             "*.pkg.dev",
    "mcr.microsoft.com",  "registry.k8s.io",     "public.ecr.aws",       "registry.gitlab.com",
    "docker.elastic.co",
};

/// The longest progress object of a pull stream that is waited for.
inline constexpr std::size_t kMaxProgressBytes = 1024 * 1024;

/// The progress stream of a pull, fed as it arrives: JSON objects one after another, white
/// space between them. The first object with a non-empty "error" string fails the pull with
/// "pull REF: TEXT"; anything that is not such a sequence (an object cut short at the end,
/// one over kMaxProgressBytes still unfinished) fails with "pull REF: CAUSE". After a failure
/// the stream is not fed again.
class PullStream {
 public:
  /// `reference` names the image in the messages.
  explicit PullStream(std::string reference);
  /// The next piece of the stream.
  [[nodiscard]] Status Feed(std::string_view piece);
  /// The stream ended.
  [[nodiscard]] Status End();

 private:
  [[nodiscard]] Status Drain(bool at_end);

  std::string reference_;
  std::string pending_;
};

/// A whole pull stream read from `body` through PullStream; a read failure is "pull REF:
/// CAUSE".
[[nodiscard]] Status ReadPullStream(ByteReader& body, std::string_view reference);

/// The registry of `reference`: the part before the first "/" (the digest dropped), in lower
/// case, when it holds "." or ":" or is "localhost"; else defaultRegistry.
std::string Registry(std::string_view reference);

}  // namespace vorn::dockerfilter
