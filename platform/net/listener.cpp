#include "platform/net/listener.h"

// Boost 1.74's Asio uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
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
using local = boost::asio::local::stream_protocol;

namespace {

// What the listener asks of every session, whatever its socket.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // On the session's strand.
  virtual void CloseIfIdle() = 0;
  // From the I/O thread: CloseIfIdle on the session's strand.
  virtual void PostCloseIfIdle() = 0;
};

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
      : pool(o.handler_threads == 0 ? 1 : o.handler_threads), handler(std::move(h)),
        options(std::move(o)), work(asio::make_work_guard(io)) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    root = ctx;
    canceller.emplace(cancel);
  }

  template <class Protocol>
  void Accept(typename Protocol::acceptor& acceptor);
  void SessionEnded() {
    const std::scoped_lock lock(mu);
    --live_sessions;
    ended.notify_all();
  }
  void CloseAcceptor() {
    beast::error_code ec;
    if (tcp_acceptor) tcp_acceptor->close(ec);
    if (unix_acceptor) unix_acceptor->close(ec);
  }

  asio::io_context io;
  std::optional<tcp::acceptor> tcp_acceptor;
  std::optional<local::acceptor> unix_acceptor;
  // The socket file as it was made, so that Shutdown removes it only while it is still ours.
  dev_t socket_device = 0;
  ino_t socket_inode = 0;
  asio::thread_pool pool;
  std::shared_ptr<http::Handler> handler;
  ListenerOptions options;
  uint16_t port = 0;
  std::atomic<std::uint64_t> accepted{0};
  Context root = Context::Background();
  std::optional<Canceller> canceller;
  asio::executor_work_guard<asio::io_context::executor_type> work;

  // Touched only on the I/O thread.
  bool shutting_down = false;
  std::vector<std::weak_ptr<SessionBase>> sessions;

  std::mutex mu;
  std::condition_variable ended;
  int live_sessions = 0;  // guarded by mu

  std::once_flag shutdown_once;
  std::jthread thread;
};

namespace {

using Millis = std::chrono::milliseconds;

// Go's fallbacks: no header limit means the read limit, no idle limit the read limit too.
Millis HeaderLimit(const ListenerOptions& o) {
  return o.header_timeout.count() > 0 ? o.header_timeout : o.read_timeout;
}
Millis IdleLimit(const ListenerOptions& o) {
  return o.idle_timeout.count() > 0 ? o.idle_timeout : o.read_timeout;
}

// What a refusal's answer and the wait for the client's close may take at most.
constexpr Millis kCloseLimit{1000};

// The bytes a session keeps from a client while a handler runs (a pipelined request);
// beyond them it stops reading until the answer is written.
constexpr std::size_t kMaxBufferedAhead = 64 * 1024;

// One connection: read a request, serve it on the pool while watching the connection,
// write the answer, and again while the connection is kept alive. Socket is a TCP or a
// Unix stream socket.
template <class Socket>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Socket>> {
 public:
  Session(Socket socket, Listener::Impl& server, std::string remote)
      : socket_(std::move(socket)), read_timer_(socket_.get_executor()),
        write_timer_(socket_.get_executor()), server_(server), remote_(std::move(remote)) {}
  ~Session() override { server_.SessionEnded(); }

  void Start() { BeginRequest(); }
  typename Socket::executor_type executor() { return socket_.get_executor(); }

  // At shutdown: a connection that waits for a request closes now; the others finish.
  void CloseIfIdle() override {
    if (waiting_for_request_) Close();
  }
  void PostCloseIfIdle() override {
    asio::post(executor(), [self = this->shared_from_this()] { self->CloseIfIdle(); });
  }

 private:
  std::shared_ptr<Session> Self() { return this->shared_from_this(); }

  // Closes the connection when `timer` fires after `limit`; a limit of 0 is none.
  void Arm(asio::steady_timer& timer, Millis limit, bool cancels_request) {
    timer.cancel();
    if (limit.count() <= 0) return;
    timer.expires_after(limit);
    timer.async_wait([self = Self(), cancels_request](beast::error_code ec) {
      if (ec) return;  // cancelled or re-armed
      if (cancels_request && self->request_canceller_) self->request_canceller_->Cancel();
      self->Close();
    });
  }

  // Between requests on a kept-alive connection: wait for the next one's first byte.
  void WaitForRequest() {
    if (server_.shutting_down) return Close();
    waiting_for_request_ = true;
    if (buffer_.size() > 0) return BeginRequest();
    Arm(read_timer_, IdleLimit(server_.options), false);
    socket_.async_wait(Socket::wait_read, [self = Self()](beast::error_code ec) {
      if (ec) return self->Close();
      self->BeginRequest();
    });
  }

  void BeginRequest() {
    if (server_.shutting_down) return Close();
    waiting_for_request_ = true;
    parser_.emplace();
    SetLimits(*parser_, server_.options);
    request_began_ = std::chrono::steady_clock::now();
    Arm(read_timer_, HeaderLimit(server_.options), false);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnHeader, Self()));
  }

  // The rest of the read limit counted from the request's start.
  Millis ReadLimitLeft() const {
    const Millis limit = server_.options.read_timeout;
    if (limit.count() <= 0) return limit;
    const auto spent = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() -
                                                          request_began_);
    return std::max(limit - spent, Millis(1));
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    waiting_for_request_ = false;
    if (ec) return OnReadError(ec);
    Arm(write_timer_, server_.options.write_timeout, true);
    if (DeclaresTooMuch(*parser_, server_.options)) return Refuse(413);
    Arm(read_timer_, ReadLimitLeft(), false);
    const auto expect = parser_->get()[bhttp::field::expect];
    if (AsciiLower(View(expect)) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = Self()](beast::error_code ec2, std::size_t) {
                          if (ec2) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(socket_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::OnBody, Self()));
  }

  void OnBody(beast::error_code ec, std::size_t) {
    if (ec) return OnReadError(ec);
    read_timer_.cancel();
    bhttp::request<bhttp::string_body> message = parser_->release();
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    head_ = message.method() == bhttp::verb::head;
    RequestReading read = ConvertRequest(message, remote_);
    if (!read.request) return Refuse(read.refusal);
    auto [ctx, cancel] = server_.root.WithCancel();
    request_canceller_.emplace(cancel);
    http::Request request = read.request->WithContext(ctx);
    asio::post(server_.pool, [self = Self(), request = std::move(request)]() mutable {
      auto answer = std::make_shared<BufferedResponse>();
      bool served = true;
      try {
        self->server_.handler->ServeHTTP(*answer, request);
      } catch (...) {
        // As Go's server does with a handler that panics: no answer, the connection closes.
        served = false;
      }
      auto executor = self->executor();
      asio::post(executor, [self = std::move(self), answer = std::move(answer), served] {
        self->OnServed(answer, served);
      });
    });
    WatchConnection();
  }

  // While the handler runs: reads what the client sends, so that its going away is seen at
  // once and what it sends ahead is kept for the next request.
  void WatchConnection() {
    if (buffer_.size() >= kMaxBufferedAhead) return;
    watching_ = true;
    socket_.async_read_some(buffer_.prepare(4096), [self = Self()](beast::error_code ec,
                                                                   std::size_t n) {
      self->watching_ = false;
      if (!ec) {
        self->buffer_.commit(n);
        if (self->answer_) return self->Answer(*self->answer_);
        return self->WatchConnection();
      }
      if (ec == asio::error::operation_aborted && self->answer_) {
        return self->Answer(*self->answer_);
      }
      // The client went away (or the connection was closed here): the handler is told, and
      // its answer, when it comes, is written if the connection still takes it.
      self->keep_alive_ = false;
      if (self->request_canceller_) self->request_canceller_->Cancel();
      if (self->answer_) self->Answer(*self->answer_);
    });
  }

  void OnServed(const std::shared_ptr<BufferedResponse>& answer, bool served) {
    if (!served) return Close();
    answer_ = answer;
    if (watching_) {
      // The watch ends with operation_aborted (or with bytes) and goes on to the answer.
      beast::error_code ec;
      socket_.cancel(ec);
      return;
    }
    Answer(*answer_);
  }

  void OnReadError(beast::error_code ec) {
    const int refusal = RefusalFor(ec);
    if (refusal == 0) return Close();
    Refuse(refusal);
  }

  void Answer(BufferedResponse& answer) {
    if (!socket_.is_open()) return Close();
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
    answer_.reset();
    response_.keep_alive(!close);
    keep_alive_ = !close;
    bhttp::async_write(socket_, response_, [self = Self()](beast::error_code ec, std::size_t) {
      self->write_timer_.cancel();
      self->request_canceller_.reset();
      if (ec) return self->Close();
      if (!self->keep_alive_) return self->CloseGracefully();
      self->WaitForRequest();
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
    read_timer_.cancel();
    const Millis limit = server_.options.write_timeout;
    Arm(write_timer_, limit.count() > 0 ? std::min(limit, kCloseLimit) : kCloseLimit, false);
    bhttp::async_write(socket_, response_, [self = Self()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->CloseGracefully();
    });
  }

  // Closes our side and reads what the client still sends until it closes too (for a second
  // at most), so that unread request bytes do not reset the connection before the client has
  // read the answer.
  void CloseGracefully() {
    beast::error_code ec;
    socket_.shutdown(Socket::shutdown_send, ec);
    if (ec) return Close();
    Arm(write_timer_, kCloseLimit, false);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(drain_), [self = Self()](beast::error_code ec,
                                                                  std::size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    beast::error_code ec;
    socket_.shutdown(Socket::shutdown_both, ec);
    socket_.close(ec);
    read_timer_.cancel();
    write_timer_.cancel();
  }

  Socket socket_;
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  Listener::Impl& server_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  bhttp::response<bhttp::string_body> response_;
  std::array<char, 4096> drain_{};
  std::chrono::steady_clock::time_point request_began_;
  // The context of the request being served, cancelled when the client goes away or the
  // write limit passes.
  std::optional<Canceller> request_canceller_;
  // The handler's answer while the watch of the connection is being ended.
  std::shared_ptr<BufferedResponse> answer_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool waiting_for_request_ = false;
  bool watching_ = false;
};

std::string RemoteOf(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  return ec ? "" : RemoteAddress(peer);
}
// As Go names the peer of an accepted Unix connection, which has no address of its own.
std::string RemoteOf(const local::socket&) { return "@"; }

}  // namespace

template <class Protocol>
void Listener::Impl::Accept(typename Protocol::acceptor& acceptor) {
  acceptor.async_accept(asio::make_strand(io), [this, &acceptor](beast::error_code ec,
                                                                 typename Protocol::socket socket) {
    if (ec) return;  // closed at shutdown
    {
      const std::scoped_lock lock(mu);
      ++live_sessions;
    }
    ++accepted;
    std::string remote = RemoteOf(socket);
    auto session = std::make_shared<Session<typename Protocol::socket>>(std::move(socket), *this,
                                                                        std::move(remote));
    std::erase_if(sessions, [](const std::weak_ptr<SessionBase>& s) { return s.expired(); });
    sessions.push_back(session);
    session->Start();
    Accept<Protocol>(acceptor);
  });
}

namespace {

Status ListenUnix(Listener::Impl& impl) {
  const std::string& path = impl.options.unix_socket_path;
  const std::string where = "listen on unix " + path;
  const auto fail = [&where](int errno_value, ErrorCode code) {
    return Fail(where + ": " + beast::error_code(errno_value, boost::system::system_category())
                                   .message(),
                code);
  };
  if (path.find('\0') != std::string::npos) return fail(EINVAL, ErrorCode::kInvalidArgument);
  // The path and its terminating NUL must fit the address.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return fail(ENAMETOOLONG, ErrorCode::kInvalidArgument);
  }
  beast::error_code ec;
  impl.unix_acceptor.emplace(impl.io);
  local::acceptor& acceptor = *impl.unix_acceptor;
  const local::endpoint endpoint(path);
  acceptor.open(endpoint.protocol(), ec);
  // bind refuses a path that exists, whatever is there: nothing is replaced.
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return Fail(where + ": " + ec.message(), ErrorCode::kUnavailable);
  struct stat made {};
  if (::lstat(path.c_str(), &made) == 0) {
    impl.socket_device = made.st_dev;
    impl.socket_inode = made.st_ino;
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    ::unlink(path.c_str());
    return Fail(where + ": " + ec.message(), ErrorCode::kUnavailable);
  }
  impl.Accept<local>(acceptor);
  return Ok();
}

Status ListenTcp(Listener::Impl& impl) {
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(impl.options.address, ec);
  if (ec) return FailInvalid("listen: invalid address " + impl.options.address);
  const std::string where = impl.options.address + ":" + std::to_string(impl.options.port);
  const tcp::endpoint endpoint(address, impl.options.port);
  impl.tcp_acceptor.emplace(impl.io);
  tcp::acceptor& acceptor = *impl.tcp_acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen on " + where + ": " + ec.message(), ErrorCode::kUnavailable);
  impl.port = acceptor.local_endpoint().port();
  impl.Accept<tcp>(acceptor);
  return Ok();
}

// Removes the socket file if it is still the one the listener made.
void RemoveSocketFile(const Listener::Impl& impl) {
  const std::string& path = impl.options.unix_socket_path;
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || !S_ISSOCK(now.st_mode)) return;
  if (now.st_dev != impl.socket_device || now.st_ino != impl.socket_inode) return;
  ::unlink(path.c_str());
}

}  // namespace

Expected<std::unique_ptr<Listener>> Listener::Start(std::shared_ptr<http::Handler> handler,
                                                    ListenerOptions options) {
  if (handler == nullptr) throw Panic("net: listener without a handler");
  auto impl = std::make_unique<Impl>(std::move(handler), std::move(options));
  VORN_TRY(impl->options.unix_socket_path.empty() ? ListenTcp(*impl) : ListenUnix(*impl), "");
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
  std::call_once(impl_->shutdown_once, [this] {
    Impl& impl = *impl_;
    impl.canceller->Cancel();
    asio::post(impl.io, [&impl] {
      impl.shutting_down = true;
      impl.CloseAcceptor();
      if (impl.unix_acceptor) RemoveSocketFile(impl);
      for (const std::weak_ptr<SessionBase>& weak : impl.sessions) {
        if (std::shared_ptr<SessionBase> session = weak.lock()) session->PostCloseIfIdle();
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
