#pragma once
// One HTTP/1.1 exchange over a connection the caller opened (Dialer, a Unix socket, a checked
// TCP address): WriteRequest sends a request with its body streamed, ReadResponse reads the
// answer's head and gives its body as a reader with the transfer coding removed, or, after
// 101 Switching Protocols, the connection's raw stream. Nothing is pooled or kept: the caller
// owns the connection and closes it. For streams and hand-overs; HttpClient stays the client
// of whole requests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/conn.h"
#include "platform/net/http_fields.h"

namespace vorn::net {

/// The start of a request as WriteRequest sends it.
struct RequestHead {
  std::string method;
  /// As it goes on the request line: "/v1.45/containers/json?all=1", "http://h/p", "h:443".
  std::string target;
  std::string host;
  /// Sent in order after Host. Content-Length and Transfer-Encoding are WriteRequest's own
  /// and are left out if given.
  HeaderFields fields;
};

/// The length of a body that is sent as it comes, in chunks, up to its end.
inline constexpr std::int64_t kChunkedBody = -1;

/// Writes `head` and then `length` bytes of `body` (in pieces of 32 KiB) with that
/// Content-Length; a length of 0 or less sends no body (and `body` may be null), except
/// kChunkedBody, which sends the whole of `body` with the chunked coding. Fails with
/// kInvalidArgument for a method or field name that is no token, or a target, host or value
/// that holds CR, LF or NUL (nothing is sent then), ErrUnexpectedEof when the body ends
/// before `length`, else with the connection's or the body's error.
[[nodiscard]] Status WriteRequest(const Context& ctx, Conn& conn, const RequestHead& head,
                                  ByteReader* body, std::int64_t length);

struct ReadResponseOptions {
  /// The most the status line and header fields may hold together.
  std::size_t max_header_bytes = 1 << 20;
  /// The wait for the whole head (informational answers included); 0 is none.
  std::chrono::milliseconds header_timeout{0};
  /// The request was HEAD: whatever the head says, no body follows.
  bool head_request = false;
};

struct ClientResponse {
  int status = 0;
  std::string reason;
  /// 10 or 11.
  int version = 11;
  /// In order, with all their values, as received.
  HeaderFields fields;
  /// The body with the transfer coding removed (chunked, Content-Length, or everything until
  /// the connection closes); empty for HEAD, 204 and 304. After 101 it is the connection's
  /// raw stream: the bytes that came after the head, then the connection. It reads the
  /// connection given to ReadResponse, which must outlive it, under ReadResponse's context
  /// (without the header time-out). A malformed coding fails with "malformed HTTP response:
  /// …" (kInvalidArgument), a body cut short with ErrUnexpectedEof().
  std::unique_ptr<ByteReader> body;
};

/// Reads the answer to a request written on `conn`, through a 4096-byte read buffer that the
/// body reader keeps: bytes read ahead belong to it, so a connection carries one exchange
/// (the proxies dial one per exchange), or after 101 the raw stream;
/// informational answers other than 101 are skipped. Fails with "malformed HTTP response:
/// REASON" (kInvalidArgument; kResourceExhausted for a head over the limit),
/// ErrUnexpectedEof() when the connection ends inside the head (or before it), the context's
/// error (kDeadlineExceeded for the header time-out), or the connection's error.
[[nodiscard]] Expected<ClientResponse> ReadResponse(const Context& ctx, Conn& conn,
                                                    const ReadResponseOptions& options);

/// Whether the connection `response` was read from (by ReadResponse) may carry another
/// exchange: its whole body has been read, the answer keeps the connection (HTTP/1.1 without
/// "Connection: close", HTTP/1.0 with "keep-alive"; neither 101 nor a body that runs until
/// the close) and nothing was read past its end.
[[nodiscard]] bool ConnectionReusable(const ClientResponse& response);

}  // namespace vorn::net
