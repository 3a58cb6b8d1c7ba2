/*
 * Starts an HTTP server's I/O loop on its own thread and takes it down again once the running
 * sessions have ended. The helpers turn a parsed message into the handler's request, or into the
 * status it is refused with. The in-memory reader applies the same limits and conversion to a byte
 * string, without a socket. Server state sits in one heap-allocated Impl that the caller's thread
 * and the loop thread share, so the loop thread is joined before that state is destroyed.
 */
#include "platform/net/listener.h"

#include "platform/net/listener_session.h"

#include "platform/net/listen_socket.h"

#include "platform/base/ascii.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/url.h"
#include "platform/http/cookie.h"
#include "platform/http/serve_content.h"
#include "platform/mime/mime.h"

namespace vorn::net {

namespace internal {

namespace {

// Accepts visible ASCII except the separators listed. The parameter is unsigned so that bytes from
// 0x80 up compare as large values and are refused, not taken as negative.
bool IsTokenByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

// Go's validHostByte: what a Host header may hold.
bool ValidHost(std::string_view host) {
  // An empty host passes, since there is no byte to object to.
  for (unsigned char c : host) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!$%&'()*+,-.:;=[]_~").find(static_cast<char>(c)) ==
                      std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

// A header value as Go's server writes it: line breaks become spaces, the ends are trimmed.
std::string CleanValue(std::string_view value) {
  // A line break left in a value would end the header line early. " a\r\nb " becomes "a  b": each
  // break character turns into one space, and the outer blanks go.
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::size_t first = out.find_first_not_of(" \t");
  // A value of nothing but blanks has no first character to cut from, so it becomes empty.
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

std::string Now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return http::FormatHTTPDate(gosem::Time{.unix_seconds = seconds.count()});
}

// Turns Beast's request into the handler's: the target read as Go's url.ParseRequestURI, the
// host from an absolute target or the Host header (required from HTTP/1.1 on), cookies read.
RequestReading ConvertRequest(bhttp::request<bhttp::string_body>& message, std::string remote) {
  http::Request r;
  r.Method = std::string(message.method_string());
  const std::string target(message.target());
  if (!gosem::ParseRequestUri(target)) return {.refusal = 400};
  r.URL = target;
  if (target != "*" && !target.starts_with('/')) {
    // The absolute form "http://host/path?q": the host from it, the rest as the target.
    const std::size_t authority = target.find("://") + 3;
    const std::size_t rest = target.find_first_of("/?", authority);
    r.Host = target.substr(authority, rest - authority);
    r.URL = rest == std::string::npos ? "/" : target.substr(rest);
    if (r.URL.starts_with('?')) r.URL = "/" + r.URL;
  }
  int hosts = 0;
  for (const auto& field : message) {
    const std::string_view name = View(field.name_string());
    const std::string_view value = View(field.value());
    if (AsciiLower(name) == "host") {
      ++hosts;
      // A host taken from an absolute target wins over the header, but the header's value is still
      // checked and counted. Host is not copied into the handler's header fields.
      if (r.Host.empty()) r.Host = std::string(value);
      if (!ValidHost(value)) return {.refusal = 400};
      continue;
    }
    r.header.Add(name, std::string(value));
  }
  // Beast writes HTTP/1.1 as version 11. An HTTP/1.0 request or a CONNECT may lack the Host field;
  // two of them are refused in any version.
  if (hosts > 1 || (hosts == 0 && message.version() >= 11 && r.Method != "CONNECT")) {
    return {.refusal = 400};
  }
  // Runs after the loop because it needs the complete header.
  r.cookies = http::ReadCookies(r.header);
  r.Body = std::move(message.body());
  r.RemoteAddr = std::move(remote);
  return {.request = std::move(r)};
}

// The status a read error is answered with; 0 when the connection just closes (the client
// went away, stopped half-way or was too slow).
int RefusalFor(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  // Besides a stream that ended early, this covers errors of another category, such as a socket's
  // reset. What is left are parse errors, answered with 400.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec == bhttp::error::need_more ||
      ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) {
    return 0;
  }
  return 400;
}

void SetLimits(Parser& parser, const ListenerOptions& options) {
  // The parser takes a 32-bit header limit. Clamping keeps a larger option from wrapping round to
  // a small one.
  parser.header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
  parser.body_limit(options.max_body_bytes);
}

// A body longer than the limit is refused from its declared length before it is read.
bool DeclaresTooMuch(const Parser& parser, const ListenerOptions& options) {
  // A request without Content-Length, such as a chunked one, passes here and is held to the
  // parser's body limit as it is read. A length equal to the limit is allowed.
  const auto length = parser.content_length();
  return length && *length > options.max_body_bytes;
}

std::string_view SniffContentType(std::string_view body) { return mime::DetectContentType(body); }

}  // namespace internal

RequestReading ReadRequestBytes(std::string_view bytes, const ListenerOptions& options) {
  internal::Parser parser;
  internal::SetLimits(parser, options);
  // Without eager, put returns after each part, such as the header, even when more bytes are at
  // hand.
  parser.eager(true);
  beast::error_code ec;
  for (;;) {
    const bool header_was_done = parser.is_header_done();
    const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    // Checked once, on the pass that completes the header, and before the error below is looked
    // at. An oversized declared length thus gives 413 even when none of the body is in the bytes.
    if (!header_was_done && parser.is_header_done() &&
        internal::DeclaresTooMuch(parser, options)) {
      return {.refusal = 413};
    }
    if (parser.is_done()) break;
    if (ec && ec != bhttp::error::need_more) return {.refusal = internal::RefusalFor(ec)};
    // Each pass either consumes bytes or leaves the loop here, so it ends. Empty input gives
    // neither a request nor a refusal.
    if (used == 0) return {};  // the bytes end inside the request
  }
  bhttp::request<bhttp::string_body> message = parser.release();
  return internal::ConvertRequest(message, "");
}


Expected<std::unique_ptr<Listener>> Listener::Start(std::shared_ptr<http::Handler> handler,
                                                    ListenerOptions options) {
  if (handler == nullptr) throw Panic("net: listener without a handler");
  auto impl = std::make_unique<Impl>(std::move(handler), std::move(options));
  // Binding happens on the caller's thread before the loop starts, so a bind error is returned
  // from here and no thread has to be stopped.
  VORN_TRY(impl->options.unix_socket_path.empty() ? internal::ListenTcp(*impl)
                                                  : internal::ListenUnix(*impl),
           "");
  // The loop thread keeps a plain pointer. It stays valid when the unique_ptr moves into the
  // Listener, because the Impl itself does not move.
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] { raw->io.run(); });
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { Shutdown(); }

uint16_t Listener::port() const { return impl_->port; }

std::uint64_t Listener::connections() const { return impl_->accepted.load(); }

std::string Listener::Url(std::string_view path) const {
  if (!impl_->options.unix_socket_path.empty()) return "http://unix" + std::string(path);
  const bool v6 = impl_->options.address.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + impl_->options.address + "]" : impl_->options.address;
  return "http://" + host + ":" + std::to_string(impl_->port) + std::string(path);
}

void Listener::Shutdown() {
  // Also reached from the destructor. A second caller that arrives during a shutdown waits in
  // call_once until the first has finished.
  std::call_once(impl_->shutdown_once, [this] {
    Impl& impl = *impl_;
    // Cancelling comes first, so that running handlers can stop early while the wait below is on.
    impl.canceller->Cancel();
    // Posted so that the acceptor and the session list are handled on the loop's thread. Capturing
    // impl by reference works because this function does not return before that thread is joined.
    asio::post(impl.io, [&impl] {
      impl.shutting_down = true;
      impl.CloseAcceptor();
      if (impl.unix_acceptor) {
        internal::RemoveSocketFile(impl.options.unix_socket_path,
                                   {.device = impl.socket_device, .inode = impl.socket_inode});
      }
      for (const std::weak_ptr<internal::SessionBase>& weak : impl.sessions) {
        // The list holds weak pointers, so a session that has ended yields null and is skipped.
        if (const auto session = weak.lock()) session->PostCloseIfIdle();
      }
    });
    {
      std::unique_lock lock(impl.mu);
      // The predicate covers spurious wake-ups and the case of no live session, where there is
      // nothing to wait for. The lock is released before the joins, so a thread being joined
      // cannot be stuck waiting for it.
      impl.ended.wait(lock, [&impl] { return impl.live_sessions == 0; });
    }
    // The loop may run dry from here on. The step posted above still runs even if no session was
    // live, since run does not return while handlers are queued.
    impl.work.reset();
    impl.thread.join();
    impl.pool.join();
  });
}

}  // namespace vorn::net
