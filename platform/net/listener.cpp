#include "platform/net/listener.h"

// Boost 1.74's Asio uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/base/ascii.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/url.h"
#include "platform/http/cookie.h"
#include "platform/http/serve_content.h"
#include "platform/mime/mime.h"

namespace vorn::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

class Session;

// A response kept in memory until the handler returns.
class BufferedResponse final : public http::ResponseWriter {
 public:
  http::Header& header() override { return header_; }
  void WriteHeader(int status) override {
    if (wrote_) return;
    // Informational answers are not passed on: the final one follows.
    if (status >= 100 && status < 200) return;
    if (status < 100 || status > 999) {
      throw Panic("http: invalid WriteHeader code " + std::to_string(status));
    }
    wrote_ = true;
    status_ = status;
    sent_ = header_;
  }
  Status Write(std::string_view body) override {
    WriteHeader(200);
    if (!BodyAllowed(status_)) {
      return Fail("http: request method or response status code does not allow body");
    }
    body_.append(body);
    return Ok();
  }

  static bool BodyAllowed(int status) {
    return !(status >= 100 && status < 200) && status != 204 && status != 304;
  }
  int status() const { return wrote_ ? status_ : 200; }
  const http::Header& sent() const { return wrote_ ? sent_ : header_; }
  std::string& body() { return body_; }

 private:
  http::Header header_;
  http::Header sent_;
  std::string body_;
  int status_ = 200;
  bool wrote_ = false;
};

std::string_view View(beast::string_view s) { return std::string_view(s.data(), s.size()); }

bool IsTokenByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

// Go's validHostByte: what a Host header may hold.
bool ValidHost(std::string_view host) {
  for (unsigned char c : host) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!$%&'()*+,-.:;=[]_~").find(static_cast<char>(c)) ==
                      std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A header value as Go's server writes it: line breaks become spaces, the ends are trimmed.
std::string CleanValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

std::string RemoteAddress(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string port = std::to_string(endpoint.port());
  return address.is_v6() ? "[" + address.to_string() + "]:" + port
                         : address.to_string() + ":" + port;
}

std::string Now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return http::FormatHTTPDate(gosem::Time{.unix_seconds = seconds.count()});
}

// Turns Beast's request into the handler's: the target read as Go's url.ParseRequestURI, the
// host from an absolute target or the Host header (required from HTTP/1.1 on), cookies read.
RequestReading ConvertRequest(bhttp::request<bhttp::string_body>& message,
                                  std::string remote) {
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
      if (r.Host.empty()) r.Host = std::string(value);
      if (!ValidHost(value)) return {.refusal = 400};
      continue;
    }
    r.header.Add(name, std::string(value));
  }
  if (hosts > 1 || (hosts == 0 && message.version() >= 11 && r.Method != "CONNECT")) {
    return {.refusal = 400};
  }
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
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec == bhttp::error::need_more ||
      ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) {
    return 0;
  }
  return 400;
}

using Parser = bhttp::request_parser<bhttp::string_body>;

void SetLimits(Parser& parser, const ListenerOptions& options) {
  parser.header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
  parser.body_limit(options.max_body_bytes);
}

// A body longer than the limit is refused from its declared length before it is read.
bool DeclaresTooMuch(const Parser& parser, const ListenerOptions& options) {
  const auto length = parser.content_length();
  return length && *length > options.max_body_bytes;
}

}  // namespace

RequestReading ReadRequestBytes(std::string_view bytes, const ListenerOptions& options) {
  Parser parser;
  SetLimits(parser, options);
  parser.eager(true);
  beast::error_code ec;
  for (;;) {
    const bool header_was_done = parser.is_header_done();
    const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (!header_was_done && parser.is_header_done() && DeclaresTooMuch(parser, options)) {
      return {.refusal = 413};
    }
    if (parser.is_done()) break;
    if (ec && ec != bhttp::error::need_more) return {.refusal = RefusalFor(ec)};
    if (used == 0) return {};  // the bytes end inside the request
  }
  bhttp::request<bhttp::string_body> message = parser.release();
  return ConvertRequest(message, "");
}

struct Listener::Impl {
  Impl(std::shared_ptr<http::Handler> h, ListenerOptions o)
      : acceptor(io), pool(o.handler_threads == 0 ? 1 : o.handler_threads),
        handler(std::move(h)), options(std::move(o)), work(asio::make_work_guard(io)) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    root = ctx;
    canceller.emplace(cancel);
  }

  void Accept();
  void SessionEnded() {
    const std::scoped_lock lock(mu);
    --live_sessions;
    ended.notify_all();
  }

  asio::io_context io;
  tcp::acceptor acceptor;
  asio::thread_pool pool;
  std::shared_ptr<http::Handler> handler;
  ListenerOptions options;
  uint16_t port = 0;
  Context root = Context::Background();
  std::optional<Canceller> canceller;
  asio::executor_work_guard<asio::io_context::executor_type> work;

  // Touched only on the I/O thread.
  bool shutting_down = false;
  std::vector<std::weak_ptr<Session>> sessions;

  std::mutex mu;
  std::condition_variable ended;
  int live_sessions = 0;  // guarded by mu

  std::once_flag shutdown_once;
  std::jthread thread;
};

namespace {

// One connection: read a request, serve it on the pool, write the answer, and again while
// the connection is kept alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Listener::Impl& server)
      : stream_(std::move(socket)), server_(server) {
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = RemoteAddress(peer);
  }
  ~Session() { server_.SessionEnded(); }

  void Start() { ReadHeader(); }
  beast::tcp_stream::executor_type executor() { return stream_.get_executor(); }

  // At shutdown: a connection that waits for a request closes now; the others finish.
  void CloseIfIdle() {
    if (!waiting_for_request_) return;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  void ReadHeader() {
    if (server_.shutting_down) return Close();
    parser_.emplace();
    SetLimits(*parser_, server_.options);
    waiting_for_request_ = true;
    stream_.expires_after(server_.options.header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    waiting_for_request_ = false;
    if (ec) return OnReadError(ec);
    if (DeclaresTooMuch(*parser_, server_.options)) return Refuse(413);
    stream_.expires_after(server_.options.io_timeout);
    const auto expect = parser_->get()[bhttp::field::expect];
    if (AsciiLower(View(expect)) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec2, std::size_t) {
                          if (ec2) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::OnBody, shared_from_this()));
  }

  void OnBody(beast::error_code ec, std::size_t) {
    if (ec) return OnReadError(ec);
    stream_.expires_never();
    bhttp::request<bhttp::string_body> message = parser_->release();
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    head_ = message.method() == bhttp::verb::head;
    RequestReading read = ConvertRequest(message, remote_);
    if (!read.request) return Refuse(read.refusal);
    http::Request request = read.request->WithContext(server_.root);
    asio::post(server_.pool, [self = shared_from_this(), request = std::move(request)]() mutable {
      auto answer = std::make_shared<BufferedResponse>();
      bool served = true;
      try {
        self->server_.handler->ServeHTTP(*answer, request);
      } catch (...) {
        // As Go's server does with a handler that panics: no answer, the connection closes.
        served = false;
      }
      auto executor = self->stream_.get_executor();
      asio::post(executor, [self = std::move(self), answer = std::move(answer), served] {
        if (!served) return self->Close();
        self->Answer(*answer);
      });
    });
  }

  void OnReadError(beast::error_code ec) {
    const int refusal = RefusalFor(ec);
    if (refusal == 0) return Close();
    Refuse(refusal);
  }

  void Answer(BufferedResponse& answer) {
    const int status = answer.status();
    const http::Header& header = answer.sent();
    response_ = {};
    response_.version(version_);
    SetStatus(status);
    bool close = !keep_alive_ || server_.shutting_down;
    for (const auto& [key, values] : header.fields()) {
      if (!ValidFieldName(key)) continue;
      const std::string lower = AsciiLower(key);
      if (lower == "connection") {
        for (const std::string& v : values) {
          close = close || AsciiLower(v).find("close") != std::string::npos;
        }
        continue;
      }
      if (lower == "content-length" || lower == "transfer-encoding") continue;
      for (const std::string& v : values) response_.insert(key, CleanValue(v));
    }
    if (header.Values("Date") == nullptr) response_.set(bhttp::field::date, Now());
    if (BufferedResponse::BodyAllowed(status)) {
      std::string& body = answer.body();
      if (header.Values("Content-Type") == nullptr &&
          header.Values("Transfer-Encoding") == nullptr && !body.empty()) {
        response_.set(bhttp::field::content_type, std::string(mime::DetectContentType(body)));
      }
      std::string length = std::to_string(body.size());
      if (head_) {
        // A HEAD answer keeps the length the handler gave, or that of what it wrote.
        if (const std::string given = header.Get("Content-Length"); !given.empty()) length = given;
        if (!body.empty() || !header.Get("Content-Length").empty()) {
          response_.set(bhttp::field::content_length, length);
        }
        body.clear();
      } else {
        response_.set(bhttp::field::content_length, length);
        response_.body() = std::move(body);
      }
    }
    response_.keep_alive(!close);
    keep_alive_ = !close;
    stream_.expires_after(server_.options.io_timeout);
    bhttp::async_write(stream_, response_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         if (!self->keep_alive_) return self->CloseGracefully();
                         self->ReadHeader();
                       });
  }

  // The status line with Go's reason phrases.
  void SetStatus(int status) {
    response_.result(static_cast<unsigned>(status));
    if (const std::string_view reason = http::StatusText(status); !reason.empty()) {
      response_.reason(beast::string_view(reason.data(), reason.size()));
    }
  }

  // Answers a request that is not served, then closes, letting the client read the answer.
  void Refuse(int status) {
    response_ = {};
    response_.version(11);
    SetStatus(status);
    response_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    response_.body() = std::to_string(status) + " " + std::string(http::StatusText(status));
    response_.keep_alive(false);
    response_.prepare_payload();
    stream_.expires_after(server_.options.io_timeout);
    bhttp::async_write(stream_, response_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         self->CloseGracefully();
                       });
  }

  // Closes our side and reads what the client still sends until it closes too (or the I/O
  // timeout passes), so that unread request bytes do not reset the connection before the
  // client has read the answer.
  void CloseGracefully() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    // As long as the I/O timeout allows, and no more than a second.
    stream_.expires_after(std::min<std::chrono::milliseconds>(server_.options.io_timeout,
                                                              std::chrono::seconds(1)));
    Drain();
  }

  void Drain() {
    stream_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Listener::Impl& server_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  bhttp::response<bhttp::string_body> response_;
  std::array<char, 4096> drain_{};
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool waiting_for_request_ = false;
};

}  // namespace

void Listener::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // closed at shutdown
    {
      const std::scoped_lock lock(mu);
      ++live_sessions;
    }
    auto session = std::make_shared<Session>(std::move(socket), *this);
    std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
    sessions.push_back(session);
    session->Start();
    Accept();
  });
}

Expected<std::unique_ptr<Listener>> Listener::Start(std::shared_ptr<http::Handler> handler,
                                                    ListenerOptions options) {
  if (handler == nullptr) throw Panic("net: listener without a handler");
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(options.address, ec);
  if (ec) return FailInvalid("listen: invalid address " + options.address);
  const std::string where = options.address + ":" + std::to_string(options.port);
  auto impl = std::make_unique<Impl>(std::move(handler), std::move(options));
  const tcp::endpoint endpoint(address, impl->options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen on " + where + ": " + ec.message(), ErrorCode::kUnavailable);
  impl->port = impl->acceptor.local_endpoint().port();
  impl->Accept();
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] { raw->io.run(); });
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { Shutdown(); }

uint16_t Listener::port() const { return impl_->port; }

std::string Listener::Url(std::string_view path) const {
  const bool v6 = impl_->options.address.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + impl_->options.address + "]" : impl_->options.address;
  return "http://" + host + ":" + std::to_string(impl_->port) + std::string(path);
}

void Listener::Shutdown() {
  std::call_once(impl_->shutdown_once, [this] {
    Impl& impl = *impl_;
    impl.canceller->Cancel();
    asio::post(impl.io, [&impl] {
      impl.shutting_down = true;
      beast::error_code ec;
      impl.acceptor.close(ec);
      for (const std::weak_ptr<Session>& weak : impl.sessions) {
        if (std::shared_ptr<Session> session = weak.lock()) {
          asio::post(session->executor(), [session] { session->CloseIfIdle(); });
        }
      }
    });
    {
      std::unique_lock lock(impl.mu);
      impl.ended.wait(lock, [&impl] { return impl.live_sessions == 0; });
    }
    impl.work.reset();
    impl.thread.join();
    impl.pool.join();
  });
}

}  // namespace vorn::net
