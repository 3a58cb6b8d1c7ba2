/*
 * Compares cookie text, HTTP dates and parsed Cookie lines with fixed expected strings. The first
 * and last tests run tables of cases, tracing each so that a failure names its input or expected
 * text.
 */
#include "platform/http/cookie.h"

#include <gtest/gtest.h>

namespace vorn::http {
namespace {

// Sets only the seconds; the other fields of the time keep their defaults.
gosem::Time At(int64_t unix_seconds) { return gosem::Time{.unix_seconds = unix_seconds}; }

// The expected texts are Go 1.19's http.Cookie.String for the same fields.
TEST(SetCookieTest, GoTextForms) {
  // Fields a case does not name keep their defaults and should add nothing to the text. Two cases
  // sit on either side of the year limit: -11644473600 is the first second of 1601, and one second
  // less falls in 1600, so Expires disappears.
  struct Case {
    SetCookie cookie;
    std::string want;
  } cases[] = {
      {{.Name = "vorn_session", .Value = "abc-_9", .Path = "/", .Expires = At(1700000000),
        .HttpOnly = true, .SameSite = SameSiteMode::kLax},
       "vorn_session=abc-_9; Path=/; Expires=Tue, 14 Nov 2023 22:13:20 GMT; HttpOnly; "
       "SameSite=Lax"},
      {{.Name = "vorn_session", .Path = "/", .Expires = At(0), .MaxAge = -1, .HttpOnly = true,
        .SameSite = SameSiteMode::kLax},
       "vorn_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; "
       "SameSite=Lax"},
      {{.Name = "a", .Value = "b c"}, "a=\"b c\""},
      {{.Name = "a", .Value = "x\";\\y\x01\xc3\xa9"}, "a=xy"},
      {{.Name = "a", .Value = "1", .Path = "/p;q", .MaxAge = 30, .Secure = true,
        .SameSite = SameSiteMode::kStrict},
       "a=1; Path=/pq; Max-Age=30; Secure; SameSite=Strict"},
      {{.Name = "a", .SameSite = SameSiteMode::kNone}, "a=; SameSite=None"},
      // Before 1601 an expiry is not written (Go's zero time among them).
      {{.Name = "a", .Expires = At(-11644473601)}, "a="},
      {{.Name = "a", .Expires = At(-11644473600)}, "a=; Expires=Mon, 01 Jan 1601 00:00:00 GMT"},
      {{.Name = "bad name", .Value = "v"}, ""},
      {{.Name = "", .Value = "v"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.cookie.String(), c.want);
  }
}

TEST(SetCookieTest, HTTPDatesAtUTC) {
  EXPECT_EQ(FormatHTTPDate(At(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHTTPDate(At(-1)), "Wed, 31 Dec 1969 23:59:59 GMT");
  // The one-hour offset must not show: the time stays 00:00:00 instead of becoming 01:00:00.
  EXPECT_EQ(FormatHTTPDate(gosem::Time{.unix_seconds = 951782400, .offset_seconds = 3600}),
            "Tue, 29 Feb 2000 00:00:00 GMT");
}

// Go 1.19's Request.Cookies over the same Cookie lines (testdata/cookie_read_oracle.go).
TEST(ReadCookiesTest, ReadsAsGo) {
  // The wanted text joins the parsed cookies as name=value with "|", so skipped pairs are simply
  // absent and an empty value shows as "c=". Repeated names are both kept, in order.
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  } cases[] = {
      {{"a=1; b=2"}, "a=1|b=2"},
      {{" a=1 ;; b = 2 ; c"}, "a=1|c="},
      {{"q=\"x y\"; r=\"unclosed; s=\"\""}, "q=x y|s="},
      {{"bad name=1; ok=v\\w; t=\xc3\xa9; u=a,b; v=a=b"}, "u=a,b|v=a=b"},
      {{"a=1", "a=2; z=3"}, "a=1|a=2|z=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    Header h;
    // Add keeps each line as a separate value of the field; Set would leave only the last one.
    for (const std::string& line : c.lines) h.Add("Cookie", line);
    std::string got;
    for (const Cookie& cookie : ReadCookies(h)) {
      got += (got.empty() ? "" : "|") + cookie.Name + "=" + cookie.Value;
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vorn::http
