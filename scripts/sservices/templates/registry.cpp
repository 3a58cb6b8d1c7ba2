/*
 * Talks to the template registry: lists and shows repositories, publishes a locally built package
 * and pulls archives into an on-disk cache. Requests go through Client::request, which adds the
 * path prefix, sends them with the account client and turns a status outside 200 to 299 into a
 * remoteError. Pull picks a release, streams its archive to a temporary file, verifies it and then
 * stores it with its metadata. When the registry fails temporarily and the reference names a
 * version, Pull reads that same cache entry back through cached. Archives from either source pass
 * validateFile before they are returned.
 */
#include "scripts/sservices/templates/registry.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/url.h"
#include "platform/http/multipart.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/appdef/app_def.h"
#include "scripts/sservices/templates/templates.h"

namespace vorn::templates {

using namespace std::chrono_literals;

// The record tables are function-local statics, built once on first call. Tables that nest others,
// such as ReleaseJson, call their functions while being built, so the inner table exists by then.
const json::Record<templateformat::Manifest>& RegistryManifestJson() {
  using templateformat::Manifest;
  static const json::Record<Manifest> table = json::Fields<Manifest>("templateformat.Manifest")
                                                  .Int("format", &Manifest::Format)
                                                  .Text("name", &Manifest::Name)
                                                  .Text("version", &Manifest::Version)
                                                  .Text("description", &Manifest::Description)
                                                  .Text("changes", &Manifest::Changes)
                                                  .Text("min_cli", &Manifest::MinCLI)
                                                  .Go("MinCLI")
                                                  .Text("visibility", &Manifest::Visibility);
  return table;
}

const json::Record<Release>& ReleaseJson() {
  static const json::Record<Release> table =
      json::Fields<Release>("templates.Release")
          .Object("manifest", &Release::Manifest, RegistryManifestJson())
          .Text("sha256", &Release::SHA256)
          .Go("SHA256")
          .Int("size", &Release::Size)
          .Bool("yanked", &Release::Yanked);
  return table;
}

const json::Record<Repository>& RepositoryJson() {
  static const json::Record<Repository> table =
      json::Fields<Repository>("templates.Repository")
          .Text("id", &Repository::ID)
          .Go("ID")
          .Text("name", &Repository::Name)
          .Text("owner_id", &Repository::Owner)
          .Go("Owner")
          .Text("description", &Repository::Description)
          .Text("visibility", &Repository::Visibility)
          .Bool("blocked", &Repository::Blocked)
          .Object("versions", &Repository::Versions, ReleaseJson());
  return table;
}

// The path is not part of the stored record. Pull sets it after the download, and cached derives
// it from the directory it reads, so metadata.json carries no location.
const json::Record<Download>& DownloadJson() {
  static const json::Record<Download> table =
      json::Fields<Download>("templates.Download")
          .Object("manifest", &Download::Manifest, RegistryManifestJson())
          .Text("sha256", &Download::SHA256)
          .Go("SHA256");
  return table;
}

namespace {

// The optional lets List hand on the difference between an absent list and an empty one.
struct repositoryList {
  std::optional<std::vector<Repository>> Repositories;
};
const json::Record<repositoryList>& RepositoryListJson() {
  static const json::Record<repositoryList> table =
      json::Fields<repositoryList>("templates.repositoryList")
          .Object("repositories", &repositoryList::Repositories, RepositoryJson());
  return table;
}

struct errorReply {
  std::string Error;
};
const json::Record<errorReply>& ErrorReplyJson() {
  static const json::Record<errorReply> table =
      json::Fields<errorReply>("templates.errorReply").Text("error", &errorReply::Error);
  return table;
}

// The registry's error code in `body`, or "" when it is not such a JSON object.
std::string ErrorCodeOf(std::string_view body) {
  Expected<json::Value> value = json::Parse(body);
  // Parse failures are swallowed on purpose: the caller already has an HTTP status to report, and
  // an unreadable body must not replace that error.
  if (!value || !value->is_object()) return "";
  Expected<errorReply> reply = ErrorReplyJson().Read(*value);
  return reply ? reply->Error : "";
}

std::string HexSha256(std::string_view text) {
  // The digest is 32 bytes, so the result has 64 hex digits whatever the length of the text.
  const crypto::Sha256Digest digest = crypto::Sha256(text);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Copies all of `from` into `to`.
Status Copy(ByteReader& from, ByteWriter& to) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::size_t n, from.Read(buffer), "");
    // A read of zero bytes marks the end. Otherwise just the first n bytes are written on, because
    // a read may fill less than the buffer and the rest holds old data.
    if (n == 0) return Ok();
    VORN_TRY(to.Write(std::string_view(buffer.data(), n)), "");
  }
}

std::string Join(std::string_view dir, std::string_view name) {
  return std::string(dir) + "/" + std::string(name);
}

}  // namespace

Error RemoteError(int status, std::string code) {
  // The message is built before the code is moved into the detail; after the move the string's
  // content could no longer be relied on.
  std::string message = "template registry (" + std::to_string(status) + "): " + code;
  auto detail = std::make_shared<const remoteError>(status, std::move(code));
  // The order matters little for 429 but settles the rest: 503 becomes unavailable, 404 not found,
  // and a refusal such as 403 falls through to failed precondition.
  const ErrorCode error_code = status == 429   ? ErrorCode::kResourceExhausted
                               : status >= 500 ? ErrorCode::kUnavailable
                               : status == 404 ? ErrorCode::kNotFound
                                               : ErrorCode::kFailedPrecondition;
  return Error::WithDetail(std::move(message), error_code, detail);
}

// Decides whether Pull may fall back to its cache. Registry refusals are judged by the HTTP status
// kept in the detail, and errors without that detail are left to the account client's rule.
bool temporary(const Error& error) {
  if (const remoteError* remote = error.As<remoteError>()) {
    return remote->Status == 429 || remote->Status >= 500;
  }
  return account::temporary(error);
}

Expected<std::pair<std::string, std::string>> ParseReference(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find('@');
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  if (pieces.size() > 2) return FailInvalid("invalid template reference");
  std::string name(pieces[0]);
  // The two short names get their namespace before ValidName sees them. An empty version in the
  // result means that the reference named none.
  if (name == "vorncms" || name == "vorncms-child") name = "vorn/" + name;
  std::string version;
  if (pieces.size() == 2) {
    version = pieces[1];
    if (!templateformat::ValidVersion(version)) return FailInvalid("invalid template version");
  }
  if (!templateformat::ValidName(name)) {
    return FailInvalid("template must be namespace/name[@version]");
  }
  return std::pair{std::move(name), std::move(version)};
}

// Hashing gives path segments of fixed length without separators, whatever the inputs contain. The
// account is part of the path, so two accounts on one machine do not share entries. Pull writes
// under the chosen version and cached reads under the requested one, which are equal for a pinned
// reference.
std::string cacheDir(std::string_view dir, std::string_view account, std::string_view name,
                     std::string_view version) {
  return std::string(dir) + "/templates/" + HexSha256(account) + "/" +
         HexSha256(std::string(name) + "@" + std::string(version));
}

Expected<net::HttpResponse> Client::request(const Context& ctx, std::string_view method,
                                            std::string_view path,
                                            const std::optional<account::RequestBody>& body,
                                            std::string_view content_type,
                                            const account::ReplyOptions& reply) const {
  account::ReplyOptions options = reply;
  std::string refusal;  // the start of a refusal's body when the caller streams the reply
  if (reply.body_sink) {
    // The caller's sink sees pieces of successful replies only. Without this wrapper Pull would
    // write the text of an error reply into its archive file.
    options.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
      if (head.status < 200 || head.status > 299) {
        // Keeps at most one byte more than the bound, and that extra byte later shows that the
        // body was too long. With a bound of 10 and 8 bytes held, a piece of 6 adds 3, making 11;
        // further pieces add nothing.
        refusal.append(piece.substr(0, kMaxAckBytes + 1 - std::min(refusal.size(), kMaxAckBytes + 1)));
        return Ok();
      }
      return reply.body_sink(head, piece);
    };
  }
  VORN_ASSIGN_OR_RETURN(
      net::HttpResponse response,
      Auth->RegistryRequest(ctx, method, std::string(kRegistryPrefix) + std::string(path), body,
                            content_type, options),
      "");
  if (response.status >= 200 && response.status <= 299) return response;
  // A body cut off at the bound is no JSON object, and so gives an empty code.
  std::string_view text = reply.body_sink ? std::string_view(refusal) : response.body;
  if (text.size() > kMaxAckBytes || (!reply.body_sink && response.body_truncated)) text = "";
  return Fail(RemoteError(response.status, ErrorCodeOf(text)));
}

std::pair<Context, Canceller> Client::WithTimeout(const Context& ctx,
                                                  std::chrono::seconds timeout) const {
  // A clock set on the client drives the deadline; otherwise the context's default timing applies.
  // The time runs from this call, so callers make it right before the request.
  if (Clock != nullptr) return ctx.WithTimeout(*Clock, timeout);
  return ctx.WithTimeout(timeout);
}

Expected<json::Value> Client::json(const Context& ctx, std::string_view path) const {
  auto [limited, cancel] = WithTimeout(ctx, 10s);
  account::ReplyOptions options;
  // Asking for one byte above the bound lets the check below tell a reply of exactly the permitted
  // size from a longer one.
  options.max_body_bytes = kMaxRegistryJsonBytes + 1;
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse reply,
                        request(limited, "GET", path, std::nullopt, "", options), "");
  if (reply.body.size() > kMaxRegistryJsonBytes || reply.body_truncated) {
    return Fail("oversized registry response");
  }
  return json::Parse(reply.body);
}

Expected<std::optional<std::vector<Repository>>> Client::List(const Context& ctx) const {
  VORN_ASSIGN_OR_RETURN(const json::Value value, json(ctx, "repositories"), "");
  VORN_ASSIGN_OR_RETURN(repositoryList list, RepositoryListJson().Read(value), "");
  return std::move(list.Repositories);
}

Expected<Repository> Client::Show(const Context& ctx, std::string_view reference) const {
  // A version in the reference must be well formed but has no further effect, since the whole
  // repository is returned.
  VORN_ASSIGN_OR_RETURN(const auto parsed, ParseReference(reference), "");
  VORN_ASSIGN_OR_RETURN(const json::Value value, json(ctx, "repositories/" + parsed.first), "");
  return RepositoryJson().Read(value);
}

Expected<Release> Client::Publish(const Context& ctx, std::string_view dir) const {
  return Publish(ctx, SourceAt(*Disk, dir));
}

// Builds the package, writes the complete form to a temporary file and sends that file. This way
// the archive is not held in memory and the request's length is known beforehand.
Expected<Release> Client::Publish(const Context& ctx, const Source& source) const {
  VORN_ASSIGN_OR_RETURN(Package package, Build(source, *Disk, Limits, TempDir), "");
  VORN_ASSIGN_OR_RETURN(fs::TempFile upload,
                        fs::TempFile::Create(*Disk, fs::DiskName(TempDir), "vorn-template-upload-"),
                        "");
  http::MultipartWriter form(upload.file());
  VORN_ASSIGN_OR_RETURN(ByteWriter* const field, form.CreateFormField("manifest"), "");
  VORN_TRY(field->Write(json::WriteCompact(RegistryManifestJson().Write(package.Manifest))), "");
  VORN_ASSIGN_OR_RETURN(
      ByteWriter* const archive,
      form.CreatePart({{"Content-Disposition",
                        R"(form-data; name="archive"; filename="template.tar.gz")"},
                       {"Content-Type", "application/octet-stream"}}),
      "");
  // The copy must start at the first byte, wherever building the package left the file position.
  VORN_TRY(package.File.file().Rewind(), "");
  VORN_TRY(Copy(package.File.file(), *archive), "");
  // Closing the form writes its final boundary, so the size has to be taken after it; a length
  // measured earlier would cut the form short.
  VORN_TRY(form.Close(), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, upload.file().Stat(), "");
  // Writing left the position at the end of the file, and the request reads from the current
  // position.
  VORN_TRY(upload.file().Rewind(), "");

  // The deadline starts here, so the time spent building and writing the form does not count
  // against the transfer.
  auto [limited, cancel] = WithTimeout(ctx, 300s);
  const std::string content_type = "multipart/form-data; boundary=" + form.Boundary();
  account::ReplyOptions options;
  options.max_body_bytes = kMaxAckBytes;
  VORN_ASSIGN_OR_RETURN(
      const net::HttpResponse reply,
      request(limited, "POST", "publish",
              account::RequestBody{.content_type = content_type,
                                   .reader = &upload.file(),
                                   .length = static_cast<std::uint64_t>(info.size_bytes)},
              content_type, options),
      "");
  const std::string_view first = std::string_view(reply.body).substr(0, kMaxAckBytes);
  VORN_ASSIGN_OR_RETURN(json::ParsedPrefix value, json::ParseFirst(first), "");
  VORN_ASSIGN_OR_RETURN(Release release, ReleaseJson().Read(value.value), "");
  // The publication counts as done when the registry repeats the manifest, checksum and size of
  // what was built locally. The yanked flag is not compared.
  if (!(release.Manifest == package.Manifest) || release.SHA256 != package.SHA256 ||
      release.Size != package.Size) {
    return Fail("registry publication acknowledgement does not match the local package");
  }
  return release;
}

bool Client::compatible(const templateformat::Manifest& manifest) const {
  // The client's own version is checked first so that Compare is not given a malformed one. With
  // an invalid version no release is compatible, and Pull finds nothing to choose.
  return templateformat::ValidVersion(Version) &&
         templateformat::Compare(Version, manifest.MinCLI) >= 0;
}

Status Client::validateFile(std::string_view path, std::string_view sha256) const {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ReadableFile> file, Disk->OpenFile(fs::DiskName(path)),
                        "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, file->Stat(), "");
  // The size is tested before hashing, so a file over the limit is refused without being read
  // through.
  if (static_cast<std::int64_t>(info.size_bytes) > Limits.ArchiveBytes) {
    return FailInvalid("archive exceeds local limit");
  }
  crypto::Sha256Hasher hasher;
  // The hasher serves as the writer, so the file is hashed piece by piece instead of being loaded
  // whole.
  VORN_TRY(Copy(*file, hasher), "");
  const crypto::Sha256Digest digest = hasher.Final();
  const std::string hex = gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  if (hex != sha256) return FailInvalid("template checksum mismatch");
  // Hashing consumed the file, so it is rewound before the archive is walked. The walk comes last
  // and therefore sees only content whose checksum matched.
  VORN_TRY(file->Rewind(), "");
  return templateformat::WalkArchive(*file, Limits);
}

Expected<Download> Client::cached(std::string_view account, std::string_view name,
                                  std::string_view version) const {
  const std::string dir = cacheDir(Auth->Store.Dir, account, name, version);
  Expected<std::string> bytes =
      Disk->ReadFile(fs::DiskName(Join(dir, "metadata.json")), kMaxCacheMetadataBytes);
  if (!bytes) {
    // Metadata over the read bound is reported as invalid input; other read errors, such as a
    // missing entry, keep their own code.
    if (bytes.error().code() == ErrorCode::kResourceExhausted) {
      return FailInvalid("oversized cache metadata");
    }
    return Fail(std::move(bytes).error());
  }
  VORN_ASSIGN_OR_RETURN(const json::Value value, json::Parse(*bytes), "");
  VORN_ASSIGN_OR_RETURN(Download download, DownloadJson().Read(value), "");
  download.Path = Join(dir, "archive.tar.gz");
  // The archive is checked again on each use, so one that was cut short or altered on disk since
  // the download is refused.
  VORN_TRY(validateFile(download.Path, download.SHA256), "");
  return download;
}

Expected<Download> Client::Pull(const Context& ctx, std::string_view reference) const {
  VORN_ASSIGN_OR_RETURN(const auto parsed, ParseReference(reference), "");
  const auto& [name, version] = parsed;
  std::string account_id;
  {
    // The lock lives until the end of this block, so the login is read under it but it is not held
    // during the network requests. The account id is needed before the first request because the
    // fallback uses it for the cache path.
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> lock, Auth->Store.lock(ctx), "");
    VORN_ASSIGN_OR_RETURN(const account::Login login, Auth->Store.read(), "");
    account_id = login.state.AccountID;
  }
  const auto fallback = [&](Error failure) -> Expected<Download> {
    // An ended context is reported as such before anything else, so a cancelled or timed-out pull
    // does not get answered from the cache.
    if (std::optional<Error> ended = ctx.Err()) return Fail(std::move(*ended));
    // A reference without a version does not use the cache, since the cache path needs one and the
    // newest release is known from the registry's list.
    if (!version.empty() && temporary(failure)) {
      Expected<Download> from_cache = cached(account_id, name, version);
      if (from_cache) return from_cache;
      return Fail(Error::Wrap("registry unavailable; cached template unusable",
                                   from_cache.error()));
    }
    return Fail(std::move(failure));
  };

  Expected<json::Value> shown = json(ctx, "repositories/" + name);
  if (!shown) return fallback(std::move(shown).error());
  // A reply that is JSON but does not fit the record ends the pull here, without trying the cache.
  VORN_ASSIGN_OR_RETURN(const Repository repository, RepositoryJson().Read(*shown), "");
  if (repository.Name != name || repository.Blocked) {
    return FailInvalid("invalid or blocked template repository");
  }
  std::vector<Release> ordered = repository.Versions.value_or(std::vector<Release>{});
  // Sorts newest first. Where Compare calls two versions equal although their texts differ, the
  // greater text goes first, so the choice does not depend on the registry's order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Release& a, const Release& b) {
    const int order = templateformat::Compare(a.Manifest.Version, b.Manifest.Version);
    if (order != 0) return order > 0;
    return a.Manifest.Version > b.Manifest.Version;
  });
  const Release* chosen = nullptr;
  for (const Release& release : ordered) {
    const templateformat::Manifest& m = release.Manifest;
    if (release.Yanked || !m.Validate() || m.Name != name || !compatible(m)) continue;
    // Without a requested version, pre-releases are skipped; a hyphen marks one only before any
    // "+". "1.2.0-rc.1" has its hyphen at 5 and no plus, so it is skipped. "1.2.0+build-7" has the
    // plus at 5 and the hyphen at 11, so it stays. A requested version must match as text and may
    // be a pre-release.
    if (version.empty() ? m.Version.find('-') != std::string::npos &&
                              m.Version.find('-') < m.Version.find('+')
                        : m.Version != version) {
      continue;
    }
    // The first match is the newest because of the sort. The pointer refers into ordered, which
    // must stay unchanged from here on.
    chosen = &release;
    break;
  }
  if (chosen == nullptr) return FailInvalid("no compatible, available template version");

  auto [limited, cancel] = WithTimeout(ctx, 300s);
  Download result{.Manifest = chosen->Manifest, .SHA256 = chosen->SHA256, .Path = ""};
  const std::string dir = cacheDir(Auth->Store.Dir, account_id, name, chosen->Manifest.Version);
  std::optional<fs::TempFile> download;
  std::optional<Error> setup;  // a failure to make the cache directory or the temporary
  std::int64_t count = 0;
  bool too_long = false;
  // Creates the cache directory and temporary file at the first piece of a successful reply, so a
  // refused request leaves neither behind. Later calls return at once.
  const auto prepare = [&]() -> Status {
    if (download) return Ok();
    VORN_TRY(account::secureDir(*Disk, dir), "");
    VORN_ASSIGN_OR_RETURN(fs::TempFile file,
                          fs::TempFile::Create(*Disk, fs::DiskName(dir), ".download-"), "");
    download.emplace(std::move(file));
    return Ok();
  };
  account::ReplyOptions options;
  options.body_sink = [&](const net::HttpResponse&, std::string_view piece) -> Status {
    if (Status made = prepare(); !made) {
      // Remembered separately so that a local disk failure is reported as it is and does not reach
      // the fallback as if the registry had failed.
      setup = made.error();
      return made;
    }
    // The count may go one byte past the limit. With a limit of 100 and 90 bytes received, the
    // room is 11: a piece of 12 stops the transfer, while one of 11 is written and refused by the
    // size check afterwards.
    const std::int64_t room = Limits.ArchiveBytes + 1 - count;
    if (static_cast<std::int64_t>(piece.size()) > room) {
      too_long = true;
      return Fail("invalid template archive size");
    }
    count += static_cast<std::int64_t>(piece.size());
    return download->file().Write(piece);
  };
  Expected<net::HttpResponse> reply =
      request(limited, "GET",
              "repositories/" + name + "/versions/" + gosem::PathEscape(chosen->Manifest.Version) +
                  "/archive",
              std::nullopt, "", options);
  if (!reply) {
    if (setup) return Fail(std::move(*setup));
    if (too_long) return FailInvalid("invalid template archive size");
    return fallback(std::move(reply).error());
  }
  // An empty successful body may reach this point without a call to the sink, and the steps below
  // need the temporary file to exist.
  VORN_TRY(prepare(), "");
  // The size must equal the one the registry listed, so a transfer that ended early is caught
  // before any hashing.
  if (count > Limits.ArchiveBytes || count != chosen->Size) {
    return FailInvalid("invalid template archive size");
  }
  // The file is closed before validateFile opens it again by name. It takes the place of
  // archive.tar.gz only after passing, so a bad download leaves an existing archive untouched.
  VORN_TRY(download->Close(), "");
  VORN_TRY(validateFile("/" + download->name(), chosen->SHA256),
           "");
  const std::string archive = Join(dir, "archive.tar.gz");
  VORN_TRY(download->MoveTo(fs::DiskName(archive), /*replace=*/true), "");
  result.Path = archive;
  // The metadata is written last. In a new entry, a pull that stops before this leaves no
  // metadata.json, and cached then fails to read the entry. If an older one remains, its checksum
  // must still match the archive.
  VORN_TRY(Disk->WriteFile(fs::DiskName(Join(dir, "metadata.json")),
                           json::WriteCompact(DownloadJson().Write(result)), 0600,
                           fs::WriteOptions{.temp_prefix = ".metadata-"}),
           "");
  return result;
}

Expected<Client> NewDefault(const outside::Outside& outside) {
  VORN_ASSIGN_OR_RETURN(account::Client auth, account::NewDefault(outside), "");
  VORN_ASSIGN_OR_RETURN(
      const templateformat::Limits limits,
      templateformat::ConfiguredLimits(
          [&outside](std::string_view name) { return outside.env.Lookup(name); }),
      "");
  Client client;
  client.Auth = std::make_shared<const account::Client>(std::move(auth));
  client.Version = appdef::Version(outside.disk);
  client.Limits = limits;
  // The client keeps a pointer to the disk it was given, so that disk must outlive the client and
  // its copies.
  client.Disk = &outside.disk;
  client.TempDir = fs::SystemTempDir(outside.env.Lookup("TMPDIR"));
  return client;
}

}  // namespace vorn::templates
