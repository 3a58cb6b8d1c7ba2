#pragma once
// StreamListener: an HTTP/1.1 server for handlers that stream — a proxy's answers, a log that
// follows, a body of gigabytes read as it comes, a connection handed over to a raw two-way
// copy (CONNECT, an attached container). Every connection is served on its own thread with
// blocking reads and writes over a Conn, so a handler may block as long as it likes without
// holding up another connection. The one time limit is the wait for a request's header;
// bodies, writes and idle connections have none. Close ends everything at once.
//
// Listener (listener.h) stays the server of whole requests answered from memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/gosem/url.h"
#include "platform/http/http.h"
#include "platform/net/conn.h"
#include "platform/net/http_fields.h"

namespace vorn::net {

class ServerResponse;
class ServerRequest;

/// Serves one request. It may block; it runs on the connection's own thread.
using StreamHandler = std::function<void(ServerResponse&, ServerRequest&)>;

struct StreamListenerOptions {
  /// A TCP address as Go writes it: ":2375" (every interface), "127.0.0.1:0" (a free port,
  /// StreamListener::port() says which), "[::1]:8080". Not used when unix_socket_path is set.
  std::string address = "127.0.0.1:0";
  /// When not empty, a Unix stream socket at this path (which must not exist; the socket file
  /// is removed at Close while it is still the one made here).
  std::string unix_socket_path;
  /// From a request's first byte (a connection's opening, for its first request) until its
  /// header has arrived; a connection that overruns it is closed without an answer. 0 is none.
  std::chrono::milliseconds header_timeout{0};
  /// The most a request line and its header fields may hold together; beyond it the answer
  /// is 431 and the connection closes.
  std::size_t max_header_bytes = 1 << 20;
};

/// A connection taken over from the server (ServerResponse::Hijack).
struct HijackedConn {
  /// The client's connection; the caller closes it. The server closes it too, but only when
  /// the whole server closes.
  std::shared_ptr<Conn> conn;
  /// Reads the bytes the server had already read past the request, then the connection.
  std::unique_ptr<ByteReader> reader;
};

/// One request as the handler sees it. Valid only while the handler runs.
class ServerRequest {
 public:
  std::string method;
  /// The request target as received: origin form ("/p?q"), absolute form ("http://h/p?q"),
  /// authority form ("h:443", CONNECT) or "*".
  std::string target;
  /// The target as a URL: read as Go's url.ParseRequestURI; for the authority form, a URL
  /// whose host alone is set.
  gosem::Url url;
  /// The host of an absolute target, else the Host field.
  std::string host;
  /// "HTTP/1.1" or "HTTP/1.0".
  std::string proto;
  /// The header fields in order, with all their values (Host among them).
  HeaderFields fields;
  /// The client's address ("IP:PORT", "[IPv6]:PORT"; "@" on a Unix socket).
  std::string remote_address;

  /// The body with Content-Length or the chunked coding removed (empty when there is none),
  /// read from the connection as the handler reads it. A body that ends early fails with
  /// ErrUnexpectedEof(), a malformed coding with kInvalidArgument.
  ByteReader& body() { return *body_; }
  /// Ends when the client's connection ends (once the body was read whole), or the server
  /// closes.
  const Context& context() const { return ctx_; }
  /// The first value of a field, "" when absent.
  std::string Get(std::string_view name) const { return FieldValue(fields, name); }

  ServerRequest(ByteReader& body, Context ctx) : body_(&body), ctx_(std::move(ctx)) {}

 private:
  ByteReader* body_;
  Context ctx_;
};

/// Where a handler writes its answer. Not thread-safe: the handler's thread uses it.
class ServerResponse {
 public:
  virtual ~ServerResponse();
  /// The header to send; changes after the head went out have no effect.
  virtual http::Header& header() = 0;
  /// Sets the status (once; later calls are ignored). The head goes out with the first
  /// Write or Flush, or when the handler returns.
  virtual void WriteHeader(int status) = 0;
  /// Body bytes, buffered; status 200 first when no status was set. The body is chunked when
  /// the handler set no Content-Length (and the answer is not whole by the time the handler
  /// returns). Fails with "http: request method or response status code does not allow body"
  /// for HEAD, 1xx, 204 and 304, else with the connection's error.
  [[nodiscard]] virtual Status Write(std::string_view body) = 0;
  /// Sends the head, if not yet sent, and what was written.
  [[nodiscard]] virtual Status Flush() = 0;
  /// Takes the connection over; works only before anything was written or flushed (else
  /// "http: hijack after write", kFailedPrecondition). From then on the response is dead.
  [[nodiscard]] virtual Expected<HijackedConn> Hijack() = 0;
};

/// "http: Server closed": what Serve returns once Close was called.
const Error& ErrServerClosed();

class StreamListener {
 public:
  /// Listens and gives the server, which serves only once Serve is called. Fails as
  /// Listener::Start does: "listen on ADDRESS: REASON" (kUnavailable when the address cannot
  /// be bound, kInvalidArgument for an address that does not read) or "listen on unix PATH:
  /// REASON".
  [[nodiscard]] static Expected<std::unique_ptr<StreamListener>> Listen(
      StreamListenerOptions options, StreamHandler handler);
  /// Closes.
  ~StreamListener();
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;

  /// The TCP port; 0 on a Unix socket.
  uint16_t port() const;
  /// Accepts and serves on the calling thread until Close; then returns ErrServerClosed()
  /// (another error only when accepting fails for good).
  [[nodiscard]] Status Serve();
  /// Stops accepting and closes every connection at once, taken-over ones included (the
  /// handlers' blocked reads and writes return, request contexts end), then waits until every
  /// handler has returned. Later calls return at once. Must not be called from a handler.
  void Close();

  struct Impl;

 private:
  explicit StreamListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::net
