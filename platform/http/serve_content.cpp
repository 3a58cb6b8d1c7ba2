/*
 * Answers a request from content that can be read at any offset, and holds the URL, status text
 * and plain error helpers that go with it. ServeContent works in a fixed order: If-Match or
 * If-Unmodified-Since, then If-None-Match or If-Modified-Since, If-Range, the content type and
 * last the ranges. Several of these steps can end the reply early. All headers are set before
 * WriteHeader sends the status; body bytes follow in pieces, so a read that fails by then can only
 * cut the reply short.
 */
#include "platform/http/serve_content.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/http/cookie.h"
#include "platform/http/multipart.h"
#include "platform/mime/mime.h"

namespace vorn::http {
namespace {

// kNone means that the header gave no verdict, which lets ServeContent turn to the matching date
// header; kFalse is a condition that was checked and failed.
enum class Cond { kNone, kTrue, kFalse };

// Fills `out` from the start of `content`; fewer bytes only at its end.
Expected<std::size_t> ReadUpToAt(const ReaderAt& content, std::string& out) {
  std::size_t done = 0;
  // A single ReadAt may return less than asked, so reading goes on until the buffer is full or a
  // read gives 0.
  while (done < out.size()) {
    VORN_ASSIGN_OR_RETURN(const std::size_t got,
                          content.ReadAt(std::span(out.data() + done, out.size() - done), done), "");
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool IsGetOrHead(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

// Go's textproto.TrimString: ASCII space, tab, CR and LF.
std::string_view TrimASCII(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// An entity tag at the start of `s` (after spaces) and the rest; "" when there is none.
std::pair<std::string_view, std::string_view> ScanETag(std::string_view s) {
  s = TrimASCII(s);
  std::size_t start = 0;
  if (s.starts_with("W/")) start = 2;
  // Two bytes are the least a tag can have, its opening and closing quote. The subtraction cannot
  // wrap, since start is 2 only after "W/" was seen.
  if (s.size() - start < 2 || s[start] != '"') return {"", ""};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // These bytes may stand inside a tag. Spaces, control bytes and 0x7F fall through and void it;
    // the closing quote is handled next.
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    // The tag keeps its prefix and quotes: W/"a", "b" splits into W/"a" and the rest, which begins
    // with the comma.
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    return {"", ""};
  }
  return {"", ""};
}

// A weak tag starts with W and so fails the quote test, even against itself. An empty tag matches
// nothing.
bool StrongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a.front() == '"';
}
std::string_view WithoutWeak(std::string_view s) {
  if (s.starts_with("W/")) s.remove_prefix(2);
  return s;
}
// W/"a" and "a" match here, as only the part after the weak mark is compared.
bool WeakMatch(std::string_view a, std::string_view b) { return WithoutWeak(a) == WithoutWeak(b); }

// Walks a list of entity tags; `matches` decides each. kTrue on "*" or a match.
template <class Match>
Cond ScanList(std::string_view header, Match matches) {
  if (header.empty()) return Cond::kNone;
  for (;;) {
    header = TrimASCII(header);
    if (header.empty()) break;
    if (header.front() == ',') {
      header.remove_prefix(1);
      continue;
    }
    if (header.front() == '*') return Cond::kTrue;
    auto [etag, rest] = ScanETag(header);
    // A malformed tag ends the walk. The tags before it did not match, so the result is kFalse and
    // not kNone.
    if (etag.empty()) break;
    if (matches(etag)) return Cond::kTrue;
    header = rest;
  }
  return Cond::kFalse;
}

// An instant at or before the Unix epoch counts as no modification time: Last-Modified is not sent
// and the date conditions are skipped.
bool IsUnset(const gosem::Time& t) { return t.unix_seconds <= 0; }

// -1, 0, 1: `modtime` truncated to the second against `t`.
int CompareSeconds(const gosem::Time& modtime, const gosem::Time& t) {
  // HTTP dates carry whole seconds. With its fraction, content changed at 10.7 seconds would look
  // newer than the 10 a client sends back.
  if (modtime.unix_seconds < t.unix_seconds) return -1;
  return modtime.unix_seconds == t.unix_seconds ? 0 : 1;
}

void WriteNotModified(ResponseWriter& w) {
  Header& h = w.header();
  // A 304 has no body, so the headers that describe one go.
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  // With an entity tag present the client can revalidate by that alone.
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

std::optional<int64_t> ParseInt(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Reading must reach the end, so "5x" fails, as does a number beyond 64 bits. A minus sign is
  // accepted, which is why ParseRange tests for negative values itself.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The last position is inclusive: start 0 and length 500 of 1234 bytes give "bytes 0-499/1234".
std::string ContentRange(const ByteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace

std::string_view URLPath(std::string_view url) {
  // A mark that is absent gives npos, the largest value, so the minimum picks whichever comes
  // first, or the whole string when there is neither.
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

std::string UnescapedURLPath(std::string_view url) {
  const std::string_view path = URLPath(url);
  auto unescaped = gosem::PathUnescape(path);
  // A path with a broken escape is returned as it was written.
  return unescaped ? *std::move(unescaped) : std::string(path);
}

std::string_view StatusText(int code) {
  // Go's table (net/http's StatusText), code for code.
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

void WriteError(ResponseWriter& w, std::string_view message, int code) {
  // A length set earlier was meant for another body and would not fit the message.
  w.header().Del("Content-Length");
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers to keep to text/plain and not guess a type from the message.
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  IgnoreError(w.Write(std::string(message) + "\n"), "the client went away");
}

Expected<std::vector<ByteRange>> ParseRange(std::string_view header, int64_t size) {
  // An empty list without an error means that no range applies, and ServeContent then sends
  // everything.
  std::vector<ByteRange> ranges;
  if (header.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return Fail("invalid range");
  bool no_overlap = false;
  for (std::string_view part : gosem::SplitString(header.substr(kPrefix.size()), ",")) {
    part = TrimASCII(part);
    if (part.empty()) continue;
    const std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) return Fail("invalid range");
    const std::string_view first = TrimASCII(part.substr(0, dash));
    const std::string_view last = TrimASCII(part.substr(dash + 1));
    ByteRange r;
    if (first.empty()) {
      if (last.empty() || last.front() == '-') return Fail("invalid range");
      auto n = ParseInt(last);
      if (!n || *n < 0) return Fail("invalid range");
      // "-500" of 1234 bytes gives start 734 and length 500; "-2000" is cut to the size and gives
      // the whole content.
      if (*n > size) n = size;
      r.start = size - *n;
      r.length = size - r.start;
    } else {
      auto start = ParseInt(first);
      if (!start || *start < 0) return Fail("invalid range");
      if (*start >= size) {
        // A range that starts past the end is dropped and not refused at once, because others in
        // the list may still fit.
        no_overlap = true;
        continue;
      }
      r.start = *start;
      if (last.empty()) {
        r.length = size - r.start;
      } else {
        auto end = ParseInt(last);
        if (!end || r.start > *end) return Fail("invalid range");
        // Both ends are inclusive. For 1234 bytes "0-499" has length 500, and "1200-5000" ends at
        // 1233 with length 34.
        if (*end >= size) end = size - 1;
        r.length = *end - r.start + 1;
      }
    }
    ranges.push_back(r);
  }
  // ServeContent recognises this case by the exact message, so the two texts must change together.
  if (no_overlap && ranges.empty()) return Fail("invalid range: failed to overlap");
  return ranges;
}

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  const gosem::Time& modtime, std::string_view content) {
  // The temporary reader lives until the call returns, which is as long as it is needed.
  ServeContent(w, r, name, modtime, StringReaderAt(content), static_cast<int64_t>(content.size()));
}

namespace {

// Pieces a body is sent in.
constexpr std::size_t kSendPiece = 32 << 10;

// Writes `length` bytes of `content` from `start`; false when reading or writing failed (the
// answer then ends short, and the server closes the connection).
bool SendRange(ResponseWriter& w, const ReaderAt& content, int64_t start, int64_t length) {
  // A short range gets a buffer of its own length, a longer one reuses a single piece.
  std::string piece(static_cast<std::size_t>(std::min<int64_t>(length, kSendPiece)), '\0');
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(length, kSendPiece));
    Expected<std::size_t> got = content.ReadAt(std::span(piece.data(), want),
                                               static_cast<std::uint64_t>(start));
    // A read of 0 with bytes still due means the content is shorter than promised; going on would
    // loop forever.
    if (!got || *got == 0) return false;
    if (!w.Write(std::string_view(piece.data(), *got))) return false;
    start += static_cast<int64_t>(*got);
    length -= static_cast<int64_t>(*got);
  }
  return true;
}

}  // namespace

// An Etag, and a Content-Type that should not be guessed, must be on `w` before the call, as both
// are read from its header.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  const gosem::Time& modtime, const ReaderAt& content, int64_t size) {
  Header& h = w.header();
  if (!IsUnset(modtime)) h.Set("Last-Modified", FormatHTTPDate(modtime));

  // Preconditions.
  const std::string etag = h.Get("Etag");
  Cond c = ScanList(r.header.Get("If-Match"), [&](std::string_view t) { return StrongMatch(t, etag); });
  // If-Unmodified-Since counts only when there is no If-Match. A date that cannot be read leaves
  // kNone and is ignored.
  if (c == Cond::kNone) {
    const std::string ius = r.header.Get("If-Unmodified-Since");
    if (!ius.empty() && !IsUnset(modtime)) {
      if (auto t = ParseHTTPDate(ius)) c = CompareSeconds(modtime, *t) <= 0 ? Cond::kTrue : Cond::kFalse;
    }
  }
  if (c == Cond::kFalse) {
    w.WriteHeader(412);
    return;
  }
  const std::string inm = r.header.Get("If-None-Match");
  Cond none_match = Cond::kNone;
  if (!inm.empty()) {
    // The result is turned round: a matching tag means the client already holds this content, so
    // the condition fails.
    none_match = ScanList(inm, [&](std::string_view t) { return WeakMatch(t, etag); }) == Cond::kTrue
                     ? Cond::kFalse
                     : Cond::kTrue;
  }
  if (none_match == Cond::kFalse) {
    if (IsGetOrHead(r)) {
      WriteNotModified(w);
    } else {
      w.WriteHeader(412);
    }
    return;
  }
  // If-None-Match, when present, overrules the date even if none of its tags matched.
  if (none_match == Cond::kNone && IsGetOrHead(r) && !IsUnset(modtime)) {
    const std::string ims = r.header.Get("If-Modified-Since");
    if (!ims.empty()) {
      if (auto t = ParseHTTPDate(ims); t && CompareSeconds(modtime, *t) <= 0) {
        WriteNotModified(w);
        return;
      }
    }
  }
  std::string range = r.header.Get("Range");
  if (!range.empty() && IsGetOrHead(r)) {
    const std::string ir = r.header.Get("If-Range");
    if (!ir.empty()) {
      bool ok = false;
      auto [tag, rest] = ScanETag(ir);
      if (!tag.empty()) {
        ok = StrongMatch(tag, etag);
      } else if (!IsUnset(modtime)) {
        auto t = ParseHTTPDate(ir);
        // The date must equal the modification second. An older or a newer one means the client's
        // partial copy may belong to other content.
        ok = t && t->unix_seconds == modtime.unix_seconds;
      }
      // Without the range the whole content goes out with status 200, replacing the client's
      // partial copy.
      if (!ok) range.clear();
    }
  }

  // The content type.
  std::string ctype;
  if (const auto* types = h.Values("Content-Type")) {
    // A Content-Type entry with no values still turns detection off and leaves ctype empty.
    if (!types->empty()) ctype = types->front();
  } else {
    // Only the first 512 bytes decide, as Go's sniffing reads no more.
    std::string head(static_cast<std::size_t>(std::min<int64_t>(size, 512)), '\0');
    // Reads name their offset, so looking at the start here does not move where SendRange begins.
    Expected<std::size_t> got = ReadUpToAt(content, head);
    if (!got) {
      WriteError(w, got.error().message(), 500);
      return;
    }
    head.resize(*got);
    ctype = std::string(mime::ContentType(gosem::Ext(name), head));
    h.Set("Content-Type", ctype);
  }

  auto ranges = ParseRange(range, size);
  if (!ranges) {
    if (ranges.error().message() == "invalid range: failed to overlap") {
      // Tells the client the real size, so that it can ask again for a range that exists.
      h.Set("Content-Range", "bytes */" + std::to_string(size));
    }
    WriteError(w, ranges.error().message(), 416);
    return;
  }
  int64_t total = 0;
  for (const ByteRange& br : *ranges) total += br.length;
  // Ranges that add up to more than the content are ignored: for 100 bytes, "0-99,0-49" asks for
  // 150, and the plain reply is shorter.
  if (total > size) ranges->clear();

  int code = 200;
  int64_t send_length = size;
  // The parts of a multi-range answer: each one's header, then its bytes.
  std::vector<std::pair<std::string, ByteRange>> parts;
  std::string closing;
  if (ranges->size() == 1) {
    const ByteRange& br = ranges->front();
    send_length = br.length;
    code = 206;
    h.Set("Content-Range", ContentRange(br, size));
  } else if (ranges->size() > 1) {
    const std::string boundary = RandomBoundary();
    // All part headers are built before anything is sent, because Content-Length must count them,
    // the bodies and the closing line.
    send_length = 0;
    for (std::size_t i = 0; i < ranges->size(); ++i) {
      const ByteRange& br = (*ranges)[i];
      std::string part = (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
      part += "Content-Range: " + ContentRange(br, size) + "\r\n";
      part += "Content-Type: " + ctype + "\r\n\r\n";
      send_length += static_cast<int64_t>(part.size()) + br.length;
      parts.emplace_back(std::move(part), br);
    }
    closing = "\r\n--" + boundary + "--\r\n";
    send_length += static_cast<int64_t>(closing.size());
    code = 206;
    // Replaces the type of the whole reply; the content's own type is already in the part headers
    // through ctype.
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  h.Set("Accept-Ranges", "bytes");
  if (h.Get("Content-Encoding").empty()) h.Set("Content-Length", std::to_string(send_length));
  w.WriteHeader(code);
  // HEAD gets the same status and headers as GET, including the length of the body left out here.
  if (r.Method == "HEAD") return;
  if (parts.empty()) {
    const int64_t start = ranges->size() == 1 ? ranges->front().start : 0;
    // The status has already gone out, so a failure can no longer become an error reply.
    SendRange(w, content, start, send_length);
    return;
  }
  for (const auto& [part, br] : parts) {
    // Stops at the first failure, since later bytes would land in the wrong place of the announced
    // length.
    if (!w.Write(part)) return;
    if (!SendRange(w, content, br.start, br.length)) return;
  }
  IgnoreError(w.Write(closing), "the client went away");
}

}  // namespace vorn::http
