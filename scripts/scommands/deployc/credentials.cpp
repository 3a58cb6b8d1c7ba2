/*
 * Builds a deployment record from a local env file and an environment lookup, stopping at the
 * first broken rule. Both loaders take the same path: the file becomes a key table, the lookup
 * overwrites entries in it, and only then are values checked, so a bad value in the file does not
 * matter once the environment replaces it. The full loader checks six keys, the upload loader just
 * the SSH pair. The host and path predicates keep no state besides their compiled patterns, so
 * they can be called on their own.
 */
#include "scripts/scommands/deployc/credentials.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "app/envfiles/envfiles.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/dotenv/dotenv.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::deployc {
namespace {

constexpr std::string_view kKeyPrefix = "VORN_DEPLOY_";
constexpr std::string_view kSSHDest = "VORN_DEPLOY_SSH_DEST";
constexpr std::string_view kSSHPort = "VORN_DEPLOY_SSH_PORT";
constexpr std::string_view kRemotePath = "VORN_DEPLOY_REMOTE_PATH";
constexpr std::string_view kRegistryHost = "VORN_DEPLOY_REGISTRY_HOST";
constexpr std::string_view kRegistryUsername = "VORN_DEPLOY_REGISTRY_USERNAME";
constexpr std::string_view kRegistryPassword = "VORN_DEPLOY_REGISTRY_PASSWORD";

using KeyTable = std::map<std::string, std::string, std::less<>>;

bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

bool FreeOfLineBreaks(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set. Taken as a plain C string the literal would
  // end at its first byte, the set would be empty and every text would pass.
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Steps 1 to 3 of both loaders: the file's VORN_DEPLOY_ keys, none when it does not exist.
Expected<KeyTable> ReadKeyTable(const fs::FileReader& disk, std::string_view path) {
  KeyTable table;
  Expected<std::string> text = fs::ReadFileAt(disk, path, dotenv::kMaxFileBytes);
  if (!text) {
    // Only a path with no entry counts as an empty table. Another failure, such as a directory at
    // that path, is reported, so a file that exists but cannot be read is not mistaken for one
    // that was never made.
    if (fs::IsMissing(text.error(), fs::Missing::kNoEntry)) return table;
    return Fail(Wrapf(text.error(), "read local deployment credentials {}", gosem::Quoted(path)));
  }
  Expected<std::vector<dotenv::Entry>> entries = dotenv::Parse(*text);
  if (!entries) {
    return Fail(
        Wrapf(entries.error(), "parse local deployment credentials {}", gosem::Quoted(path)));
  }
  for (dotenv::Entry& entry : *entries) {
    // Just the prefix is tested, so an unknown key such as VORN_DEPLOY_OTHER is stored and then
    // never looked up.
    if (entry.key.size() < kKeyPrefix.size() || !entry.key.starts_with(kKeyPrefix)) {
      return FailInvalid("{} may contain only VORN_DEPLOY_* settings", path);
    }
    table[std::move(entry.key)] = std::move(entry.value);
  }
  return table;
}

void Overlay(KeyTable& table, std::span<const std::string_view> keys, const EnvLookup& lookup) {
  for (const std::string_view key : keys) {
    // The optional is tested, not the string in it: nullopt leaves the file's entry alone, while
    // an empty string replaces it.
    if (std::optional<std::string> value = lookup(key)) table[std::string(key)] = *std::move(value);
  }
}

std::string Value(const KeyTable& table, std::string_view key) {
  const auto it = table.find(key);
  // An absent key and an empty value both come back as "", so the rules built on this cannot tell
  // them apart.
  return it == table.end() ? std::string() : it->second;
}

// The SSH port and destination rules, port first; fills the two fields of `credentials`.
Status TakeSSHTarget(const KeyTable& table, DeployCredentials& credentials) {
  // An empty port skips the check and leaves SSHPort at 0, which is how a variable set to nothing
  // undoes a port from the file.
  if (const std::string port = Value(table, kSSHPort); !port.empty()) {
    const Expected<int64_t> number = gosem::ParseInt(port, 10, 0);
    // Text that is no number and a number out of range share one message: "ssh" fails in ParseInt,
    // 65536 parses and fails the upper bound.
    if (!number || *number < 1 || *number > 65535) return FailInvalid(std::string(kSSHPortRange));
    credentials.SSHPort = *number;
  }
  credentials.SSHDestination = Value(table, kSSHDest);
  // The pattern needs at least one character, so an empty destination fails here too and no
  // separate test for presence is needed.
  if (!ValidSSHDestination(credentials.SSHDestination)) {
    return FailInvalid(std::string(kSSHDestRequired));
  }
  return Ok();
}

EnvLookup ProcessLookup() {
  return [](std::string_view key) { return LookupProcessEnv(key); };
}

}  // namespace

std::string LocalDeployEnvPath(const fs::FileReader& disk, std::string_view directory) {
  return gosem::Join({directory, envfiles::Path(disk, directory, envfiles::Kind::DeployLocal)});
}

Expected<DeployCredentials> LoadDeployCredentialsWithLookup(const fs::FileReader& disk,
                                                            std::string_view path,
                                                            const EnvLookup& lookup) {
  VORN_ASSIGN_OR_RETURN(KeyTable table, ReadKeyTable(disk, path), "");
  constexpr std::array<std::string_view, 6> kOverlaid = {
      kSSHDest, kSSHPort, kRemotePath, kRegistryHost, kRegistryUsername, kRegistryPassword};
  Overlay(table, kOverlaid, lookup);

  DeployCredentials credentials;
  credentials.RemotePath = Value(table, kRemotePath);
  // The order of the checks decides which message a record with several faults gives, and the
  // tests pin it.
  VORN_TRY(ValidateRemotePath(credentials.RemotePath), "");
  VORN_TRY(TakeSSHTarget(table, credentials), "");
  credentials.RegistryUsername = Value(table, kRegistryUsername);
  if (credentials.RegistryUsername.empty() || !FreeOfLineBreaks(credentials.RegistryUsername)) {
    return FailInvalid(std::string(kRegistryUsernameRequired));
  }
  credentials.RegistryPassword = Value(table, kRegistryPassword);
  if (credentials.RegistryPassword.empty() || !FreeOfLineBreaks(credentials.RegistryPassword)) {
    return FailInvalid(std::string(kRegistryPasswordRequired));
  }
  credentials.RegistryHost = Value(table, kRegistryHost);
  // The host is optional, and RegistryHostValid refuses "", so the empty case has to be let
  // through before the call.
  if (!credentials.RegistryHost.empty() && !RegistryHostValid(credentials.RegistryHost)) {
    return FailInvalid(std::string(kRegistryHostInvalid));
  }
  return credentials;
}

Expected<DeployCredentials> LoadUploadCredentials(const fs::FileReader& disk,
                                                  std::string_view path,
                                                  const EnvLookup& lookup) {
  VORN_ASSIGN_OR_RETURN(KeyTable table, ReadKeyTable(disk, path), "");
  constexpr std::array<std::string_view, 2> kOverlaid = {kSSHDest, kSSHPort};
  // An empty lookup, the default argument, is swapped for the process environment. The full loader
  // has no such fallback and needs a callable lookup.
  Overlay(table, kOverlaid, lookup ? lookup : ProcessLookup());
  DeployCredentials credentials;
  VORN_TRY(TakeSSHTarget(table, credentials), "");
  return credentials;
}

Expected<std::string> RegistryHostForImage(std::string_view image) {
  const std::size_t slash = image.find('/');
  // For "registry:5000/app" the text before the slash is "registry:5000", which has a colon and
  // passes. For "shop/app" it is "shop", a plain name with neither dot nor colon, so the image is
  // refused.
  if (slash == std::string_view::npos || !RegistryHostValid(image.substr(0, slash))) {
    return FailInvalid(std::string(kImageWithoutRegistry));
  }
  return std::string(image.substr(0, slash));
}

bool RegistryHostValid(std::string_view host) {
  if (host.find_first_of(std::string_view("\0\r\n/ @", 6)) != std::string_view::npos ||
      host.starts_with('-')) {
    return false;
  }
  return host.find_first_of(".:") != std::string_view::npos || host == "localhost";
}

bool ValidSSHDestination(std::string_view destination) {
  static const NoDestructor<RE2> kDestination(R"(^(?:[A-Za-z0-9._-]+@)?[A-Za-z0-9._-]+$)");
  // The character class holds "-", so a leading dash needs its own test. It holds no "@", so
  // "a@b@c" cannot match.
  return Matches(destination, *kDestination) && !destination.starts_with('-');
}

bool ValidAbsoluteServerPath(std::string_view path) {
  static const NoDestructor<RE2> kPattern(R"(^/[A-Za-z0-9/._-]+$)");
  // The pattern limits the characters and Clean limits the shape: "/srv/" and "/srv/../x" match
  // the pattern but differ from their clean form.
  return Matches(path, *kPattern) && gosem::Clean(path) == path;
}

Status ValidateRemotePath(std::string_view remote_path) {
  if (remote_path.empty()) return Ok();
  // Empty pieces are kept by the split and fail the path rule, so "/usr/bin:" and "/usr/bin::/bin"
  // are refused.
  for (const std::string_view piece : gosem::SplitString(remote_path, ":")) {
    if (!ValidAbsoluteServerPath(piece)) return FailInvalid(std::string(kRemotePathInvalid));
  }
  return Ok();
}

}  // namespace vorn::deployc
