#include "platform/http/serve_mux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/recorder.h"

namespace vorn::http {
namespace {

std::shared_ptr<Handler> Named(std::string name) {
  return std::make_shared<HandlerFunc>([name](ResponseWriter& w, const Request&) {
    IgnoreError(w.Write(name), "the recorder keeps everything");
  });
}

ResponseRecorder Serve(ServeMux& mux, std::string method, std::string url) {
  ResponseRecorder w;
  Request r;
  r.Method = std::move(method);
  r.URL = std::move(url);
  mux.ServeHTTP(w, r);
  return w;
}

// Which pattern answers, following Go 1.22's documented rules.
TEST(ServeMuxTest, MostSpecificPatternWins) {
  ServeMux mux;
  for (const char* p : {"/", "/{$}", "GET /a/{x}", "GET /a/b", "/a/{x...}", "POST /a/b", "/s/",
                        "GET /files/{path...}", "GET /files/{$}"}) {
    mux.Handle(p, Named(p));
  }
  struct Case {
    std::string method, url, want;
    int code = 200;
  } cases[] = {
      {"GET", "/", "/{$}"},
      {"GET", "/zz", "/"},
      {"GET", "/a/b", "GET /a/b"},
      {"POST", "/a/b", "POST /a/b"},
      {"GET", "/a/c", "GET /a/{x}"},
      {"HEAD", "/a/c", "GET /a/{x}"},  // GET also answers HEAD
      {"PUT", "/a/c", "/a/{x...}"},
      {"GET", "/a/c/d", "/a/{x...}"},
      {"GET", "/a/", "/a/{x...}"},
      {"GET", "/s/", "/s/"},
      {"GET", "/s/x/y?q=1", "/s/"},
      {"GET", "/files/", "GET /files/{$}"},
      {"GET", "/files/x/y", "GET /files/{path...}"},
      {"DELETE", "/files/x", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    ResponseRecorder w = Serve(mux, c.method, c.url);
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(w.Body(), c.want);
  }
}

TEST(ServeMuxTest, MethodNotAllowedAndNotFound) {
  ServeMux mux;
  mux.Handle("GET /x", Named("x"));
  mux.Handle("PUT /x", Named("x"));
  ResponseRecorder w = Serve(mux, "POST", "/x");
  EXPECT_EQ(w.Code(), 405);
  EXPECT_EQ(w.Result().Get("Allow"), "GET, HEAD, PUT");
  EXPECT_EQ(w.Body(), "Method Not Allowed\n");
  ResponseRecorder nf = Serve(mux, "GET", "/y");
  EXPECT_EQ(nf.Code(), 404);
  EXPECT_EQ(nf.Body(), "404 page not found\n");
}

TEST(ServeMuxTest, RefusedPatternsRaise) {
  struct Case {
    std::vector<std::string> earlier;
    std::string pattern, message;
  } cases[] = {
      {{"/a"}, "/a", "http: pattern \"/a\" conflicts with pattern \"/a\""},
      {{"/a/{x}"}, "/a/{y}", "http: pattern \"/a/{y}\" conflicts with pattern \"/a/{x}\""},
      {{"/a/{x}"}, "/{y}/b", "http: pattern \"/{y}/b\" conflicts with pattern \"/a/{x}\""},
      {{"GET /a"}, "GET /a", "http: pattern \"GET /a\" conflicts with pattern \"GET /a\""},
      // More specific in the method, more general in the path: neither wins.
      {{"GET /{x}"}, "/a", "http: pattern \"/a\" conflicts with pattern \"GET /{x}\""},
      {{"GET /a/{x}"}, "/a/b", "http: pattern \"/a/b\" conflicts with pattern \"GET /a/{x}\""},
      {{}, "a", "http: invalid pattern \"a\": path must begin with /"},
      {{}, "/a/{x...}/b", "http: invalid pattern \"/a/{x...}/b\": {...} wildcard not at end"},
      {{}, "/{$}/b", "http: invalid pattern \"/{$}/b\": {$} not at end"},
      {{}, "/a{x}", "http: invalid pattern \"/a{x}\": bad wildcard segment (must be entire segment)"},
      {{}, "/{x}/{x}", "http: invalid pattern \"/{x}/{x}\": duplicate wildcard name \"x\""},
      {{}, "/{1x}", "http: invalid pattern \"/{1x}\": bad wildcard name \"1x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ServeMux mux;
    for (const std::string& p : c.earlier) mux.Handle(p, Named(p));
    try {
      mux.Handle(c.pattern, Named(c.pattern));
      ADD_FAILURE() << "no failure raised";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), c.message);
    }
  }
  // Patterns that do not overlap, or where one is more specific, are accepted.
  ServeMux mux;
  for (const char* p : {"/a", "/a/", "/a/{$}", "/{x}", "GET /b/{x}/c", "HEAD /b/{x}/c", "/a/{y}/c"}) {
    EXPECT_NO_THROW(mux.Handle(p, Named(p))) << p;
  }
}

}  // namespace
}  // namespace vorn::http
