#include "platform/net/stream_listener.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"
#include "platform/http/serve_content.h"
#include "platform/mime/mime.h"
#include "platform/net/dialer.h"
#include "platform/net/http_wire.h"
#include "platform/net/listen_socket.h"

namespace vorn::net {

ServerResponse::~ServerResponse() = default;

const Error& ErrServerClosed() {
  static const NoDestructor<Error> kClosed("http: Server closed", ErrorCode::kCancelled);
  return *kClosed;
}

namespace {

// A body the handler left unread is read and dropped up to this much so that the connection
// can carry the next request; beyond it the connection closes (Go's maxPostHandlerReadBytes).
constexpr std::uint64_t kMaxDrainBytes = 256 << 10;
// Written bytes are sent once this many wait (or at Flush).
constexpr std::size_t kWriteBuffer = 32 << 10;
// What a closing connection waits for the client to read the answer (Go's closeWriteAndWait).
constexpr std::chrono::milliseconds kLingerLimit{500};

void WakeFd(int fd) {
  const std::uint64_t one = 1;
  if (::write(fd, &one, sizeof one) < 0) {
    // Saturated: a wake-up is pending already.
  }
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// A header value as Go's server writes it: line breaks become spaces, the ends are trimmed.
std::string CleanValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  const std::size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

// Go's validHostByte: what a Host field may hold.
bool ValidHost(std::string_view host) {
  for (const unsigned char c : host) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!$%&'()*+,-.:;=[]_~").find(static_cast<char>(c)) ==
                      std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Watches connections whose handlers run with the request read whole: the client's going
// away (its end of the stream, a reset) cancels the request's context. One epoll thread
// for the whole server; EPOLLRDHUP without EPOLLIN, so that bytes sent ahead (a pipelined
// request) wake nothing.
class HangupWatcher {
 public:
  HangupWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (epoll_ >= 0 && wake_ >= 0) {
      epoll_event event{.events = EPOLLIN, .data = {.u64 = 0}};
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
      thread_ = std::jthread([this] { Run(); });
    }
  }
  ~HangupWatcher() {
    stop_ = true;
    if (wake_ >= 0) WakeFd(wake_);
    if (thread_.joinable()) thread_.join();
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
  }

  // Starts watching `fd`; the id ends the watch.
  std::uint64_t Watch(int fd, Canceller cancel) {
    const std::scoped_lock lock(mu_);
    const std::uint64_t id = ++next_;
    watched_.emplace(id, Entry{fd, std::move(cancel)});
    epoll_event event{.events = EPOLLRDHUP | EPOLLONESHOT, .data = {.u64 = id}};
    if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) watched_.erase(id);
    return id;
  }
  void Unwatch(std::uint64_t id) {
    const std::scoped_lock lock(mu_);
    const auto found = watched_.find(id);
    if (found == watched_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    watched_.erase(found);
  }

 private:
  struct Entry {
    int fd;
    Canceller cancel;
  };

  void Run() {
    epoll_event events[64];
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, events, 64, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == 0) continue;
        std::optional<Canceller> cancel;
        {
          const std::scoped_lock lock(mu_);
          const auto found = watched_.find(events[i].data.u64);
          if (found != watched_.end()) cancel = found->second.cancel;
        }
        // Outside the lock: a cancellation runs callbacks.
        if (cancel) cancel->Cancel();
      }
    }
  }

  const int epoll_;
  const int wake_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::uint64_t next_ = 0;                    // guarded by mu_
  std::map<std::uint64_t, Entry> watched_;    // guarded by mu_
  std::jthread thread_;
};

struct StreamListener::Impl {
  Impl(StreamListenerOptions o, StreamHandler h) : options(std::move(o)), handler(std::move(h)) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    root = ctx;
    canceller.emplace(cancel);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~Impl() {
    if (socket.fd >= 0) ::close(socket.fd);
    if (wake >= 0) ::close(wake);
  }

  void ServeConnection(std::uint64_t id, const std::shared_ptr<SocketConn>& conn);
  void ConnectionEnded(std::uint64_t id, bool hijacked);
  void JoinEnded();

  StreamListenerOptions options;
  StreamHandler handler;
  internal::ListenSocket socket;
  int wake = -1;
  Context root = Context::Background();
  std::optional<Canceller> canceller;
  HangupWatcher watcher;
  std::atomic<bool> closing{false};
  std::once_flag close_once;

  std::mutex mu;
  std::uint64_t next_id = 0;                                   // guarded by mu
  std::map<std::uint64_t, std::weak_ptr<SocketConn>> conns;    // guarded by mu
  std::vector<std::weak_ptr<SocketConn>> hijacked;             // guarded by mu
  std::map<std::uint64_t, std::jthread> threads;               // guarded by mu
  std::vector<std::uint64_t> ended;                            // guarded by mu
};

namespace {

// The request body: the message reader under the request's context, the 100 Continue sent
// before the first read when the client waits for it, and the hang-up watch started once the
// body was read whole.
class RequestBody final : public ByteReader {
 public:
  RequestBody(internal::MessageReader& reader, Context ctx, std::function<void()> on_first_read,
              std::function<void()> on_end)
      : reader_(&reader), ctx_(std::move(ctx)), on_first_read_(std::move(on_first_read)),
        on_end_(std::move(on_end)) {}

  Expected<std::size_t> Read(std::span<char> buffer) override {
    if (failed_) return Fail(*failed_);
    if (on_first_read_) std::exchange(on_first_read_, nullptr)();
    Expected<std::size_t> got = reader_->ReadBody(ctx_, buffer);
    if (!got) {
      failed_ = got.error();
      return got;
    }
    if (*got == 0 && !buffer.empty() && on_end_) std::exchange(on_end_, nullptr)();
    return got;
  }
  bool failed() const { return failed_.has_value(); }
  bool was_read() const { return on_first_read_ == nullptr; }
  bool malformed() const {
    return failed_ && failed_->code() == ErrorCode::kInvalidArgument;
  }

 private:
  internal::MessageReader* reader_;
  Context ctx_;
  std::function<void()> on_first_read_;
  std::function<void()> on_end_;
  std::optional<Error> failed_;
};

// Reads what the server had buffered, then the taken-over connection.
class HijackReader final : public ByteReader {
 public:
  HijackReader(std::shared_ptr<internal::ReadBuffer> buffer, std::shared_ptr<Conn> conn)
      : buffer_(std::move(buffer)), conn_(std::move(conn)) {}
  Expected<std::size_t> Read(std::span<char> out) override {
    return buffer_->Read(Context::Background(), out);
  }

 private:
  std::shared_ptr<internal::ReadBuffer> buffer_;
  std::shared_ptr<Conn> conn_;
};

class Response final : public ServerResponse {
 public:
  Response(std::shared_ptr<SocketConn> conn, std::shared_ptr<internal::ReadBuffer> buffer,
           const internal::MessageHead& request, std::function<void()> on_hijack)
      : conn_(std::move(conn)), buffer_(std::move(buffer)), head_method_(request.method == "HEAD"),
        version_(request.version), on_hijack_(std::move(on_hijack)) {
    close_after_ = !request.keep_alive;
  }

  http::Header& header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ != 0 || hijacked_) return;
    // Informational answers are not passed on: the final one follows.
    if (status >= 100 && status < 200) return;
    if (status < 100 || status > 999) {
      throw Panic("http: invalid WriteHeader code " + std::to_string(status));
    }
    status_ = status;
    sent_header_ = header_;
  }
  Status Write(std::string_view body) override {
    if (hijacked_) return Fail("http: response used after hijack", ErrorCode::kFailedPrecondition);
    WriteHeader(200);
    if (!BodyAllowed(status_) || head_method_) {
      return Fail("http: request method or response status code does not allow body");
    }
    if (declared_ && written_ + body.size() > *declared_) {
      return Fail("http: wrote more than the declared Content-Length");
    }
    written_ += body.size();
    pending_.append(body);
    if (pending_.size() >= kWriteBuffer) return Send(false);
    return Ok();
  }
  Status Flush() override {
    if (hijacked_) return Fail("http: response used after hijack", ErrorCode::kFailedPrecondition);
    WriteHeader(200);
    return Send(false);
  }
  Expected<HijackedConn> Hijack() override {
    if (hijacked_) return Fail("http: connection already hijacked", ErrorCode::kFailedPrecondition);
    if (head_sent_) return Fail("http: hijack after write", ErrorCode::kFailedPrecondition);
    hijacked_ = true;
    on_hijack_();
    return HijackedConn{.conn = conn_, .reader = std::make_unique<HijackReader>(buffer_, conn_)};
  }

  // When the handler returned: the rest of the answer and its end.
  Status Finish() {
    if (hijacked_) return Ok();
    WriteHeader(200);
    VORN_TRY(Send(true), "");
    if (chunked_) return conn_->Write("0\r\n\r\n");
    if (declared_ && written_ != *declared_ && BodyAllowed(status_) && !head_method_) {
      // The body fell short of its length: only closing the connection ends it.
      close_after_ = true;
    }
    return Ok();
  }
  bool hijacked() const { return hijacked_; }
  bool close_after() const { return close_after_ || failed_; }
  void set_close_after() { close_after_ = true; }
  bool head_sent() const { return head_sent_; }

 private:
  // Sends the head once, then what is pending (as one chunk when chunked). `final`: the
  // handler has returned, so what is pending is the whole body.
  Status Send(bool final) {
    std::string out;
    if (!head_sent_) out = Head(final);
    if (!pending_.empty() && BodyAllowed(status_) && !head_method_) {
      if (chunked_) {
        char size[24];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
        out.append(size, static_cast<std::size_t>(n));
        out += pending_;
        out += "\r\n";
      } else {
        out += pending_;
      }
    }
    pending_.clear();
    if (out.empty()) return Ok();
    Status sent = conn_->Write(out);
    if (!sent) failed_ = true;
    return sent;
  }

  std::string Head(bool final) {
    head_sent_ = true;
    const http::Header& h = sent_header_;
    const bool body_allowed = BodyAllowed(status_);
    const std::string given_length = h.Get("Content-Length");
    if (!given_length.empty() && body_allowed) {
      std::uint64_t value = 0;
      const bool digits = std::all_of(given_length.begin(), given_length.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
      if (digits && given_length.size() <= 19) {
        value = std::stoull(given_length);
        declared_ = value;
      }
    }
    std::optional<std::uint64_t> length = declared_;
    if (!length && body_allowed && final && (!head_method_ || written_ > 0)) length = written_;
    if (!length && body_allowed && !head_method_) {
      if (version_ >= 11) {
        chunked_ = true;
      } else {
        close_after_ = true;  // the end of the connection ends the body
      }
    }
    for (const std::string& v : h.Values("Connection") ? *h.Values("Connection")
                                                       : std::vector<std::string>()) {
      if (AsciiLower(v).find("close") != std::string::npos) close_after_ = true;
    }
    std::string out = "HTTP/1.1 " + std::to_string(status_);
    const std::string_view reason = http::StatusText(status_);
    out += reason.empty() ? std::string(" status code ") + std::to_string(status_)
                          : " " + std::string(reason);
    out += "\r\n";
    for (const auto& [key, values] : h.fields()) {
      if (!internal::IsToken(key)) continue;
      const std::string lower = AsciiLower(key);
      if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection") {
        continue;
      }
      for (const std::string& v : values) out += key + ": " + CleanValue(v) + "\r\n";
    }
    if (h.Values("Date") == nullptr) out += "Date: " + internal::HttpNow() + "\r\n";
    if (body_allowed && h.Values("Content-Type") == nullptr && !pending_.empty()) {
      out += "Content-Type: " + std::string(mime::DetectContentType(pending_)) + "\r\n";
    }
    if (length && body_allowed) out += "Content-Length: " + std::to_string(*length) + "\r\n";
    if (chunked_) out += "Transfer-Encoding: chunked\r\n";
    if (close_after_) {
      out += "Connection: close\r\n";
    } else if (version_ < 11) {
      out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
  }

  std::shared_ptr<SocketConn> conn_;
  std::shared_ptr<internal::ReadBuffer> buffer_;
  const bool head_method_;
  const int version_;
  std::function<void()> on_hijack_;
  http::Header header_;
  http::Header sent_header_;
  int status_ = 0;
  bool head_sent_ = false;
  bool chunked_ = false;
  bool close_after_ = false;
  bool hijacked_ = false;
  bool failed_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
  std::string pending_;
};

// Answers a request that is not served, then closes.
void Refuse(Conn& conn, int status) {
  const std::string text = std::to_string(status) + " " + std::string(http::StatusText(status));
  const std::string out = "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                          "Connection: close\r\nContent-Length: " + std::to_string(text.size()) +
                          "\r\n\r\n" + text;
  IgnoreError(conn.Write(out), "the connection closes anyway");
}

// Closes our side and reads what the client still sends for a moment, so that unread request
// bytes do not reset the connection before the client has read the answer.
void CloseGracefully(SocketConn& conn) {
  if (conn.CloseWrite()) {
    auto [ctx, cancel] = Context::Background().WithTimeout(kLingerLimit);
    char sink[4096];
    for (;;) {
      Expected<std::size_t> got = conn.Read(ctx, sink);
      if (!got || *got == 0) break;
    }
    cancel.Cancel();
  }
  conn.Close();
}

// The request as the handler sees it, or the status it is refused with.
std::optional<int> FillRequest(ServerRequest& request, internal::MessageHead& head,
                               const std::string& remote) {
  request.method = head.method;
  request.target = head.target;
  request.proto = head.version >= 11 ? "HTTP/1.1" : "HTTP/1.0";
  request.remote_address = remote;
  const bool authority = head.method == "CONNECT" && !head.target.starts_with('/');
  if (authority) {
    // As Go: "h:443" is read as the host of "http://h:443", then the scheme is dropped.
    Expected<gosem::Url> url = gosem::ParseRequestUri("http://" + head.target);
    if (!url || url->host.empty()) return 400;
    request.url = *url;
    request.url.scheme.clear();
  } else {
    Expected<gosem::Url> url = gosem::ParseRequestUri(head.target);
    if (!url) return 400;
    request.url = *url;
  }
  int hosts = 0;
  std::string host_field;
  for (const HeaderField& field : head.fields) {
    if (AsciiLower(field.name) != "host") continue;
    ++hosts;
    host_field = field.value;
    if (!ValidHost(field.value)) return 400;
  }
  if (hosts > 1 || (hosts == 0 && head.version >= 11)) return 400;
  request.host = request.url.host.empty() ? host_field : request.url.host;
  request.fields = std::move(head.fields);
  return std::nullopt;
}

}  // namespace

void StreamListener::Impl::ServeConnection(std::uint64_t id, const std::shared_ptr<SocketConn>& conn) {
  auto buffer = std::make_shared<internal::ReadBuffer>(*conn);
  const std::string remote = options.unix_socket_path.empty() ? conn->RemoteAddress() : "@";
  bool hijacked = false;
  for (bool first = true; !closing.load(); first = false) {
    // Between requests there is no limit; the header's starts with the next request's first
    // byte (for the first request, with the connection).
    if (!first && buffer->buffered().empty()) {
      Expected<std::size_t> got = buffer->Fill(root);
      if (!got || *got == 0) break;
    }
    Context header_ctx = root;
    std::optional<Canceller> header_cancel;
    if (options.header_timeout.count() > 0) {
      auto [timed, cancel] = root.WithTimeout(options.header_timeout);
      header_ctx = timed;
      header_cancel.emplace(cancel);
    }
    internal::MessageReader reader(internal::MessageReader::Kind::kRequest, *buffer,
                                   options.max_header_bytes);
    Expected<internal::MessageHead> head = reader.ReadHead(header_ctx);
    if (header_cancel) header_cancel->Cancel();
    if (!head) {
      if (head.error().code() == ErrorCode::kResourceExhausted) Refuse(*conn, 431);
      if (head.error().code() == ErrorCode::kInvalidArgument) Refuse(*conn, 400);
      break;
    }
    auto [request_ctx, request_cancel] = root.WithCancel();
    std::optional<std::uint64_t> watch;
    std::mutex watch_mu;
    const auto start_watch = [&] {
      const std::scoped_lock lock(watch_mu);
      if (!watch) watch = watcher.Watch(conn->fd(), request_cancel);
    };
    const auto stop_watch = [&] {
      const std::scoped_lock lock(watch_mu);
      if (watch) watcher.Unwatch(*watch);
      watch = 0;  // never again for this request
    };
    const bool expects_continue =
        AsciiLower(FieldValue(head->fields, "Expect")) == "100-continue" && head->version >= 11;
    Response response(conn, buffer, *head, [&] { stop_watch(); });
    RequestBody body(
        reader, request_ctx,
        [&] {
          if (expects_continue && !response.head_sent()) {
            IgnoreError(conn->Write("HTTP/1.1 100 Continue\r\n\r\n"),
                        "the body read that follows fails the same way");
          }
        },
        start_watch);
    const bool has_body = head->chunked || head->until_close ||
                          (head->content_length && *head->content_length > 0);
    ServerRequest request(body, request_ctx);
    if (const std::optional<int> refusal = FillRequest(request, *head, remote)) {
      Refuse(*conn, *refusal);
      break;
    }
    if (!has_body) start_watch();
    bool served = true;
    try {
      handler(response, request);
    } catch (...) {
      // As Go's server does with a handler that panics: no answer, the connection closes.
      served = false;
    }
    stop_watch();
    if (response.hijacked()) {
      request_cancel.Cancel();
      hijacked = true;
      break;
    }
    if (!served) {
      request_cancel.Cancel();
      break;
    }
    if (!reader.done() && !body.failed()) {
      if (expects_continue && !body.was_read()) {
        // The client still waits for leave to send the body: the connection cannot go on.
        response.set_close_after();
      } else {
        // What the handler left of the body is read and dropped, within bounds; past them
        // the answer says close.
        LimitedReader rest(body, kMaxDrainBytes + 1);
        char sink[16 << 10];
        for (;;) {
          Expected<std::size_t> got = rest.Read(sink);
          if (!got || *got == 0) break;
        }
        if (!reader.done()) response.set_close_after();
      }
    }
    if (body.failed()) {
      response.set_close_after();
      if (body.malformed() && !response.head_sent()) {
        // The body's coding was malformed before the handler answered: the client's fault.
        request_cancel.Cancel();
        Refuse(*conn, 400);
        break;
      }
    }
    const Status finished = response.Finish();
    request_cancel.Cancel();
    if (!finished) break;
    if (response.close_after() || closing.load()) {
      CloseGracefully(*conn);
      break;
    }
  }
  if (!hijacked) conn->Close();
  ConnectionEnded(id, hijacked);
}

void StreamListener::Impl::ConnectionEnded(std::uint64_t id, bool was_hijacked) {
  const std::scoped_lock lock(mu);
  if (was_hijacked) {
    const auto found = conns.find(id);
    if (found != conns.end()) hijacked.push_back(found->second);
  }
  conns.erase(id);
  ended.push_back(id);
  if (wake >= 0) WakeFd(wake);
}

void StreamListener::Impl::JoinEnded() {
  std::vector<std::jthread> finished;
  {
    const std::scoped_lock lock(mu);
    for (const std::uint64_t id : ended) {
      const auto found = threads.find(id);
      if (found == threads.end()) continue;
      finished.push_back(std::move(found->second));
      threads.erase(found);
    }
    ended.clear();
    std::erase_if(hijacked, [](const std::weak_ptr<SocketConn>& c) { return c.expired(); });
  }
  // The jthreads join as they go, outside the lock.
}

Expected<std::unique_ptr<StreamListener>> StreamListener::Listen(StreamListenerOptions options,
                                                                 StreamHandler handler) {
  if (!handler) throw Panic("net: stream listener without a handler");
  auto impl = std::make_unique<Impl>(std::move(options), std::move(handler));
  if (impl->wake < 0) return Fail(ErrnoError("eventfd", "", errno));
  if (!impl->options.unix_socket_path.empty()) {
    VORN_ASSIGN_OR_RETURN(impl->socket, internal::ListenUnixSocket(impl->options.unix_socket_path),
                          "");
  } else {
    const std::string& address = impl->options.address;
    Expected<std::pair<std::string, std::string>> split = SplitHostPort(address);
    if (!split) return Fail(Error::Wrap("listen tcp " + address, split.error()));
    const auto& [host, port_text] = *split;
    const bool numeric = !port_text.empty() && port_text.size() <= 5 &&
                         std::all_of(port_text.begin(), port_text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric || std::stoi(port_text) > 65535) {
      return FailInvalid("listen tcp " + address + ": invalid port");
    }
    std::string ip = host;
    if (!host.empty() && !IpAddress::Parse(host)) {
      // A name listens on its first address, as Go's Listen does.
      VORN_ASSIGN_OR_RETURN(const std::vector<IpAddress> found, ResolveHost(host),
                            "listen tcp " + address);
      ip = found.front().ToString();
    }
    VORN_ASSIGN_OR_RETURN(impl->socket,
                          internal::ListenTcpSocket(ip, static_cast<uint16_t>(std::stoi(port_text)),
                                                    address),
                          "");
  }
  return std::unique_ptr<StreamListener>(new StreamListener(std::move(impl)));
}

StreamListener::StreamListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamListener::~StreamListener() { Close(); }

uint16_t StreamListener::port() const { return impl_->socket.port; }

Status StreamListener::Serve() {
  Impl& impl = *impl_;
  const bool unix_socket = !impl.options.unix_socket_path.empty();
  while (!impl.closing.load()) {
    impl.JoinEnded();
    pollfd fds[2] = {{impl.socket.fd, POLLIN, 0}, {impl.wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(ErrnoError("poll", "", errno));
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      if (::read(impl.wake, &count, sizeof count) < 0) {
        // Another wait took it.
      }
    }
    if (impl.closing.load()) break;
    if (fds[0].revents == 0) continue;
    const int fd = ::accept4(impl.socket.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // A connection that went before it was taken, or a descriptor shortage: go on.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE ||
          errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EPROTO) {
        continue;
      }
      if (impl.closing.load()) break;
      return Fail(ErrnoError("accept", "", errno));
    }
    Expected<std::unique_ptr<SocketConn>> adopted = SocketConn::Adopt(fd, unix_socket ? "unix" : "tcp");
    if (!adopted) continue;
    std::shared_ptr<SocketConn> conn = std::move(*adopted);
    const std::scoped_lock lock(impl.mu);
    if (impl.closing.load()) {
      conn->Close();
      break;
    }
    const std::uint64_t id = ++impl.next_id;
    impl.conns.emplace(id, conn);
    impl.threads.emplace(id, std::jthread([&impl, id, conn] { impl.ServeConnection(id, conn); }));
  }
  return Fail(ErrServerClosed());
}

void StreamListener::Close() {
  Impl& impl = *impl_;
  std::call_once(impl.close_once, [&impl] {
    std::vector<std::shared_ptr<SocketConn>> open;
    {
      const std::scoped_lock lock(impl.mu);
      impl.closing = true;
      for (const auto& [id, weak] : impl.conns) {
        if (auto conn = weak.lock()) open.push_back(std::move(conn));
      }
      for (const auto& weak : impl.hijacked) {
        if (auto conn = weak.lock()) open.push_back(std::move(conn));
      }
    }
    // Accepting stops: the wait wakes, and a shut-down listening socket takes nobody more.
    ::shutdown(impl.socket.fd, SHUT_RDWR);
    WakeFd(impl.wake);
    if (!impl.options.unix_socket_path.empty()) {
      internal::RemoveSocketFile(impl.options.unix_socket_path, impl.socket);
    }
    impl.canceller->Cancel();
    for (const auto& conn : open) conn->Close();
    open.clear();
    std::map<std::uint64_t, std::jthread> threads;
    {
      const std::scoped_lock lock(impl.mu);
      threads = std::move(impl.threads);
      impl.threads.clear();
    }
    threads.clear();  // joins every handler
  });
}

}  // namespace vorn::net
