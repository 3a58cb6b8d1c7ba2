#include "app/types/video_embed.h"

#include <array>
#include <memory>

#include "app/types/video_lookup.h"
#include "platform/base/ascii.h"
#include "platform/gosem/url.h"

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

// The host of an https URL without its port, in lower case, or nullopt when the URL does not
// parse or lacks the scheme https or a host. ASCII lower-casing decides membership of the
// list as Go's Unicode one does: no other character lower-cases to a letter of its names.
std::optional<std::string> HttpsHost(std::string_view url) {
  const Expected<gosem::Url> parsed = gosem::ParseUrl(url);
  if (!parsed || parsed->scheme != "https" || parsed->host.empty()) return std::nullopt;
  return AsciiLower(parsed->Hostname());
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

}  // namespace

std::optional<VideoEmbed> VideoEmbedBlockData(std::string_view url, net::HttpClient& client) {
  const HostVerdict verdict = JudgeHost(url);
  // Listed hosts and refused URLs never reach the client.
  if (verdict != HostVerdict::kLookUp) return WithoutLookup(url, verdict);
  const std::unique_ptr<net::HttpClient> limited =
      net::WithDefaultLimits(client, VideoLookupLimits());
  return EmbedOf(url, FetchVideoOpenGraphURL(*limited, url, kVideoLookupLimit));
}

VideoLookup NewVideoLookup(net::HttpClient& client) {
  return [&client](std::string_view url) { return VideoEmbedBlockData(url, client); };
}

std::optional<VideoEmbed> VideoEmbedBlockDataWith(std::string_view url, net::HttpClient& client,
                                                  std::chrono::milliseconds limit) {
  const HostVerdict verdict = JudgeHost(url);
  if (verdict != HostVerdict::kLookUp) return WithoutLookup(url, verdict);
  return EmbedOf(url, FetchVideoOpenGraphURL(client, url, limit));
}

}  // namespace vorn::types
