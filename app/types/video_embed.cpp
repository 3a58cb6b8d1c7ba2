#include "app/types/video_embed.h"

#include <array>

#include "platform/base/ascii.h"

namespace vorn::types {
namespace {

// The hosts whose URLs are videos without a look at the page: YouTube (its main host with the
// www and mobile prefixes, its short-link host with the www prefix) and Vimeo (its main host,
// the www prefix and the player host).
constexpr std::array<std::string_view, 8> kVideoHosts = {
    "youtube.com", "www.youtube.com", "m.youtube.com",    "youtu.be",
    "www.youtu.be", "vimeo.com",      "www.vimeo.com",    "player.vimeo.com",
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

}  // namespace

std::optional<VideoEmbed> VideoEmbedBlockData(std::string_view url) {
  const std::optional<std::string> host = HttpsHost(url);
  if (!host) return std::nullopt;
  if (IsListedVideoHost(*host)) return VideoEmbed{.Source = std::string(url)};
  return std::nullopt;
}

}  // namespace vorn::types
