#pragma once
// The video lookup of the Markdown import: whether a bare HTTPS URL is a video, and the data of
// its "embed" block. URLs of the YouTube and Vimeo hosts are accepted from a fixed list without
// network access; any other host's page is fetched once, under strict limits, and its OpenGraph
// properties decide.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::net {
class HttpClient;
}

namespace vorn::types {

/// The data of an embed block.
struct VideoEmbed {
  /// The URL as the Markdown line gave it.
  std::string Source;
  /// The page's own HTTPS video URL; empty when unknown.
  std::string Video;

  friend bool operator==(const VideoEmbed&, const VideoEmbed&) = default;
};

/// The embed data of `url`, or nullopt when it is not accepted as a video: it must parse as a
/// URL with the scheme https and a host. A host of the list (port and letter case ignored) is a
/// video without any network access; for any other host the page is fetched through `client`
/// with the lookup's limits (VideoLookupLimits, video_lookup.h) and read. No failure leaves
/// this function: every refusal or network error means "not a video". Safe to call from
/// several threads at once; a lookup costs at most about five seconds.
std::optional<VideoEmbed> VideoEmbedBlockData(std::string_view url, net::HttpClient& client);

/// The lookup the Markdown converter is given: NewVideoLookup in the tool, fakes in tests.
using VideoLookup = std::function<std::optional<VideoEmbed>(std::string_view url)>;

/// VideoEmbedBlockData through `client`, which must outlive the lookup and its copies.
VideoLookup NewVideoLookup(net::HttpClient& client);

}  // namespace vorn::types
