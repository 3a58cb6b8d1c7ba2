// The listener's request reader over any bytes, and the route multiplexer over what it reads:
// a request is refused with 400, 413 or 431 or read within the limits (its target a rooted
// path or "*", its host and header values free of line breaks, no Host among the fields,
// cookies with token names); the multiplexer answers it with a known status.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/base/no_destructor.h"
#include "platform/http/recorder.h"
#include "platform/http/serve_mux.h"
#include "platform/net/listener.h"

namespace {

vorn::http::ServeMux MakeMux() {
  vorn::http::ServeMux m;
  const auto answer = std::make_shared<vorn::http::HandlerFunc>(
      [](vorn::http::ResponseWriter& w, const vorn::http::Request& r) {
        vorn::IgnoreError(w.Write(r.PathValue("id") + r.PathValue("rest")), "in memory");
      });
  for (const char* p : {"/", "GET /items/{id}", "/files/{rest...}", "example.com/{$}",
                        "POST /dir/", "/exact/{$}"}) {
    m.Handle(p, answer);
  }
  return m;
}

vorn::http::ServeMux& Mux() {
  static vorn::NoDestructor<vorn::http::ServeMux> mux(MakeMux());
  return *mux;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = vorn::http;
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const vorn::net::ListenerOptions limits{.max_header_bytes = 2048, .max_body_bytes = 512};
  const vorn::net::RequestReading read = vorn::net::ReadRequestBytes(text, limits);
  if (!read.request) {
    VORN_CHECK(read.refusal == 0 || read.refusal == 400 || read.refusal == 413 ||
                   read.refusal == 431,
               "an unknown refusal");
    return 0;
  }
  const http::Request& r = *read.request;
  VORN_CHECK(read.refusal == 0, "a request read and refused");
  VORN_CHECK(r.Body.size() <= limits.max_body_bytes, "a body over the limit");
  VORN_CHECK(r.URL == "*" || r.URL.starts_with('/'), "a target that is no rooted path");
  VORN_CHECK(!HasLineBreak(r.Host) && !HasLineBreak(r.URL), "a line break in the host or target");
  VORN_CHECK(r.header.Values("Host") == nullptr, "Host among the header fields");
  for (const auto& [key, values] : r.header.fields()) {
    VORN_CHECK(!key.empty() && !HasLineBreak(key), "a bad field name");
    for (const std::string& v : values) VORN_CHECK(!HasLineBreak(v), "a line break in a value");
  }
  for (const http::Cookie& c : r.cookies) {
    VORN_CHECK(!c.Name.empty() && c.Name.find_first_of(" ;=\"") == std::string::npos,
               "a cookie name that is no token");
  }

  http::ResponseRecorder w;
  Mux().ServeHTTP(w, r);
  const int code = w.Code();
  VORN_CHECK(code == 200 || code == 301 || code == 400 || code == 404 || code == 405,
             "an unexpected status");
  if (code == 301) {
    const std::string location = w.Result().Get("Location");
    VORN_CHECK(location.starts_with('/'), "a redirect that leaves the site");
  }
  return 0;
}
