/*
 * Checks the status, headers and body of ServeContent, and checks range parsing, date parsing and
 * reason phrases directly. A request goes through Serve, which calls the in-memory overload or
 * wraps the same bytes in PieceReaderAt, so one set of expectations holds for both. The answer
 * lands in a ResponseRecorder, and Flat turns its headers into one string, so that an unexpected
 * header fails a case just as a missing one does. PieceReaderAt also counts the bytes it hands
 * out, which lets a test prove that a small range of large content is not served by reading the
 * whole.
 */
#include "platform/http/serve_content.h"

#include <algorithm>
#include <map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/recorder.h"
#include "testing/expected_matchers.h"

namespace vorn::http {
namespace {

using vorn::testing::ErrorIs;

// The header sent, as "Key: v1,v2|Key2: v" in key order.
std::string Flat(const Header& h) {
  std::string out;
  for (const auto& [key, values] : h.fields()) {
    if (!out.empty()) out += "|";
    out += key + ": ";
    // The comma goes before each value but the first, so a key sent twice shows as "Key: v1,v2"
    // and cannot pass for a single value.
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  }
  return out;
}

// Content read at offsets, at most 3 bytes a call (as a file may answer), counting the bytes
// it hands out.
class PieceReaderAt final : public ReaderAt {
 public:
  explicit PieceReaderAt(std::string_view data) : data_(data) {}
  Expected<std::size_t> ReadAt(std::span<char> buffer, std::uint64_t offset) const override {
    // An offset at or past the end answers 0 bytes, not an error. The check also keeps the
    // unsigned subtraction below from wrapping round.
    if (offset >= data_.size()) return std::size_t{0};
    // The smallest of the three limits wins: with 10 bytes of data, offset 8 and a large buffer,
    // min(size, 3, 2) copies 2. A caller that took one short answer for the end of the content
    // would lose the rest, and the body comparisons would show it.
    const std::size_t n = std::min<std::size_t>({buffer.size(), 3, data_.size() - offset});
    std::copy_n(data_.data() + offset, n, buffer.data());
    read_ += n;
    return n;
  }
  std::size_t read() const { return read_; }

 private:
  // A view, not a copy: the string passed in must outlive the reader.
  std::string_view data_;
  // Mutable because ReadAt is const. It only grows, so a test that measures reads needs a fresh
  // reader.
  mutable std::size_t read_ = 0;
};

// The content served from memory and read at offsets, which must answer alike.
enum class Form { kMemory, kReaderAt };

void Serve(Form form, ResponseWriter& w, const Request& r, const gosem::Time& modtime,
           std::string_view content) {
  // Both forms pass the name "f.txt", whose extension decides the text/plain type the cases
  // expect.
  if (form == Form::kMemory) return ServeContent(w, r, "f.txt", modtime, content);
  const PieceReaderAt source(content);
  ServeContent(w, r, "f.txt", modtime, source, static_cast<int64_t>(content.size()));
}

// Each case: the request, the ETag the handler set, and Go 1.19's http.ServeContent answer
// for the same (testdata/serve_content_oracle.go prints them) over "0123456789" named
// f.txt and modified at 1700000000.
TEST(ServeContentTest, AnswersAsGo) {
  // Some cases turn on a detail. "bytes=0-5,3-9" asks for 6 + 7 = 13 bytes of a 10-byte content,
  // and the whole is expected with 200 instead of parts. "bytes=0-20" is cut to 0-9, and
  // "bytes=-3" means the last three bytes, 7-9. A weak tag W/"x" satisfies If-None-Match but not
  // If-Match, which compares strongly. An If-Range date one second after the modification time
  // does not match, so the range is dropped and the whole content is sent.
  struct Case {
    std::string method;
    // Empty means that the handler set no ETag, in which case none is put on the response.
    std::string etag;
    std::vector<std::pair<std::string, std::string>> headers;
    int code;
    std::string header;
    // Empty for HEAD even where Content-Length is 10 or 3, since the length tells what GET would
    // have sent.
    std::string body;
  } cases[] = {
      {"GET", "", {},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"HEAD", "", {},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", R"("x")", {{"If-None-Match", R"("x")"}},
       304, "Etag: \"x\"", ""},
      {"GET", R"("x")", {{"If-None-Match", R"(W/"x")"}},
       304, "Etag: \"x\"", ""},
      {"POST", R"("x")", {{"If-None-Match", R"("x")"}},
       412, "Etag: \"x\"|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", R"("x")", {{"If-Match", R"("y")"}},
       412, "Etag: \"x\"|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", R"("x")", {{"If-Match", R"(W/"x")"}},
       412, "Etag: \"x\"|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", R"("x")", {{"If-Match", "*"}},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Etag: \"x\"|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"GET", "", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}},
       304, "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", "", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"GET", "", {{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}},
       412, "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", "", {{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"GET", "", {{"Range", "bytes=2-4"}},
       206, "Accept-Ranges: bytes|Content-Length: 3|Content-Range: bytes 2-4/10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "234"},
      {"HEAD", "", {{"Range", "bytes=-3"}},
       206, "Accept-Ranges: bytes|Content-Length: 3|Content-Range: bytes 7-9/10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", "", {{"Range", "bytes=7-"}},
       206, "Accept-Ranges: bytes|Content-Length: 3|Content-Range: bytes 7-9/10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "789"},
      {"GET", "", {{"Range", "bytes=10-"}},
       416, "Content-Range: bytes */10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT|X-Content-Type-Options: nosniff", "invalid range: failed to overlap\n"},
      {"GET", "", {{"Range", "bytes=x"}},
       416, "Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT|X-Content-Type-Options: nosniff", "invalid range\n"},
      {"GET", "", {{"Range", "items=1-2"}},
       416, "Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT|X-Content-Type-Options: nosniff", "invalid range\n"},
      {"GET", "", {{"Range", "bytes=0-20"}},
       206, "Accept-Ranges: bytes|Content-Length: 10|Content-Range: bytes 0-9/10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"GET", "", {{"Range", "bytes=0-5,3-9"}},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"GET", R"("x")", {{"Range", "bytes=1-2"}, {"If-Range", R"("x")"}},
       206, "Accept-Ranges: bytes|Content-Length: 2|Content-Range: bytes 1-2/10|Content-Type: text/plain; charset=utf-8|Etag: \"x\"|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "12"},
      {"GET", R"("x")", {{"Range", "bytes=1-2"}, {"If-Range", R"("y")"}},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Etag: \"x\"|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"GET", "", {{"Range", "bytes=1-2"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}},
       206, "Accept-Ranges: bytes|Content-Length: 2|Content-Range: bytes 1-2/10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "12"},
      {"GET", "", {{"Range", "bytes=1-2"}, {"If-Range", "Tue, 14 Nov 2023 22:13:21 GMT"}},
       200, "Accept-Ranges: bytes|Content-Length: 10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "0123456789"},
      {"GET", R"("x")", {{"If-None-Match", R"("y", "x")"}, {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}},
       304, "Etag: \"x\"", ""},
      // Conditional dates in the RFC 850 and asctime forms.
      {"GET", "", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}},
       304, "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", "", {{"If-Unmodified-Since", "Tue Nov 14 22:13:19 2023"}},
       412, "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", ""},
      {"GET", "", {{"Range", "bytes=1-2"}, {"If-Range", "tue nov 14 22:13:20 2023"}},
       206, "Accept-Ranges: bytes|Content-Length: 2|Content-Range: bytes 1-2/10|Content-Type: text/plain; charset=utf-8|Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT", "12"},
  };
  // The two loops nest without braces of their own, so the whole table runs once for each form.
  for (const Form form : {Form::kMemory, Form::kReaderAt})
  for (const Case& c : cases) {
    Request r;
    r.Method = c.method;
    r.URL = "/f.txt";
    // Names the form, method and request headers, since the table's rows have no names to tell a
    // failing one by.
    std::string trace = std::string(form == Form::kMemory ? "memory " : "reader ") + c.method;
    for (const auto& [k, v] : c.headers) {
      r.header.Set(k, v);
      trace += " " + k + "=" + v;
    }
    SCOPED_TRACE(trace);
    ResponseRecorder w;
    // Must come before Serve, because the conditions are judged against the ETag already on the
    // response.
    if (!c.etag.empty()) w.header().Set("Etag", c.etag);
    // 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT, so the conditional dates in the table are this
    // very second or one second to either side.
    Serve(form, w, r, gosem::Time{.unix_seconds = 1700000000}, "0123456789");
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(Flat(w.Result()), c.header);
    EXPECT_EQ(w.Body(), c.body);
  }
}

TEST(ServeContentTest, MultipleRanges) {
  for (const Form form : {Form::kMemory, Form::kReaderAt}) {
  SCOPED_TRACE(form == Form::kMemory ? "memory" : "reader");
  Request r;
  r.Method = "GET";
  r.URL = "/f.txt";
  // The ranges ask for 2 + 2 = 4 of the 10 bytes, and the blank after the comma must be accepted.
  r.header.Set("Range", "bytes=0-1, 5-6");
  ResponseRecorder w;
  Serve(form, w, r, gosem::Time{}, "0123456789");
  EXPECT_EQ(w.Code(), 206);
  const std::string type = w.Result().Get("Content-Type");
  // An assertion that ends the test, because the boundary is cut out of this text next and a
  // different type would leave nothing meaningful to compare.
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  const std::string b = type.substr(type.find('=') + 1);
  // The boundary is not known beforehand, so the expected body is built around the one announced
  // in the header. Each part repeats the content's own type, and the last delimiter ends in two
  // more dashes.
  const std::string want = "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: " +
                           "text/plain; charset=utf-8\r\n\r\n01\r\n--" + b +
                           "\r\nContent-Range: bytes 5-6/10\r\nContent-Type: text/plain; " +
                           "charset=utf-8\r\n\r\n56\r\n--" + b + "--\r\n";
  EXPECT_EQ(w.Body(), want);
  // The length covers the delimiters and part headers too, not just the 4 content bytes.
  EXPECT_EQ(w.Result().Get("Content-Length"), std::to_string(want.size()));
  // The zero time sets no Last-Modified.
  EXPECT_EQ(w.Result().Get("Last-Modified"), "");
  }
}

TEST(ServeContentTest, ReadsOnlyTheSniffedHeadAndTheRangeOfLargeContent) {
  // 4 << 20 is 4194304 bytes, so the range at 3000000 lies well inside and far from the sniffed
  // head.
  const std::string content(4 << 20, 'z');
  const PieceReaderAt source(content);
  Request r;
  r.Method = "GET";
  r.URL = "/m.zip";
  r.header.Set("Range", "bytes=3000000-3000009");
  ResponseRecorder w;
  // The name's extension is meant to be unknown, so that the type has to come from the content's
  // first bytes.
  ServeContent(w, r, "m.unknown", gosem::Time{}, source, static_cast<int64_t>(content.size()));
  EXPECT_EQ(w.Code(), 206);
  EXPECT_EQ(w.Body(), std::string(10, 'z'));
  // The range is inclusive at both ends, 3000000 to 3000009, hence 10 bytes. Sniffing accounts for
  // the other 512, and as the reader gives at most 3 bytes a call, they take many calls to
  // collect.
  EXPECT_EQ(source.read(), 512u + 10u);
}

TEST(ServeContentTest, RangeAndDateReaders) {
  // Results are start and length, not start and end: 1-2 becomes {1, 2}, and the suffix -3 of 10
  // bytes starts at 10 - 3 = 7.
  EXPECT_THAT(ParseRange("bytes=1-2,-3", 10),
              ::testing::Optional(std::vector<ByteRange>{{1, 2}, {7, 3}}));
  // A range that ends before it starts is malformed, which is a different failure from a
  // well-formed one that begins past the content, as 20-30 does below.
  EXPECT_THAT(ParseRange("bytes=5-1", 10), ErrorIs("invalid range"));
  EXPECT_THAT(ParseRange("bytes=--1", 10), ErrorIs("invalid range"));
  EXPECT_THAT(ParseRange("bytes=20-30", 10), ErrorIs("invalid range: failed to overlap"));
  // A suffix longer than the content is cut to the whole of it instead of failing.
  EXPECT_THAT(ParseRange("bytes=-20", 10), ::testing::Optional(std::vector<ByteRange>{{0, 10}}));
  EXPECT_EQ(ParseHTTPDate("Tue, 14 Nov 2023 22:13:20 GMT"),
            (gosem::Time{.unix_seconds = 1700000000}));
  // Each text breaks one rule: a day the month does not have, a zone other than GMT, unknown day
  // and month names, and no text at all.
  for (const char* bad : {"Tue, 31 Feb 2023 22:13:20 GMT", "Tue, 14 Nov 2023 22:13:20 UTC",
                          "Xyz, 14 Nov 2023 22:13:20 GMT", "Tue, 14 Foo 2023 22:13:20 GMT", "",
                          // A sign or a blank is not a digit of a fixed-width field.
                          "Tue, 14 Nov 1011 22:13:-0 GMT", "Tue, 14 Nov 2023 22:13:+0 GMT",
                          "Tue, 14 Nov 2023 22: 3:20 GMT", "Tue, -4 Nov 2023 22:13:20 GMT"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseHTTPDate(bad), std::nullopt);
  }
}

TEST(StatusText, GivesGosPhraseOrNothing) {
  // The phrases are matched letter for letter, and the last two codes stand for those without a
  // phrase.
  const std::pair<int, std::string_view> cases[] = {
      {201, "Created"},        {413, "Request Entity Too Large"}, {418, "I'm a teapot"},
      {429, "Too Many Requests"}, {502, "Bad Gateway"},          {511, "Network Authentication Required"},
      {299, ""},               {999, ""},
  };
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(StatusText(code), want);
  }
}

}  // namespace
}  // namespace vorn::http
