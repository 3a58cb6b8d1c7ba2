// The request-header readers of content serving and cookies: Range, conditional dates (all
// three forms), entity tags and Cookie lines. Accepted ranges lie inside the content (a
// suffix of length 0 is accepted, as Go does); an accepted date names a second that the
// IMF-fixdate form writes and reads back; read cookies have token names and values of the
// bytes a cookie value may hold; ServeContent answers any header set with a known status and
// a body no longer than the content it was given (or its range parts).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/strings.h"
#include "platform/http/cookie.h"
#include "platform/http/recorder.h"
#include "platform/http/serve_content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = vorn::http;
  const std::string_view text = vorn::fuzz::AsText(data, size);
  constexpr std::string_view kContent = "0123456789abcdefghij";

  if (auto ranges = http::ParseRange(text, static_cast<int64_t>(kContent.size()))) {
    for (const http::ByteRange& r : *ranges) {
      VORN_CHECK(r.start >= 0 && r.length >= 0 &&
                     r.start + r.length <= static_cast<int64_t>(kContent.size()),
                 "an accepted range leaves the content");
    }
  }
  if (auto t = http::ParseHTTPDate(text)) {
    // Any of the three forms, in any letter case and spacing, names a second that the
    // IMF-fixdate form writes and reads back.
    const auto again = http::ParseHTTPDate(http::FormatHTTPDate(*t));
    VORN_CHECK(again && again->unix_seconds == t->unix_seconds && again->nanos == 0,
               "an accepted date does not write back the same");
  }
  http::Header cookies;
  cookies.Add("Cookie", std::string(text));
  for (const http::Cookie& c : http::ReadCookies(cookies)) {
    VORN_CHECK(!c.Name.empty() && c.Name.find_first_of(" ;=\"\t") == std::string::npos,
               "a cookie name that is no token");
    for (char ch : c.Value) {
      VORN_CHECK(ch >= 0x20 && ch < 0x7f && ch != ';' && ch != '"', "a byte a value cannot hold");
    }
  }

  // The input's lines are request header values, in the order of the fields below.
  static constexpr std::string_view kFields[] = {"Range", "If-Range", "If-Match",
                                                 "If-None-Match", "If-Modified-Since",
                                                 "If-Unmodified-Since", "Etag"};
  http::Request r;
  r.Method = text.size() % 3 == 0 ? "HEAD" : text.size() % 3 == 1 ? "GET" : "PUT";
  r.URL = "/f.txt";
  http::ResponseRecorder w;
  const auto lines = vorn::gosem::SplitString(text, "\n");
  for (std::size_t i = 0; i < lines.size() && i < std::size(kFields); ++i) {
    if (kFields[i] == "Etag") {
      w.header().Set("Etag", std::string(lines[i]));
    } else {
      r.header.Set(kFields[i], std::string(lines[i]));
    }
  }
  http::ServeContent(w, r, "f.txt", vorn::gosem::Time{.unix_seconds = 1700000000}, kContent);
  const int code = w.Code();
  VORN_CHECK(code == 200 || code == 206 || code == 304 || code == 412 || code == 416,
             "an unexpected status");
  // A 416 carries its plain-text reason, as Go's http.Error writes it (the server drops it
  // for HEAD).
  if ((r.Method == "HEAD" && code != 416) || code == 304 || code == 412) {
    VORN_CHECK(w.Body().empty(), "a body where none may be");
  }
  if (code == 200) VORN_CHECK(w.Body() == kContent || r.Method == "HEAD", "a changed body");

  http::SetCookie cookie{.Name = "n", .Value = std::string(text), .Path = std::string(text)};
  const std::string written = cookie.String();
  for (char c : written) {
    VORN_CHECK(c != '\n' && c != '\r' && c != '\0', "a control byte in a Set-Cookie value");
  }
  return 0;
}
