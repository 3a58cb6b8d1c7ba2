/*
 * Applies the image rule to client pulls, and pulls and inspects images on the filter's own
 * account. A client's pull goes through CheckImage and is then forwarded. ensureImage inspects
 * first and, when that does not answer 200, pulls over a connection of its own and reads the
 * progress through PullStream. imageInfo turns an inspection into labels and build triggers.
 * Neither ensureImage nor imageInfo calls CheckImage, so the registry rule has to be applied by
 * their caller.
 */
#include "scripts/sservices/aiworker/dockerfilter/images.h"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/base/ascii.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"

namespace vorn::dockerfilter {
namespace {

// The parameters a client's pull may carry. One outside the list, such as "fromSrc", is refused by
// name.
constexpr std::string_view kPullQuery[] = {"fromImage", "tag", "platform"};
// What of a refused pull's answer is read for its message.
constexpr std::size_t kMaxPullErrorBytes = 1024 * 1024;

// One leading letter or digit plus up to 511 more characters, so 512 is the longest reference.
// White space, "?" and "%" are not in the set, which matters because ImagePath puts the reference
// into a request target unescaped. Compiled on the first call and shared afterwards.
const RE2& ReferencePattern() {
  static const RE2 pattern(R"(^[A-Za-z0-9][A-Za-z0-9._/:@+-]{0,511}$)");
  return pattern;
}

// The entry is compared as written, while `registry` comes from Registry in lower case. Dropping
// only the "*" keeps the dot: "*.gcr.io" becomes the suffix ".gcr.io", which "eu.gcr.io" has and
// "gcr.io" has not.
bool RegistryAllowed(std::string_view registry, std::string_view entry) {
  if (entry == registry) return true;
  if (!entry.starts_with("*.")) return false;
  // The port test counts when the entry itself ends in a port: without it "*.example:5000" would
  // match "reg.example:5000".
  return registry.ends_with(entry.substr(1)) && registry.find(':') == std::string_view::npos;
}

std::string ImagePath(std::string_view version, std::string_view reference) {
  return std::string(version) + "/images/" + std::string(reference) + "/json";
}

}  // namespace

// A reference without "/" names no registry, so the colon in "alpine:3.19" is not taken for a
// port.
std::string Registry(std::string_view reference) {
  std::string_view name = reference.substr(0, reference.find('@'));
  const std::size_t slash = name.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view first = name.substr(0, slash);
    // "localhost" is compared before lowering, so "LocalHost/x" stays a Docker Hub path.
    if (first.find_first_of(".:") != std::string_view::npos || first == "localhost") {
      return AsciiLower(first);
    }
  }
  return std::string(defaultRegistry);
}

PullStream::PullStream(std::string reference) : reference_(std::move(reference)) {}

Status PullStream::Feed(std::string_view piece) {
  pending_.append(piece);
  return Drain(/*at_end=*/false);
}

Status PullStream::End() { return Drain(/*at_end=*/true); }

// Consumes every whole object in pending_ and keeps the unfinished rest for the next piece. White
// space alone is a success even at the end, so an empty stream passes.
Status PullStream::Drain(bool at_end) {
  for (;;) {
    const std::size_t start = pending_.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
      pending_.clear();
      return Ok();
    }
    if (start > 0) pending_.erase(0, start);
    // Cut short and malformed are not told apart here: after a good object, " nope" also waits,
    // and fails at End or once pending_ passes the bound.
    Expected<json::ParsedPrefix> parsed = json::ParseFirst(pending_);
    if (!parsed) {
      // An object cut short waits for more of the stream; at its end it is a decoding error.
      if (at_end || pending_.size() > kMaxProgressBytes) {
        return Fail(Wrapf(parsed.error(), "pull {}", reference_));
      }
      return Ok();
    }
    if (!parsed->value.is_object()) {
      return Fail(Wrapf(InvalidArgument("a progress message is not a JSON object"), "pull {}",
                        reference_));
    }
    // A null, empty or non-string "error" is passed over as ordinary progress.
    if (const json::Value* error = parsed->value.Find("error");
        error != nullptr && error->IfString() && !error->IfString()->empty()) {
      return Fail(fmt::format("pull {}: {}", reference_, *error->IfString()));
    }
    // The end offset counts from the start of pending_, which is why leading white space is erased
    // before parsing.
    pending_.erase(0, parsed->end);
  }
}

Status ReadPullStream(ByteReader& body, std::string_view reference) {
  PullStream stream{std::string(reference)};
  char buffer[16384];
  for (;;) {
    Expected<std::size_t> n = body.Read(buffer);
    if (!n) return Fail(Wrapf(n.error(), "pull {}", reference));
    // A read of zero bytes is the end of the body; End then decides whether the leftover is an
    // error.
    if (*n == 0) return stream.End();
    VORN_TRY(stream.Feed(std::string_view(buffer, *n)), "");
  }
}

Status Filter::CheckImage(std::string_view reference) const {
  // The pattern cannot rule out an empty path part, hence the separate search for "//".
  if (!RE2::FullMatch(reference, ReferencePattern()) ||
      reference.find("//") != std::string_view::npos) {
    return Fail(Refusal(fmt::format("image reference {} is not valid", gosem::Quote(reference))));
  }
  const std::string registry = Registry(reference);
  bool allowed = false;
  // A configured list replaces the defaults and does not add to them: with only "ghcr.io" listed,
  // "alpine" is refused as "docker.io".
  if (config.Registries.empty()) {
    for (const std::string_view entry : defaultRegistries) allowed = allowed || RegistryAllowed(registry, entry);
  } else {
    for (const std::string& entry : config.Registries) allowed = allowed || RegistryAllowed(registry, entry);
  }
  if (!allowed) {
    return Fail(Refusal(fmt::format("images from registry {} are not allowed", gosem::Quote(registry))));
  }
  return Ok();
}

Status Filter::pull(net::ServerResponse& w, const filterRequest& fr) const {
  VORN_ASSIGN_OR_RETURN(const QueryValues values, query(fr, kPullQuery), "");
  std::string image = FirstValue(values, "fromImage");
  if (image.empty()) return Fail(Refusal("image imports are not allowed; pull an image by name"));
  // The tag is joined before the check so that it is judged too: "alpine" with "3.19" gives
  // "alpine:3.19", with "sha256:0123" it gives "alpine@sha256:0123".
  if (const std::string tag = FirstValue(values, "tag"); !tag.empty()) {
    image += (tag.find(':') != std::string::npos ? "@" : ":") + tag;
  }
  VORN_TRY(CheckImage(image), "");
  // The parsed parameters are sent on, not the joined reference, which serves the check alone.
  return forward(w, fr, fr.path, values, nullptr, 0);
}

Status Filter::ensureImage(const Context& ctx, std::string_view version,
                           std::string_view reference, std::string_view platform) const {
  VORN_ASSIGN_OR_RETURN(const int status,
                        call(ctx, "GET", ImagePath(version, reference), std::nullopt, nullptr), "");
  // Errors of the call have already returned above; any other status but 200 leads to a pull.
  if (status == 200) return Ok();
  QueryValues pull_query{{"fromImage", {std::string(reference)}}};
  if (!platform.empty()) pull_query["platform"] = {std::string(platform)};
  // No client header field goes with it: the Engine pulls without the client's credentials.
  const net::RequestHead head{.method = "POST",
                              .target = std::string(version) + "/images/create?" + EncodeQuery(pull_query),
                              .host = "docker"};
  // Marks failures to reach or read the Engine. A refusal the Engine itself answers becomes an
  // Error with its status instead.
  const auto daemon = [](const vorn::Error& cause) { return Fail(vorn::Error::Wrap("docker daemon", cause)); };
  Expected<std::unique_ptr<net::Conn>> conn = Dial(ctx);
  if (!conn) return daemon(conn.error());
  // The connection closes on every way out, which also ends the answer's body.
  const std::unique_ptr<net::Conn> engine = *std::move(conn);
  if (const Status written = net::WriteRequest(ctx, *engine, head, nullptr, 0); !written) {
    return daemon(written.error());
  }
  Expected<net::ClientResponse> response = net::ReadResponse(ctx, *engine, {});
  if (!response) return daemon(response.error());
  if (response->status != 200) {
    LimitedReader limited(*response->body, kMaxPullErrorBytes);
    std::string text;
    char buffer[16384];
    for (;;) {
      Expected<std::size_t> n = limited.Read(buffer);
      if (!n) return daemon(n.error());
      if (*n == 0) break;
      text.append(buffer, *n);
    }
    return Fail(NewError(response->status, daemonMessage(text)));
  }
  // Status 200 does not settle the pull: a failure can still arrive as an "error" object in the
  // stream.
  return ReadPullStream(*response->body, reference);
}

Expected<Filter::ImageInfo> Filter::imageInfo(const Context& ctx, std::string_view version,
                                              std::string_view reference) const {
  json::Value inspection;
  VORN_ASSIGN_OR_RETURN(const int status,
                        call(ctx, "GET", ImagePath(version, reference), std::nullopt, &inspection), "");
  ImageInfo info;
  // A missing image is a result with `found` false, not an error.
  if (status != 200) return info;
  info.found = true;
  const auto invalid = [] {
    return Fail(vorn::Error::Wrap("docker daemon", InvalidArgument("invalid image inspection")));
  };
  if (inspection.is_null()) return info;
  if (!inspection.is_object()) return invalid();
  const json::Value* image_config = inspection.FindFold("Config");
  if (image_config == nullptr || image_config->is_null()) return info;
  if (!image_config->is_object()) return invalid();
  if (const json::Value* labels = image_config->FindFold("Labels"); labels && !labels->is_null()) {
    const json::Object* members = labels->IfObject();
    if (members == nullptr) return invalid();
    for (const auto& member : *members) {
      // A null label is left out, while a null trigger below makes the whole inspection invalid.
      if (member.value.is_null()) continue;
      const std::optional<std::string_view> text = member.value.IfString();
      if (!text) return invalid();
      info.labels[member.key] = std::string(*text);
    }
  }
  if (const json::Value* triggers = image_config->FindFold("OnBuild"); triggers && !triggers->is_null()) {
    const json::Array* list = triggers->IfArray();
    if (list == nullptr) return invalid();
    for (const json::Value& trigger : *list) {
      const std::optional<std::string_view> text = trigger.IfString();
      if (!text) return invalid();
      info.triggers.emplace_back(*text);
    }
  }
  return info;
}

}  // namespace vorn::dockerfilter
