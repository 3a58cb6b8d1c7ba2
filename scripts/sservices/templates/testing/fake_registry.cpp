/*
 * Answers template registry requests from maps held in memory. AddRepository and AddRelease fill
 * the maps and register one target per entry with the account service, whose session handler
 * passes each request to Answer. Answer lets Script reply first and otherwise works under mu_,
 * reading the same maps. A repository has to be added before its releases. A publication is
 * recorded and echoed as a release, but it does not appear among the repositories afterwards.
 */
#include "scripts/sservices/templates/testing/fake_registry.h"

#include <utility>

#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::templates::testing {
namespace {

using net::testing::FakeReply;
using net::testing::FakeRequest;

FakeReply JSONReply(int status, const json::Value& value) {
  return FakeReply{.status = status,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = json::WriteCompact(value)};
}

// The code is pasted between the quotes without escaping, so it must hold no quote, backslash or
// control character.
FakeReply ErrorReply(int status, std::string_view code) {
  return FakeReply{.status = status,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = R"({"error":")" + std::string(code) + "\"}"};
}

// The value of `key`="…" in a part's header line, or "".
std::string Param(std::string_view head, std::string_view key) {
  const std::string open = std::string(key) + "=\"";
  // The leading "; " keeps the key `name` from matching inside `filename="`.
  std::size_t at = head.find("; " + open);
  if (at == std::string_view::npos) return "";
  std::string out;
  for (std::size_t i = at + 2 + open.size(); i < head.size() && head[i] != '"'; ++i) {
    // A backslash is dropped and the character after it kept, so an escaped quote does not end the
    // value. Without a closing quote the value runs to the end of the header.
    if (head[i] == '\\' && i + 1 < head.size()) ++i;
    out += head[i];
  }
  return out;
}

// The parts of a multipart form, or nullopt when the body is not one.
std::optional<std::vector<FormPart>> ReadForm(std::string_view content_type,
                                              std::string_view body) {
  const std::string_view prefix = "multipart/form-data; boundary=";
  if (!content_type.starts_with(prefix)) return std::nullopt;
  const std::string boundary(content_type.substr(prefix.size()));
  const std::string open = "--" + boundary + "\r\n";
  // The line break before a later boundary belongs to the delimiter, so it is not part of the
  // content. The first boundary has none before it, hence the separate `open`.
  const std::string next = "\r\n--" + boundary;
  if (!body.starts_with(open)) return std::nullopt;
  body.remove_prefix(open.size());
  std::vector<FormPart> parts;
  for (;;) {
    const std::size_t head_end = body.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::nullopt;
    const std::string_view head = body.substr(0, head_end);
    body.remove_prefix(head_end + 4);
    const std::size_t end = body.find(next);
    if (end == std::string_view::npos) return std::nullopt;
    FormPart part{.name = Param(head, "name"), .filename = Param(head, "filename")};
    // Matched in this letter case only; a part without the line keeps an empty type. The 14 skips
    // the searched text itself.
    if (const std::size_t type = head.find("Content-Type: "); type != std::string_view::npos) {
      const std::string_view rest = head.substr(type + 14);
      part.content_type = std::string(rest.substr(0, rest.find("\r\n")));
    }
    part.content = std::string(body.substr(0, end));
    parts.push_back(std::move(part));
    body.remove_prefix(end + next.size());
    // After a boundary, "--" and a line end must be the last bytes of the body, while a bare line
    // end starts another part. Anything else makes the whole form unreadable.
    if (body == "--\r\n") return parts;
    if (!body.starts_with("\r\n")) return std::nullopt;
    body.remove_prefix(2);
  }
}

}  // namespace

std::string TarGz(const std::vector<ArchiveMember>& members) {
  std::string out;
  StringWriter sink(out);
  Expected<std::unique_ptr<compress::GzipWriter>> gzip = compress::GzipWriter::Create(sink);
  VORN_CHECK(gzip.has_value(), "start gzip");
  archive::TarWriter tar(**gzip);
  for (const ArchiveMember& member : members) {
    archive::TarHeader header;
    header.type = archive::kTypeReg;
    header.name = member.name;
    header.mode = member.mode;
    // The header goes out before the content, so the size has to be known here and match the bytes
    // written next.
    header.size = static_cast<std::int64_t>(member.content.size());
    VORN_CHECK(tar.WriteHeader(header).has_value(), "write a tar header");
    VORN_CHECK(tar.Write(member.content).has_value(), "write a tar member");
  }
  // The tar stream closes first because its end blocks still pass through gzip; closing gzip then
  // finishes the compressed stream in `out`.
  VORN_CHECK(tar.Close().has_value(), "close the tar stream");
  VORN_CHECK((*gzip)->Close().has_value(), "close the gzip stream");
  return out;
}

std::string Digest(std::string_view content) {
  const crypto::Sha256Digest sum = crypto::Sha256(content);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

FakeRegistry::FakeRegistry(account::testing::FakeAccountService& service) : service_(&service) {
  Route(std::string(kRegistryPrefix) + "repositories");
  Route(std::string(kRegistryPrefix) + "publish");
}

void FakeRegistry::Route(const std::string& target) {
  // The handler keeps `this`, so the registry must stay alive while the service can deliver
  // requests. Its mutex member already rules out copying and moving.
  service_->RouteSession(target, [this](const FakeRequest& request,
                                        const account::testing::SessionInfo&) {
    return Answer(request);
  });
}

void FakeRegistry::AddRepository(Repository repository) {
  // Replaces the caller's versions with an empty list that is present, which AddRelease relies on
  // when it appends.
  repository.Versions.emplace();
  const std::string name = repository.Name;
  {
    std::lock_guard lock(mu_);
    // Adding a name again replaces the repository with its list of releases; archives stored
    // earlier stay in archives_.
    repositories_.insert_or_assign(name, std::move(repository));
  }
  // Done once the entry is stored and mu_ is released, so a request for this target finds its
  // data.
  Route(std::string(kRegistryPrefix) + "repositories/" + name);
}

void FakeRegistry::AddRelease(const std::string& name, Release release, std::string archive) {
  // A digest or size already set is kept even if it disagrees with the bytes, which lets a test
  // announce wrong values. A size of 0 counts as not set.
  if (release.SHA256.empty()) release.SHA256 = Digest(archive);
  if (release.Size == 0) release.Size = static_cast<std::int64_t>(archive.size());
  const std::string target = std::string(kRegistryPrefix) + "repositories/" + name +
                             "/versions/" + gosem::PathEscape(release.Manifest.Version) +
                             "/archive";
  {
    std::lock_guard lock(mu_);
    // at() throws for a name that was not added.
    repositories_.at(name).Versions->push_back(std::move(release));
    archives_.insert_or_assign(target, std::move(archive));
  }
  Route(target);
}

std::vector<std::vector<FormPart>> FakeRegistry::publications() const {
  std::lock_guard lock(mu_);
  return publications_;
}

FakeReply FakeRegistry::Answer(const FakeRequest& request) {
  // Runs before mu_ is taken, so a script may call publications() without a deadlock. A
  // publication answered by the script is not recorded.
  if (Script) {
    if (std::optional<FakeReply> scripted = Script(request)) return std::move(*scripted);
  }
  std::lock_guard lock(mu_);
  // Safe to cut because Route is only given targets that begin with the prefix.
  const std::string_view path = std::string_view(request.target).substr(kRegistryPrefix.size());
  if (request.method == "GET" && path == "repositories") {
    json::Array list;
    for (const auto& [name, repository] : repositories_) {
      list.push_back(RepositoryJson().Write(repository));
    }
    return JSONReply(200, json::Value::FromMap(std::map<std::string, json::Value>{
                               {"repositories", json::Value(std::move(list))}}));
  }
  if (request.method == "POST" && path == "publish") {
    std::optional<std::vector<FormPart>> parts =
        ReadForm(request.Header("Content-Type"), request.body);
    if (!parts) return ErrorReply(400, "invalid_form");
    // Recorded before the checks below, so a test can also inspect a readable form that is then
    // refused.
    publications_.push_back(*parts);
    // The order counts: manifest first, archive second.
    if (parts->size() != 2 || (*parts)[0].name != "manifest" || (*parts)[1].name != "archive") {
      return ErrorReply(400, "invalid_form");
    }
    Expected<json::Value> manifest = json::Parse((*parts)[0].content);
    if (!manifest) return ErrorReply(400, "invalid_manifest");
    Expected<templateformat::Manifest> decoded = RegistryManifestJson().Read(*manifest);
    if (!decoded) return ErrorReply(400, "invalid_manifest");
    // Digest and size come from the bytes received, not from anything the client claims.
    Release release{.Manifest = *decoded,
                    .SHA256 = Digest((*parts)[1].content),
                    .Size = static_cast<std::int64_t>((*parts)[1].content.size())};
    return JSONReply(200, ReleaseJson().Write(release));
  }
  // Looked up by the full target, prefix and escaped version included, exactly as AddRelease
  // stored it.
  if (const auto found = archives_.find(request.target);
      request.method == "GET" && found != archives_.end()) {
    return FakeReply{.status = 200,
                     .headers = {{"Content-Type", "application/octet-stream"}},
                     .body = found->second};
  }
  if (request.method == "GET" && path.starts_with("repositories/")) {
    // The whole remainder is the name, slash included: "repositories/acme/site" gives "acme/site".
    const std::string name(path.substr(std::string_view("repositories/").size()));
    if (const auto found = repositories_.find(name); found != repositories_.end()) {
      return JSONReply(200, RepositoryJson().Write(found->second));
    }
  }
  return ErrorReply(404, "not_found");
}

}  // namespace vorn::templates::testing
