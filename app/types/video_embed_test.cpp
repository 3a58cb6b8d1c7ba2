/*
 * Checks the answers of VideoEmbedBlockData that the URL alone settles: a listed host gives an
 * embed, and a URL that is malformed, has no host or is not https gives nullopt. Both tests hand
 * in a fake client that records its requests and end by requiring that record to be empty, so an
 * answer obtained through a page fetch fails even when its value is right.
 */
#include "app/types/video_embed.h"

#include <gtest/gtest.h>

#include "platform/net/testing/fake_http_client.h"

namespace vorn::types {
namespace {

TEST(VideoEmbedBlockData, ListedHostsAreVideosWithoutLookup) {
  net::testing::FakeHttpClient client;
  const std::string_view urls[] = {
      "https://youtube.com/watch?v=x",
      "https://www.youtube.com/watch?v=x",
      "https://m.youtube.com/watch?v=x",
      "https://youtu.be/x",
      "https://www.youtu.be/x",
      "https://vimeo.com/1",
      "https://www.vimeo.com/1",
      "https://player.vimeo.com/video/1",
      "https://YouTube.COM/watch?v=x",
      "https://youtu.be:443/x",
      "https://WWW.VIMEO.COM:8443/1",
      "HTTPS://youtu.be/x",
      "https://user@youtu.be/x",
      "https://youtu.be",
  };
  for (std::string_view url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(VideoEmbedBlockData(url, client), (VideoEmbed{.Source = std::string(url)}));
  }
  EXPECT_TRUE(client.requests().empty());
}

TEST(VideoEmbedBlockData, NotHttpsOrNoHostIsNotAVideo) {
  net::testing::FakeHttpClient client;
  const std::string_view urls[] = {
      "http://youtu.be/x",
      "youtu.be/x",
      "https:///x",
      "ftp://youtube.com/x",
      "",
      "https://you tube.com/x",
      "https://youtu.be:x/",
      "https://[::1/x",
      "https://youtu.be/\x01",
  };
  for (std::string_view url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(VideoEmbedBlockData(url, client), std::nullopt);
  }
  EXPECT_TRUE(client.requests().empty());
}

}  // namespace
}  // namespace vorn::types
