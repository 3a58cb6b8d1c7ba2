#pragma once
// An SFTP (version 3) client on one channel of an SSH connection: the few requests an
// upload needs, either one at a time (the chunks of a write several at once) or queued with a
// completion each, so that the requests of many files travel together. Renames use the
// "posix-rename@openssh.com" extension, which replaces the target in one step; a server
// without it refuses every rename.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/error.h"

namespace vorn::ssh {

enum class RemoteType { kRegular, kDirectory, kSymlink, kOther };

struct RemoteAttributes {
  RemoteType type = RemoteType::kOther;
  std::uint32_t permissions = 0;  // the mode's 07777 bits
  std::uint64_t size = 0;
};

/// Where the client reads and writes its packets; the SSH channel in use, a pipe in tests.
class SftpTransport {
 public:
  virtual ~SftpTransport();
  /// Reads exactly `out.size()` bytes; the end of the stream is an error.
  [[nodiscard]] virtual Status ReadFull(std::span<char> out) = 0;
  [[nodiscard]] virtual Status WriteAll(std::string_view bytes) = 0;
};

/// An open remote file, written at increasing offsets.
class SftpFile {
 public:
  const std::string& path() const { return path_; }

 private:
  friend class SftpClient;
  std::string path_;
  std::string handle_;
  std::uint64_t offset_ = 0;
};

class SftpClient {
 public:
  /// Sends the version-3 greeting over `transport` and reads the server's, with its
  /// extensions. Fails with "sftp: REASON".
  [[nodiscard]] static Expected<std::unique_ptr<SftpClient>> Start(
      std::unique_ptr<SftpTransport> transport);
  ~SftpClient();

  /// The request failures name the request and the path: "sftp lstat PATH: No such file"
  /// (the server's message; kNotFound for a missing file, kPermissionDenied, kAlreadyExists
  /// for an existing one, kFailedPrecondition otherwise).

  /// The attributes of the path itself, a link not followed.
  [[nodiscard]] Expected<RemoteAttributes> Lstat(std::string_view path);
  /// A new directory with `mode` in the request (the server's umask narrows it).
  [[nodiscard]] Status Mkdir(std::string_view path, std::uint32_t mode);
  /// A new file opened for writing, created with `mode`; an existing name fails.
  [[nodiscard]] Expected<SftpFile> CreateExclusive(std::string_view path, std::uint32_t mode);
  /// Appends `bytes` to the file, in pieces of 32 KiB, up to 16 of them awaiting their reply.
  [[nodiscard]] Status Write(SftpFile& file, std::string_view bytes);
  [[nodiscard]] Status Close(SftpFile& file);
  [[nodiscard]] Status Chmod(std::string_view path, std::uint32_t mode);
  /// Removes a file (a link itself, not its target).
  [[nodiscard]] Status Remove(std::string_view path);
  /// Renames `from` over `to` in one step; fails with "sftp: the server does not support
  /// posix-rename@openssh.com" (kUnimplemented) without sending anything when the server did
  /// not announce it.
  [[nodiscard]] Status PosixRename(std::string_view from, std::string_view to);

  bool HasExtension(std::string_view name) const;

  /// The same requests without waiting for their replies. Each queues its request and returns
  /// at once; `done` runs later, from within Pump, with what the blocking form would return.
  /// Queued requests are sent together (one write to the transport) once Pump needs a reply
  /// and few sent ones are still unanswered, or once 64 KiB are queued. The server answers in
  /// any order; a caller that needs one request done before the next is sent (a directory
  /// before the files in it) sends the next from the first one's `done`.
  void StartLstat(std::string_view path, std::function<void(Expected<RemoteAttributes>)> done);
  void StartMkdir(std::string_view path, std::uint32_t mode, std::function<void(Status)> done);
  void StartCreateExclusive(std::string_view path, std::uint32_t mode,
                            std::function<void(Expected<SftpFile>)> done);
  /// One chunk of at most 32 KiB at `offset`; the file's own offset is left alone.
  void StartWrite(const SftpFile& file, std::uint64_t offset, std::string_view chunk,
                  std::function<void(Status)> done);
  void StartClose(const SftpFile& file, std::function<void(Status)> done);
  void StartChmod(std::string_view path, std::uint32_t mode, std::function<void(Status)> done);
  void StartRemove(std::string_view path, std::function<void(Status)> done);
  /// Without the extension `done` gets PosixRename's refusal and nothing is sent.
  void StartPosixRename(std::string_view from, std::string_view to,
                        std::function<void(Status)> done);
  /// Runs one completion: sends what is queued when it is time to, reads one reply and runs
  /// its request's `done`. A failed transport or a malformed reply fails this call and every
  /// later one (the requests still owed never complete). Needs a request in flight.
  [[nodiscard]] Status Pump();
  /// Requests queued or sent whose completion has not run.
  std::size_t in_flight() const { return pending_.size() + ready_.size(); }

 private:
  explicit SftpClient(std::unique_ptr<SftpTransport> transport)
      : transport_(std::move(transport)) {}
  struct Reply;
  /// Reads a reply for its request; an error is a malformed reply, which breaks the client.
  using ReplyHandler = std::function<Status(const Reply&)>;
  /// Queues one request, its reply for `handler`.
  void Queue(std::uint8_t type, const std::string& body, ReplyHandler handler);
  /// A request answered by a STATUS reply.
  void QueueExpectOk(std::string_view op, std::string_view path, std::uint8_t type,
                     const std::string& body, std::function<void(Status)> done);
  /// Writes what is queued to the transport.
  [[nodiscard]] Status Flush();
  /// The next reply, whichever request it answers.
  [[nodiscard]] Expected<Reply> Receive();
  /// Pumps until `result` holds the outcome of the one request it waits for.
  template <typename T>
  [[nodiscard]] Expected<T> Await(std::optional<Expected<T>>& result);

  std::unique_ptr<SftpTransport> transport_;
  std::uint32_t next_id_ = 1;
  std::string extensions_;  // "\n"-separated names
  std::unordered_map<std::uint32_t, ReplyHandler> pending_;  // by request id
  std::deque<std::function<void()>> ready_;  // completions known without asking the server
  std::string outgoing_;                     // queued requests, not yet sent
  std::size_t unsent_ = 0;                   // how many requests outgoing_ holds
  std::optional<Error> broken_;
};

}  // namespace vorn::ssh
