#pragma once
// The one-operation interfaces through which callers reach the account service: the boards
// client, the MCP bridge, the registry client and the workers take these, so that their tests
// hand in fakes. Client implements all of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/http_client.h"

namespace vorn::account {

/// The body of a session request.
struct RequestBody {
  std::string bytes;
  /// The media type the body declares; empty for none ("application/json" is sent then).
  std::string content_type;
  /// When set, the body is read from it as it is sent instead of `bytes`: exactly `length`
  /// bytes, announced with Content-Length. It must outlive the request.
  ByteReader* reader = nullptr;
  std::uint64_t length = 0;
};

/// How the reply of a session request is read: kept up to `max_body_bytes`, or handed piece
/// by piece to `body_sink` (net::HttpRequest's two forms).
struct ReplyOptions {
  std::size_t max_body_bytes = 8 << 20;
  std::function<Status(const net::HttpResponse& head, std::string_view piece)> body_sink;
};

class AccountRequester {
 public:
  virtual ~AccountRequester();
  /// A signed request to the account APIs below the six allowed prefixes.
  [[nodiscard]] virtual Expected<net::HttpResponse> AccountRequest(
      const Context& ctx, std::string_view method, std::string_view path,
      const std::optional<RequestBody>& body, const ReplyOptions& reply = {}) const = 0;
};

class MCPRequester {
 public:
  virtual ~MCPRequester();
  /// One JSON-RPC message POSTed to the MCP API of `profile` for `connection`.
  [[nodiscard]] virtual Expected<net::HttpResponse> MCPRequest(
      const Context& ctx, std::string_view profile, std::string_view connection,
      std::string_view protocol_version, const RequestBody& body,
      const ReplyOptions& reply = {}) const = 0;
};

class RegistryRequester {
 public:
  virtual ~RegistryRequester();
  /// A signed request to the template registry.
  [[nodiscard]] virtual Expected<net::HttpResponse> RegistryRequest(
      const Context& ctx, std::string_view method, std::string_view path,
      const std::optional<RequestBody>& body, std::string_view content_type,
      const ReplyOptions& reply = {}) const = 0;
};

class WorkerControlRequester {
 public:
  virtual ~WorkerControlRequester();
  /// The run-control poll of a worker.
  [[nodiscard]] virtual Expected<net::HttpResponse> WorkerControlRequest(
      const Context& ctx, std::string_view path, std::string_view worker_id,
      std::string_view lease, const ReplyOptions& reply = {}) const = 0;
};

class AccountLoginChecker {
 public:
  virtual ~AccountLoginChecker();
  /// Whether a login usable for the account APIs is stored; sends nothing.
  [[nodiscard]] virtual Status CheckAccountLogin(const Context& ctx) const = 0;
};

}  // namespace vorn::account
