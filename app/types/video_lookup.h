#pragma once
// The pieces of the video lookup behind VideoEmbedBlockData (video_embed.h): the page fetch
// with its own redirect rules, the reader of a page's OpenGraph properties, and the guard that
// keeps the lookup's connections to public addresses. The lookup's client is one per process;
// these take a client so that tests can hand in one that trusts their loopback server.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/types/video_embed.h"
#include "platform/base/error.h"
#include "platform/net/http_client.h"
#include "platform/net/ip_address.h"

namespace vorn::types {

/// The time one lookup may take, every redirect, header and body included.
inline constexpr std::chrono::milliseconds kVideoLookupLimit{5000};
/// The most of a page that is read; the rest is ignored.
inline constexpr size_t kMaxVideoPageBytes = 512 * 1024;
/// The requests of one redirect chain: the original and four redirects.
inline constexpr int kMaxVideoPageRequests = 5;
inline constexpr std::string_view kVideoLookupUserAgent =
    "Mozilla/5.0 (compatible; MeroluneEmbedBot/1.0)";

/// False for every address a lookup must not reach: loopback (127.0.0.0/8, ::1), private
/// (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7), link-local (169.254.0.0/16,
/// fe80::/10), multicast (224.0.0.0/4, ff00::/8), unspecified (0.0.0.0, ::), and also "this
/// network" (0.0.0.0/8), shared address space (100.64.0.0/10), IETF protocol assignments
/// (192.0.0.0/24), benchmarking (198.18.0.0/15) and reserved (240.0.0.0/4, broadcast included).
/// An IPv6 address that carries an IPv4 one (IPv4-mapped ::ffff:0:0/96, IPv4-compatible ::/96,
/// NAT64 64:ff9b::/96, 6to4 2002::/16) is judged by that IPv4 address.
bool IsPublicIP(const net::IpAddress& address);

/// The connection guard of the lookup's client: success for a public address, otherwise
/// kPermissionDenied `no public IP address found for host "HOST"` (the request fails with it
/// when no address of the host is public; nothing is sent).
Status DialPublicOnly(std::string_view host, const net::IpAddress& address);

/// The limits of each request of the lookup: the time limit above for the exchange and for
/// connecting, and DialPublicOnly as the guard. The lookup of the tool sends its requests
/// through the process's one client with these (net::WithDefaultLimits).
net::HttpLimits VideoLookupLimits();

/// The options of a client of the lookup's own: the limits above, no proxy or cookies (as every
/// net::HttpClient), and DialPublicOnly as the guard.
net::HttpClientOptions VideoLookupClientOptions();

/// Fetches `url` with GET (User-Agent kVideoLookupUserAgent, Accept "text/html"), following
/// redirects itself: before following the fifth it fails with `Get "TARGET": too many
/// redirects`, and a target whose scheme is not https fails with `Get "TARGET": refusing to
/// follow a redirect away from https`. The whole chain is bounded by `limit`; the final body
/// by kMaxVideoPageBytes (what lies beyond is dropped, not an error). Not tied to any caller's
/// cancellation. Any other failure is the client's.
[[nodiscard]] Expected<net::HttpResponse> GetVideoPage(net::HttpClient& client,
                                                       std::string_view url,
                                                       std::chrono::milliseconds limit);

/// The page's video URL when it declares a video: the URL itself when the page gives an
/// HTTPS one, "" when it gives none. nullopt when the page cannot be fetched, answers other
/// than 200 or declares no video.
std::optional<std::string> FetchVideoOpenGraphURL(net::HttpClient& client, std::string_view url,
                                                  std::chrono::milliseconds limit);

/// Reads the OpenGraph properties of the meta elements of `page`: "og:video", "og:video:url"
/// and "og:video:secure_url" declare a video, and so does "og:type" with a content that begins
/// with "video". The result is the last non-empty "og:video:secure_url", else the first
/// non-empty "og:video" or "og:video:url", when it begins with "https://" ("" otherwise);
/// nullopt when nothing declares a video. Any bytes are accepted.
std::optional<std::string> ExtractVideoOpenGraphURL(std::string_view page);

/// VideoEmbedBlockData with a given client and time limit in place of the process's own (a
/// name of its own, so that VideoEmbedBlockData still converts to a VideoLookup unambiguously).
std::optional<VideoEmbed> VideoEmbedBlockDataWith(std::string_view url, net::HttpClient& client,
                                                  std::chrono::milliseconds limit);

}  // namespace vorn::types
