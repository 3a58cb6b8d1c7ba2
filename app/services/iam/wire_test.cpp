// The identity service's web side through a real listener and HTTP client: the session
// cookies as they travel, and the request tokens read from what a client sends.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/iam/iam.h"
#include "platform/net/http_client.h"
#include "platform/net/listener.h"
#include "testing/expected_matchers.h"

namespace vorn::iam {
namespace {

// The real clock, as the program hands the service its own.
const clock::Clock& RealClock() {
  // Built on the first call and kept until the program ends, so the reference handed to the
  // service stays valid throughout the test.
  static const clock::SystemClock clock;
  return clock;
}

using vorn::testing::IsOk;

TEST(IAMWireTest, SessionCookiesAndTokensOverTheLoopback) {
  Service iam{RealClock()};
  MiddlewareService& web = iam.middleware();
  web.RouteFunc("GET", "/login", [&iam](http::ResponseWriter& w, const http::Request&) {
    // 1700000000 seconds after the epoch is 22:13:20 GMT on 14 November 2023, the Expires text
    // expected below. The date is past, which does no harm, as the test reads the raw header and
    // sends its own cookies.
    iam.Sessions().SetSessionCookie(
        w, services::Session{.Token = "tok", .ExpiresAt = gosem::Time{.unix_seconds = 1700000000}});
  }, {});
  web.RouteFunc("GET", "/logout", [&iam](http::ResponseWriter& w, const http::Request&) {
    iam.Sessions().ClearSessionCookie(w);
  }, {});
  web.RouteFunc("GET", "/token", [&web](http::ResponseWriter& w, const http::Request& r) {
    // The prefix keeps the body non-empty even when no token is found, so "token=" shows that the
    // handler ran.
    IgnoreError(w.Write("token=" + web.SessionToken(r)), "the response is in memory");
  }, {});
  // The service outlives the listener, whose handler only refers to it.
  auto listener = net::Listener::Start(
      std::make_shared<http::HandlerFunc>(
          [&web](http::ResponseWriter& w, const http::Request& r) { web.ServeHTTP(w, r); }),
      {});
  ASSERT_THAT(listener, IsOk());
  auto client = net::NewCurlHttpClient({});
  ASSERT_THAT(client, IsOk());

  // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
  // vector. A failed request yields an empty list, which then fails the matchers too.
  const auto set_cookies = [&](const std::string& path) {
    std::vector<std::string> values;
    auto response =
        (*client)->Do(Context::Background(), net::HttpRequest{.url = (*listener)->Url(path)});
    EXPECT_THAT(response, IsOk());
    if (!response) return values;
    for (const net::HttpHeader& h : response->headers) {
      if (h.name == "Set-Cookie") values.push_back(h.value);
    }
    return values;
  };
  // The match covers the whole string and exactly one header, so a second cookie or a changed
  // attribute order fails.
  EXPECT_THAT(set_cookies("/login"),
              ::testing::ElementsAre("vorn_session=tok; Path=/; Expires=Tue, 14 Nov 2023 "
                                     "22:13:20 GMT; HttpOnly; SameSite=Lax"));
  EXPECT_THAT(set_cookies("/logout"),
              ::testing::ElementsAre("vorn_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 "
                                     "GMT; Max-Age=0; HttpOnly; SameSite=Lax"));

  // In order: the session cookie is picked out from among others; a bearer token wins over the
  // cookie; a lower-case "bearer" is passed over and X-Session-Token is used; no headers give an
  // empty token.
  struct Case {
    std::vector<net::HttpHeader> headers;
    std::string want;
  } cases[] = {
      {{{"Cookie", "other=1; vorn_session=from-cookie"}}, "token=from-cookie"},
      {{{"Authorization", "Bearer from-bearer"}, {"Cookie", "vorn_session=from-cookie"}},
       "token=from-bearer"},
      {{{"Authorization", "bearer lower"}, {"X-Session-Token", "from-header"}},
       "token=from-header"},
      {{}, "token="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto response = (*client)->Do(
        Context::Background(),
        net::HttpRequest{.url = (*listener)->Url("/token"), .headers = c.headers});
    // ASSERT ends the test here, since the next line reads through the response.
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->body, c.want);
  }
}

}  // namespace
}  // namespace vorn::iam
