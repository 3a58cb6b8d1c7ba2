#include "platform/net/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/gosem/strconv.h"
#include "platform/http/serve_content.h"
#include "platform/gosem/strings.h"
#include "platform/net/curl_library.h"

namespace vorn::net {

HttpClient::~HttpClient() = default;

std::optional<std::string_view> HttpResponse::Header(std::string_view name) const {
  const std::string wanted = AsciiLower(name);
  for (const HttpHeader& header : headers) {
    if (AsciiLower(header.name) == wanted) return header.value;
  }
  return std::nullopt;
}

std::string HttpResponse::StatusLine() const {
  std::string line = std::to_string(status);
  if (!reason.empty()) {
    line += ' ';
    line += reason;
  }
  return line;
}

std::string DescribeRequest(const HttpRequest& request) {
  std::string operation = request.method.empty() ? "Get" : AsciiLower(request.method);
  operation[0] = AsciiToUpper(operation[0]);
  return operation + " " + gosem::Quote(request.url);
}

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { LoadedCurlLibrary().easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { LoadedCurlLibrary().slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { LoadedCurlLibrary().url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct X509Deleter {
  void operator()(X509* certificate) const { LoadedCurlLibrary().x509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { LoadedCurlLibrary().x509_store_free(store); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

// The host of an absolute URL as the guard is told it: without port or IPv6 brackets.
Expected<std::string> UrlHost(std::string_view url) {
  const CurlLibrary& lib = LoadedCurlLibrary();
  CurlUrl handle(lib.url());
  if (!handle) return Fail(Error("out of memory", ErrorCode::kResourceExhausted));
  const std::string text(url);
  if (lib.url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return FailInvalid("invalid URL {}", gosem::Quote(url));
  }
  char* host = nullptr;
  if (lib.url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return FailInvalid("invalid URL {}", gosem::Quote(url));
  }
  std::string result(host);
  lib.free(host);
  if (result.size() >= 2 && result.front() == '[' && result.back() == ']') {
    result = result.substr(1, result.size() - 2);
  }
  return result;
}

std::optional<IpAddress> AddressOf(const curl_sockaddr& address) {
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, &address.addr, sizeof in);
    const auto* b = reinterpret_cast<const uint8_t*>(&in.sin_addr);
    return IpAddress::V4(b[0], b[1], b[2], b[3]);
  }
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &address.addr, sizeof in6);
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return IpAddress::V6(bytes);
  }
  return std::nullopt;
}

// The state of one transfer that curl's callbacks fill in.
struct Transfer {
  const Context* ctx = nullptr;
  const ConnectionGuard* guard = nullptr;
  // The request's own guard, asked after the client's.
  const ConnectionGuard* request_guard = nullptr;
  // A request over a Unix domain socket: the one address is not judged.
  bool unix_socket = false;
  std::string host;
  size_t max_body_bytes = 0;
  // The request's sink, and the error that made it stop the transfer.
  const std::function<Status(const HttpResponse&, std::string_view)>* sink = nullptr;
  std::optional<Error> sink_error;
  // The request's streamed body, what is left of it, and the error that ended reading it.
  ByteReader* body_reader = nullptr;
  std::uint64_t body_left = 0;
  std::optional<Error> body_error;
  HttpResponse response;
  size_t header_bytes = 0;
  bool headers_too_large = false;
  bool stopped_at_body_limit = false;
  int sockets_opened = 0;
  std::optional<Error> refusal;  // the guard's last refusal
};

curl_socket_t OpenSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (transfer->unix_socket && address->family == AF_UNIX) {
    const int fd = socket(AF_UNIX, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) ++transfer->sockets_opened;
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
  }
  const std::optional<IpAddress> ip = AddressOf(*address);
  if (!ip) {
    transfer->refusal =
        Error("refusing a connection that is not over IP", ErrorCode::kPermissionDenied);
    return CURL_SOCKET_BAD;
  }
  for (const ConnectionGuard* guard : {transfer->guard, transfer->request_guard}) {
    if (guard == nullptr || !*guard) continue;
    const Status allowed = (*guard)(transfer->host, *ip);
    if (!allowed) {
      transfer->refusal = allowed.error();
      return CURL_SOCKET_BAD;
    }
  }
  const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd >= 0) ++transfer->sockets_opened;
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  transfer->header_bytes += n;
  if (transfer->header_bytes > kMaxResponseHeaderBytes) {
    transfer->headers_too_large = true;
    return 0;
  }
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) response's headers do not belong to the final one.
    // "HTTP/1.1 429 Too Many Requests": the reason is what follows the code, possibly nothing.
    transfer->response.headers.clear();
    transfer->response.reason.clear();
    transfer->response.status = 0;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (const size_t code = line.find(' '); code != std::string_view::npos) {
      const std::string_view rest = line.substr(code + 1);
      const std::string_view digits = rest.substr(0, rest.find(' '));
      std::from_chars(digits.data(), digits.data() + digits.size(), transfer->response.status);
      if (const size_t space = rest.find(' '); space != std::string_view::npos) {
        transfer->response.reason = std::string(gosem::TrimSpace(rest.substr(space + 1)));
      }
    }
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return n;
  std::vector<HttpHeader>& headers = transfer->response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // An obsolete folded line continues the previous header's value.
    headers.back().value += ' ';
    headers.back().value += gosem::TrimSpace(line);
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  headers.push_back({std::string(line.substr(0, colon)),
                     std::string(gosem::TrimSpace(line.substr(colon + 1)))});
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (transfer->sink != nullptr) {
    HttpResponse& head = transfer->response;
    if (head.reason.empty()) head.reason = std::string(http::StatusText(head.status));
    Status taken = (*transfer->sink)(head, std::string_view(data, n));
    if (taken) return n;
    // Not taking the piece ends the transfer with the sink's error.
    transfer->sink_error = std::move(taken).error();
    return 0;
  }
  std::string& body = transfer->response.body;
  const size_t room = transfer->max_body_bytes - body.size();
  body.append(data, std::min(n, room));
  if (n > room) {
    // Not reading the rest ends the transfer here; what was kept is the response.
    transfer->stopped_at_body_limit = true;
    transfer->response.body_truncated = true;
    return 0;
  }
  return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t room = static_cast<size_t>(
      std::min<std::uint64_t>(transfer->body_left, static_cast<std::uint64_t>(size) * count));
  if (room == 0) return 0;
  Expected<size_t> n = transfer->body_reader->Read(std::span(buffer, room));
  if (!n) {
    transfer->body_error = std::move(n).error();
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0) {
    // The reader ended before the announced length.
    transfer->body_error = ErrUnexpectedEof();
    return CURL_READFUNC_ABORT;
  }
  transfer->body_left -= *n;
  return *n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->ctx->Done() ? 1 : 0;
}

CURLcode UseRoots(CURL*, void* ssl_ctx, void* roots) {
  const CurlLibrary& lib = LoadedCurlLibrary();
  // set1 takes a reference: the store is shared by every transfer of the client, which
  // OpenSSL allows (a store locks itself).
  lib.ssl_ctx_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(roots));
  return CURLE_OK;
}

// The roots a client trusts: the system's, from where libcurl would read them, and the extra
// one. Reading the bundle once per client rather than once per transfer saves most of the
// cost of a short request. A bundle that cannot be read leaves only the extra root, and every
// other server then fails verification.
Expected<X509StorePtr> LoadRoots(const CurlLibrary& lib, const std::string& extra_pem) {
  X509StorePtr store(lib.x509_store_new());
  if (!store) return Fail(Error("out of memory", ErrorCode::kResourceExhausted));
  const CurlEasy probe(lib.easy_init());
  if (!probe) return Fail(Error("cannot start a libcurl transfer", ErrorCode::kInternal));
  char* file = nullptr;
  char* directory = nullptr;
  lib.easy_getinfo(probe.get(), CURLINFO_CAINFO, &file);
  lib.easy_getinfo(probe.get(), CURLINFO_CAPATH, &directory);
  if (file) lib.x509_store_load_file(store.get(), file);
  if (directory) lib.x509_store_load_path(store.get(), directory);
  lib.err_clear_error();
  if (extra_pem.empty()) return store;
  X509Ptr extra;
  if (BIO* bio = lib.bio_new_mem_buf(extra_pem.data(), static_cast<int>(extra_pem.size()))) {
    extra.reset(lib.pem_read_bio_x509(bio, nullptr, nullptr, nullptr));
    lib.bio_free(bio);
  }
  if (!extra) {
    lib.err_clear_error();
    return FailInvalid("extra root certificate is not a PEM certificate");
  }
  // A root the bundle holds already is not an error: the store keeps one copy.
  lib.x509_store_add_cert(store.get(), extra.get());
  lib.err_clear_error();
  return store;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const CurlLibrary& lib, HttpClientOptions options, X509StorePtr roots)
      : lib_(lib), options_(std::move(options)), roots_(std::move(roots)) {}

  Expected<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override;

 private:
  Status Configure(CURL* curl, const Context& ctx, const HttpRequest& request,
                   Transfer& transfer, curl_slist*& headers, curl_slist*& resolve,
                   char* error_buffer) const;

  const CurlLibrary& lib_;
  const HttpClientOptions options_;
  const X509StorePtr roots_;
};

// The time the exchange may take: the client's limit, or less when the context ends sooner;
// without a limit, what the context's deadline leaves, and 0 (libcurl's "no limit") when it
// has none. Never zero otherwise.
std::chrono::milliseconds ExchangeLimit(const Context& ctx,
                                        std::optional<std::chrono::milliseconds> limit) {
  constexpr std::chrono::milliseconds kShortest{1};
  if (limit) limit = std::max(*limit, kShortest);
  const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
  if (!deadline) return limit.value_or(std::chrono::milliseconds::zero());
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
  return std::clamp(left, kShortest, limit.value_or(std::chrono::milliseconds::max()));
}

#define VORN_CURL_SET(curl, option, value)                                                  \
  do {                                                                                      \
    if (const CURLcode vorn_curl_rc = lib.easy_setopt(curl, option, value);                 \
        vorn_curl_rc != CURLE_OK) {                                                         \
      return Fail(Error(std::string("set " #option ": ") + lib.easy_strerror(vorn_curl_rc), \
                        ErrorCode::kInternal));                                             \
    }                                                                                       \
  } while (false)

Status CurlHttpClient::Configure(CURL* curl, const Context& ctx, const HttpRequest& request,
                                 Transfer& transfer, curl_slist*& headers, curl_slist*& resolve,
                                 char* error_buffer) const {
  const CurlLibrary& lib = lib_;
  VORN_CURL_SET(curl, CURLOPT_URL, request.url.c_str());
  VORN_CURL_SET(curl, CURLOPT_ERRORBUFFER, error_buffer);
  VORN_CURL_SET(curl, CURLOPT_NOSIGNAL, 1L);
  VORN_CURL_SET(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  VORN_CURL_SET(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy and "*" as the no-proxy list: neither the options nor http_proxy,
  // HTTPS_PROXY, ALL_PROXY or NO_PROXY of the environment can route the request elsewhere.
  VORN_CURL_SET(curl, CURLOPT_PROXY, "");
  VORN_CURL_SET(curl, CURLOPT_NOPROXY, "*");
  // No cookie engine is ever started (no CURLOPT_COOKIEFILE or COOKIEJAR): cookies a server
  // sets are not kept or sent back.
  const HttpLimits& limits = request.limits;
  VORN_CURL_SET(
      curl, CURLOPT_TIMEOUT_MS,
      static_cast<long>(
          ExchangeLimit(ctx, limits.no_exchange_limit
                                 ? std::nullopt
                                 : std::optional(
                                       limits.exchange_limit.value_or(options_.exchange_limit)))
              .count()));
  const std::chrono::milliseconds connect_limit =
      limits.connect_limit.value_or(options_.connect_limit);
  VORN_CURL_SET(curl, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(std::max(connect_limit.count(), 1L)));
  if (!limits.unix_socket_path.empty()) {
    VORN_CURL_SET(curl, CURLOPT_UNIX_SOCKET_PATH, limits.unix_socket_path.c_str());
  }
  if (limits.fresh_connection) VORN_CURL_SET(curl, CURLOPT_FRESH_CONNECT, 1L);
  VORN_CURL_SET(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  VORN_CURL_SET(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  VORN_CURL_SET(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  VORN_CURL_SET(curl, CURLOPT_HEADERDATA, &transfer);
  VORN_CURL_SET(curl, CURLOPT_WRITEFUNCTION, OnBody);
  VORN_CURL_SET(curl, CURLOPT_WRITEDATA, &transfer);
  VORN_CURL_SET(curl, CURLOPT_NOPROGRESS, 0L);
  VORN_CURL_SET(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  VORN_CURL_SET(curl, CURLOPT_XFERINFODATA, &transfer);
  // The client's roots, read once, stand in for the bundle libcurl would read per transfer.
  VORN_CURL_SET(curl, CURLOPT_CAINFO, nullptr);
  VORN_CURL_SET(curl, CURLOPT_CAPATH, nullptr);
  VORN_CURL_SET(curl, CURLOPT_SSL_CTX_FUNCTION, UseRoots);
  VORN_CURL_SET(curl, CURLOPT_SSL_CTX_DATA, roots_.get());
  for (const std::string& entry : options_.resolve_overrides) {
    curl_slist* next = lib.slist_append(resolve, entry.c_str());
    if (!next) return Fail(Error("out of memory", ErrorCode::kResourceExhausted));
    resolve = next;
  }
  if (resolve) VORN_CURL_SET(curl, CURLOPT_RESOLVE, resolve);

  if (request.body_reader != nullptr) {
    VORN_CURL_SET(curl, CURLOPT_POST, 1L);
    VORN_CURL_SET(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    VORN_CURL_SET(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                  static_cast<curl_off_t>(request.body_length));
    VORN_CURL_SET(curl, CURLOPT_READFUNCTION, OnRead);
    VORN_CURL_SET(curl, CURLOPT_READDATA, &transfer);
  } else if (request.method == "GET" && request.body.empty()) {
    VORN_CURL_SET(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    VORN_CURL_SET(curl, CURLOPT_NOBODY, 1L);
  } else {
    VORN_CURL_SET(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      VORN_CURL_SET(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(request.body.size()));
      VORN_CURL_SET(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // Only the headers the caller gives: curl's own Accept, Content-Type and Expect are
  // suppressed unless the request sets them ("Name:" with no value removes a header).
  bool has_accept = false;
  bool has_content_type = false;
  const auto append = [&](const std::string& line) -> Status {
    curl_slist* next = lib.slist_append(headers, line.c_str());
    if (!next) return Fail(Error("out of memory", ErrorCode::kResourceExhausted));
    headers = next;
    return Ok();
  };
  for (const HttpHeader& header : request.headers) {
    const std::string name = AsciiLower(header.name);
    has_accept = has_accept || name == "accept";
    has_content_type = has_content_type || name == "content-type";
    // "Name;" is curl's way of sending a header whose value is empty.
    VORN_TRY(append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value),
             "");
  }
  if (!has_accept) VORN_TRY(append("Accept:"), "");
  if (!has_content_type) VORN_TRY(append("Content-Type:"), "");
  VORN_TRY(append("Expect:"), "");
  VORN_CURL_SET(curl, CURLOPT_HTTPHEADER, headers);
  return Ok();
}

Expected<HttpResponse> CurlHttpClient::Do(const Context& ctx, const HttpRequest& request) {
  const CurlLibrary& lib = lib_;
  // Every error names the request as Go's url.Error does: `Get "https://...": cause`.
  const std::string operation = DescribeRequest(request);
  const auto fail = [&](std::string_view detail, ErrorCode code) {
    return Fail(Error(operation + ": " + std::string(detail), code));
  };
  VORN_TRY(ctx.Check(), operation);
  // libcurl reads the URL as a C string: a NUL would cut it, and what is fetched would differ
  // from what the caller named.
  if (request.url.find('\0') != std::string::npos) {
    return fail("URL holds a NUL byte", ErrorCode::kInvalidArgument);
  }
  Transfer transfer;
  transfer.ctx = &ctx;
  transfer.guard = &options_.guard;
  transfer.request_guard = &request.limits.guard;
  transfer.unix_socket = !request.limits.unix_socket_path.empty();
  transfer.max_body_bytes = request.max_body_bytes;
  if (request.body_sink) transfer.sink = &request.body_sink;
  transfer.body_reader = request.body_reader;
  transfer.body_left = request.body_length;
  VORN_ASSIGN_OR_RETURN(transfer.host, UrlHost(request.url), operation);

  CurlEasy curl(lib.easy_init());
  if (!curl) return fail("cannot start a libcurl transfer", ErrorCode::kInternal);
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const Status configured =
      Configure(curl.get(), ctx, request, transfer, headers, resolve, error_buffer);
  const CurlSlist own_headers(headers);
  const CurlSlist own_resolve(resolve);
  VORN_TRY(configured, operation);

  const CURLcode rc = lib.easy_perform(curl.get());
  const std::string detail = error_buffer[0] != '\0' ? error_buffer : lib.easy_strerror(rc);
  if (transfer.body_error) {
    return Fail(*std::move(transfer.body_error));
  } else if (rc == CURLE_WRITE_ERROR && transfer.sink_error) {
    return Fail(*std::move(transfer.sink_error));
  } else if (rc == CURLE_WRITE_ERROR && transfer.stopped_at_body_limit) {
    // The body limit ended the transfer; what arrived up to it is the answer.
  } else if (transfer.headers_too_large) {
    return fail(fmt::format("response headers too large (over {} bytes)", kMaxResponseHeaderBytes),
                ErrorCode::kResourceExhausted);
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) {
    return Fail(Error::Wrap(operation, *ctx.Err()));
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    return fail(detail, ErrorCode::kDeadlineExceeded);
  } else if (rc == CURLE_COULDNT_CONNECT && transfer.sockets_opened == 0 && transfer.refusal) {
    // Every address was refused before a socket existed: the guard's reason is the answer.
    return Fail(Error::Wrap(operation, *transfer.refusal));
  } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return fail(detail, ErrorCode::kInvalidArgument);
  } else if (rc != CURLE_OK) {
    return fail(detail, ErrorCode::kUnavailable);
  }
  long status = 0;
  lib.easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  if (transfer.response.reason.empty()) {
    transfer.response.reason = std::string(http::StatusText(transfer.response.status));
  }
  return std::move(transfer.response);
}

}  // namespace

Expected<std::unique_ptr<HttpClient>> NewCurlHttpClient(HttpClientOptions options) {
  VORN_ASSIGN_OR_RETURN(const CurlLibrary* lib, LoadCurlLibrary(), "");
  VORN_ASSIGN_OR_RETURN(X509StorePtr roots, LoadRoots(*lib, options.extra_root_certificate_pem),
                        "");
  return std::make_unique<CurlHttpClient>(*lib, std::move(options), std::move(roots));
}

namespace {

class OnFirstUseClient final : public HttpClient {
 public:
  explicit OnFirstUseClient(HttpClientOptions options) : options_(std::move(options)) {}

  Expected<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override {
    std::call_once(once_, [&] { made_ = NewCurlHttpClient(std::move(options_)); });
    if (!made_) return Fail(Error::Wrap(DescribeRequest(request), made_.error()));
    return (*made_)->Do(ctx, request);
  }

 private:
  HttpClientOptions options_;
  std::once_flag once_;
  // Set once, under once_.
  Expected<std::unique_ptr<HttpClient>> made_ = nullptr;
};

class DefaultLimitsClient final : public HttpClient {
 public:
  DefaultLimitsClient(HttpClient& base, HttpLimits defaults)
      : base_(base), defaults_(std::move(defaults)) {}

  Expected<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override {
    HttpRequest given = request;
    HttpLimits& limits = given.limits;
    if (!limits.exchange_limit) limits.exchange_limit = defaults_.exchange_limit;
    if (!limits.connect_limit) limits.connect_limit = defaults_.connect_limit;
    if (!limits.guard) limits.guard = defaults_.guard;
    if (limits.unix_socket_path.empty()) limits.unix_socket_path = defaults_.unix_socket_path;
    limits.fresh_connection = limits.fresh_connection || defaults_.fresh_connection;
    limits.no_exchange_limit = limits.no_exchange_limit || defaults_.no_exchange_limit;
    return base_.Do(ctx, given);
  }

 private:
  HttpClient& base_;
  const HttpLimits defaults_;
};

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClientOnFirstUse(HttpClientOptions options) {
  return std::make_unique<OnFirstUseClient>(std::move(options));
}

std::unique_ptr<HttpClient> WithDefaultLimits(HttpClient& base, HttpLimits defaults) {
  return std::make_unique<DefaultLimitsClient>(base, std::move(defaults));
}

Expected<std::string> ResolveReference(std::string_view base, std::string_view reference) {
  const auto invalid = [&] {
    return FailInvalid("invalid URL reference {}", gosem::Quote(reference));
  };
  VORN_ASSIGN_OR_RETURN(const CurlLibrary* loaded, LoadCurlLibrary(), "");
  const CurlLibrary& lib = *loaded;
  CurlUrl handle(lib.url());
  if (!handle) return Fail(Error("out of memory", ErrorCode::kResourceExhausted));
  const std::string base_text(base);
  const std::string reference_text(reference);
  if (base_text.find('\0') != std::string::npos ||
      reference_text.find('\0') != std::string::npos) {
    return invalid();
  }
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;
  if (lib.url_set(handle.get(), CURLUPART_URL, base_text.c_str(), kFlags) != CURLUE_OK ||
      lib.url_set(handle.get(), CURLUPART_URL, reference_text.c_str(), kFlags) != CURLUE_OK) {
    return invalid();
  }
  char* joined = nullptr;
  if (lib.url_get(handle.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) return invalid();
  std::string result(joined);
  lib.free(joined);
  return result;
}

}  // namespace vorn::net
