#include "platform/net/http_exchange.h"

#include <array>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/net/http_wire.h"

namespace vorn::net {
namespace {

constexpr std::size_t kPiece = 32 * 1024;

// The body of a response: the message reader over the buffer, or after 101 the raw stream.
class ResponseBody final : public ByteReader {
 public:
  ResponseBody(Context ctx, Conn& conn, std::size_t max_header_bytes)
      : ctx_(std::move(ctx)), buffer_(conn), max_header_bytes_(max_header_bytes) {}

  internal::ReadBuffer& buffer() { return buffer_; }
  // A fresh reader for the next head on the connection.
  internal::MessageReader& NextMessage() {
    reader_ = std::make_unique<internal::MessageReader>(internal::MessageReader::Kind::kResponse,
                                                        buffer_, max_header_bytes_);
    return *reader_;
  }
  void SetRaw() { raw_ = true; }
  void SetKeepAlive(bool keep) { keep_alive_ = keep; }
  bool Reusable() const {
    return !raw_ && keep_alive_ && reader_ != nullptr && reader_->done() &&
           buffer_.buffered().empty();
  }

  Expected<std::size_t> Read(std::span<char> out) override {
    if (raw_) return buffer_.Read(ctx_, out);
    return reader_->ReadBody(ctx_, out);
  }

 private:
  Context ctx_;
  internal::ReadBuffer buffer_;
  std::size_t max_header_bytes_;
  std::unique_ptr<internal::MessageReader> reader_;
  bool raw_ = false;
  bool keep_alive_ = false;
};

bool IsFramingField(std::string_view name) {
  const std::string lower = AsciiLower(name);
  return lower == "content-length" || lower == "transfer-encoding" || lower == "host";
}

}  // namespace

Status WriteRequest(const Context& ctx, Conn& conn, const RequestHead& head, ByteReader* body,
                    std::int64_t length) {
  if (!internal::IsToken(head.method)) return FailInvalid("invalid method " + head.method);
  const bool clean_target = internal::IsCleanValue(head.target) &&
                            head.target.find(' ') == std::string::npos && !head.target.empty();
  if (!clean_target) return FailInvalid("invalid request target");
  if (!internal::IsCleanValue(head.host) || head.host.find(' ') != std::string::npos) {
    return FailInvalid("invalid Host " + head.host);
  }
  std::string out;
  out.reserve(256);
  out += head.method + " " + head.target + " HTTP/1.1\r\nHost: " + head.host + "\r\n";
  for (const HeaderField& field : head.fields) {
    if (!internal::IsToken(field.name)) return FailInvalid("invalid header field name " + field.name);
    if (!internal::IsCleanValue(field.value)) {
      return FailInvalid("invalid header field value for " + field.name);
    }
    if (IsFramingField(field.name)) continue;
    out += field.name + ": " + field.value + "\r\n";
  }
  if (length > 0) out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (length == kChunkedBody && body != nullptr) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    // Each piece as one chunk, the head with the first; the empty chunk ends the body.
    std::array<char, kPiece> piece;
    for (;;) {
      VORN_TRY(ctx.Check(), "");
      VORN_ASSIGN_OR_RETURN(const std::size_t got, body->Read(piece), "");
      if (got == 0) break;
      out += fmt::format("{:x}\r\n", got);
      out.append(piece.data(), got);
      out += "\r\n";
      VORN_TRY(conn.Write(ctx, out), "");
      out.clear();
    }
    out += "0\r\n\r\n";
    return conn.Write(ctx, out);
  }
  out += "\r\n";
  if (length <= 0 || body == nullptr) return conn.Write(ctx, out);
  // The head goes out with the first piece of the body.
  std::array<char, kPiece> piece;
  std::uint64_t left = static_cast<std::uint64_t>(length);
  while (left > 0) {
    VORN_TRY(ctx.Check(), "");
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    VORN_ASSIGN_OR_RETURN(const std::size_t got, body->Read(std::span(piece.data(), want)), "");
    if (got == 0) return Fail(ErrUnexpectedEof());
    out.append(piece.data(), got);
    VORN_TRY(conn.Write(ctx, out), "");
    out.clear();
    left -= got;
  }
  return Ok();
}

Expected<ClientResponse> ReadResponse(const Context& ctx, Conn& conn,
                                      const ReadResponseOptions& options) {
  auto body = std::make_unique<ResponseBody>(ctx, conn, options.max_header_bytes);
  Context head_ctx = ctx;
  std::optional<Canceller> head_canceller;
  if (options.header_timeout.count() > 0) {
    auto [timed, cancel] = ctx.WithTimeout(options.header_timeout);
    head_ctx = timed;
    head_canceller.emplace(cancel);
  }
  for (;;) {
    internal::MessageReader& reader = body->NextMessage();
    if (options.head_request) reader.ExpectNoBody();
    Expected<internal::MessageHead> head = reader.ReadHead(head_ctx);
    if (!head) {
      if (head.error().Is(internal::ErrNoMessage())) return Fail(ErrUnexpectedEof());
      return Fail(head.error());
    }
    if (head->status >= 100 && head->status < 200 && head->status != 101) continue;
    if (head_canceller) head_canceller->Cancel();
    if (head->status == 101) body->SetRaw();
    body->SetKeepAlive(head->keep_alive && !head->until_close);
    ClientResponse response{.status = head->status,
                            .reason = std::move(head->reason),
                            .version = head->version,
                            .fields = std::move(head->fields),
                            .body = nullptr};
    response.body = std::move(body);
    return response;
  }
}

bool ConnectionReusable(const ClientResponse& response) {
  const auto* body = dynamic_cast<const ResponseBody*>(response.body.get());
  return body != nullptr && body->Reusable();
}

}  // namespace vorn::net
