#pragma once
// Conn: one two-way byte stream (a connection) as a ByteReader and a ByteWriter, with a
// half-close, a Close that any thread may call, the addresses of both ends, and reads and
// writes that also wait under a Context. SocketConn is the one over a TCP or Unix stream
// socket; WrappedConn is the base of a connection that holds another and passes every call
// on (a metering or tracking wrapper overrides what it changes).

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::net {

/// A connection. Read and Write follow ByteReader and ByteWriter (Read gives 0 at the end of
/// the peer's stream); one thread may read while another writes, and Close may come from any
/// thread at any time. Errors name the operation ("read tcp 127.0.0.1:80: connection reset by
/// peer"); a read or write after Close, or one that Close ended, fails with
/// ErrConnClosed().
class Conn : public ByteReader, public ByteWriter {
 public:
  ~Conn() override;

  /// Read and Write without a context: they wait as long as it takes (or until Close).
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) final {
    return Read(Context::Background(), buffer);
  }
  [[nodiscard]] Status Write(std::string_view chunk) final {
    return Write(Context::Background(), chunk);
  }
  /// As Read, and a wait ends with the context's error when `ctx` ends first.
  [[nodiscard]] virtual Expected<std::size_t> Read(const Context& ctx, std::span<char> buffer) = 0;
  /// As Write, and a wait ends with the context's error when `ctx` ends first (some of the
  /// chunk may have been sent by then).
  [[nodiscard]] virtual Status Write(const Context& ctx, std::string_view chunk) = 0;

  /// Whether CloseWrite ends the sending side alone (TCP and Unix stream sockets do; a
  /// wrapper says whether it passes the call on).
  virtual bool SupportsCloseWrite() const = 0;
  /// Ends the sending side: the peer reads the end of the stream while this side may still
  /// read. Fails with kUnimplemented where SupportsCloseWrite() is false.
  [[nodiscard]] virtual Status CloseWrite() = 0;
  /// Closes the connection; a Read or Write blocked on it returns at once. Safe to call more
  /// than once and from any thread.
  virtual void Close() = 0;

  /// "IP:PORT" ("[IPv6]:PORT") for TCP; the socket path (or "@" when it has none) for Unix.
  virtual std::string LocalAddress() const = 0;
  virtual std::string RemoteAddress() const = 0;
};

/// "use of closed network connection" (kCancelled): a read or write on a closed connection.
const Error& ErrConnClosed();

/// A connection over a connected stream socket that it owns (made non-blocking here). The
/// descriptor is released only when the value goes, so that a Close from another thread never
/// races with a reuse of its number.
class SocketConn final : public Conn {
 public:
  /// Takes `fd`. `kind` ("tcp" or "unix") names the connection in messages. Fails with
  /// "eventfd: REASON" when the descriptor that wakes waits cannot be made (`fd` is closed).
  [[nodiscard]] static Expected<std::unique_ptr<SocketConn>> Adopt(int fd, std::string kind);
  ~SocketConn() override;
  SocketConn(const SocketConn&) = delete;
  SocketConn& operator=(const SocketConn&) = delete;

  using Conn::Read;
  using Conn::Write;
  [[nodiscard]] Expected<std::size_t> Read(const Context& ctx, std::span<char> buffer) override;
  [[nodiscard]] Status Write(const Context& ctx, std::string_view chunk) override;
  bool SupportsCloseWrite() const override { return true; }
  [[nodiscard]] Status CloseWrite() override;
  void Close() override;
  std::string LocalAddress() const override { return local_; }
  std::string RemoteAddress() const override { return remote_; }

  /// The socket, for a caller that polls it (it stays owned here).
  int fd() const { return fd_; }

 private:
  SocketConn(int fd, int wake_fd, std::string kind);
  // Waits until `fd_` is ready for `events`, the context ends or Close is called.
  [[nodiscard]] Status Await(const Context& ctx, short events, std::string_view op);
  [[nodiscard]] Error OpError(std::string_view op, int errno_value) const;

  const int fd_;
  const int wake_fd_;
  const std::string kind_;
  std::string local_;
  std::string remote_;
  std::atomic<bool> closed_{false};
};

/// Passes every call on to the connection it holds. A subclass overrides what it changes
/// and calls inner() for the rest.
class WrappedConn : public Conn {
 public:
  explicit WrappedConn(std::unique_ptr<Conn> inner) : inner_(std::move(inner)) {}
  ~WrappedConn() override;

  using Conn::Read;
  using Conn::Write;
  [[nodiscard]] Expected<std::size_t> Read(const Context& ctx, std::span<char> buffer) override {
    return inner_->Read(ctx, buffer);
  }
  [[nodiscard]] Status Write(const Context& ctx, std::string_view chunk) override {
    return inner_->Write(ctx, chunk);
  }
  bool SupportsCloseWrite() const override { return inner_->SupportsCloseWrite(); }
  [[nodiscard]] Status CloseWrite() override { return inner_->CloseWrite(); }
  void Close() override { inner_->Close(); }
  std::string LocalAddress() const override { return inner_->LocalAddress(); }
  std::string RemoteAddress() const override { return inner_->RemoteAddress(); }

  Conn& inner() { return *inner_; }

 private:
  std::unique_ptr<Conn> inner_;
};

/// The address of a socket's end as Conn names it ("IP:PORT", "[IPv6]:PORT", a Unix path or
/// "@"); "" when the system would not say. `peer` picks the remote end.
std::string SocketAddress(int fd, bool peer);

}  // namespace vorn::net
