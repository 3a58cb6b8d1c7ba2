// The message reader over Boost.Beast's basic_parser, one instantiation for requests and one
// for responses, fed from the ReadBuffer; no Asio stream is involved, so this file compiles
// the parser once whatever the socket.

// Boost 1.74's Asio uses std::exchange without including <utility>; it must come first.
#include <utility>

#include "platform/net/http_wire.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/base/ascii.h"
#include "platform/base/byte_stream.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/rfc3339.h"
#include "platform/http/cookie.h"

namespace vorn::net {

namespace bhttp = boost::beast::http;
using boost::beast::error_code;

// No copy is made: the view lasts as long as the parser's text, so the callbacks below store
// strings.
static std::string_view View(boost::beast::string_view s) { return {s.data(), s.size()}; }

static bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

// A missing field and an empty one both give ""; FieldValues tells them apart.
std::string FieldValue(const HeaderFields& fields, std::string_view name) {
  for (const HeaderField& field : fields) {
    if (AsciiEqualFold(field.name, name)) return field.value;
  }
  return "";
}

std::vector<std::string> FieldValues(const HeaderFields& fields, std::string_view name) {
  std::vector<std::string> out;
  for (const HeaderField& field : fields) {
    if (AsciiEqualFold(field.name, name)) out.push_back(field.value);
  }
  return out;
}

// With "keep-alive, Upgrade" the first comma is at 10: the first item is "keep-alive" and the rest
// " Upgrade", which matches the token "upgrade" once its blank is trimmed. Repeated fields are
// searched in turn.
bool FieldHasToken(const HeaderFields& fields, std::string_view name, std::string_view token) {
  for (const HeaderField& field : fields) {
    if (!AsciiEqualFold(field.name, name)) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      // Without a comma, npos + 1 would wrap to 0 and the loop would start over on the same text
      // forever.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (AsciiEqualFold(item, token)) return true;
    }
  }
  return false;
}

namespace internal {

const Error& ErrNoMessage() {
  static const NoDestructor<Error> kNone("connection closed before a message", ErrorCode::kNotFound);
  return *kNone;
}

// Controls, blank, DEL and bytes from 0x80 up are refused along with the separators: "X-Length"
// passes, "X Length" does not.
bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsCleanValue(std::string_view value) {
  // The explicit length keeps the NUL in the set; a view of the bare literal would stop before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string HttpNow() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return http::FormatHTTPDate(gosem::Time{.unix_seconds = seconds.count()});
}

// Views from buffered() are void after this call, as the bytes may move. With read_size_ 4096 and
// 96 unread bytes at the end of a full 4096-byte buffer, the 96 move to the front and the vector
// grows to 96 + 4096 = 4192. If the connection's read fails, the unread bytes are kept.
Expected<std::size_t> ReadBuffer::Fill(const Context& ctx, std::size_t want) {
  const std::size_t room = std::max(read_size_, want);
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0 && data_.size() - end_ < room) {
    std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (data_.size() - end_ < room) data_.resize(end_ + room);
  VORN_ASSIGN_OR_RETURN(const std::size_t got,
                        conn_->Read(ctx, std::span<char>(data_.data() + end_, room)), "");
  end_ += got;
  return got;
}

// Buffered bytes are not topped up from the connection, so a count below the buffer's size does
// not mean the end.
Expected<std::size_t> ReadBuffer::Read(const Context& ctx, std::span<char> buffer) {
  if (begin_ == end_) return conn_->Read(ctx, buffer);
  const std::size_t n = std::min(buffer.size(), end_ - begin_);
  std::memcpy(buffer.data(), data_.data() + begin_, n);
  begin_ += n;
  return n;
}

// Go's limit on chunk sizes: they must fit a signed 64-bit length.
constexpr std::uint64_t kMaxChunkSize = std::uint64_t{1} << 63;

// MessageReader feeds this through put, which calls the overrides as it recognises parts of the
// message. Body bytes go straight to the caller's buffer, which ReadBody sets as `out` for one
// put.
template <bool isRequest>
class WireParser final : public bhttp::basic_parser<isRequest> {
 public:
  MessageHead head;
  // Where body bytes go during one put.
  std::span<char> out;
  std::size_t out_used = 0;
  bool header_done = false;

 private:
  void on_request_impl(bhttp::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, error_code&) override {
    head.method = std::string(View(method));
    head.target = std::string(View(target));
    head.version = version;
  }
  void on_response_impl(int code, boost::beast::string_view reason, int version,
                        error_code&) override {
    head.status = code;
    head.reason = std::string(View(reason));
    head.version = version;
  }
  void on_field_impl(bhttp::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code&) override {
    // Trailer fields of a chunked body come here too; they are not passed on.
    if (header_done) return;
    head.fields.push_back({std::string(View(name)), std::string(View(value))});
  }
  // The framing depends on the whole header, so it is taken from the parser here and not field by
  // field. A Content-Length of 0 sets content_length to 0, which is not the same as none:
  // until_close stays false.
  void on_header_impl(error_code&) override {
    header_done = true;
    head.keep_alive = this->keep_alive();
    head.chunked = this->chunked();
    if (const auto length = this->content_length()) head.content_length = *length;
    head.until_close = this->need_eof() && !head.chunked && !head.content_length;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  // The count returned tells the parser how much was taken. What does not fit stays unconsumed in
  // the ReadBuffer: a body of 10 bytes read with room for 7 gives 7, then 3 on the next put.
  std::size_t Take(boost::beast::string_view body) {
    const std::size_t n = std::min(body.size(), out.size() - out_used);
    std::memcpy(out.data() + out_used, body.data(), n);
    out_used += n;
    return n;
  }
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    return Take(body);
  }
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view, error_code& ec) override {
    if (size >= kMaxChunkSize) ec = bhttp::error::bad_chunk;
  }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 error_code&) override {
    return Take(body);
  }
  void on_finish_impl(error_code&) override {}
};

struct MessageReader::Parser {
  explicit Parser(Kind k) : kind(k) {}
  Kind kind;
  WireParser<true> request;
  WireParser<false> response;

  // `f` is compiled for both parsers, so it must be generic and give the same type for either; the
  // kind picks which one runs.
  template <class F>
  decltype(auto) With(F&& f) {
    return kind == Kind::kRequest ? f(request) : f(response);
  }
};

MessageReader::MessageReader(Kind kind, ReadBuffer& in, std::size_t max_header_bytes)
    : in_(&in), parser_(std::make_unique<Parser>(kind)) {
  parser_->With([max_header_bytes](auto& p) {
    // Beast takes a 32-bit limit. Without the clamp a limit of 2^32 would be cut to 0.
    p.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(max_header_bytes, UINT32_MAX)));
    // No limit (boost::none would compare as below every length in Beast 1.74).
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    // put then stops after the head, so ReadHead leaves the body's bytes in the buffer.
    p.eager(false);
    return 0;
  });
}

MessageReader::~MessageReader() = default;

// Call it before ReadHead: Beast wants skip set before the parser has seen input.
void MessageReader::ExpectNoBody() {
  parser_->With([](auto& p) {
    p.skip(true);
    return 0;
  });
}

bool MessageReader::done() const {
  return parser_->kind == Kind::kRequest ? parser_->request.is_done() : parser_->response.is_done();
}

// The error a parser's failure becomes.
static Error ParseError(MessageReader::Kind kind, error_code ec) {
  const std::string what = kind == MessageReader::Kind::kRequest ? "malformed HTTP request"
                                                                 : "malformed HTTP response";
  if (ec == bhttp::error::header_limit) {
    return Error(what + ": header too large", ErrorCode::kResourceExhausted);
  }
  // put_eof reports this when the connection closes inside a body.
  if (ec == bhttp::error::partial_message) return ErrUnexpectedEof();
  return InvalidArgument(what + ": " + ec.message());
}

// Call it once per message, as the head is moved out. need_more is no failure: what put left
// unconsumed stays buffered, and Fill appends to it before the next try.
Expected<MessageHead> MessageReader::ReadHead(const Context& ctx) {
  const Kind kind = parser_->kind;
  return parser_->With([&](auto& p) -> Expected<MessageHead> {
    for (;;) {
      const std::string_view data = in_->buffered();
      error_code ec;
      std::size_t used = 0;
      if (!data.empty()) used = p.put(boost::asio::const_buffer(data.data(), data.size()), ec);
      in_->Consume(used);
      if (!data.empty() && !ec && p.is_header_done()) return std::move(p.head);
      if (!data.empty() && ec && ec != bhttp::error::need_more) return Fail(ParseError(kind, ec));
      VORN_ASSIGN_OR_RETURN(const std::size_t got, in_->Fill(ctx), "");
      if (got == 0) {
        // A close between messages is the normal end of a kept connection; a close after some
        // bytes were parsed or buffered cut a message short.
        if (!p.got_some() && in_->buffered().empty()) return Fail(ErrNoMessage());
        return Fail(ErrUnexpectedEof());
      }
    }
  });
}

Expected<std::size_t> MessageReader::ReadBody(const Context& ctx, std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  const Kind kind = parser_->kind;
  return parser_->With([&](auto& p) -> Expected<std::size_t> {
    for (;;) {
      // Checked before Fill, which would otherwise wait for bytes of a next message that may not
      // come.
      if (p.is_done()) return std::size_t{0};
      const std::string_view data = in_->buffered();
      if (!data.empty()) {
        p.out = buffer;
        p.out_used = 0;
        error_code ec;
        const std::size_t used = p.put(boost::asio::const_buffer(data.data(), data.size()), ec);
        in_->Consume(used);
        const std::size_t got = p.out_used;
        // The caller's buffer may be gone after this call, so the parser keeps no view of it.
        p.out = {};
        if (ec && ec != bhttp::error::need_more) return Fail(ParseError(kind, ec));
        if (got > 0) return got;
        // This put took framing alone, such as a chunk's size line; the data may be buffered
        // already, so no read yet.
        if (used > 0 && !ec) continue;
      }
      // A large read at once when the body is read in large pieces.
      VORN_ASSIGN_OR_RETURN(const std::size_t got, in_->Fill(ctx, buffer.size()), "");
      if (got == 0) {
        error_code ec;
        // For a body that runs until close this is its proper end; one with a length or chunks
        // still owed fails as partial_message.
        p.put_eof(ec);
        if (ec) return Fail(ParseError(kind, ec));
        return std::size_t{0};
      }
    }
  });
}

}  // namespace internal
}  // namespace vorn::net
