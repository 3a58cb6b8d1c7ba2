#include "platform/gosem/url.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gosem {
namespace {

using ::vorn::testing::HasError;

// The reads the URL checks of block content and the video lookup rely on; the oracle test
// compares every field with Go over a larger table.
TEST(Url, SchemeHostAndPortOfAbsoluteUrls) {
  struct Case {
    std::string input;
    std::string scheme, hostname, port, path;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a", "https", "example.com", "", "/a"},
      {"HTTPS://Example.COM:8443/x", "https", "Example.COM", "8443", "/x"},
      {"https://[::1]:443/x", "https", "::1", "443", "/x"},
      {"https://user:pw@host/", "https", "host", "", "/"},
      {"https:///path", "https", "", "", "/path"},
      {"https:host", "https", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<Url> url = ParseRequestUri(c.input);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->Hostname(), c.hostname);
    EXPECT_EQ(url->Port(), c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

// What Go's URL.String gives for what url.Parse read; parts changed after the read are
// written with Go's escaping.
TEST(Url, StringWritesTheUrlOutAgain) {
  const struct {
    std::string input, want;
  } cases[] = {
      {"postgres://u:p@localhost:5432/a", "postgres://u:p@localhost:5432/a"},
      {"postgres://u:p%40ss@h/db?sslmode=disable", "postgres://u:p%40ss@h/db?sslmode=disable"},
      {"postgresql://u@[::1]:5432/db", "postgresql://u@[::1]:5432/db"},
      {"https://example.com/a%2Fb", "https://example.com/a%2Fb"},
      {"http://x/a b", "http://x/a%20b"},
      {"mailto:joe@example.com", "mailto:joe@example.com"},
      {"//host/p", "//host/p"},
      {"x#frag ment", "x#frag%20ment"},
      {"https://x/?", "https://x/?"},
      {"HTTP://x:/", "http://x:/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<Url> url = ParseUrl(c.input);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->String(), c.want);
  }
  Expected<Url> url = ParseUrl("postgres://u:p%3Aw@localhost:5432/a");
  ASSERT_TRUE(url);
  url->host = "host.docker.internal:5432";
  EXPECT_EQ(url->String(), "postgres://u:p%3Aw@host.docker.internal:5432/a");
}

TEST(Url, RejectionsCarryGoMessages) {
  struct Case {
    std::string input;
    bool request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", true, "parse \"\": empty url"},
      {"example.com", true, "parse \"example.com\": invalid URI for request"},
      {":x", false, "parse \":x\": missing protocol scheme"},
      {"a:b/c", true, ""},  // an opaque URL is accepted
      {"ab/c:d", false, ""},
      {"c:d/e", false, ""},
      {"x/c:d", false, ""},
      {"cd:e", false, ""},
      {"./c:d", false, ""},
      {"c.d:e:f", false, ""},
      {"1c:d", false, "parse \"1c:d\": first path segment in URL cannot contain colon"},
      {"https://host:44x/", true, "parse \"https://host:44x/\": invalid port \":44x\" after host"},
      {"https://ho st/", true, "parse \"https://ho st/\": invalid character \" \" in host name"},
      {"https://h%41/", true, "parse \"https://h%41/\": invalid URL escape \"%41\""},
      {"https://x\n", true, "parse \"https://x\\n\": net/url: invalid control character in URL"},
      {"https://x/#%zz", false, "parse \"https://x/#%zz\": invalid URL escape \"%zz\""},
      {"https://x/%zz#f", false, "parse \"https://x/%zz\": invalid URL escape \"%zz\""},
      {"https://[::1/", true, "parse \"https://[::1/\": missing ']' in host"},
      {"https://a b@h/", true, "parse \"https://a b@h/\": net/url: invalid userinfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<Url> url = c.request ? ParseRequestUri(c.input) : ParseUrl(c.input);
    if (c.message.empty()) {
      EXPECT_TRUE(url) << url.error().message();
      continue;
    }
    ASSERT_THAT(url, HasError(ErrorCode::kInvalidArgument));
    EXPECT_EQ(url.error().message(), c.message);
  }
}

TEST(Url, PathUnescape) {
  EXPECT_THAT(PathUnescape("/a%2Fb/c+d%20e"), ::testing::Optional(std::string("/a/b/c+d e")));
  EXPECT_THAT(PathUnescape("/%zz"), vorn::testing::ErrorIs("invalid URL escape \"%zz\""));
  EXPECT_THAT(PathUnescape("/%4"), vorn::testing::ErrorIs("invalid URL escape \"%4\""));
}

}  // namespace
}  // namespace vorn::gosem
