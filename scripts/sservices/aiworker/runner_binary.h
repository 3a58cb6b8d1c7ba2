#pragma once
// The Linux program the Docker sandbox runs inside its containers: the Docker daemon's
// architecture (DockerArch), the check that a file is a static ELF executable for it
// (CheckRunnerBinary), and the verified release of this tool's version kept in the worker's
// cache (RunnerBinarySource::Resolve).
//
// A release at LOCATION/VERSION/ holds SHA256SUMS (lines "<64 hex>  NAME"), its detached
// OpenPGP signature SHA256SUMS.sig and one binary per architecture, vorn-linux-amd64 and
// vorn-linux-arm64. The signature is checked with gpgv against the release key ring before
// anything of the release is used, and the binary must have the digest its line gives.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::fs {
class FileSystem;
}
namespace vorn::net {
class HttpClient;
}
namespace vorn::process {
class ProcessLauncher;
}

namespace vorn::aiworker {

/// The most of SHA256SUMS and of its signature that is read.
inline constexpr std::size_t kReleaseSumsBytes = 64 * 1024;
/// The largest runner binary that is downloaded.
inline constexpr std::uint64_t kRunnerBinaryBytes = 512ULL << 20;
/// The cache of verified binaries below the worker root: .runner-binaries/VERSION/ARCH/ holds
/// `vorn` (0755) and `vorn.sha256` (its verified digest in hex).
inline constexpr std::string_view kRunnerCacheDirName = ".runner-binaries";

/// "amd64" or "arm64": the architecture `docker info --format {{.Architecture}}` reports
/// through `docker` (x86_64 and amd64 are "amd64", aarch64 and arm64 "arm64"). Errors: the
/// program's (its output trimmed added); "unsupported Docker architecture %q"
/// (kFailedPrecondition).
[[nodiscard]] Expected<std::string> DockerArch(const Context& ctx, process::ProcessLauncher& launcher,
                                               std::string_view docker);

/// Reads only the ELF headers of the file at the absolute `path`: it must be a 64-bit
/// little-endian ELF executable (ET_EXEC, or ET_DYN for static-pie) for `arch` (EM_X86_64 for
/// "amd64", EM_AARCH64 for "arm64") without a program interpreter (statically linked).
/// Errors name the path ("runner binary PATH: ..."; kFailedPrecondition).
[[nodiscard]] Status CheckRunnerBinary(const fs::FileSystem& disk, std::string_view path,
                                       std::string_view arch);

/// True for a release version ("1.2.3", "1.2.3-rc.1"); a development build's "dev" is none.
bool IsReleaseVersion(std::string_view version);

/// Where verified runner binaries come from and how they are checked.
struct RunnerBinarySource {
  net::HttpClient& http;
  fs::FileSystem& disk;
  process::ProcessLauncher& launcher;
  /// The absolute path of the OpenPGP key ring the release is signed with (empty: none).
  std::string keyring;
  /// The OpenPGP verifier program.
  std::string gpgv = "gpgv";

  /// The absolute path of the verified runner binary of `version` for `arch` (below
  /// `cache_dir`/.runner-binaries/VERSION/ARCH/), progress lines written to `progress`.
  /// `location` is the https base of the releases; SHA256SUMS and its signature are fetched
  /// from LOCATION/VERSION/ (no redirects), the signature checked with `gpgv` against
  /// `keyring`, and the binary's entry (64 hex digits) taken; a cached binary with that
  /// digest is used as it is, otherwise vorn-linux-ARCH is streamed into a temporary file of
  /// the cache, its digest compared with the entry, and the file moved into place with its
  /// digest beside it. Nothing unverified enters the cache. When the sums or the signature
  /// cannot be fetched, a cached binary that still has its recorded digest is used (with a
  /// progress note). Errors (kFailedPrecondition unless noted): a version that is no release,
  /// an empty location or key ring, each asking for --runner-binary; a location that is not
  /// https (kInvalidArgument); the fetch failures without a usable cache; "runner release
  /// signature check failed: ..."; "runner release lists no NAME"; "runner binary NAME does
  /// not match its release checksum"; a binary over 512 MiB; the file system's failures.
  [[nodiscard]] Expected<std::string> Resolve(const Context& ctx, std::string_view location,
                                              std::string_view version, std::string_view arch,
                                              std::string_view cache_dir,
                                              std::ostream& progress) const;
};

}  // namespace vorn::aiworker
