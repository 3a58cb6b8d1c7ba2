#pragma once
// The HTTP/1.1 wire of the streaming server and of the exchanges over a given connection:
// a read buffer over a Conn, and a reader of one message (its head, then its body with the
// transfer coding removed) that Boost.Beast's parser drives from the .cpp. Internal to this
// package; stream_listener.h and http_exchange.h are what others see.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/conn.h"
#include "platform/net/http_fields.h"

namespace vorn::net::internal {

/// Bytes read from a connection ahead of their use: an HTTP head is parsed from here, and
/// what follows it stays for the body or for whoever takes the connection over.
class ReadBuffer {
 public:
  explicit ReadBuffer(Conn& conn, std::size_t read_size = 4096) : conn_(&conn), read_size_(read_size) {}

  std::string_view buffered() const {
    return std::string_view(data_.data() + begin_, end_ - begin_);
  }
  void Consume(std::size_t n) { begin_ += n; }
  /// Reads once more from the connection, appending to what is buffered (at least
  /// `read_size` of room, more when `want` asks for more); the count read, 0 at the end.
  [[nodiscard]] Expected<std::size_t> Fill(const Context& ctx, std::size_t want = 0);
  /// The buffered bytes first, then the connection itself.
  [[nodiscard]] Expected<std::size_t> Read(const Context& ctx, std::span<char> buffer);
  Conn& conn() const { return *conn_; }

 private:
  Conn* conn_;
  std::size_t read_size_;
  std::vector<char> data_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

/// The start line and header of one message.
struct MessageHead {
  // Requests.
  std::string method;
  std::string target;
  // Responses.
  int status = 0;
  std::string reason;
  /// 10 or 11.
  int version = 11;
  HeaderFields fields;
  /// Whether the connection may carry another message after this one (HTTP/1.1 without
  /// "Connection: close", HTTP/1.0 with "keep-alive").
  bool keep_alive = false;
  /// The body is chunked / has a declared length / runs until the connection closes.
  bool chunked = false;
  std::optional<std::uint64_t> content_length;
  bool until_close = false;
};

/// How reading a head failed: the code of the error tells; kResourceExhausted for a head
/// over the limit, kInvalidArgument for a malformed one, ErrUnexpectedEof when the input ended
/// inside it, ErrNoMessage() when it ended before its first byte, else the connection's error.
const Error& ErrNoMessage();

/// One message read from a ReadBuffer: ReadHead, then ReadBody until it gives 0. The next
/// message on the connection starts where this one ended (the buffer keeps the rest).
class MessageReader {
 public:
  enum class Kind { kRequest, kResponse };
  MessageReader(Kind kind, ReadBuffer& in, std::size_t max_header_bytes);
  ~MessageReader();
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  /// For a response to HEAD: the head says a length, but no body follows.
  void ExpectNoBody();
  [[nodiscard]] Expected<MessageHead> ReadHead(const Context& ctx);
  /// Body bytes with the transfer coding removed; 0 at the end of the body. Fails with
  /// kInvalidArgument for a malformed coding and ErrUnexpectedEof for a body cut short.
  [[nodiscard]] Expected<std::size_t> ReadBody(const Context& ctx, std::span<char> buffer);
  /// Whether the whole body was read.
  bool done() const;

 private:
  struct Parser;
  ReadBuffer* in_;
  std::unique_ptr<Parser> parser_;
};

/// Whether `name` is an HTTP token, the only field names written.
bool IsToken(std::string_view name);
/// Whether a field value may be written as it is (no CR, LF or NUL).
bool IsCleanValue(std::string_view value);
/// The current time as a Date field writes it.
std::string HttpNow();

}  // namespace vorn::net::internal
