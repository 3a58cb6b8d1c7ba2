#include "app/types/video_lookup.h"

#include <array>

#include <re2/re2.h>

#include "platform/base/ascii.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/url.h"

namespace vorn::types {
namespace {

// The IPv4 address an IPv6 address carries in one of the forms that reach IPv4 hosts, or the
// address itself.
net::IpAddress EmbeddedV4(const net::IpAddress& address) {
  if (address.is_v4()) return address;
  const auto& b = address.bytes();
  const auto in = [&](std::string_view prefix) {
    return net::IpPrefix::Parse(prefix)->Contains(address);
  };
  // IPv4-mapped, IPv4-compatible and NAT64 (RFC 6052) end in the IPv4 address; 6to4
  // (RFC 3056) holds it in bytes 2 to 5.
  if (in("::ffff:0:0/96") || in("::/96") || in("64:ff9b::/96")) {
    return net::IpAddress::V4(b[12], b[13], b[14], b[15]);
  }
  if (in("2002::/16")) return net::IpAddress::V4(b[2], b[3], b[4], b[5]);
  return address;
}

// The ranges refused besides the classes of net::IpAddress (unspecified, loopback, private,
// link-local unicast, multicast).
const std::vector<net::IpPrefix>& RefusedPrefixes() {
  static const NoDestructor<std::vector<net::IpPrefix>> prefixes([] {
    std::vector<net::IpPrefix> list;
    for (std::string_view text : {
             "0.0.0.0/8",      // this network
             "100.64.0.0/10",  // shared address space (carrier NAT)
             "192.0.0.0/24",   // IETF protocol assignments
             "198.18.0.0/15",  // benchmarking
             "240.0.0.0/4",    // reserved, broadcast included
         }) {
      list.push_back(*net::IpPrefix::Parse(text));
    }
    return list;
  }());
  return *prefixes;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The three patterns of the page reader. Latin-1 mode makes every byte one character, so a
// page that is not valid UTF-8 is read as Go's regexp reads it (an invalid byte is one rune
// that the negated classes accept); the patterns' letters have no case partners outside ASCII.
struct PageReader {
  static RE2::Options Latin1() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
  }
  const RE2 meta{R"((?is)<meta\s[^>]*>)", Latin1()};
  const RE2 property{R"((?i)\bproperty\s*=\s*["']([^"']+)["'])", Latin1()};
  const RE2 content{R"((?i)\bcontent\s*=\s*["']([^"']*)["'])", Latin1()};
};

const PageReader& Reader() {
  static const NoDestructor<PageReader> reader;
  return *reader;
}

}  // namespace

bool IsPublicIP(const net::IpAddress& address) {
  const net::IpAddress judged = EmbeddedV4(address);
  if (judged.IsUnspecified() || judged.IsLoopback() || judged.IsPrivate() ||
      judged.IsLinkLocalUnicast() || judged.IsMulticast()) {
    return false;
  }
  for (const net::IpPrefix& prefix : RefusedPrefixes()) {
    if (prefix.Contains(judged)) return false;
  }
  return true;
}

Status DialPublicOnly(std::string_view host, const net::IpAddress& address) {
  if (IsPublicIP(address)) return Ok();
  return Fail(Error("no public IP address found for host " + gosem::Quote(host),
                    ErrorCode::kPermissionDenied));
}

net::HttpLimits VideoLookupLimits() {
  return net::HttpLimits{
      .exchange_limit = kVideoLookupLimit,
      .connect_limit = kVideoLookupLimit,
      .guard = DialPublicOnly,
  };
}

net::HttpClientOptions VideoLookupClientOptions() {
  return net::HttpClientOptions{
      .exchange_limit = kVideoLookupLimit,
      .connect_limit = kVideoLookupLimit,
      .guard = DialPublicOnly,
  };
}

Expected<net::HttpResponse> GetVideoPage(net::HttpClient& client, std::string_view url,
                                         std::chrono::milliseconds limit) {
  const auto [ctx, cancel] = Context::Background().WithTimeout(limit);
  std::string current(url);
  for (int requests = 1;; ++requests) {
    const net::HttpRequest request{
        .url = current,
        .headers = {{"User-Agent", std::string(kVideoLookupUserAgent)}, {"Accept", "text/html"}},
        .max_body_bytes = kMaxVideoPageBytes,
    };
    VORN_ASSIGN_OR_RETURN(net::HttpResponse response, client.Do(ctx, request), "");
    const std::optional<std::string_view> location = response.Header("Location");
    // A redirect without a target is a final answer, as browsers and Go's client take it.
    if (!IsRedirect(response.status) || !location || location->empty()) return response;
    VORN_ASSIGN_OR_RETURN(const std::string target, net::ResolveReference(current, *location),
                          net::DescribeRequest(request));
    // The refusals name the request the redirect would have made, as Go's client does.
    const std::string target_operation = net::DescribeRequest(net::HttpRequest{.url = target});
    if (requests >= kMaxVideoPageRequests) {
      return Fail(Error(target_operation + ": too many redirects", ErrorCode::kOutOfRange));
    }
    VORN_ASSIGN_OR_RETURN(const gosem::Url parsed, gosem::ParseUrl(target), target_operation);
    if (parsed.scheme != "https") {
      return Fail(Error(target_operation + ": refusing to follow a redirect away from https",
                        ErrorCode::kPermissionDenied));
    }
    current = target;
  }
}

std::optional<std::string> FetchVideoOpenGraphURL(net::HttpClient& client, std::string_view url,
                                                  std::chrono::milliseconds limit) {
  const Expected<net::HttpResponse> response = GetVideoPage(client, url, limit);
  if (!response || response->status != 200) return std::nullopt;
  return ExtractVideoOpenGraphURL(response->body);
}

std::optional<std::string> ExtractVideoOpenGraphURL(std::string_view page) {
  const PageReader& reader = Reader();
  const re2::StringPiece text(page.data(), page.size());
  bool declared = false;
  std::string candidate;
  size_t position = 0;
  re2::StringPiece element;
  // Every meta element in order; a match is never empty, so each search starts past the last.
  while (reader.meta.Match(text, position, text.size(), RE2::UNANCHORED, &element, 1)) {
    position = static_cast<size_t>(element.data() - text.data()) + element.size();
    re2::StringPiece property;
    if (!RE2::PartialMatch(element, reader.property, &property)) continue;
    re2::StringPiece content;
    if (!RE2::PartialMatch(element, reader.content, &content)) content = re2::StringPiece();
    // ASCII lower-casing decides these comparisons as Go's Unicode one does: no other
    // character lower-cases to a letter of the names or of "video".
    const std::string name = AsciiLower(std::string_view(property.data(), property.size()));
    const std::string_view value(content.data(), content.size());
    if (name == "og:video" || name == "og:video:url") {
      declared = true;
      if (candidate.empty()) candidate = value;
    } else if (name == "og:video:secure_url") {
      declared = true;
      if (!value.empty()) candidate = value;
    } else if (name == "og:type") {
      if (AsciiLower(value).starts_with("video")) declared = true;
    }
  }
  if (!declared) return std::nullopt;
  if (!candidate.starts_with("https://")) return std::string();
  return candidate;
}

}  // namespace vorn::types
