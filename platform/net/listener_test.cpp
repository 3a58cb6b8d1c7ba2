/*
 * Runs real listeners in the test process and checks what clients see of them over loopback TCP
 * and Unix sockets. Ordinary exchanges go through libcurl or the platform's own client, while a
 * raw socket client sends malformed, partial or pipelined bytes and observes when the server
 * closes. Handlers run on the listener's pool threads, so tests that need a certain order hold
 * them with promises and read results through atomics or futures. The timing tests give the limit
 * under test a short value and the others long ones, so that the elapsed time tells which one
 * acted. One test feeds bytes straight to the request reader, with no socket at all.
 */
#include "platform/net/listener.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/serve_content.h"
#include "platform/http/serve_mux.h"
#include "platform/net/http_client.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One libcurl handle: requests made through it reuse its connection when they can.
class Curl {
 public:
  Curl() : handle_(curl_easy_init()) {}
  ~Curl() { curl_easy_cleanup(handle_); }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  struct Result {
    long status = 0;
    std::string headers;  // the header lines as received
    std::string body;
    long new_connections = 0;
  };

  // `configure` sets the request's own options on the handle after the common ones.
  template <class Configure>
  Result Do(const std::string& url, Configure configure) {
    Result result;
    // Clears the options of the previous request but keeps the handle's open connections, which is
    // what lets a later request report no new connection.
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &result.headers);
    // Runs after the common options so that a test can override them, and before the transfer
    // starts.
    configure(handle_);
    const CURLcode code = curl_easy_perform(handle_);
    // A fatal assertion cannot be used in a function that returns a value, so a failed transfer is
    // recorded and the result is still returned, with whatever arrived.
    EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &result.status);
    // Counts the connections this one transfer had to open: 0 means that it reused a kept-alive
    // one.
    curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &result.new_connections);
    return result;
  }
  Result Get(const std::string& url) {
    return Do(url, [](CURL*) {});
  }

 private:
  // libcurl hands over size * n bytes without a terminating null, possibly in several calls per
  // response. Returning a different count than it passed would make it abort the transfer.
  static size_t Append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }
  CURL* handle_;
};

// A plain TCP (or Unix socket) client for what libcurl will not send or show.
class RawClient {
 public:
  // The constructor cannot assert, so a failed connect is only remembered; tests check connected()
  // before they send.
  explicit RawClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  explicit RawClient(const std::string& socket_path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Forgetting the descriptor makes a second Close, such as the destructor's, do nothing.
    // Otherwise it could close an unrelated descriptor that has been given the same number since.
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void Send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error the assertion reports,
    // instead of a SIGPIPE that would end the whole test process. A partial send fails too.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the server closes the connection or `deadline` passes; `closed` tells which.
  std::string ReadUntilClosed(bool& closed,
                              std::chrono::seconds deadline = std::chrono::seconds(10)) {
    std::string out;
    closed = false;
    // The end is fixed once and each poll waits only for what is left, so a server that trickles
    // bytes cannot stretch the total wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      // A timeout and a poll error both end the read with `closed` still false.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // Zero is the server's orderly end of stream; a negative result, such as a reset, counts as
      // closed as well. The bytes received before it are still returned.
      if (n <= 0) {
        closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The function runs on a pool thread of the listener, so what it captures by reference has to
// outlive the request and be fit for use from another thread.
std::shared_ptr<http::Handler> Fn(
    std::function<void(http::ResponseWriter&, const http::Request&)> f) {
  return std::make_shared<http::HandlerFunc>(std::move(f));
}

// Starts a listener on three routes before each test. StartWith is apart from SetUp so that a
// derived fixture can run the same routes under other limits.
class ListenerTest : public ::testing::Test {
 protected:
  void StartWith(ListenerOptions options) {
    auto mux = std::make_shared<http::ServeMux>();
    mux->Handle("GET /f.txt", Fn([](http::ResponseWriter& w, const http::Request& r) {
      // The ten-byte body and the fixed time are what the header checks rest on: 1700000000 is
      // Tue, 14 Nov 2023 22:13:20 GMT, and the length is 10.
      http::ServeContent(w, r, "f.txt", gosem::Time{.unix_seconds = 1700000000}, "0123456789");
    }));
    mux->Handle("POST /echo", Fn([](http::ResponseWriter& w, const http::Request& r) {
      IgnoreError(w.Write(r.Method + " " + r.URL + " host=" + r.Host + " cookie=" +
                          (r.FindCookie("c") ? r.FindCookie("c")->Value : "") + " body=" + r.Body),
                  "the response is in memory");
    }));
    mux->Handle("GET /items/{id}", Fn([](http::ResponseWriter& w, const http::Request& r) {
      IgnoreError(w.Write("item " + r.PathValue("id") + " from " + r.RemoteAddr.substr(0, 10)),
                  "the response is in memory");
    }));
    auto started = Listener::Start(mux, std::move(options));
    // The assertion returns from this function only, but a fatal failure during SetUp makes
    // GoogleTest skip the test body, so no test goes on to use a null listener_.
    ASSERT_THAT(started, vorn::testing::IsOk());
    listener_ = *std::move(started);
  }
  void SetUp() override { StartWith(ListenerOptions{}); }

  std::unique_ptr<Listener> listener_;
};

// HEAD gets the header alone, a range its part, and both reuse one connection.
TEST_F(ListenerTest, HeadRangeAndKeepAlive) {
  Curl curl;
  const Curl::Result head = curl.Do(listener_->Url("/f.txt"), [](CURL* h) {
    // Makes libcurl send HEAD. The session drops the body but keeps its length, so the answer
    // still says 10.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  });
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_THAT(head.headers, HasSubstr("Content-Length: 10\r\n"));
  EXPECT_THAT(head.headers, HasSubstr("Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"));
  EXPECT_EQ(head.new_connections, 1);

  const Curl::Result part = curl.Do(listener_->Url("/f.txt"), [](CURL* h) {
    // Both ends of a byte range are included, so 2-4 is three bytes, "234", out of the ten.
    curl_easy_setopt(h, CURLOPT_RANGE, "2-4");
  });
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_THAT(part.headers, HasSubstr("Content-Range: bytes 2-4/10\r\n"));
  // Zero new connections shows that the session went back to waiting for a request after the HEAD
  // answer, and that no stray body bytes spoiled the connection for the client.
  EXPECT_EQ(part.new_connections, 0);

  const Curl::Result whole = curl.Get(listener_->Url("/f.txt"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.new_connections, 0);
}

// On the wire: pipelined HEAD and GET on one connection, the HEAD answer without a body.
TEST_F(ListenerTest, PipelinedHeadSendsNoBody) {
  RawClient client(listener_->port());
  ASSERT_TRUE(client.connected());
  // Both requests go out in one send, so the second can already lie in the session's buffer when
  // the first is answered; it must be taken from there without waiting for the socket. The second
  // asks for the close that ends the read below.
  client.Send("HEAD /f.txt HTTP/1.1\r\nHost: t\r\n\r\nGET /f.txt HTTP/1.1\r\nHost: t\r\n"
              "Connection: close\r\n\r\n");
  bool closed = false;
  const std::string wire = client.ReadUntilClosed(closed);
  EXPECT_TRUE(closed);
  const std::size_t end_of_head = wire.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos) << wire;
  EXPECT_THAT(wire, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The second status line has to follow the first blank line directly; body bytes after the HEAD
  // answer would stand in its place.
  EXPECT_THAT(wire.substr(end_of_head + 4), StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(wire, ::testing::EndsWith("\r\n\r\n0123456789"));
}

TEST_F(ListenerTest, RequestsReachTheHandler) {
  Curl curl;
  const Curl::Result echo = curl.Do(listener_->Url("/echo?x=1"), [](CURL* h) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "hello");
    // The handler's answer holds cookie=two: the quotes around the value are removed while the
    // request is read.
    curl_easy_setopt(h, CURLOPT_COOKIE, "a=1; c=\"two\"");
  });
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, "POST /echo?x=1 host=127.0.0.1:" + std::to_string(listener_->port()) +
                           " cookie=two body=hello");
  // The handler sets neither field: the session sniffs the type from the body and adds the current
  // date.
  EXPECT_THAT(echo.headers, HasSubstr("Content-Type: text/plain; charset=utf-8\r\n"));
  EXPECT_THAT(echo.headers, HasSubstr("Date: "));
  // The route sees the decoded segment, so a%20b arrives as "a b".
  const Curl::Result item = curl.Get(listener_->Url("/items/a%20b"));
  EXPECT_EQ(item.body, "item a b from 127.0.0.1:");
  const Curl::Result redirect = curl.Do(listener_->Url("/items/../f.txt"), [](CURL* h) {
    // Without this libcurl would resolve the ".." itself and ask for /f.txt, and the server's
    // redirect would never be exercised. libcurl does not follow redirects unless told to, so the
    // 301 is seen as sent.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  });
  EXPECT_EQ(redirect.status, 301);
  EXPECT_THAT(redirect.headers, HasSubstr("Location: /f.txt\r\n"));
}

// Small size limits make short requests oversized, and the 200 ms header and idle limits keep the
// disconnect tests quick. The read and write limits are ten times longer, so they do not act
// first.
class ListenerLimitsTest : public ListenerTest {
 protected:
  void SetUp() override {
    StartWith({.max_header_bytes = 1024,
               .max_body_bytes = 16,
               .header_timeout = std::chrono::milliseconds(200),
               .read_timeout = std::chrono::milliseconds(2000),
               .write_timeout = std::chrono::milliseconds(2000),
               .idle_timeout = std::chrono::milliseconds(200)});
  }
};

// Too large a header gets 431, too large a body 413 (from its length or as it arrives in
// chunks), a request without Host 400; each answer closes the connection.
TEST_F(ListenerLimitsTest, OversizedRequestsAreRefused) {
  Curl curl;
  // This one value of 2000 bytes exceeds the 1024 allowed for the header.
  const std::string big(2000, 'x');
  curl_slist* extra = curl_slist_append(nullptr, ("X-Big: " + big).c_str());
  const Curl::Result header = curl.Do(listener_->Url("/f.txt"), [extra](CURL* h) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, extra);
  });
  // libcurl keeps a pointer to the list and does not copy it, so it can be freed only after the
  // transfer.
  curl_slist_free_all(extra);
  EXPECT_EQ(header.status, 431);
  EXPECT_EQ(header.body, "431 Request Header Fields Too Large");
  EXPECT_THAT(header.headers, HasSubstr("Connection: close\r\n"));

  const Curl::Result body = curl.Do(listener_->Url("/echo"), [](CURL* h) {
    // Seventeen bytes against a limit of 16: the declared length alone is enough for the refusal,
    // before the body is read.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "0123456789abcdefg");
  });
  EXPECT_EQ(body.status, 413);
  EXPECT_EQ(body.body, "413 Request Entity Too Large");
  const Curl::Result fits = curl.Do(listener_->Url("/echo"), [](CURL* h) {
    // Exactly 16 bytes, the largest body accepted, which pins the limit as inclusive.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "0123456789abcdef");
  });
  EXPECT_EQ(fits.status, 200);
  EXPECT_THAT(fits.body, ::testing::EndsWith("body=0123456789abcdef"));

  // The chunked request declares no total length: its first chunk is hexadecimal 10, or 16 bytes,
  // and fits, and the next single byte passes the limit while the body is being read. The others
  // are refused with 400 for a missing, repeated or malformed Host, a bad percent escape, and a
  // line that is no request.
  struct Case {
    std::string request, status_line;
  } cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
      {"GET /f.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /f.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /f.txt HTTP/1.1\r\nHost: a b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"BAD LINE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A refusal ends its connection, so each case needs a fresh one.
    RawClient client(listener_->port());
    ASSERT_TRUE(client.connected());
    client.Send(c.request);
    bool closed = false;
    EXPECT_THAT(client.ReadUntilClosed(closed), StartsWith(c.status_line));
    EXPECT_TRUE(closed);
  }
}

// A client that sends nothing, half a header, or nothing more after an answer is
// disconnected once the header (or idle) timeout passes (the test waits for the close itself).
TEST_F(ListenerLimitsTest, IdleAndSlowClientsAreDisconnected) {
  // The first two starts leave the header unfinished and run into the header limit. The third is a
  // whole request: it is answered, then the connection runs into the idle limit.
  for (const std::string start :
       {"", "GET /f.txt HTTP/1.1\r\nHost:", "GET /f.txt HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    SCOPED_TRACE(start);
    RawClient client(listener_->port());
    ASSERT_TRUE(client.connected());
    if (!start.empty()) client.Send(start);
    bool closed = false;
    const std::string got = client.ReadUntilClosed(closed);
    EXPECT_TRUE(closed);
    // Only the start that ends in a blank line is a complete request, so only there may bytes come
    // back; the other two must be closed in silence.
    EXPECT_EQ(got.empty(), !start.ends_with("\r\n\r\n")) << got;
  }
}

// Shutdown closes waiting connections, lets a running handler finish and sends its answer
// with Connection: close; the handler sees its context cancelled.
TEST(ListenerShutdownTest, RunningRequestsFinish) {
  // `entered` tells the test that the handler is running and `release` holds it there. A promise
  // can be set once only, which suffices because a single request reaches the handler.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> cancelled_seen{false};
  auto started = Listener::Start(
      Fn([&](http::ResponseWriter& w, const http::Request& r) {
        entered.set_value();
        released.wait();
        // Read after the release, which the test gives only once it has seen the idle connection
        // closed, so the shutdown is well under way by then.
        cancelled_seen = r.Context().Done();
        IgnoreError(w.Write("done"), "the response is in memory");
      }),
      {});
  ASSERT_THAT(started, vorn::testing::IsOk());
  std::unique_ptr<Listener> listener = *std::move(started);
  RawClient idle(listener->port());
  auto busy = std::make_unique<RawClient>(listener->port());
  ASSERT_TRUE(idle.connected() && busy->connected());
  busy->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  // Makes sure the request is in its handler before the shutdown starts; otherwise the busy
  // connection could still count as waiting for a request and be closed unanswered.
  entered.get_future().wait();
  // Shutdown has to wait for the running handler, which only this thread releases, so it is called
  // on another one.
  std::jthread stopper([&listener] { listener->Shutdown(); });
  bool closed = false;
  EXPECT_EQ(idle.ReadUntilClosed(closed), "");
  EXPECT_TRUE(closed);
  release.set_value();
  const std::string answer = busy->ReadUntilClosed(closed);
  EXPECT_TRUE(closed);
  // The session has shut its sending side and now reads until the client closes too, for at most a
  // second. Closing here spares the shutdown that wait.
  busy.reset();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The request did not ask for a close; the session adds it because the listener is shutting
  // down.
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\ndone"));
  // Joined first, so that the checks below see a shutdown that has returned.
  stopper.join();
  EXPECT_TRUE(cancelled_seen);
  EXPECT_FALSE(RawClient(listener->port()).connected());
}

TEST(ListenerStartTest, RefusesBadAddresses) {
  const auto handler = Fn([](http::ResponseWriter&, const http::Request&) {});
  // The address must be numeric: names are not looked up, not even this one.
  EXPECT_THAT(Listener::Start(handler, {.address = "localhost"}),
              vorn::testing::ErrorIs("listen: invalid address localhost"));
  auto first = Listener::Start(handler, {});
  ASSERT_THAT(first, vorn::testing::IsOk());
  // The first listener is still alive and holds the port, so a second one on the same port must
  // fail.
  const uint16_t port = (*first)->port();
  EXPECT_THAT(Listener::Start(handler, {.port = port}),
              vorn::testing::HasError(ErrorCode::kUnavailable));
}

// The reader on its own, as the fuzz target drives it.
TEST(ReadRequestBytesTest, ReadsAsAConnectionDoes) {
  const ListenerOptions limits{.max_header_bytes = 256, .max_body_bytes = 8};
  // An empty `want` with refusal 0 is input that ends too early: neither a request nor a refusal,
  // like the header without its blank line. Bytes past the declared length are left alone, so
  // abcdef with length 3 gives abc. A length of 9 is refused against the limit of 8 without any
  // body byte present. An absolute URL's host wins over the Host field, and HTTP/1.0 may omit
  // Host.
  struct Case {
    std::string bytes;
    int refusal;
    std::string want;  // "METHOD URL host=HOST body=BODY" of the request read
  } cases[] = {
      {"GET /a?b HTTP/1.1\r\nHost: h:1\r\nCookie: c=1\r\n\r\n", 0, "GET /a?b host=h:1 body="},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcdef", 0,
       "POST /p host=h body=abc"},
      {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
       0, "POST /p host=h body=abc"},
      {"GET http://other.test:8/x?y HTTP/1.1\r\nHost: h\r\n\r\n", 0,
       "GET /x?y host=other.test:8 body="},
      {"GET / HTTP/1.0\r\n\r\n", 0, "GET / host= body="},
      {"GET / HTTP/1.1\r\nHost: h\r\n", 0, ""},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n", 413, ""},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(300, 'x') + "\r\n\r\n", 431, ""},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const RequestReading read = ReadRequestBytes(c.bytes, limits);
    EXPECT_EQ(read.refusal, c.refusal);
    // Fatal, because the code below it dereferences the request whenever one is present.
    ASSERT_EQ(read.request.has_value(), !c.want.empty());
    if (!read.request) continue;
    const http::Request& r = *read.request;
    EXPECT_EQ(r.Method + " " + r.URL + " host=" + r.Host + " body=" + r.Body, c.want);
    // The host is carried in its own member and must not also remain among the header fields, as
    // in Go.
    EXPECT_EQ(r.header.Values("Host"), nullptr);
  }
  // One Cookie line can hold several cookies; they are split into separate entries.
  EXPECT_EQ(ReadRequestBytes("GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1; b=2\r\n\r\n", limits)
                .request->cookies.size(),
            2u);
}


using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

std::unique_ptr<HttpClient> NewClient(HttpClientOptions options = {}) {
  Expected<std::unique_ptr<HttpClient>> client = NewCurlHttpClient(std::move(options));
  EXPECT_TRUE(client.has_value());
  // A failure has already been recorded above; the caller gets null.
  return client ? *std::move(client) : nullptr;
}

// The descriptors the process holds open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  // Listing the directory opens a descriptor of its own, which is counted too. It adds the same
  // one to each call, so comparing two counts still works.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A listener on a Unix socket serves the platform's client; fresh connections are fresh, the
// path is taken by one listener at a time, and Shutdown removes the socket file.
TEST(ListenerUnixSocket, ServesTheClientAndRemovesItsSocket) {
  const vorn::testing::ScopedTempDir dir("listener-unix");
  const std::string path = dir.path() + "/s.sock";
  auto started = Listener::Start(
      Fn([](http::ResponseWriter& w, const http::Request& r) {
        IgnoreError(w.Write(r.Method + " " + r.URL + " host=" + r.Host + " from=" + r.RemoteAddr +
                            " body=" + r.Body),
                    "the response is in memory");
      }),
      {.unix_socket_path = path});
  ASSERT_THAT(started, vorn::testing::IsOk());
  std::unique_ptr<Listener> listener = *std::move(started);
  EXPECT_EQ(listener->port(), 0);
  // A socket path has no place in the URL, so "unix" stands in as the host and the client learns
  // the path from the request's limits. The handler sees that same word as its Host.
  EXPECT_EQ(listener->Url("/v1/start"), "http://unix/v1/start");
  struct stat info {};
  // lstat looks at the directory entry itself and would not follow a symbolic link.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  const auto client = NewClient();
  // Two rounds, each asking for a fresh connection, must give a count of 2 below; a reused
  // connection would leave it at 1.
  for (int i = 0; i < 2; ++i) {
    const Expected<HttpResponse> response = client->Do(
        Context::Background(),
        HttpRequest{.method = "POST", .url = listener->Url("/v1/start"), .body = "{}",
                    .limits = {.unix_socket_path = path, .fresh_connection = true}});
    ASSERT_THAT(response, vorn::testing::IsOk());
    // The client's end of a Unix socket is not bound to a path, and such a peer is named "@".
    EXPECT_EQ(response->body, "POST /v1/start host=unix from=@ body={}");
  }
  EXPECT_EQ(listener->connections(), 2u);

  const auto handler = Fn([](http::ResponseWriter&, const http::Request&) {});
  // The first listener is still serving, so the path must be refused rather than taken over.
  EXPECT_THAT(Listener::Start(handler, {.unix_socket_path = path}),
              ::testing::AllOf(vorn::testing::HasError(ErrorCode::kUnavailable),
                               vorn::testing::ErrorIs("listen on unix " + path +
                                                      ": Address already in use")));
  listener->Shutdown();
  EXPECT_NE(lstat(path.c_str(), &info), 0);
  // ENOENT shows that the file is gone, and not that lstat failed for some other reason.
  EXPECT_EQ(errno, ENOENT);
  // The path is free again.
  auto again = Listener::Start(handler, {.unix_socket_path = path});
  EXPECT_THAT(again, vorn::testing::IsOk());
}

TEST(ListenerUnixSocket, RefusesPathsNoSocketAddressHolds) {
  const vorn::testing::ScopedTempDir dir("listener-unix");
  const auto handler = Fn([](http::ResponseWriter&, const http::Request&) {});
  // With 120 characters after the directory the path exceeds what sun_path can hold, 108 bytes on
  // Linux.
  const std::string too_long = dir.path() + "/" + std::string(120, 's');
  const std::string regular = dir.path() + "/file";
  vorn::testing::WriteFile(regular, "data");
  // The first two paths cannot be put in a socket address at all and are invalid arguments; the
  // last two are well formed, but the file system stands in the way, so they are unavailable. The
  // embedded null needs the explicit length 3, or the string would end after "a".
  struct Case {
    std::string path;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {too_long, ErrorCode::kInvalidArgument,
       "listen on unix " + too_long + ": File name too long"},
      {std::string("a\0b", 3), ErrorCode::kInvalidArgument,
       "listen on unix " + std::string("a\0b", 3) + ": Invalid argument"},
      {regular, ErrorCode::kUnavailable, "listen on unix " + regular + ": Address already in use"},
      {dir.path() + "/missing/s.sock", ErrorCode::kUnavailable,
       "listen on unix " + dir.path() + "/missing/s.sock: No such file or directory"},
  };
  // Counted after the test's own files have been written, so that a difference at the end can only
  // come from the failed starts.
  const std::size_t descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(Listener::Start(handler, {.unix_socket_path = c.path}),
                ::testing::AllOf(vorn::testing::HasError(c.code),
                                 vorn::testing::ErrorIs(c.message)));
  }
  // Nothing is left open, and the file that was in the way is left as it was.
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // The listener must not clear the way by deleting a file that is not its socket.
  EXPECT_EQ(vorn::testing::ReadFile(regular), "data");
}

// A handler waiting on its context learns at once that the client went away; the answer it
// writes afterwards goes nowhere and the listener carries on.
TEST(ListenerClientGone, CancelsTheRunningHandler) {
  std::promise<void> entered;
  // Carries the moment the handler woke, in milliseconds of the steady clock, or -1 if its sleep
  // ran to the end.
  std::promise<Millis> noticed;
  auto started = Listener::Start(
      Fn([&](http::ResponseWriter& w, const http::Request& r) {
        // The request at the end of the test takes this way out: it must neither wait nor set the
        // promises a second time, which would throw.
        if (r.URL != "/wait") return;
        entered.set_value();
        // Succeeds if the full time passed and fails if the context ended first, so failure is the
        // outcome wanted here.
        const Status waited = r.Context().Sleep(std::chrono::seconds(10));
        const auto at = SteadyClock::now();
        noticed.set_value(waited ? Millis(-1)
                                 : std::chrono::duration_cast<Millis>(at.time_since_epoch()));
        IgnoreError(w.Write("late"), "the response is in memory");
      }),
      {});
  ASSERT_THAT(started, vorn::testing::IsOk());
  std::unique_ptr<Listener> listener = *std::move(started);
  RawClient client(listener->port());
  ASSERT_TRUE(client.connected());
  client.Send("GET /wait HTTP/1.1\r\nHost: t\r\n\r\n");
  entered.get_future().wait();
  // Taken before the close, so the measured delay includes the close itself and cannot come out
  // too short.
  const auto closed_at = SteadyClock::now();
  client.Close();
  std::future<Millis> when = noticed.get_future();
  // Five seconds is half the handler's sleep: a cancellation that never comes fails here instead
  // of holding the test for the full ten.
  ASSERT_EQ(when.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Millis at = when.get();
  ASSERT_NE(at, Millis(-1)) << "the handler slept to its end";
  // Both moments are cut to whole milliseconds of the same clock, so the difference is off by less
  // than one, little against the bound of 100.
  EXPECT_LT(at - std::chrono::duration_cast<Millis>(closed_at.time_since_epoch()), Millis(100));
  Curl curl;
  // A new connection is still served. The handler writes nothing for this URL, and an answer
  // without a status is a 200.
  EXPECT_EQ(curl.Get(listener->Url("/")).status, 200);
}

// Bytes a client sends while its request is being served are the next request.
TEST(ListenerClientGone, KeepsBytesSentDuringAHandlerForTheNextRequest) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  auto started = Listener::Start(
      Fn([&](http::ResponseWriter& w, const http::Request& r) {
        // Only the first request blocks; the second must run through, since nothing would release
        // it separately.
        if (served++ == 0) {
          entered.set_value();
          released.wait();
        }
        IgnoreError(w.Write(r.URL + " cancelled=" + (r.Context().Done() ? "yes" : "no") + ";"),
                    "the response is in memory");
      }),
      {});
  ASSERT_THAT(started, vorn::testing::IsOk());
  std::unique_ptr<Listener> listener = *std::move(started);
  RawClient client(listener->port());
  ASSERT_TRUE(client.connected());
  client.Send("GET /first HTTP/1.1\r\nHost: t\r\n\r\n");
  entered.get_future().wait();
  // Sent while the first handler is held, so the session's watch on the connection reads it. Those
  // bytes must be kept for the next request and not be mistaken for the client leaving, which
  // would cancel the first one's context.
  client.Send("GET /second HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  // The session has read the second request by now, or will before the first answer.
  release.set_value();
  bool closed = false;
  const std::string got = client.ReadUntilClosed(closed);
  EXPECT_TRUE(closed);
  EXPECT_THAT(got, HasSubstr("/first cancelled=no;"));
  EXPECT_THAT(got, ::testing::EndsWith("/second cancelled=no;"));
  // Both answers came over one connection, so the second request was not served by way of a new
  // one.
  EXPECT_EQ(listener->connections(), 1u);
}

// Each of the four server limits, alone with a short value, closes the connection without
// an answer after about its time; a limit of 0 takes the read limit as Go's does.
TEST(ListenerServerLimits, EachLimitClosesTheConnectionInItsTime) {
  const Millis kShort(150);
  // Far above the 3000 ms allowed below, so a close within that time can only come from the limit
  // set to 150 ms.
  const Millis kLong(10'000);
  // Each case stops where its limit is the one running: half a header, 2 of 10 declared body
  // bytes, a handler that does not return, or an answered connection left alone. In the two
  // fallback cases the limit is 0 and the short read limit has to take its place.
  struct Case {
    std::string name;
    ListenerOptions options;
    std::string send;      // sent at once
    bool answered;         // whether one answer arrives before the close
    bool handler_blocks;   // the handler waits on its context
  } cases[] = {
      {"header",
       {.header_timeout = kShort, .read_timeout = kLong, .write_timeout = kLong,
        .idle_timeout = kLong},
       "GET / HTTP/1.1\r\nHost:", false, false},
      {"header falls back to read",
       {.header_timeout = Millis(0), .read_timeout = kShort, .write_timeout = kLong,
        .idle_timeout = kLong},
       "GET / HTTP/1.1\r\nHost:", false, false},
      {"read",
       {.header_timeout = kLong, .read_timeout = kShort, .write_timeout = kLong,
        .idle_timeout = kLong},
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nab", false, false},
      {"write",
       {.header_timeout = kLong, .read_timeout = kLong, .write_timeout = kShort,
        .idle_timeout = kLong},
       "GET /block HTTP/1.1\r\nHost: t\r\n\r\n", false, true},
      {"idle",
       {.header_timeout = kLong, .read_timeout = kLong, .write_timeout = kLong,
        .idle_timeout = kShort},
       "GET / HTTP/1.1\r\nHost: t\r\n\r\n", true, false},
      {"idle falls back to read",
       {.header_timeout = kLong, .read_timeout = kShort, .write_timeout = kLong,
        .idle_timeout = Millis(0)},
       "GET / HTTP/1.1\r\nHost: t\r\n\r\n", true, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the listener and afresh for each case, so it outlives the handler that
    // writes it and starts out false.
    std::atomic<bool> handler_cancelled{false};
    auto started = Listener::Start(
        Fn([&](http::ResponseWriter& w, const http::Request& r) {
          if (r.URL == "/block") {
            // True if the sleep was cut short. The write limit cancels the request's context
            // before it closes the connection, which is what wakes this handler.
            handler_cancelled = !r.Context().Sleep(kLong);
            return;
          }
          IgnoreError(w.Write("ok"), "the response is in memory");
        }),
        c.options);
    ASSERT_THAT(started, vorn::testing::IsOk());
    std::unique_ptr<Listener> listener = *std::move(started);
    RawClient client(listener->port());
    ASSERT_TRUE(client.connected());
    const auto begun = SteadyClock::now();
    client.Send(c.send);
    bool closed = false;
    const std::string got = client.ReadUntilClosed(closed, std::chrono::seconds(5));
    const auto took = std::chrono::duration_cast<Millis>(SteadyClock::now() - begun);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.starts_with("HTTP/1.1 200 OK\r\n"), c.answered) << got;
    if (!c.answered) {
      EXPECT_EQ(got, "");
    }
    // The header limit starts when the session does, which can be slightly before `begun`, so the
    // lower bound gives 20 ms: 130 instead of 150.
    EXPECT_GE(took, kShort - Millis(20));
    EXPECT_LT(took, Millis(3000));
    listener->Shutdown();
    // Checked after Shutdown and not at the close: the client can see its connection end while the
    // handler is still waking on its pool thread.
    EXPECT_EQ(handler_cancelled.load(), c.handler_blocks);
  }
}

// The per-request limits of the client against a listener on a Unix socket: its own exchange
// limit ends a slow answer, and a request without one outlasts the client's limit until its
// context is cancelled.
TEST(ListenerClientLimits, ARequestBoundOnlyByItsContext) {
  const vorn::testing::ScopedTempDir dir("listener-unix");
  const std::string path = dir.path() + "/s.sock";
  auto started = Listener::Start(
      Fn([&](http::ResponseWriter& w, const http::Request& r) {
        // 400 ms lies above the client's limit of 150 and far below the ten seconds of the other
        // targets, so /slow can finish only when that limit is lifted.
        const Millis wait = r.URL == "/slow" ? Millis(400) : Millis(10'000);
        IgnoreError(r.Context().Sleep(wait), "a cancelled wait ends the answer early");
        IgnoreError(w.Write("done"), "the response is in memory");
      }),
      {.unix_socket_path = path});
  ASSERT_THAT(started, vorn::testing::IsOk());
  std::unique_ptr<Listener> listener = *std::move(started);
  const auto client = NewClient({.exchange_limit = Millis(150)});
  const auto request = [&](std::string target, HttpLimits limits) {
    // Set here on top of the limits a test passes, so each request reaches the Unix socket
    // whatever else it asks for.
    limits.unix_socket_path = path;
    return HttpRequest{.url = listener->Url(target), .limits = std::move(limits)};
  };
  EXPECT_THAT(client->Do(Context::Background(), request("/slow", {})),
              vorn::testing::HasError(ErrorCode::kDeadlineExceeded));
  // The request's own 50 ms takes the place of the client's 150; the answer needs 400 and misses
  // either.
  EXPECT_THAT(client->Do(Context::Background(), request("/slow", {.exchange_limit = Millis(50)})),
              vorn::testing::HasError(ErrorCode::kDeadlineExceeded));
  // The same 400 ms answer now arrives, which shows that the client's 150 ms no longer applies.
  const Expected<HttpResponse> unbounded =
      client->Do(Context::Background(), request("/slow", {.no_exchange_limit = true}));
  ASSERT_THAT(unbounded, vorn::testing::IsOk());
  EXPECT_EQ(unbounded->body, "done");
  // A view's defaults do not take the freedom away.
  const auto view = WithDefaultLimits(*client, {.exchange_limit = Millis(50)});
  EXPECT_THAT(view->Do(Context::Background(), request("/slow", {.no_exchange_limit = true})),
              vorn::testing::IsOk());

  const auto [ctx, cancel] = Context::Background().WithCancel();
  // Fires at 300 ms, twice the client's limit. Were that limit still in force, the request would
  // end at 150 with a deadline error and not as cancelled.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(Millis(300));  // the client's own wait to be cut short
    cancel.Cancel();
  });
  const auto begun = SteadyClock::now();
  EXPECT_THAT(client->Do(ctx, request("/forever", {.no_exchange_limit = true})),
              vorn::testing::HasError(ErrorCode::kCancelled));
  // Half the handler's ten seconds: the call must return on the cancellation and not wait for the
  // answer.
  EXPECT_LT(SteadyClock::now() - begun, std::chrono::seconds(5));
  // The deadline of a context bounds it too.
  const auto [short_ctx, unused] = Context::Background().WithTimeout(Millis(200));
  // With the exchange limit lifted, the context's 200 ms is what ends the call, and it is reported
  // as a passed deadline, unlike the explicit cancellation above.
  EXPECT_THAT(client->Do(short_ctx, request("/forever", {.no_exchange_limit = true})),
              vorn::testing::HasError(ErrorCode::kDeadlineExceeded));
}

}  // namespace
}  // namespace vorn::net
