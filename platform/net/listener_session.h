#pragma once
// The listener's state and its sessions, shared by the files of this package that serve a kind
// of socket: listener_tcp.cpp and listener_unix.cpp each instantiate the session of their own
// socket, so that no one file compiles Boost.Beast's reading and writing for both. Internal to
// the listener (Boost.Beast stays inside this package).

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
#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/http/serve_content.h"
#include "platform/net/listener.h"

namespace vorn::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using local = boost::asio::local::stream_protocol;

namespace internal {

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

inline std::string_view View(beast::string_view s) { return std::string_view(s.data(), s.size()); }

// A field name that is a token, which alone is written.
bool ValidFieldName(std::string_view name);
// A header value as Go's server writes it: line breaks become spaces, the ends are trimmed.
std::string CleanValue(std::string_view value);
// The current time as a Date field writes it.
std::string Now();
// The Content-Type sniffed from a body that was sent without one.
std::string_view SniffContentType(std::string_view body);
// Turns Beast's request into the handler's, or into the status it is refused with.
RequestReading ConvertRequest(bhttp::request<bhttp::string_body>& message, std::string remote);
// The status a read error is answered with; 0 when the connection just closes.
int RefusalFor(beast::error_code ec);

using Parser = bhttp::request_parser<bhttp::string_body>;

void SetLimits(Parser& parser, const ListenerOptions& options);
// A body longer than the limit is refused from its declared length before it is read.
bool DeclaresTooMuch(const Parser& parser, const ListenerOptions& options);

}  // namespace internal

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
  std::vector<std::weak_ptr<internal::SessionBase>> sessions;

  std::mutex mu;
  std::condition_variable ended;
  int live_sessions = 0;  // guarded by mu

  std::once_flag shutdown_once;
  std::jthread thread;
};

namespace internal {

using Millis = std::chrono::milliseconds;

// Go's fallbacks: no header limit means the read limit, no idle limit the read limit too.
inline Millis HeaderLimit(const ListenerOptions& o) {
  return o.header_timeout.count() > 0 ? o.header_timeout : o.read_timeout;
}
inline Millis IdleLimit(const ListenerOptions& o) {
  return o.idle_timeout.count() > 0 ? o.idle_timeout : o.read_timeout;
}

// What a refusal's answer and the wait for the client's close may take at most.
constexpr Millis kCloseLimit{1000};

// The bytes a session keeps from a client while a handler runs (a pipelined request);
// beyond them it stops reading until the answer is written.
constexpr std::size_t kMaxBufferedAhead = 64 * 1024;

// One connection: read a request, serve it on the pool while watching the connection,
// write the answer, and again while the connection is kept alive. Socket is a TCP or a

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
        response_.set(bhttp::field::content_type, std::string(SniffContentType(body)));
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

// The peer as the handler's request names it (listener_tcp.cpp, listener_unix.cpp).
std::string RemoteOf(const tcp::socket& socket);
std::string RemoteOf(const local::socket& socket);

}  // namespace internal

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
    std::string remote = internal::RemoteOf(socket);
    auto session = std::make_shared<internal::Session<typename Protocol::socket>>(
        std::move(socket), *this, std::move(remote));
    std::erase_if(sessions,
                  [](const std::weak_ptr<internal::SessionBase>& s) { return s.expired(); });
    sessions.push_back(session);
    session->Start();
    Accept<Protocol>(acceptor);
  });
}

namespace internal {

// Each binds its kind of socket and starts accepting on it.
Status ListenTcp(Listener::Impl& impl);
Status ListenUnix(Listener::Impl& impl);

}  // namespace internal

}  // namespace vorn::net
