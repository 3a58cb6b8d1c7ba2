#pragma once
// An SFTP (version 3) client on one channel of an SSH connection: the few requests an
// upload needs, one at a time but for the pieces of a write, several of which travel at once. Renames use the "posix-rename@openssh.com" extension, which
// replaces the target in one step; a server without it refuses every rename.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

 private:
  explicit SftpClient(std::unique_ptr<SftpTransport> transport)
      : transport_(std::move(transport)) {}
  struct Reply;
  /// Sends one request; its id.
  [[nodiscard]] Expected<std::uint32_t> Send(std::uint8_t type, const std::string& body);
  /// The next reply, whichever request it answers.
  [[nodiscard]] Expected<Reply> Receive();
  /// Send, then the reply, which must answer it.
  [[nodiscard]] Expected<Reply> Request(std::uint8_t type, const std::string& body);
  [[nodiscard]] Status ExpectOk(std::string_view op, std::string_view path, std::uint8_t type,
                                const std::string& body);

  std::unique_ptr<SftpTransport> transport_;
  std::uint32_t next_id_ = 1;
  std::string extensions_;  // "\n"-separated names
};

}  // namespace vorn::ssh
