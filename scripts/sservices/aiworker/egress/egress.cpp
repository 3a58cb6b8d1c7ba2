/*
 * Serves the sandbox's outgoing HTTP traffic. ServeHTTP hands each request to the module cache, a
 * CONNECT tunnel or plain forwarding, and answers 400 when none of them fits. Tunnels and
 * forwarded requests get their upstream connections from dial, which, unless Dial replaces it, has
 * the dialer submit each address to Allow or Public. Forwarding first looks for a kept connection
 * in the shared Idle pool and returns one there only after an answer that leaves it reusable.
 * ServeWithGoProxy assembles the Proxy and passes it to ServeProxy, which runs the listener until
 * the context ends.
 */
#include "scripts/sservices/aiworker/egress/egress.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/rfc3339.h"
#include "platform/http/http.h"
#include "platform/http/serve_content.h"
#include "platform/net/http_exchange.h"

namespace vorn::egress {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotAProxyRequest =
    "vorn sandbox: this is an HTTP proxy; send absolute http:// requests or CONNECT";
constexpr std::string_view kConnectNeedsPort = "vorn sandbox: CONNECT needs host:port";
constexpr std::string_view kConnectEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::chrono::milliseconds kDefaultTimeout = 30s;
// Given to ReadResponse for each exchange: ten times the 30 seconds a client gets to send its own
// request head.
constexpr std::chrono::milliseconds kResponseHeaderTimeout = 5min;
constexpr std::chrono::milliseconds kRequestHeaderTimeout = 30s;
// 32 << 10 is 32768 bytes. Each copy direction allocates its own buffer, so a tunnel holds two and
// a forwarded request one.
constexpr std::size_t kCopyBuffer = 32 << 10;
// The most upstream connections a proxy keeps idle, over all destinations.
constexpr std::size_t kMaxIdleUpstream = 64;

// The special-purpose ranges refused besides the classes Public refuses by kind.
const std::vector<net::IpPrefix>& RefusedPrefixes() {
  // Built on the first call and then only read. Initialisation of a function-local static is
  // thread-safe, so handlers on several threads may make that first call together.
  static const NoDestructor<std::vector<net::IpPrefix>> prefixes([] {
    std::vector<net::IpPrefix> out;
    for (const std::string_view text : {
             "0.0.0.0/8",       // this network
             "100.64.0.0/10",   // shared address space (carrier-grade NAT)
             "192.0.0.0/24",    // IETF protocol assignments
             "192.0.2.0/24",    // documentation, TEST-NET-1
             "198.18.0.0/15",   // benchmarking
             "198.51.100.0/24", // documentation, TEST-NET-2
             "203.0.113.0/24",  // documentation, TEST-NET-3
             "240.0.0.0/4",     // reserved, former class E
             "64:ff9b::/96",    // IPv4/IPv6 translation, well-known prefix
             "64:ff9b:1::/48",  // IPv4/IPv6 translation, local use
             "2002::/16",       // 6to4
             "2001:db8::/32",   // IPv6 documentation
             "2001::/32",       // Teredo
         }) {
      // The parse result is dereferenced without a test, so a new entry in the list must be a
      // valid prefix.
      out.push_back(*net::IpPrefix::Parse(text));
    }
    return out;
  }());
  return *prefixes;
}

// An http::ResponseWriter over the streaming server's response, for the shared answers
// (WriteError, ServeContent).
class ResponseAdapter final : public http::ResponseWriter {
 public:
  // Borrows the response: the adapter must not outlive `w`. PlainError and goModule each make one
  // on the stack for a single answer.
  explicit ResponseAdapter(net::ServerResponse& w) : w_(&w) {}
  http::Header& header() override { return w_->header(); }
  void WriteHeader(int status) override { w_->WriteHeader(status); }
  Status Write(std::string_view body) override { return w_->Write(body); }

 private:
  net::ServerResponse* w_;
};

void PlainError(net::ServerResponse& w, std::string_view text, int status) {
  ResponseAdapter adapter(w);
  http::WriteError(adapter, text, status);
}

// A failed dial or exchange: 403 for the sandbox refusal, 502 for anything else.
void DialError(net::ServerResponse& w, const Error& error) {
  PlainError(w, error.message(), error.Is(ErrSandboxRefusal()) ? 403 : 502);
}

void NotFound(net::ServerResponse& w) { PlainError(w, "404 page not found", 404); }

// The request target of an absolute http URL in origin form: its path and query ("/" when
// the URL has no path).
std::string OriginForm(std::string_view target) {
  const std::size_t authority = target.find("//");
  if (authority == std::string_view::npos) return "/";
  const std::string_view rest = target.substr(authority + 2);
  const std::size_t end = rest.find_first_of("/?");
  if (end == std::string_view::npos) return "/";
  if (rest[end] == '?') return "/" + std::string(rest.substr(end));
  return std::string(rest.substr(end));
}

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
bool SameFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 0x7f can
           // have; hence the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The header fields a proxy does not pass on: its own and those of one hop.
bool HopField(std::string_view name) {
  for (const std::string_view hop : {"Proxy-Authorization", "Proxy-Connection", "Connection",
                                     "Keep-Alive", "Te", "Trailer", "Upgrade"}) {
    if (SameFold(name, hop)) return true;
  }
  return false;
}

// Copies what `read` gives to `to` until the end of the input or the first failure of either
// side.
void CopyStream(const Context& ctx, const std::function<Expected<std::size_t>(std::span<char>)>& read,
                net::Conn& to) {
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    // The next read waits for the previous write, so a slow destination holds back its source and
    // memory stays at one buffer.
    const Expected<std::size_t> got = read(buffer);
    // A failed read and a zero count end the copy alike. The caller is not told which it was:
    // splice ends the destination's sending side either way.
    if (!got || *got == 0) return;
    if (!to.Write(ctx, std::string_view(buffer.data(), *got))) return;
  }
}

void EndSending(net::Conn& conn) {
  // A half close tells the peer that the stream is over while its own bytes can still come back.
  // Where that is unsupported or fails, the full close keeps the peer from waiting for an end that
  // would not come.
  if (conn.SupportsCloseWrite() && conn.CloseWrite()) return;
  conn.Close();
}

}  // namespace

const Error& ErrSandboxRefusal() {
  static const NoDestructor<Error> error(
      "vorn sandbox: the host and private networks are not reachable",
      ErrorCode::kPermissionDenied);
  return *error;
}

gosem::Time ToTime(std::chrono::system_clock::time_point t) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // floor, not a truncating cast, keeps the nanoseconds from going negative before 1970: half a
  // second before the epoch becomes -1 s and 500000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(nanos);
  return gosem::Time{.unix_seconds = seconds.count(),
                     .nanos = static_cast<int32_t>((nanos - seconds).count())};
}

bool Public(const net::IpAddress& address) {
  const net::IpAddress ip = address.UnmapV4().value_or(address);
  if (ip.IsUnspecified() || ip.IsLoopback() || ip.IsPrivate() || ip.IsLinkLocalUnicast() ||
      ip.IsMulticast() || ip.IsIPv4Broadcast() || !ip.IsGlobalUnicast()) {
    return false;
  }
  for (const net::IpPrefix& prefix : RefusedPrefixes()) {
    if (prefix.Contains(ip)) return false;
  }
  return true;
}

Expected<std::unique_ptr<net::Conn>> Proxy::dial(const Context& ctx, std::string_view network,
                                                 std::string_view address) const {
  // Neither Allow, Public nor Timeout takes part on this path; a Dial that needs such limits has
  // to apply them itself.
  if (Dial) return Dial(ctx, network, address);
  if (network != "tcp") {
    return Fail(InvalidArgument("dial {} {}: unknown network {}", network, address, network));
  }
  if (Dialer == nullptr) return Fail("dial tcp: no dialer", ErrorCode::kFailedPrecondition);
  const net::DialOptions options{
      .timeout = Timeout > 0ms ? Timeout : kDefaultTimeout,
      .check = [this](const net::IpAddress& ip) -> Status {
        const bool allowed = Allow ? Allow(ip) : Public(ip);
        if (!allowed) return Fail(ErrSandboxRefusal());
        return Ok();
      },
  };
  return Dialer->DialTcp(ctx, address, options);
}

void Proxy::ServeHTTP(net::ServerResponse& w, net::ServerRequest& r) const {
  // Tested before the method and the scheme, so an absolute URL with a /go-mod/ path is answered
  // from the cache whatever host it names. Without GoModules such a URL is forwarded, and the bare
  // path ends in the 400 below.
  if (GoModules != nullptr && r.url.path.starts_with("/go-mod/")) return goModule(w, r);
  if (r.method == "CONNECT") return connect(w, r);
  // An absolute https URL gets the 400 as well; TLS destinations are reached through CONNECT.
  if (r.url.scheme == "http" && !r.url.host.empty()) return forward(w, r);
  PlainError(w, kNotAProxyRequest, 400);
}

void Proxy::goModule(net::ServerResponse& w, net::ServerRequest& r) const {
  if (r.method != "GET" && r.method != "HEAD") return NotFound(w);
  const std::string_view name = std::string_view(r.url.path).substr(std::string_view("/go-mod/").size());
  // The name is compared with its cleaned form instead of being replaced by it, so "..", doubled
  // slashes and a trailing slash give 404. An empty name fails too, because Clean turns it into
  // ".". Requiring "/@v/" leaves out paths such as "m/@latest".
  if (name != gosem::Clean(name) || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name.find("/@v/") == std::string_view::npos) {
    return NotFound(w);
  }
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot counts only in the last path element. In "example.com/m/@v/list" the last dot is at 7
  // and the last slash at 16, so there is no extension and the answer is 404.
  const std::string_view ext =
      dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)
          ? std::string_view()
          : name.substr(dot);
  if (ext != ".mod" && ext != ".info" && ext != ".zip") return NotFound(w);
  Expected<std::unique_ptr<fs::ReadableFile>> file = GoModules->OpenFile(name);
  if (!file) return NotFound(w);
  // The type is taken from the opened file, so it describes the very object that is served. A
  // directory named like v1.zip passes the suffix test and is stopped here.
  const Expected<fs::FileInfo> info = (*file)->Stat();
  if (!info || info->type != fs::FileType::kRegular) return NotFound(w);

  http::Request request;
  request.Method = r.method;
  request.URL = r.target;
  request.Host = r.host;
  for (const net::HeaderField& field : r.fields) {
    // The other fields are carried over so that ServeContent can act on those such as Range; the
    // host has its own member.
    if (!SameFold(field.name, "Host")) request.header.Add(field.name, field.value);
  }
  ResponseAdapter adapter(w);
  http::ServeContent(adapter, request, name, ToTime(info->modified), **file, info->size_bytes);
}

void Proxy::connect(net::ServerResponse& w, net::ServerRequest& r) const {
  // "upstream.test" does not split and "upstream.test:" splits with an empty port; both are
  // answered before any dial.
  const Expected<std::pair<std::string, std::string>> split = net::SplitHostPort(r.host);
  if (!split || split->second.empty()) return PlainError(w, kConnectNeedsPort, 400);
  const Context& ctx = r.context();
  // Dialling comes before the hijack because a failed dial is still reported as an ordinary HTTP
  // response, which needs the server to own the client's connection.
  Expected<std::unique_ptr<net::Conn>> upstream = dial(ctx, "tcp", r.host);
  if (!upstream) return DialError(w, upstream.error());
  Expected<net::HijackedConn> client = w.Hijack();
  if (!client) {
    // Only this failure is answered; after any other hijack error the upstream is closed and
    // nothing is written.
    if (client.error().code() == ErrorCode::kUnimplemented) {
      PlainError(w, "hijacking not supported", 500);
    }
    (*upstream)->Close();
    return;
  }
  if (!client->conn->Write(ctx, kConnectEstablished)) {
    client->conn->Close();
    (*upstream)->Close();
    return;
  }
  // The reader is passed beside the connection because it holds what the server read past the
  // request head. Reading the connection directly would lose bytes a client sent together with its
  // CONNECT.
  splice(ctx, *client->conn, *client->reader, **upstream);
  client->conn->Close();
  (*upstream)->Close();
}

void Proxy::forward(net::ServerResponse& w, net::ServerRequest& r) const {
  const Context& ctx = r.context();
  const std::string port = r.url.Port().empty() ? "80" : r.url.Port();
  const std::string destination = net::JoinHostPort(r.url.Hostname(), port);
  net::IdleConnections* idle = Dial ? nullptr : Idle.get();

  net::RequestHead head{.method = r.method, .target = OriginForm(r.target), .host = r.host};
  // Stays 0 without a Content-Length, so such a request goes out with an empty body unless it is
  // chunked.
  std::int64_t length = 0;
  for (const net::HeaderField& field : r.fields) {
    // Host travels in head.host and the length goes to WriteRequest as a number, so neither is
    // copied as a field.
    if (SameFold(field.name, "Host") || HopField(field.name)) continue;
    if (SameFold(field.name, "Content-Length")) {
      length = std::strtoll(field.value.c_str(), nullptr, 10);
      continue;
    }
    head.fields.push_back(field);
  }
  const bool chunked = net::FieldHasToken(r.fields, "Transfer-Encoding", "chunked");
  bool written = false;  // whether the last exchange's request went out whole
  const auto exchange = [&](net::Conn& conn) -> Expected<net::ClientResponse> {
    written = false;
    // A failed write leaves the lambda here with `written` still false, which tells the retry
    // below that the upstream never got the whole request.
    VORN_TRY(net::WriteRequest(ctx, conn, head, &r.body(), chunked ? net::kChunkedBody : length), "");
    written = true;
    return net::ReadResponse(
        ctx, conn, {.header_timeout = kResponseHeaderTimeout, .head_request = r.method == "HEAD"});
  };

  std::shared_ptr<net::Conn> conn = idle != nullptr ? idle->Take(destination) : nullptr;
  std::optional<Expected<net::ClientResponse>> response;
  if (conn) {
    response = exchange(*conn);
    // The upstream may close a kept connection just as it is taken: a request without a
    // body that is safe to repeat, refused on the way out or answered by the end of the
    // connection, goes again on a fresh one.
    const bool repeatable = (r.method == "GET" || r.method == "HEAD") && length == 0 && !chunked;
    // Once the request went out whole, only an unexpected end of the connection allows a second
    // try. Any other error is reported, since the upstream may already be working on the request.
    if (!*response && repeatable && !ctx.Done() &&
        (!written || response->error().Is(ErrUnexpectedEof()))) {
      // Clearing `conn` is what leads into the dialling branch below, so a request makes two
      // exchanges at most.
      conn->Close();
      conn.reset();
      response.reset();
    }
  }
  if (!conn) {
    Expected<std::unique_ptr<net::Conn>> dialled = dial(ctx, "tcp", destination);
    if (!dialled) return DialError(w, dialled.error());
    conn = std::shared_ptr<net::Conn>(*std::move(dialled));
    response = exchange(*conn);
  }
  if (!*response) {
    conn->Close();
    return DialError(w, response->error());
  }
  net::ClientResponse& answer = **response;
  for (const net::HeaderField& field : answer.fields) {
    // Transfer-Encoding describes the framing on the upstream's connection only; the answer to the
    // client is framed by this server.
    if (SameFold(field.name, "Transfer-Encoding")) continue;
    w.header().Add(field.name, field.value);
  }
  w.WriteHeader(answer.status);
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const Expected<std::size_t> got = answer.body->Read(buffer);
    if (!got || *got == 0) break;
    // Flushing after each chunk passes a slowly produced answer on as it arrives. A failure here
    // means the client is gone and stops the reading.
    if (!w.Write(std::string_view(buffer.data(), *got)) || !w.Flush()) break;
  }
  IgnoreError(w.Flush(), "the client has gone; nothing is left to tell it");
  // An answer read to its clean end leaves the connection for the next request there.
  if (idle != nullptr && net::ConnectionReusable(answer)) {
    idle->Put(destination, std::move(conn));
    return;
  }
  conn->Close();
}

void splice(const Context& ctx, net::Conn& client, ByteReader& client_reader,
            net::Conn& upstream) {
  // Both directions block, so one needs its own thread. It borrows the arguments by reference and
  // must be joined before this function returns.
  std::thread to_upstream([&] {
    CopyStream(ctx, [&](std::span<char> buffer) { return client_reader.Read(buffer); }, upstream);
    EndSending(upstream);
  });
  CopyStream(ctx, [&](std::span<char> buffer) { return upstream.Read(ctx, buffer); }, client);
  // Comes before the join: seeing the end of the upstream's bytes lets the client finish its side,
  // which in turn ends the other copy.
  EndSending(client);
  to_upstream.join();
}

Status ServeProxy(const Context& ctx, const Proxy& proxy, std::string_view address,
                  const std::function<void(uint16_t)>& on_listen) {
  VORN_ASSIGN_OR_RETURN(
      std::unique_ptr<net::StreamListener> listener,
      net::StreamListener::Listen(
          {.address = std::string(address), .header_timeout = kRequestHeaderTimeout},
          [&proxy](net::ServerResponse& w, net::ServerRequest& r) { proxy.ServeHTTP(w, r); }),
      "");
  // The port is already bound but Serve has not started, so a connection made from the callback
  // waits until it does.
  if (on_listen) on_listen(listener->port());
  // A derived context, so the closer thread wakes both when the caller's context ends and when
  // Serve returns by itself.
  auto [stop, cancel] = ctx.WithCancel();
  // Serve blocks the calling thread, so this one waits for the context and closes the listener.
  // The hour is only the length of one sleep; the loop starts another while the context lives.
  std::thread closer([&listener, stop = stop] {
    while (!stop.Done()) IgnoreError(stop.Sleep(1h), "the loop looks at the context again");
    listener->Close();
  });
  const Status served = listener->Serve();
  // Without this, a Serve that failed by itself would leave the join waiting for as long as the
  // caller's context lives.
  cancel.Cancel();
  closer.join();
  // Closing the listener makes Serve return ErrServerClosed, so that one error is the normal end.
  if (!served && served.error().Is(net::ErrServerClosed())) return Ok();
  return served;
}

Status ServeWithGoProxy(const Context& ctx, const ServeOptions& options) {
  Proxy proxy{.Dialer = options.dialer,
              .Idle = std::make_shared<net::IdleConnections>(kMaxIdleUpstream)};
  if (!options.go_modules.empty()) {
    if (options.disk == nullptr) return Fail("no disk for the Go module cache", ErrorCode::kInternal);
    // Opened before anything listens, so a missing cache directory fails the start instead of
    // showing up later as 404 answers.
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> root,
                          fs::OpenDirAt(*options.disk, options.go_modules), "");
    proxy.GoModules = std::move(root);
  }
  return ServeProxy(ctx, proxy, options.address, options.on_listen);
}

}  // namespace vorn::egress
