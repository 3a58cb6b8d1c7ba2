/*
 * Finds out which Linux build of the runner Docker needs, checks that a given binary is a static
 * ELF executable for it, and fetches a released one into a cache. Resolve first gets the release's
 * checksum list and its signature, has gpgv check them, and only then reads the wanted digest from
 * the list. A cached binary with that digest is reused; otherwise the download is hashed while it
 * is written and moved into place once the digest matches. The digest file beside the binary is
 * written last, so an interrupted update is noticed by the next call. When the list or signature
 * cannot be fetched, a cached binary that still matches its recorded digest is used.
 */
#include "scripts/sservices/aiworker/runner_binary.h"

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/net/http_client.h"
#include "platform/process/limited_buffer.h"
#include "platform/process/process_launcher.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {
namespace {

constexpr std::size_t kDockerInfoBytes = 4096;
constexpr std::size_t kGpgvOutputBytes = 16 * 1024;
constexpr std::string_view kBinaryName = "vorn";
constexpr std::string_view kDigestName = "vorn.sha256";
// Starts with a semicolon because it is appended to a finished message.
constexpr std::string_view kAskForBinary = "; pass --runner-binary with a static Linux build";

// ELF header fields (64-bit).
constexpr std::size_t kElfHeaderBytes = 64;
// The smallest entry accepted; a file may state a larger one, and the stated size is then the step
// from entry to entry.
constexpr std::size_t kProgramHeaderBytes = 56;
// Both types are accepted, since a static executable can also be position independent and then has
// type DYN. Whether it is static is decided by the interpreter entry instead.
constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEtDyn = 3;
constexpr std::uint16_t kEmX8664 = 62;
constexpr std::uint16_t kEmAarch64 = 183;
constexpr std::uint32_t kPtInterp = 3;

// Reads an unsigned integer byte by byte, whatever the host's byte order: 3E 00 gives 0x3E = 62,
// the x86-64 machine number. There is no range check, so the caller must know that offset +
// sizeof(T) bytes exist.
template <typename T>
T LittleEndian(std::span<const char> bytes, std::size_t offset) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Without the step through unsigned char, a byte such as 0xB7 could turn negative and set the
    // higher bits too; arm64's 183 is such a byte.
    value |= static_cast<T>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

// Repeats ReadAt because one call may give less than asked. At the end of the file the result is
// shorter than n and no error, so callers must compare its size.
Expected<std::string> ReadExactlyAt(const ReaderAt& file, std::uint64_t offset, std::size_t n) {
  std::string buffer(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    VORN_ASSIGN_OR_RETURN(const std::size_t read,
                          file.ReadAt(std::span<char>(buffer.data() + got, n - got), offset + got),
                          "");
    if (read == 0) break;
    got += read;
  }
  buffer.resize(got);
  return buffer;
}

// Capitals are refused because digests are compared as text with what HexDigest makes.
bool IsLowerHex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string HexDigest(const crypto::Sha256Digest& digest) {
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The SHA-256 of the file at `name`, read in pieces; nullopt when it cannot be read.
std::optional<std::string> FileDigest(const fs::FileSystem& disk, std::string_view name) {
  Expected<std::unique_ptr<fs::ReadableFile>> file = disk.OpenFile(name);
  if (!file) return std::nullopt;
  crypto::Sha256Hasher hasher;
  // A fixed 64 KiB buffer keeps memory use independent of the size of the binary.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    Expected<std::size_t> n = (*file)->Read(std::span<char>(buffer));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    hasher.Update(std::string_view(buffer.data(), *n));
  }
  return HexDigest(hasher.Final());
}

// The digest SHA256SUMS gives `name`: lines "HEX  NAME" or "HEX *NAME".
Expected<std::string> SumsEntry(std::string_view sums, std::string_view name) {
  // A last line without a newline is still read. The first line with the name decides: if its
  // checksum is malformed the search ends with an error and does not go on to a later line.
  for (std::string_view rest = sums; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view file = line.substr(space + 1);
    // The split at the first space leaves " NAME" or "*NAME", so exactly one mode character is
    // removed before the names are compared in full.
    if (file.starts_with(' ') || file.starts_with('*')) file.remove_prefix(1);
    if (file != name) continue;
    const std::string_view hex = line.substr(0, space);
    if (hex.size() != 64 || !IsLowerHex(hex)) {
      return Fail(fmt::format("runner release checksum of {} is not a SHA-256", name),
                  ErrorCode::kFailedPrecondition);
    }
    return std::string(hex);
  }
  return Fail(fmt::format("runner release lists no {}", name), ErrorCode::kFailedPrecondition);
}

// One small file of the release: 200 and at most kReleaseSumsBytes.
Expected<std::string> FetchSmall(const Context& ctx, net::HttpClient& http, const std::string& url) {
  net::HttpRequest request{.url = url, .max_body_bytes = kReleaseSumsBytes};
  request.limits.exchange_limit = std::chrono::seconds(60);
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse response, http.Do(ctx, request), "");
  if (response.status != 200) {
    return Fail(fmt::format("fetch {}: {}", url, response.StatusLine()), ErrorCode::kUnavailable);
  }
  // A list cut at the limit is refused here, or it would show up later as a bad signature.
  if (response.body_truncated) {
    return Fail(fmt::format("fetch {}: larger than {} bytes", url, kReleaseSumsBytes),
                ErrorCode::kFailedPrecondition);
  }
  return response.body;
}

}  // namespace

Expected<std::string> DockerArch(const Context& ctx, process::ProcessLauncher& launcher,
                                 std::string_view docker) {
  process::LimitedBuffer output(kDockerInfoBytes);
  process::LimitedBuffer errors(kDockerInfoBytes);
  process::Command info = killProcess(
      {.program = std::string(docker), .args = {"info", "--format", "{{.Architecture}}"}});
  info.stdout_to = output.Sink();
  info.stderr_to = errors.Sink();
  const Expected<process::Result> ran = launcher.Run(ctx, info);
  if (!ran) {
    const std::string_view said = gosem::TrimSpace(errors.data());
    // After a cancellation, what docker printed is left out and the launcher's error stands alone.
    if (said.empty() || ctx.Done()) return Fail(ran.error());
    return Fail(Error::WithCause(fmt::format("{}: {}", ran.error().message(), said), ran.error()));
  }
  const std::string_view arch = gosem::TrimSpace(output.data());
  // Both the kernel's and Go's names for a machine are accepted: "x86_64" with a newline is
  // trimmed and becomes "amd64", the form the other functions here take.
  if (arch == "x86_64" || arch == "amd64") return std::string("amd64");
  if (arch == "aarch64" || arch == "arm64") return std::string("arm64");
  return Fail(fmt::format("unsupported Docker architecture {}", gosem::Quoted(arch)),
              ErrorCode::kFailedPrecondition);
}

// Reads the ELF header and the program headers without running the file. arch must be "amd64" or
// "arm64", as DockerArch returns it.
Status CheckRunnerBinary(const fs::FileSystem& disk, std::string_view path, std::string_view arch) {
  const auto fail = [&](std::string_view why) {
    return Fail(fmt::format("runner binary {}: {}", path, why), ErrorCode::kFailedPrecondition);
  };
  std::uint16_t machine = 0;
  if (arch == "amd64") {
    machine = kEmX8664;
  } else if (arch == "arm64") {
    machine = kEmAarch64;
  } else {
    return fail(fmt::format("unsupported architecture {}", gosem::Quoted(arch)));
  }
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> file,
                        disk.OpenFile(fs::DiskName(path)), fmt::format("runner binary {}", path));
  VORN_ASSIGN_OR_RETURN(const std::string header, ReadExactlyAt(*file, 0, kElfHeaderBytes),
                        fmt::format("runner binary {}", path));
  // The size is tested first, as the fixed offsets used below all lie within these 64 bytes. The
  // literal is split because E is a hex digit and would otherwise become part of the \x7f escape.
  if (header.size() < kElfHeaderBytes || std::memcmp(header.data(), "\x7f" "ELF", 4) != 0) {
    return fail("not an ELF file");
  }
  // Byte 4 is the class and byte 5 the byte order. The offsets and LittleEndian below hold for
  // this one combination only.
  if (header[4] != 2 || header[5] != 1) return fail("not a 64-bit little-endian ELF file");
  const std::span<const char> h(header);
  const auto type = LittleEndian<std::uint16_t>(h, 16);
  if (type != kEtExec && type != kEtDyn) return fail("not an ELF executable");
  if (LittleEndian<std::uint16_t>(h, 18) != machine) {
    return fail(fmt::format("not built for {}", arch));
  }
  const auto phoff = LittleEndian<std::uint64_t>(h, 32);
  const auto phentsize = LittleEndian<std::uint16_t>(h, 54);
  const auto phnum = LittleEndian<std::uint16_t>(h, 56);
  if (phnum == 0 || phentsize < kProgramHeaderBytes) return fail("no program headers");
  VORN_ASSIGN_OR_RETURN(const std::string headers,
                        ReadExactlyAt(*file, phoff, std::size_t{phentsize} * phnum),
                        fmt::format("runner binary {}", path));
  // ReadExactlyAt gives a short result at the end of the file, and the loop below would then read
  // past the string.
  if (headers.size() != std::size_t{phentsize} * phnum) return fail("truncated program headers");
  for (std::size_t i = 0; i < phnum; ++i) {
    // The type is the first field of an entry, so with entries of 56 bytes the third one is read
    // at offset 112.
    if (LittleEndian<std::uint32_t>(std::span<const char>(headers), i * phentsize) == kPtInterp) {
      return fail("dynamically linked (it has a program interpreter); a static build is needed");
    }
  }
  return Ok();
}

// Strips v, its own copy, from the front. "1.20.3-rc.1" loses its three numbers and two dots, and
// the characters of "rc.1" are checked last; "1.2" fails for want of a second dot and "1.2.3-" for
// its empty suffix. No slash can pass, which matters because Resolve puts the version into a URL
// and a directory name.
bool IsReleaseVersion(std::string_view v) {
  // ^[0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z.-]+)?$
  const auto number = [&v]() {
    const std::size_t n = v.find_first_not_of("0123456789");
    const std::size_t len = n == std::string_view::npos ? v.size() : n;
    if (len == 0) return false;
    v.remove_prefix(len);
    return true;
  };
  for (int part = 0; part < 3; ++part) {
    if (!number()) return false;
    if (part < 2) {
      if (!v.starts_with('.')) return false;
      v.remove_prefix(1);
    }
  }
  if (v.empty()) return true;
  if (!v.starts_with('-') || v.size() == 1) return false;
  return v.substr(1).find_first_not_of(
             "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.-") ==
         std::string_view::npos;
}

// Returns the path of the binary in the cache. The arguments are checked before anything is
// created or fetched, and a version that is no release fails here with the advice to pass a
// binary.
Expected<std::string> RunnerBinarySource::Resolve(const Context& ctx, std::string_view location,
                                                  std::string_view version, std::string_view arch,
                                                  std::string_view cache_dir,
                                                  std::ostream& progress) const {
  if (!IsReleaseVersion(version)) {
    return Fail(fmt::format("this build ({}) has no runner release{}", version, kAskForBinary),
                ErrorCode::kFailedPrecondition);
  }
  if (arch != "amd64" && arch != "arm64") {
    return FailInvalid("unsupported runner architecture {}", gosem::Quoted(arch));
  }
  if (location.empty() || keyring.empty()) {
    return Fail(fmt::format("this build has no runner release location or key ring{}",
                            kAskForBinary),
                ErrorCode::kFailedPrecondition);
  }
  if (!location.starts_with("https://")) {
    return FailInvalid("runner release location {} is not https", gosem::Quoted(location));
  }
  // Slashes at the end are dropped first, so a location gives the same URLs with or without them.
  std::string base(location);
  while (base.ends_with('/')) base.pop_back();
  base += "/" + std::string(version) + "/";
  const std::string file_name = "vorn-linux-" + std::string(arch);

  // Version and architecture each get a directory level, so one build does not replace another.
  VORN_ASSIGN_OR_RETURN(
      const std::string dir,
      secureDirectory(disk, cache_dir, {kRunnerCacheDirName, version, arch}), "runner cache");
  const std::string binary = dir + "/" + std::string(kBinaryName);
  const std::string binary_name = fs::DiskName(binary);
  const std::string digest_name = fs::DiskName(dir + "/" + std::string(kDigestName));
  // The cached binary when it still has the digest recorded when it was verified.
  const auto cached = [&]() -> std::optional<std::string> {
    // 128 bytes are ample for the 64 digits and the newline that the end of this function writes.
    Expected<std::string> recorded = disk.ReadFileNoLinks(digest_name, 128);
    if (!recorded) return std::nullopt;
    const std::string_view hex = gosem::TrimSpace(*recorded);
    const std::optional<std::string> actual = FileDigest(disk, binary_name);
    // A missing file, a malformed record and a binary that no longer matches its record all count
    // as nothing cached.
    if (hex.size() != 64 || !actual || *actual != hex) return std::nullopt;
    return std::string(hex);
  };

  Expected<std::string> sums = FetchSmall(ctx, http, base + "SHA256SUMS");
  // When the list failed, its error is carried over and no second request is made, so the one test
  // below covers both files.
  Expected<std::string> signature =
      sums ? FetchSmall(ctx, http, base + "SHA256SUMS.sig") : Expected<std::string>(sums);
  if (!signature) {
    // A cancelled call must end with its own error and not succeed from the cache.
    if (ctx.Done()) return Fail(*ctx.Err());
    if (cached()) {
      progress << "runner binary: the release cannot be checked (" << signature.error().message()
               << "); using the binary verified earlier\n";
      progress.flush();
      return binary;
    }
    return Fail(Error::Wrap("fetch the runner release", signature.error()));
  }

  // The signature, over the sums exactly as fetched.
  {
    // The braces end the scratch directory's lifetime before the download starts.
    VORN_ASSIGN_OR_RETURN(fs::TempDir scratch, fs::TempDir::Create(disk, fs::DiskName(dir), ".verify-"),
                          "");
    const std::string sums_name = scratch.name() + "/SHA256SUMS";
    const std::string sig_name = scratch.name() + "/SHA256SUMS.sig";
    VORN_TRY(disk.WriteFile(sums_name, *sums, 0600), "");
    VORN_TRY(disk.WriteFile(sig_name, *signature, 0600), "");
    process::LimitedBuffer said(kGpgvOutputBytes);
    // gpgv takes the detached signature first and the signed file second. Names on disk are kept
    // without the leading slash, which is put back for the other program.
    process::Command gpgv_command = killProcess(
        {.program = gpgv,
         .args = {"--keyring", keyring, "/" + sig_name, "/" + sums_name}});
    gpgv_command.stdout_to = said.Sink();
    gpgv_command.stderr_to = said.Sink();
    const Expected<process::Result> verified = launcher.Run(ctx, gpgv_command);
    if (!verified) {
      if (ctx.Done()) return Fail(*ctx.Err());
      // Unlike a failed fetch, a failed check does not fall back to the cached binary.
      return Fail(Error::WithCause(
          fmt::format("runner release signature check failed: {}: {}", verified.error().message(),
                      gosem::TrimSpace(said.data())),
          verified.error(), ErrorCode::kFailedPrecondition));
    }
  }
  // The list is read only now that its signature has been checked, as the digest found here
  // decides what is accepted.
  VORN_ASSIGN_OR_RETURN(const std::string want, SumsEntry(*sums, file_name), "");
  // Matching its own record is not enough here: the cached binary must also have the digest that
  // the signed list gives, or it is downloaded again.
  if (const std::optional<std::string> have = cached(); have && *have == want) return binary;

  progress << "runner binary: downloading " << file_name << " " << version << "\n";
  progress.flush();
  // Created in the target directory, so the later move stays within one file system. It is removed
  // from no other place: an early return leaves the binary already cached as it was.
  VORN_ASSIGN_OR_RETURN(fs::TempFile download,
                        fs::TempFile::Create(disk, fs::DiskName(dir), ".download-", "", 0700), "");
  crypto::Sha256Hasher hasher;
  std::uint64_t received = 0;
  net::HttpRequest request{.url = base + file_name};
  request.limits.exchange_limit = std::chrono::minutes(30);
  int status = 0;
  request.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
    status = head.status;
    if (head.status != 200) return Ok();  // the status decides below; the body is dropped
    // Counted before the write, so the piece that crosses the limit does not reach the disk.
    received += piece.size();
    if (received > kRunnerBinaryBytes) {
      return Fail(fmt::format("runner binary {} is larger than {} bytes", file_name,
                              kRunnerBinaryBytes),
                  ErrorCode::kFailedPrecondition);
    }
    hasher.Update(piece);
    return download.file().Write(piece);
  };
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse response, http.Do(ctx, request), "");
  // Taken again from the response, because a reply without a body may never call the sink and
  // would leave 0 here.
  status = response.status;
  if (status != 200) {
    return Fail(fmt::format("fetch {}: {}", request.url, response.StatusLine()),
                ErrorCode::kUnavailable);
  }
  // Also catches a download that was cut short, as its digest differs.
  if (HexDigest(hasher.Final()) != want) {
    return Fail(fmt::format("runner binary {} does not match its release checksum", file_name),
                ErrorCode::kFailedPrecondition);
  }
  // The content is synced and the mode set before the move, so the final name does not appear with
  // unsynced data or without its execute permission.
  VORN_TRY(download.file().Sync(), "");
  VORN_TRY(disk.Chmod(download.name(), 0755), "");
  VORN_TRY(download.MoveTo(binary_name, /*replace=*/true), "");
  // Written after the move on purpose. If the process stops between the two, the record is missing
  // or belongs to the earlier binary, cached() finds no match and the next call downloads again.
  VORN_TRY(disk.WriteFile(digest_name, want + "\n", 0600, fs::WriteOptions{.sync = true}), "");
  progress << "runner binary: verified " << binary << "\n";
  progress.flush();
  return binary;
}

}  // namespace vorn::aiworker
