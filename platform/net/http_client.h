#pragma once
// HttpClient: the interface through which vorn makes HTTP requests, with its request and
// response values. NewCurlHttpClient gives the real one (libcurl stays inside this package).
//
// The client never follows redirects (a 3xx response is returned as it is, and ResolveReference
// gives the target of its Location), keeps no cookies and ignores every proxy setting of the
// environment. Each request is bounded in time, in response size, and in where it may connect:
// a guard sees every address before a connection to it is opened.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/ip_address.h"

namespace vorn::net {

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

/// What the response headers of one request may hold in all, status line, names and values
/// together (below libcurl's own bound of 300 KiB, so that this one decides).
inline constexpr size_t kMaxResponseHeaderBytes = 256 * 1024;

/// Decides whether the client may connect to `address` for a request to `host` (the URL's
/// host without brackets or port). A refusal's error is what the request fails with when every
/// address of the host was refused.
using ConnectionGuard = std::function<Status(std::string_view host, const IpAddress& address)>;

/// What one request may do beyond what its client allows, so that one client serves callers
/// with different needs. An unset bound is the client's (HttpClientOptions).
struct HttpLimits {
  /// The whole exchange, as HttpClientOptions::exchange_limit.
  std::optional<std::chrono::milliseconds> exchange_limit;
  /// No bound on the whole exchange at all (exchange_limit is then not used): only the
  /// context's cancellation and deadline end it, and the connect limit still bounds
  /// connecting. For exchanges as long as their caller lets them be (a session's stream).
  bool no_exchange_limit = false;
  /// Connecting, as HttpClientOptions::connect_limit.
  std::optional<std::chrono::milliseconds> connect_limit;
  /// Sees every address before a connection to it is opened, after the client's own guard:
  /// both must allow it. Empty adds nothing.
  ConnectionGuard guard;
  /// When not empty, the request is sent over this Unix domain socket instead of TCP (the
  /// URL's host then only names the Host header); no guard is asked.
  std::string unix_socket_path;
  /// A new connection, never one kept from an earlier request.
  bool fresh_connection = false;
};

struct HttpResponse;

struct HttpRequest {
  /// "GET", "HEAD", "POST", ...
  std::string method = "GET";
  /// An absolute http or https URL.
  std::string url;
  /// Sent in this order, after the client's own (Host, and Content-Length with a body).
  std::vector<HttpHeader> headers;
  /// Sent when not empty.
  std::string body;
  /// When set, the body is read from it as it is sent instead (`body` is not used): exactly
  /// `body_length` bytes, announced with Content-Length, so a large body is never held whole.
  /// The reader must outlive Do. A reader that fails ends the request with its error; one that
  /// ends before `body_length` bytes fails it with ErrUnexpectedEof().
  ByteReader* body_reader = nullptr;
  std::uint64_t body_length = 0;
  /// The most of the response body that is kept; what arrives beyond it is not read and the
  /// response says so (HttpResponse::body_truncated). Not an error.
  size_t max_body_bytes = 8 << 20;
  HttpLimits limits;
  /// When set, the response body is handed to it piece by piece as it arrives instead of
  /// being kept: the response's body stays empty and max_body_bytes does not apply. `head` is
  /// the response without its body (status, reason, headers). An error it returns ends the
  /// transfer, and Do fails with that error itself.
  std::function<Status(const HttpResponse& head, std::string_view piece)> body_sink;
};

struct HttpResponse {
  /// The status code of the final response (1xx interim responses are skipped).
  int status = 0;
  /// The reason phrase of the final status line as the server wrote it ("Too Many
  /// Requests"), or the standard phrase of the code when it sent none (as over HTTP/2).
  std::string reason;
  /// In the order received; names as the server wrote them.
  std::vector<HttpHeader> headers;
  std::string body;
  /// True when the body went on beyond the request's max_body_bytes.
  bool body_truncated = false;

  /// The value of the first header named `name` (letter case ignored), or nullopt.
  std::optional<std::string_view> Header(std::string_view name) const;
  /// The status as received: the code, a space and the reason ("429 Too Many Requests");
  /// the code alone when there is no reason at all.
  std::string StatusLine() const;
};

/// What every error of `request` starts with, as Go's url.Error writes it: the method with
/// only its first letter in capitals, then the quoted URL (`Get "https://example.com/"`).
std::string DescribeRequest(const HttpRequest& request);

class HttpClient {
 public:
  virtual ~HttpClient();

  /// Sends `request` and reads its response. Blocks the calling thread; safe to call from
  /// several threads at once. Any status is a response (a 404 or a 302 is not an error).
  ///
  /// Fails, the message always starting with DescribeRequest and ": ", with:
  /// - the context's own error (kCancelled) when it is cancelled first (noticed within about
  ///   a second while waiting on the network);
  /// - kDeadlineExceeded when the exchange limit or the context's deadline passes first;
  /// - the guard's error when it refused every address of the host (nothing was sent);
  /// - kInvalidArgument for a URL the client cannot use (not http or https, malformed);
  /// - kResourceExhausted "response headers too large (over 262144 bytes)";
  /// - kUnavailable for every other failure to resolve, connect, agree on TLS or read HTTP
  ///   (libcurl's description of it).
  [[nodiscard]] virtual Expected<HttpResponse> Do(const Context& ctx,
                                                  const HttpRequest& request) = 0;
};

/// What a client allows every request; a request narrows or adds to it (HttpLimits).
struct HttpClientOptions {
  /// The whole of one request: resolving, connecting, sending, and reading headers and body.
  /// A context's earlier deadline shortens it. Positive (anything less counts as 1 ms).
  std::chrono::milliseconds exchange_limit{5000};
  /// Connecting within the exchange: every address tried and the TLS handshake. Positive.
  std::chrono::milliseconds connect_limit{5000};
  /// Called with every address before a connection to it is opened; empty allows all.
  ConnectionGuard guard;
  /// A PEM certificate trusted as a root besides the system's (tests serve HTTPS with one).
  std::string extra_root_certificate_pem;
  /// Fixed answers of the resolver, in curl's "HOST:PORT:ADDRESS[,ADDRESS...]" form, for tests
  /// that need a name with several addresses. The guard still sees each one.
  std::vector<std::string> resolve_overrides;
};

/// The real client over libcurl. Fails with kInvalidArgument when the extra certificate does
/// not read as PEM, or kInternal when libcurl cannot start.
[[nodiscard]] Expected<std::unique_ptr<HttpClient>> NewCurlHttpClient(HttpClientOptions options);

/// NewCurlHttpClient made on the first request rather than now, so that a process that sends
/// none never opens libcurl. When it cannot be made, every request fails with its error after
/// DescribeRequest.
std::unique_ptr<HttpClient> NewCurlHttpClientOnFirstUse(HttpClientOptions options);

/// A view of `base` whose requests take `defaults` for every limit they leave unset (the
/// guard: when they have none; no_exchange_limit and fresh_connection: when either asks). `base` must outlive the view.
std::unique_ptr<HttpClient> WithDefaultLimits(HttpClient& base, HttpLimits defaults);

/// The absolute URL that `reference` (a Location header, say) names when read against `base`,
/// as a browser resolves it. Fails with kInvalidArgument `invalid URL reference "REF"`.
[[nodiscard]] Expected<std::string> ResolveReference(std::string_view base,
                                                     std::string_view reference);

}  // namespace vorn::net
