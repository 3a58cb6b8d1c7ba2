#pragma once
// The HTTP types that service interfaces name: a request with its method, URL, host, header,
// cookies, body, path values and context; a response writer; a handler; an uploaded multipart
// file. platform/net's Listener serves them over TCP.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::http {

/// "content-type" as "Content-Type": Go's textproto.CanonicalMIMEHeaderKey for keys made of
/// letters, digits and hyphens; any other key is kept as it is.
std::string CanonicalHeaderKey(std::string_view key);

/// Header fields by canonical key, each with its values in order.
class Header {
 public:
  /// The first value of the key, or "".
  std::string Get(std::string_view key) const;
  /// Replaces the key's values by one.
  void Set(std::string_view key, std::string value);
  /// Appends a value.
  void Add(std::string_view key, std::string value);
  void Del(std::string_view key);
  const std::vector<std::string>* Values(std::string_view key) const;
  const std::map<std::string, std::vector<std::string>, std::less<>>& fields() const {
    return fields_;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> fields_;
};

/// A cookie as a request carries it.
struct Cookie {
  std::string Name;
  std::string Value;
};

/// One request. A value: copies share nothing but the context, which is immutable.
class Request {
 public:
  std::string Method;
  /// The request target in origin form: the escaped path and the query ("/a%20b?q=1"), or "*".
  std::string URL;
  /// The host the request is for (the Host header, port included when sent); "" when unknown.
  std::string Host;
  /// The header fields as received, without Host.
  Header header;
  std::vector<Cookie> cookies;
  /// The whole request body.
  std::string Body;
  /// The client's address as "IP:PORT" ("[IPv6]:PORT"); "" when the request did not come from
  /// a connection.
  std::string RemoteAddr;

  /// The request's context: the background context unless one was given.
  const vorn::Context& Context() const { return ctx_; }
  /// A shallow copy of the request with `ctx` as its context.
  Request WithContext(vorn::Context ctx) const {
    Request copy = *this;
    copy.ctx_ = std::move(ctx);
    return copy;
  }
  /// The first cookie called `name`, or nullptr.
  const Cookie* FindCookie(std::string_view name) const;

  /// The value of the wildcard `name` in the ServeMux pattern that matched the request,
  /// unescaped ("" when the pattern has no such wildcard or nothing matched yet).
  std::string PathValue(std::string_view name) const;
  /// Sets what PathValue(name) gives.
  void SetPathValue(std::string_view name, std::string value);

 private:
  vorn::Context ctx_ = vorn::Context::Background();
  std::vector<std::pair<std::string, std::string>> path_values_;
};

/// Where a handler writes its response.
class ResponseWriter {
 public:
  virtual ~ResponseWriter();
  /// The header to send; changes after WriteHeader or the first Write have no effect.
  virtual Header& header() = 0;
  /// Sends the status line and header (once; later calls are ignored).
  virtual void WriteHeader(int status) = 0;
  /// Writes body bytes, sending status 200 first when no status was sent.
  [[nodiscard]] virtual Status Write(std::string_view body) = 0;
};

/// Answers requests.
class Handler {
 public:
  virtual ~Handler();
  virtual void ServeHTTP(ResponseWriter& w, const Request& r) = 0;
};

/// A handler made of a function.
class HandlerFunc final : public Handler {
 public:
  explicit HandlerFunc(std::function<void(ResponseWriter&, const Request&)> fn)
      : fn_(std::move(fn)) {}
  void ServeHTTP(ResponseWriter& w, const Request& r) override { fn_(w, r); }

 private:
  std::function<void(ResponseWriter&, const Request&)> fn_;
};

/// A file part of a multipart form.
struct FileHeader {
  std::string Filename;
  Header header;
  int64_t Size = 0;
  /// The part's content.
  std::string Content;
};

}  // namespace vorn::http
