#include "app/types/video_embed.h"

#include <array>
#include <memory>

#include "app/types/video_lookup.h"
#include "platform/base/ascii.h"
#include "platform/base/no_destructor.h"

namespace vorn::types {
namespace {

// The hosts whose URLs are videos without a look at the page: YouTube (its main host with the
// www and mobile prefixes, its short-link host with the www prefix) and Vimeo (its main host,
// the www prefix and the player host).
constexpr std::array<std::string_view, 8> kVideoHosts = {
    "youtube.com",  "www.youtube.com", "m.youtube.com", "youtu.be",
    "www.youtu.be", "vimeo.com",       "www.vimeo.com", "player.vimeo.com",
};

bool IsListedVideoHost(std::string_view host) {
  for (std::string_view listed : kVideoHosts) {
    if (host == listed) return true;
  }
  return false;
}

// The host of an absolute https URL without its port, or nullopt when the URL does not have
// the scheme https (any letter case) and a non-empty host.
// A stand-in for the shared URL reader, replaced once that reader is in the tree.
std::optional<std::string> HttpsHost(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || AsciiLower(url.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  return AsciiLower(host);
}

// Steps 1 and 2 of the lookup: not a video, a listed host, or a page to read.
enum class HostVerdict { kNotAVideo, kListed, kLookUp };

HostVerdict JudgeHost(std::string_view url) {
  const std::optional<std::string> host = HttpsHost(url);
  if (!host) return HostVerdict::kNotAVideo;
  return IsListedVideoHost(*host) ? HostVerdict::kListed : HostVerdict::kLookUp;
}

// The answer for a URL whose page is not read.
std::optional<VideoEmbed> WithoutLookup(std::string_view url, HostVerdict verdict) {
  if (verdict == HostVerdict::kListed) return VideoEmbed{.Source = std::string(url)};
  return std::nullopt;
}

std::optional<VideoEmbed> EmbedOf(std::string_view url, const std::optional<std::string>& video) {
  if (!video) return std::nullopt;
  return VideoEmbed{.Source = std::string(url), .Video = *video};
}

// The process's one lookup client, made on first use; null when libcurl cannot start (then
// no page is ever a video).
net::HttpClient* LookupClient() {
  static NoDestructor<std::unique_ptr<net::HttpClient>> client([] {
    Expected<std::unique_ptr<net::HttpClient>> made =
        net::NewCurlHttpClient(VideoLookupClientOptions());
    return made ? std::move(*made) : nullptr;
  }());
  return client->get();
}

}  // namespace

std::optional<VideoEmbed> VideoEmbedBlockData(std::string_view url) {
  const HostVerdict verdict = JudgeHost(url);
  // Listed hosts and refused URLs never make the client.
  if (verdict != HostVerdict::kLookUp) return WithoutLookup(url, verdict);
  net::HttpClient* client = LookupClient();
  if (!client) return std::nullopt;
  return EmbedOf(url, FetchVideoOpenGraphURL(*client, url, kVideoLookupLimit));
}

std::optional<VideoEmbed> VideoEmbedBlockData(std::string_view url, net::HttpClient& client,
                                              std::chrono::milliseconds limit) {
  const HostVerdict verdict = JudgeHost(url);
  if (verdict != HostVerdict::kLookUp) return WithoutLookup(url, verdict);
  return EmbedOf(url, FetchVideoOpenGraphURL(client, url, limit));
}

}  // namespace vorn::types
