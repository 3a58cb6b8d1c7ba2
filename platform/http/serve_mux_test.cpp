/*
 * Drives the mux from the outside: a test registers patterns, sends a request through ServeHTTP
 * into a ResponseRecorder and compares the recorded status, headers and body with a table of rows.
 * Where routes compete, the handler under a pattern writes that pattern's own text, so the body
 * tells which route won. The rows of the serving tables share one mux and do not depend on their
 * order, while a refused pattern gets a mux filled just for its row. Refusals are checked by
 * catching the Panic and comparing its whole message.
 */
#include "platform/http/serve_mux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/recorder.h"

namespace vorn::http {
namespace {

// The name is captured by value because the mux keeps the handler after the argument is gone. The
// handler sets neither a status nor a Content-Type, which is why rows for a plain match expect 200
// and, where the type is checked, an empty one.
std::shared_ptr<Handler> Named(std::string name) {
  return std::make_shared<HandlerFunc>([name](ResponseWriter& w, const Request&) {
    IgnoreError(w.Write(name), "the recorder keeps everything");
  });
}

// Passes the query as part of the URL and leaves Host as a new Request has it; tests of host
// patterns go through ServeHost instead.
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
  // These must be pairwise disjoint or have one more specific side, or Handle would raise here.
  // They nest: "GET /a/b" lies within "GET /a/{x}", that within "/a/{x...}", and that within "/".
  for (const char* p : {"/", "/{$}", "GET /a/{x}", "GET /a/b", "/a/{x...}", "POST /a/b", "/s/",
                        "GET /files/{path...}", "GET /files/{$}"}) {
    mux.Handle(p, Named(p));
  }
  // A pattern that fits the path but not the method does not end the search. DELETE /files/x fits
  // "GET /files/{path...}" by path only, yet "/" takes any method, so the answer is its 200 and
  // not a 405. GET /a/ goes to "/a/{x...}" because a rest may be empty, while "{x}" needs a
  // non-empty element.
  struct Case {
    std::string method, url, want;
    // No row overrides this, since "/" takes whatever the other patterns leave.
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
  // No request here should reach a handler, so both routes can share one body.
  mux.Handle("GET /x", Named("x"));
  mux.Handle("PUT /x", Named("x"));
  ResponseRecorder w = Serve(mux, "POST", "/x");
  EXPECT_EQ(w.Code(), 405);
  // The GET route contributes both GET and HEAD, the PUT route itself; the whole header is
  // compared, so the order of the methods counts too.
  EXPECT_EQ(w.Result().Get("Allow"), "GET, HEAD, PUT");
  EXPECT_EQ(w.Body(), "Method Not Allowed\n");
  ResponseRecorder nf = Serve(mux, "GET", "/y");
  EXPECT_EQ(nf.Code(), 404);
  EXPECT_EQ(nf.Body(), "404 page not found\n");
}

TEST(ServeMuxTest, RefusedPatternsRaise) {
  // The patterns in `earlier` must be accepted and `pattern` refused; a conflict message names the
  // new pattern first. "/a/{x}" and "/{y}/b" both match /a/b, but only the first matches /a/c and
  // only the second /c/b, so neither is more specific. Wildcard names do not tell patterns apart:
  // "/a/{y}" repeats "/a/{x}".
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
    // A fresh mux for each row, since rows reuse patterns such as "/a/{x}" that would conflict
    // with each other.
    ServeMux mux;
    // Kept outside the try block, so that a Panic raised while setting up is not taken for the
    // expected one.
    for (const std::string& p : c.earlier) mux.Handle(p, Named(p));
    try {
      mux.Handle(c.pattern, Named(c.pattern));
      // Reached only when Handle returns; the failure is recorded and the remaining rows still
      // run.
      ADD_FAILURE() << "no failure raised";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), c.message);
    }
  }
  // Patterns that do not overlap, or where one is more specific, are accepted.
  ServeMux mux;
  // "/a" is a special case of "/{x}", and "/a/{$}" and "/a/{y}/c" are special cases of "/a/". The
  // HEAD pattern may stand beside the GET one on the same path because GET covers HEAD as well,
  // which makes HEAD the narrower of the two.
  for (const char* p : {"/a", "/a/", "/a/{$}", "/{x}", "GET /b/{x}/c", "HEAD /b/{x}/c", "/a/{y}/c"}) {
    EXPECT_NO_THROW(mux.Handle(p, Named(p))) << p;
  }
}

}  // namespace
}  // namespace vorn::http

namespace vorn::http {
namespace {

// The host is handed over as a client would send it, with its port if it has one; dropping the
// port is the mux's work.
ResponseRecorder ServeHost(ServeMux& mux, std::string method, std::string host, std::string url) {
  ResponseRecorder w;
  Request r;
  r.Method = std::move(method);
  r.Host = std::move(host);
  r.URL = std::move(url);
  mux.ServeHTTP(w, r);
  return w;
}

// Go 1.19's http.ServeMux answers for the same plain paths (testdata/mux_redirect_oracle.go
// prints the rows): unclean paths and subtree roots without their slash are redirected with
// 301, the query kept, an HTML link for GET only.
TEST(ServeMuxTest, RedirectsToCleanPathsAsGo) {
  ServeMux mux;
  for (const char* p : {"/b", "/dir/", "/a/b/", "/x/y"}) mux.Handle(p, Named(p));
  // Cleaning keeps a trailing slash, so /a/b/c/../ becomes /a/b/. A slash is added for a subtree
  // root but not taken away: /x/y/ gets 404 although "/x/y" is registered. In the row with a
  // query, Location carries it as sent, while the HTML body escapes & and < and >.
  struct Case {
    std::string method, url;
    int code;
    std::string location, type, body;
  } cases[] = {
      {"GET", "/a/../b", 301, "/b", "text/html; charset=utf-8", "<a href=\"/b\">Moved Permanently</a>.\n\n"},
      {"GET", "//b", 301, "/b", "text/html; charset=utf-8", "<a href=\"/b\">Moved Permanently</a>.\n\n"},
      {"GET", "/./b", 301, "/b", "text/html; charset=utf-8", "<a href=\"/b\">Moved Permanently</a>.\n\n"},
      {"GET", "/a/./b/", 301, "/a/b/", "text/html; charset=utf-8", "<a href=\"/a/b/\">Moved Permanently</a>.\n\n"},
      {"GET", "/a/b/c/../", 301, "/a/b/", "text/html; charset=utf-8", "<a href=\"/a/b/\">Moved Permanently</a>.\n\n"},
      {"GET", "/dir", 301, "/dir/", "text/html; charset=utf-8", "<a href=\"/dir/\">Moved Permanently</a>.\n\n"},
      {"GET", "/dir?q=1&r=<2>", 301, "/dir/?q=1&r=<2>", "text/html; charset=utf-8", "<a href=\"/dir/?q=1&amp;r=&lt;2&gt;\">Moved Permanently</a>.\n\n"},
      {"HEAD", "/dir", 301, "/dir/", "text/html; charset=utf-8", ""},
      {"POST", "/dir", 301, "/dir/", "", ""},
      {"GET", "/x//y?z", 301, "/x/y?z", "text/html; charset=utf-8", "<a href=\"/x/y?z\">Moved Permanently</a>.\n\n"},
      {"GET", "/x/y/", 404, "", "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/dir/", 200, "", "", "/dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    ResponseRecorder w = Serve(mux, c.method, c.url);
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(w.Result().Get("Location"), c.location);
    // An absent header reads as an empty string, which is how the POST row states that its
    // redirect has no Content-Type.
    EXPECT_EQ(w.Result().Get("Content-Type"), c.type);
    EXPECT_EQ(w.Body(), c.body);
  }
}

// The rules of Go 1.22's documentation that Go 1.19 cannot show: escaped elements are no
// separators and are not cleaned, a wildcard subtree's root is redirected too, and a
// separate registration of the root stops that.
TEST(ServeMuxTest, RedirectsFollowTheWildcardRules) {
  ServeMux mux;
  for (const char* p : {"/files/{path...}", "/tree/{$}", "/img/", "/img", "GET /only/"}) {
    mux.Handle(p, Named(p));
  }
  // Only literal dots are cleaned: /files/a/%2e%2e/b is served where /files/a/../b is redirected
  // to /files/b. CONNECT skips the cleaning, so there ".." is just one more element of the rest.
  // POST /only gets 405 and no redirect, because the subtree it would lead to takes only GET and
  // HEAD.
  struct Case {
    std::string method, url;
    int code;
    // Read as the Location when the code is 301 and as the body otherwise.
    std::string location_or_body;
  } cases[] = {
      {"GET", "/files", 301, "/files/"},
      {"GET", "/tree", 301, "/tree/"},
      {"GET", "/img", 200, "/img"},
      {"GET", "/files/a/%2e%2e/b", 200, "/files/{path...}"},
      {"GET", "/files/a/../b", 301, "/files/b"},
      {"GET", "/only", 301, "/only/"},
      {"POST", "/only", 405, "Method Not Allowed\n"},
      {"CONNECT", "/files/a/../b", 200, "/files/{path...}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    ResponseRecorder w = Serve(mux, c.method, c.url);
    EXPECT_EQ(w.Code(), c.code);
    if (c.code == 301) {
      EXPECT_EQ(w.Result().Get("Location"), c.location_or_body);
    } else {
      EXPECT_EQ(w.Body(), c.location_or_body);
    }
  }
  // The methods come from "GET /only/", although the requested path lacks its slash.
  EXPECT_EQ(Serve(mux, "POST", "/only").Result().Get("Allow"), "GET, HEAD");
  EXPECT_EQ(Serve(mux, "OPTIONS", "*").Code(), 400);
}

// Host patterns, from Go 1.22's documented rules: a pattern with a host serves only that
// host (the port does not count) and wins over patterns without one, which serve the rest.
TEST(ServeMuxTest, HostPatternsServeTheirHost) {
  ServeMux mux;
  for (const char* p : {"/", "/a", "example.com/", "example.com/a", "GET api.test/v1/{x}",
                        "/v1/{x}"}) {
    mux.Handle(p, Named(p));
  }
  // An empty Host, like an unknown one, leaves only the patterns without a host.
  struct Case {
    std::string method, host, url, want;
  } cases[] = {
      {"GET", "example.com", "/a", "example.com/a"},
      {"GET", "example.com:8080", "/a", "example.com/a"},
      {"GET", "example.com", "/zz", "example.com/"},
      {"GET", "other.test", "/a", "/a"},
      {"GET", "", "/a", "/a"},
      {"GET", "api.test", "/v1/7", "GET api.test/v1/{x}"},
      {"HEAD", "api.test:443", "/v1/7", "GET api.test/v1/{x}"},
      // The host's pattern does not take the method: the patterns without a host do.
      {"POST", "api.test", "/v1/7", "/v1/{x}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.host + " " + c.url);
    EXPECT_EQ(ServeHost(mux, c.method, c.host, c.url).Body(), c.want);
  }
  // The same path for two hosts, or with and without a host, does not conflict; twice for
  // one host does.
  EXPECT_NO_THROW(mux.Handle("other.test/a", Named("x")));
  // The list at the top of the test has registered this pattern already.
  EXPECT_THROW(mux.Handle("example.com/a", Named("x")), Panic);
  // Text before the first "/" is read as the host, so "{host}" is refused there, and "example.com"
  // has no path at all. "/a/../b" could not be reached because a request for it is redirected to
  // /b before a pattern is chosen.
  for (const auto& [pattern, message] : std::vector<std::pair<std::string, std::string>>{
           {"{host}/a", "http: invalid pattern \"{host}/a\": host contains '{' (missing initial "
                        "'/'?)"},
           {"GET /a/../b", "http: invalid pattern \"GET /a/../b\": non-CONNECT pattern with "
                           "unclean path can never match"},
           {"example.com", "http: invalid pattern \"example.com\": path must begin with /"}}) {
    SCOPED_TRACE(pattern);
    try {
      mux.Handle(pattern, Named(pattern));
      ADD_FAILURE() << "no failure raised";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), message);
    }
  }
}

// Path values: the unescaped element of "{name}", the unescaped rest of "{name...}".
TEST(ServeMuxTest, HandlersSeeThePathValues) {
  ServeMux mux;
  // Builds a handler that prints each asked name with its value. A name the pattern does not have,
  // such as "other", gives an empty value and so prints "other=;".
  const auto values = [](std::vector<std::string> names) {
    return std::make_shared<HandlerFunc>([names](ResponseWriter& w, const Request& r) {
      std::string out;
      for (const std::string& n : names) out += n + "=" + r.PathValue(n) + ";";
      IgnoreError(w.Write(out), "the recorder keeps everything");
    });
  };
  mux.Handle("/items/{id}", values({"id", "other"}));
  mux.Handle("/files/{path...}", values({"path"}));
  mux.Handle("GET /b/{bucket}/o/{obj...}", values({"bucket", "obj"}));
  // The literal is compared unescaped, as "a/b", so the request's %2F matches this %2f. /a/b/1 has
  // three elements where the pattern has two, hence the 404.
  mux.Handle("/a%2fb/{n}", values({"n"}));
  // An element is unescaped once, so 100%25 gives "100%", and a malformed escape such as %zz stays
  // as written. In /b/k/o/a/b, "{bucket}" takes the one element k and "{obj...}" all that follows
  // "o", slash included.
  struct Case {
    std::string url, want;
    int code = 200;
  } cases[] = {
      {"/items/42", "id=42;other=;"},
      {"/items/a%2Fb", "id=a/b;other=;"},
      {"/items/%zz", "id=%zz;other=;"},
      {"/files/x/y%20z", "path=x/y z;"},
      {"/files/", "path=;"},
      {"/b/k/o/a/b", "bucket=k;obj=a/b;"},
      {"/a%2Fb/100%25", "n=100%;"},
      {"/a/b/1", "404 page not found\n", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ResponseRecorder w = Serve(mux, "GET", c.url);
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(w.Body(), c.want);
  }
}

}  // namespace
}  // namespace vorn::http
