#pragma once
// ServeContent: content from memory, or read at offsets from a file, with the semantics of Go's http.ServeContent —
// If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range against the
// response's ETag and the modification time, single and multiple byte ranges (206, 416),
// 304 and 412, Last-Modified, Accept-Ranges and Content-Length, no body for HEAD, and a
// content type from the name's extension or the content when the header has none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/gosem/rfc3339.h"
#include "platform/http/http.h"
#include "platform/http/http_date.h"

namespace vorn::http {

/// Writes `content` as the answer to `r`. `modtime` of the Unix epoch or before counts as
/// unset (no Last-Modified, no date conditions). Conditional dates are read in any of the
/// three forms of ParseHTTPDate; one that does not parse is ignored.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  const gosem::Time& modtime, std::string_view content);
/// The same over `size` bytes read at offsets (an open file, fs::ReadableFile), range by
/// range in pieces of 32 KiB, so that large content is never held whole; sniffing the
/// content type reads the first 512 bytes only. A failure to read those is answered 500 with
/// its text; a failure later ends the body short (the connection then closes).
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  const gosem::Time& modtime, const ReaderAt& content, int64_t size);

/// One byte range: its first byte and length.
struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// The ranges of a Range header over `size` bytes, as Go's parseRange: "" gives none; fails
/// with "invalid range" for a malformed header and "invalid range: failed to overlap" when
/// no range starts inside the content.
[[nodiscard]] Expected<std::vector<ByteRange>> ParseRange(std::string_view header, int64_t size);

/// The path of a request URL (the text before "?" or "#"), still escaped.
std::string_view URLPath(std::string_view url);
/// The path of a request URL unescaped, as Go's URL.Path ("/a%2Fb" gives "/a/b"); the
/// escaped text when an escape is malformed (the listener refuses such requests).
std::string UnescapedURLPath(std::string_view url);

/// Writes `message` and a newline as a plain-text answer with `code`, as Go's http.Error.
void WriteError(ResponseWriter& w, std::string_view message, int code);

/// The standard reason phrase of a status ("Not Found"), "" for an unknown one.
std::string_view StatusText(int code);

}  // namespace vorn::http
