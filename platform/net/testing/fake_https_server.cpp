/*
 * Serves scripted HTTP or HTTPS replies on loopback from a single background thread that runs an
 * Asio loop. An accepted connection becomes a session that reads one request, asks the shared
 * state for a reply, writes it and closes. Sessions stay alive through the shared pointers held by
 * their pending callbacks. The route table, request log and counters are shared between the loop
 * and the test's threads under one mutex. Setup finishes before the thread starts, and the
 * destructor stops and joins it before the state is freed.
 */
#include "platform/net/testing/fake_https_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/base/ascii.h"

namespace vorn::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// Compares names without regard to case and returns the first match, or an empty string if there
// is none.
std::string FakeRequest::Header(std::string_view name) const {
  const std::string wanted = AsciiLower(name);
  for (const auto& [key, value] : headers) {
    if (AsciiLower(key) == wanted) return value;
  }
  return "";
}

namespace {

// These deleters let unique_ptr own OpenSSL objects, so the early returns of MakeIdentity release
// them.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

// The PEM text holds the certificate only, not the private key.
struct Identity {
  KeyPtr key;
  CertificatePtr certificate;
  std::string pem;
};

// Builds an extension from OpenSSL's text syntax. The certificate is passed as both issuer and
// subject because it signs itself.
Status AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (!extension) return Fail(std::string("certificate extension ") + value);
  // X509_add_ext stores a duplicate, so our extension is freed whether or not the call succeeded;
  // -1 appends it.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  if (!added) return Fail(std::string("add certificate extension ") + value);
  return Ok();
}

// A P-256 key and a self-signed certificate for the loopback names, valid from an hour ago
// for a day (the test's clock and the certificate's need not agree to the second).
Expected<Identity> MakeIdentity() {
  Identity identity;
  identity.key.reset(EVP_EC_gen("P-256"));
  if (!identity.key) return Fail("generate key");
  identity.certificate.reset(X509_new());
  X509* certificate = identity.certificate.get();
  if (!certificate) return Fail("make certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, identity.key.get());
  // This pointer belongs to the certificate: entries added through it change the certificate, and
  // it must not be freed.
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  // CA:TRUE lets a client load this certificate as its own trust root.
  VORN_TRY(AddExtension(certificate, NID_basic_constraints, "critical,CA:TRUE"), "");
  VORN_TRY(AddExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign"), "");
  VORN_TRY(AddExtension(certificate, NID_subject_alt_name,
                        "DNS:localhost,DNS:fake.test,IP:127.0.0.1,IP:::1"), "");
  // Signing comes last because the signature covers all the fields set above.
  if (X509_sign(certificate, identity.key.get(), EVP_sha256()) == 0) {
    return Fail("sign certificate");
  }
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return Fail("write certificate");
  char* data = nullptr;
  // `data` points into the BIO's memory and has no terminating zero, so the text is copied by size
  // while the BIO is alive.
  const long size = BIO_get_mem_data(bio.get(), &data);
  identity.pem.assign(data, static_cast<size_t>(size));
  return identity;
}

}  // namespace

// State shared by the loop thread and the public methods. Members are destroyed in reverse order,
// so `io` must stay declared before the acceptor and the stalled sessions, whose sockets depend on
// it.
struct FakeHttpsServer::Impl {
  Impl() : tls(ssl::context::tls_server), acceptor(io) {}

  void Accept();
  FakeReply Answer(const FakeRequest& request);

  // The replies of one route and the next one to give, or the function that answers it.
  struct Queue {
    // Without a handler this list is never empty, since RouteQueue erases the route instead;
    // Answer indexes it on that basis.
    std::vector<FakeReply> replies;
    size_t next = 0;
    FakeHandler handler;
  };

  Scheme scheme = Scheme::kHttps;
  asio::io_context io;
  ssl::context tls;
  tcp::acceptor acceptor;
  Identity identity;
  uint16_t port = 0;

  mutable std::mutex mu;
  std::map<std::string, Queue> routes;         // guarded by mu
  int connections = 0;                         // guarded by mu
  std::vector<FakeRequest> requests;           // guarded by mu
  std::vector<std::shared_ptr<void>> stalled;  // guarded by mu; kept open until the end

  std::jthread thread;
};

namespace {

// One connection: handshake (over TLS), read one request, answer it (or stall), close.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  // Must be created with make_shared, because Start and the later steps call shared_from_this.
  Session(tcp::socket socket, FakeHttpsServer::Impl& server)
      : stream_(MakeStream(std::move(socket), server)), server_(server) {}

  void Start() {
    if constexpr (kTls) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                // On a failed handshake nothing further is scheduled, so the last
                                // reference goes and the socket closes. Such a connection is
                                // counted but logs no request.
                                if (!ec) self->Read();
                              });
    } else {
      Read();
    }
  }

 private:
  static Stream MakeStream(tcp::socket socket, FakeHttpsServer::Impl& server) {
    if constexpr (kTls) {
      return Stream(std::move(socket), server.tls);
    } else {
      return Stream(std::move(socket));
    }
  }

  void Read() {
    http::async_read(stream_, buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->Answer();
                     });
  }

  void Answer() {
    FakeRequest request;
    request.method = std::string(request_.method_string());
    request.target = std::string(request_.target());
    for (const auto& field : request_) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = request_.body();
    // Runs on the loop's only thread, so a route function that blocks holds up the other
    // connections as well.
    const FakeReply reply = server_.Answer(request);
    if (reply.stall) {
      const std::scoped_lock lock(server_.mu);
      // No asynchronous operation is pending here, so without this reference the session would be
      // destroyed and the client would see a close instead of silence.
      server_.stalled.push_back(this->shared_from_this());
      return;
    }
    if (!reply.pieces.empty()) {
      AnswerInPieces(reply);
      return;
    }
    response_.version(11);
    response_.result(static_cast<unsigned>(reply.status));
    // With no reason given, Beast writes the standard phrase for the status.
    if (!reply.reason.empty()) response_.reason(reply.reason);
    // insert adds rather than replaces, so a repeated header name is sent repeatedly.
    for (const auto& [name, value] : reply.headers) response_.insert(name, value);
    response_.body() = reply.body;
    response_.keep_alive(false);
    // Derives Content-Length from the body, so it must follow the body's assignment; "hi" gives 2.
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        if (!ec) self->Close();
                      });
  }

  // The header, then one chunk per piece with the reply's interval before each but the first,
  // then the last chunk.
  void AnswerInPieces(const FakeReply& reply) {
    head_.version(11);
    head_.result(static_cast<unsigned>(reply.status));
    if (!reply.reason.empty()) head_.reason(reply.reason);
    for (const auto& [name, value] : reply.headers) head_.insert(name, value);
    head_.keep_alive(false);
    head_.chunked(true);
    // `reply` is a local of the caller and is gone before the writes finish, so what they need is
    // copied into members.
    pieces_ = reply.pieces;
    interval_ = reply.piece_interval;
    // The serializer refers to head_ rather than copying it, so the header must be complete by now
    // and outlive the write.
    serializer_.emplace(head_);
    http::async_write_header(stream_, *serializer_,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) {
                               if (!ec) self->WritePiece(0);
                             });
  }

  // Sends one chunk and schedules the next from its completion. For {"ab", "c"} and 50 ms, "ab"
  // goes at once, "c" after a 50 ms wait, and the last chunk straight after "c".
  void WritePiece(size_t index) {
    if (index == pieces_.size()) {
      asio::async_write(stream_, http::make_chunk_last(),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                          if (!ec) self->Close();
                        });
      return;
    }
    // The lambda holds `self`, so the copy kept by the timer also keeps the session alive during
    // the wait.
    const auto write = [self = this->shared_from_this(), index] {
      asio::async_write(self->stream_, http::make_chunk(asio::buffer(self->pieces_[index])),
                        [self, index](beast::error_code ec, size_t) {
                          if (!ec) self->WritePiece(index + 1);
                        });
    };
    if (index == 0 || interval_.count() == 0) {
      write();
      return;
    }
    timer_.expires_after(interval_);
    timer_.async_wait([write](beast::error_code ec) {
      if (!ec) write();
    });
  }

  void Close() {
    if constexpr (kTls) {
      // Sends the TLS close notification; the empty callback exists to hold the session until the
      // shutdown completes.
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ignored;
      // Ends the sending side after the queued data; the socket itself closes when the session's
      // last reference goes.
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Stream stream_;
  FakeHttpsServer::Impl& server_;
  // Uses the stream's executor, so stream_ must be declared first. That executor is the
  // connection's strand, which keeps its callbacks from overlapping.
  asio::steady_timer timer_{stream_.get_executor()};
  beast::flat_buffer buffer_;
  http::response<http::empty_body> head_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  std::vector<std::string> pieces_;
  std::chrono::milliseconds interval_{0};
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

void FakeHttpsServer::Impl::Accept() {
  // The raw `this` is enough because the loop is stopped and joined before Impl is destroyed.
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    {
      const std::scoped_lock lock(mu);
      ++connections;
    }
    if (scheme == Scheme::kHttps) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), *this)
          ->Start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(std::move(socket), *this)->Start();
    }
    // An accept handles one connection, so it is started anew here; after an error the chain ends.
    Accept();
  });
}

// Logs the request first, so unrouted ones that get a 404 are listed too. Targets match exactly,
// query included.
FakeReply FakeHttpsServer::Impl::Answer(const FakeRequest& request) {
  FakeHandler handler;
  {
    const std::scoped_lock lock(mu);
    requests.push_back(request);
    const auto route = routes.find(request.target);
    if (route == routes.end()) return FakeReply{.status = 404};
    Queue& queue = route->second;
    if (!queue.handler) {
      const FakeReply& reply = queue.replies[queue.next];
      // With replies A and B, `next` goes from 0 to 1 and stays there: A, B, B and so on.
      if (queue.next + 1 < queue.replies.size()) ++queue.next;
      return reply;
    }
    // Copied because the route may be replaced or erased once the lock is released.
    handler = queue.handler;
  }
  // Called without the lock, so that it may route, read the requests or block.
  return handler(request);
}

Expected<std::unique_ptr<FakeHttpsServer>> FakeHttpsServer::Start(Scheme scheme,
                                                                 uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->scheme = scheme;
  // The certificate is made either way, so that certificate_pem() always has one to give.
  VORN_ASSIGN_OR_RETURN(impl->identity, MakeIdentity(), "fake server certificate");
  // The certificate goes in first, so that OpenSSL can check the key against it.
  if (SSL_CTX_use_certificate(impl->tls.native_handle(), impl->identity.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl->tls.native_handle(), impl->identity.key.get()) != 1) {
    return Fail("fake server: load certificate");
  }
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  // Each step runs only if the ones before it succeeded, so `ec` keeps the first error for the
  // message below.
  impl->acceptor.open(endpoint.protocol(), ec);
  // A fixed port is taken again at once after an earlier test's server closed it (a listener
  // that still holds it refuses the bind all the same).
  if (!ec && port != 0) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Fail("fake server: listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  }
  // With port 0 the system picks a free port, so the real number is read back from the socket.
  impl->port = impl->acceptor.local_endpoint().port();
  // Must be queued before the thread starts: run() returns at once when the loop has no work.
  impl->Accept();
  // Taken before `impl` is moved; the object itself stays at the same address.
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] { raw->io.run(); });
  return std::unique_ptr<FakeHttpsServer>(new FakeHttpsServer(std::move(impl)));
}

FakeHttpsServer::FakeHttpsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeHttpsServer::~FakeHttpsServer() {
  // stop() only asks the loop to end, and join waits for a callback still running, so none can
  // touch Impl while it is destroyed.
  impl_->io.stop();
  impl_->thread.join();
  // Sessions still pending in the stopped loop are destroyed with it, closing their sockets.
}

uint16_t FakeHttpsServer::port() const { return impl_->port; }

// `path` is appended as is, so it should begin with a slash.
std::string FakeHttpsServer::Url(std::string_view path) const {
  const char* scheme = impl_->scheme == Scheme::kHttps ? "https" : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

const std::string& FakeHttpsServer::certificate_pem() const { return impl_->identity.pem; }

void FakeHttpsServer::Route(std::string target, FakeReply reply) {
  // A list of one reply never advances, so it is given every time.
  RouteQueue(std::move(target), {std::move(reply)});
}

void FakeHttpsServer::RouteFunction(std::string target, FakeHandler handler) {
  const std::scoped_lock lock(impl_->mu);
  if (!handler) {
    // An empty handler removes the route, and its target then gets a 404.
    impl_->routes.erase(target);
    return;
  }
  impl_->routes.insert_or_assign(std::move(target), Impl::Queue{.handler = std::move(handler)});
}

void FakeHttpsServer::RouteQueue(std::string target, std::vector<FakeReply> replies) {
  const std::scoped_lock lock(impl_->mu);
  if (replies.empty()) {
    impl_->routes.erase(target);
    return;
  }
  // Replaces whatever the target had, including a handler, and starts again from the first reply.
  impl_->routes.insert_or_assign(std::move(target), Impl::Queue{.replies = std::move(replies)});
}

int FakeHttpsServer::connections() const {
  const std::scoped_lock lock(impl_->mu);
  return impl_->connections;
}

std::vector<FakeRequest> FakeHttpsServer::requests() const {
  const std::scoped_lock lock(impl_->mu);
  // A copy made under the lock, since the loop may append meanwhile.
  return impl_->requests;
}

}  // namespace vorn::net::testing
