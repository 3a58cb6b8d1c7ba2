/*
 * Reads, replaces and increments the semantic version kept in a text file at the project root.
 * Read and Write both locate that root first-hand and pass the text through Valid, so an invalid
 * version is neither returned nor stored. Bump touches no disk: it takes a version such as Read
 * returns and gives one that Write accepts.
 */
#include "scripts/scommands/versionc/version.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/appdef/app_def.h"
#include "scripts/appdef/semver.h"

namespace vorn::versionc {

namespace {

constexpr std::string_view kVersionFile = "version";

Error InvalidVersion(std::string_view version) {
  return InvalidArgument("invalid semantic version " + gosem::Quote(version));
}

Expected<std::string> LocateRoot(const fs::FileReader& disk) {
  Expected<std::string> root = appdef::ProjectRoot(disk);
  if (!root) return Fail(Error::Wrap("locate vorn project", root.error()));
  return root;
}

// Overflow and leftover characters both give nullopt: 9223372036854775808, one above the maximum,
// is refused rather than wrapped.
std::optional<std::int64_t> Number(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

bool Valid(std::string_view text) { return appdef::ValidSemVer(text); }

Expected<std::string> Read(const fs::FileSystem& disk) {
  VORN_ASSIGN_OR_RETURN(const std::string root, LocateRoot(disk), "");
  Expected<std::string> content = fs::ReadFileAt(disk, root + "/" + std::string(kVersionFile));
  if (!content) return Fail(Error::Wrap("read version", content.error()));
  // Write ends the file with a line feed and Valid refuses "1.2.3\n", so the text is trimmed
  // before the check.
  const std::string version(gosem::TrimSpace(*content));
  if (!Valid(version)) {
    return Fail(InvalidArgument("version file contains invalid semantic version " +
                                gosem::Quote(version)));
  }
  return version;
}

Status Write(fs::FileSystem& disk, crypto::RandomSource& random, std::string_view version) {
  if (!Valid(version)) return Fail(InvalidVersion(version));
  VORN_ASSIGN_OR_RETURN(const std::string root, LocateRoot(disk), "");
  Expected<std::unique_ptr<fs::FileSystem>> dir = fs::OpenDirAt(disk, root);
  if (!dir) return Fail(Error::Wrap("locate vorn project", dir.error()));
  std::array<unsigned char, 8> suffix{};
  random.Fill(suffix);
  const std::string temp =
      ".version-" + gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(suffix.data()),
                                                      suffix.size()));
  // Exclusive creation fails when the name is taken; the early return below removes nothing, since
  // that file may belong to another run.
  Expected<std::unique_ptr<fs::WritableFile>> created =
      (*dir)->CreateFile(temp, 0644, /*exclusive=*/true);
  if (!created) return Fail(Error::Wrap("create temporary version file", created.error()));
  fs::WritableFile& file = **created;
  // Serves failures while the file is still open. Cleanup results are dropped so that the caller
  // gets the error that came first.
  const auto fail = [&](std::string_view what, const Error& cause) -> Status {
    (void)file.Close();
    (void)(*dir)->Remove(temp);
    return Fail(Error::Wrap(what, cause));
  };
  if (Status written = file.Write(std::string(version) + "\n"); !written) {
    return fail("write temporary version file", written.error());
  }
  // On POSIX the umask can narrow the mode given at creation, so it is set again explicitly.
  if (Status mode = (*dir)->Chmod(temp, 0644); !mode) {
    return fail("set version permissions", mode.error());
  }
  // Flushed before the rename: a crash must not leave an empty version file behind.
  if (Status synced = file.Sync(); !synced) {
    return fail("write temporary version file", synced.error());
  }
  // From here on fail no longer fits, as it would close the file a second time; these branches
  // remove the temporary themselves.
  if (Status closed = file.Close(); !closed) {
    (void)(*dir)->Remove(temp);
    return Fail(Error::Wrap("close temporary version file", closed.error()));
  }
  if (Status renamed = (*dir)->Rename(temp, kVersionFile); !renamed) {
    (void)(*dir)->Remove(temp);
    return Fail(Error::Wrap("write version", renamed.error()));
  }
  return Ok();
}

Expected<std::string> Bump(std::string_view version, std::string_view part) {
  const std::optional<appdef::SemVer> parsed = appdef::ParseSemVer(version);
  if (!parsed) return Fail(InvalidVersion(version));
  std::optional<std::int64_t> major = Number(parsed->major);
  std::optional<std::int64_t> minor = Number(parsed->minor);
  std::optional<std::int64_t> patch = Number(parsed->patch);
  // A component must fit even when the bump would reset it: 1.0.9223372036854775808 is refused for
  // "major" too.
  if (!major || !minor || !patch) return Fail(InvalidVersion(version));
  // Points at the component to raise, while the branches zero those to its right: 1.4.2 with
  // "minor" becomes 1.5.0.
  std::int64_t* grown = nullptr;
  if (part == "major") {
    grown = &*major;
    *minor = 0;
    *patch = 0;
  } else if (part == "minor") {
    grown = &*minor;
    *patch = 0;
  } else if (part == "patch") {
    grown = &*patch;
  } else {
    return Fail(InvalidArgument("unknown version component " + gosem::Quote(part)));
  }
  // Incrementing the maximum would be signed overflow. Only the raised component matters here:
  // 9223372036854775807.0.0 can still go to 9223372036854775807.0.1.
  if (*grown == std::numeric_limits<std::int64_t>::max()) return Fail(InvalidVersion(version));
  ++*grown;
  return fmt::format("{}.{}.{}", *major, *minor, *patch);
}

}  // namespace vorn::versionc
