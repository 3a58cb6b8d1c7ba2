/*
 * Runs the CGI handler directly, without a server, against a small shell script that echoes its
 * environment and input. One string controls the header block, so the same script covers CRLF
 * headers, bare line feeds and no header block.
 */
#include "platform/net/testing/cgi_route.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::net::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A CGI program that prints its headers from $1, then the request as it saw it.
FakeReply Serve(const std::string& headers, FakeRequest request) {
  // After -c and the script, sh assigns the next argument to $0. Using it as printf's format turns
  // the escaped \r and \n into real bytes; cat then appends the request body.
  const FakeHandler handler = CGIHandler(
      "/bin/sh",
      {"-c",
       "printf \"$0\"; printf '%s|%s|%s|%s|%s|%s|' \"$REQUEST_METHOD\" \"$PATH_INFO\" "
       "\"$QUERY_STRING\" \"$CONTENT_LENGTH\" \"$HTTP_GIT_PROTOCOL\" \"$FIXED\"; cat",
       headers},
      {{"FIXED", "set"}});
  return handler(request);
}

TEST(CGIHandler, TheRequestGoesInAndTheOutputComesBackAsTheReply) {
  const FakeReply reply =
      Serve("Status: 404 Not Found\\r\\nContent-Type: text/plain\\r\\n\\r\\n",
            FakeRequest{.method = "POST",
                        .target = "/a/b.git/info/refs?service=git-upload-pack",
                        .headers = {{"Git-Protocol", "version=2"}},
                        .body = "in"});
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.headers, (Headers{{"Content-Type", "text/plain"}}));
  EXPECT_EQ(reply.body, "POST|/a/b.git/info/refs|service=git-upload-pack|2|version=2|set|in");
}

TEST(CGIHandler, LineFeedsEndHeadersAndOutputWithoutThemIsAnError) {
  // The empty fields are the query and the absent Git-Protocol header; 0 is the body length.
  const FakeReply plain = Serve("Content-Type: x\\n\\n", FakeRequest{.method = "GET", .target = "/"});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "GET|/||0||set|");
  EXPECT_EQ(Serve("no headers", FakeRequest{.method = "GET", .target = "/"}).status, 500);
}

}  // namespace
}  // namespace vorn::net::testing
