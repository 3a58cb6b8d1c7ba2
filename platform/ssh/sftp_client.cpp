/*
 * Turns file operations into SFTP packets and matches the server's replies back to them by request
 * id. A Start... call usually builds a body and hands it to Queue, which appends the packet to
 * outgoing_ and stores a handler in pending_. Pump drives everything: it flushes when needed,
 * reads one packet with Receive and runs the handler found under its id. The blocking calls add a
 * wait: Await or, in Write, a loop of Pump. A server's refusal reaches that request's completion
 * alone, while a transport failure or malformed reply lands in broken_ and ends the client.
 */
#include "platform/ssh/sftp_client.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vorn::ssh {
namespace {

// Packet types and constants of SFTP version 3.
constexpr std::uint8_t kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kWrite = 6, kLstat = 7,
                       kSetstat = 9, kRemove = 13, kMkdir = 14, kExtended = 200;
constexpr std::uint8_t kStatus = 101, kHandle = 102, kAttrs = 105;
constexpr std::uint32_t kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4,
                        kAttrTimes = 0x8;
constexpr std::uint32_t kOpenWrite = 0x2, kOpenCreate = 0x8, kOpenExclusive = 0x20;
constexpr std::uint32_t kOk = 0, kNoSuchFile = 2, kPermissionDenied = 3;
constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
// The largest packet accepted from the server, and the largest piece written at once.
constexpr std::uint32_t kMaxPacket = 256 * 1024;
// Two full chunks with their headers exceed kFlushBytes, so Write sends about every second chunk
// straight from Queue, without waiting for Pump.
constexpr std::size_t kWriteChunk = 32 * 1024;
constexpr std::size_t kWritesInFlight = 16;
// Queued requests are sent once this many bytes wait, or once fewer than this many sent
// requests are still unanswered (the server is about to run dry).
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr std::size_t kFlushLowWater = 16;

void PutU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
void PutU64(std::string& out, std::uint64_t v) {
  PutU32(out, static_cast<std::uint32_t>(v >> 32));
  PutU32(out, static_cast<std::uint32_t>(v));
}
void PutString(std::string& out, std::string_view s) {
  PutU32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}
// An attribute block with the permissions alone: the flag word 4, then the mode. The flags tell
// the server which fields follow.
std::string PermissionAttrs(std::uint32_t mode) {
  std::string attrs;
  PutU32(attrs, kAttrPermissions);
  PutU32(attrs, mode);
  return attrs;
}

// Reads the fields of a packet in order; a read past its end marks it bad.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::uint32_t U32() {
    if (data_.size() < 4) return Bad();
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data());
    const std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                            (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    data_.remove_prefix(4);
    return v;
  }
  std::uint64_t U64() {
    // The high half is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    const std::uint64_t high = U32();
    return (high << 32) | U32();
  }
  std::string_view String() {
    const std::uint32_t n = U32();
    // With 3 bytes left and a length of 10 the reader goes bad. Otherwise the view returned points
    // into the packet and lives no longer than it does.
    if (n > data_.size()) return Bad(), std::string_view();
    const std::string_view s = data_.substr(0, n);
    data_.remove_prefix(n);
    return s;
  }
  bool ok() const { return ok_; }
  bool empty() const { return data_.empty(); }

 private:
  // Dropping the rest makes every later U32 fail too and ends loops that run until empty(). A
  // caller can therefore read a whole record of fields and check ok() once at the end.
  std::uint32_t Bad() {
    ok_ = false;
    data_ = {};
    return 0;
  }
  std::string_view data_;
  bool ok_ = true;
};

Error Malformed(std::string_view what) {
  return Error(fmt::format("sftp: malformed {} from the server", what), ErrorCode::kDataLoss);
}

}  // namespace

SftpTransport::~SftpTransport() = default;

struct SftpClient::Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;  // after the request id
};

SftpClient::~SftpClient() = default;

Expected<std::unique_ptr<SftpClient>> SftpClient::Start(std::unique_ptr<SftpTransport> transport) {
  std::unique_ptr<SftpClient> client(new SftpClient(std::move(transport)));
  std::string init;
  // The greeting has no request id: 5 is the type byte plus the four-byte version.
  PutU32(init, 5);
  init += static_cast<char>(kInit);
  PutU32(init, 3);
  VORN_TRY(client->transport_->WriteAll(init), "sftp");
  char header[4];
  VORN_TRY(client->transport_->ReadFull(header), "sftp");
  const std::uint32_t length = Reader(std::string_view(header, 4)).U32();
  if (length < 5 || length > kMaxPacket) return Fail(Malformed("greeting"));
  std::string packet(length, '\0');
  VORN_TRY(client->transport_->ReadFull(packet), "sftp");
  if (static_cast<std::uint8_t>(packet[0]) != kVersion) return Fail(Malformed("greeting"));
  Reader reader(std::string_view(packet).substr(1));
  const std::uint32_t version = reader.U32();
  if (version != 3) {
    return Fail(fmt::format("sftp: the server speaks version {}, not 3", version),
                ErrorCode::kUnimplemented);
  }
  // What follows the version is pairs of extension name and data. Only the name is kept; the data
  // has to be read to reach the next pair.
  while (reader.ok() && !reader.empty()) {
    const std::string_view name = reader.String();
    reader.String();
    client->extensions_ += name;
    client->extensions_ += '\n';
  }
  if (!reader.ok()) return Fail(Malformed("greeting"));
  return client;
}

bool SftpClient::HasExtension(std::string_view name) const {
  std::string_view rest = extensions_;
  while (!rest.empty()) {
    // Start ends each stored name with '\n', so the search finds one while anything is left, and
    // end + 1 stays within `rest`.
    const std::size_t end = rest.find('\n');
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void SftpClient::Queue(std::uint8_t type, const std::string& body, ReplyHandler handler) {
  const std::uint32_t id = next_id_++;
  // The length covers the type byte, the four-byte id and the body, but not itself: a body of 10
  // bytes gives 15.
  PutU32(outgoing_, static_cast<std::uint32_t>(body.size() + 5));
  outgoing_ += static_cast<char>(type);
  PutU32(outgoing_, id);
  outgoing_ += body;
  ++unsent_;
  pending_.emplace(id, std::move(handler));
  // A failed write breaks the client; the next Pump reports it.
  if (outgoing_.size() >= kFlushBytes) IgnoreError(Flush(), "kept in broken_ for Pump");
}

Status SftpClient::Flush() {
  if (broken_) return Fail(*broken_);
  if (outgoing_.empty()) return Ok();
  // The queue is emptied even if the write failed: part of it may have gone out, so it cannot be
  // sent again.
  const Status written = transport_->WriteAll(outgoing_);
  outgoing_.clear();
  unsent_ = 0;
  if (!written) {
    broken_ = Error::Wrap("sftp", written.error());
    return Fail(*broken_);
  }
  return Ok();
}

Expected<SftpClient::Reply> SftpClient::Receive() {
  char header[4];
  VORN_TRY(transport_->ReadFull(header), "sftp");
  const std::uint32_t length = Reader(std::string_view(header, 4)).U32();
  // A reply has at least a type byte and an id, hence 5. The substr(5) below is then valid, and
  // empty for a reply of just those.
  if (length < 5 || length > kMaxPacket) return Fail(Malformed("reply"));
  std::string reply(length, '\0');
  VORN_TRY(transport_->ReadFull(reply), "sftp");
  Reader reader(std::string_view(reply).substr(1));
  const std::uint32_t id = reader.U32();
  return Reply{static_cast<std::uint8_t>(reply[0]), id, reply.substr(5)};
}

Status SftpClient::Pump() {
  if (broken_) return Fail(*broken_);
  // Completions that need no reply go first; reading from the transport could block although one
  // is at hand.
  if (!ready_.empty()) {
    const std::function<void()> done = std::move(ready_.front());
    ready_.pop_front();
    done();
    return Ok();
  }
  // With nothing pending, Receive would wait for a reply that nobody owes.
  VORN_CHECK(!pending_.empty(), "sftp: Pump without a request in flight");
  // Requests queued while replies were read go out together, before the server runs out of
  // work: once few of the sent ones are still unanswered.
  if (pending_.size() - unsent_ < kFlushLowWater) VORN_TRY(Flush(), "");
  Expected<Reply> reply = Receive();
  // A failed read may have stopped in the middle of a packet, and without packet boundaries no
  // later reply can be read.
  if (!reply) {
    broken_ = reply.error();
    return Fail(*broken_);
  }
  const auto it = pending_.find(reply->id);
  if (it == pending_.end()) {
    broken_ = Malformed("reply");
    return Fail(*broken_);
  }
  // The handler leaves the map before it runs: it may queue a new request, and inserting into
  // pending_ can invalidate `it`.
  const ReplyHandler handler = std::move(it->second);
  pending_.erase(it);
  // Handlers return an error only for a malformed reply. A refusal has already gone to `done`, and
  // they return Ok for it.
  if (Status handled = handler(*reply); !handled) {
    broken_ = handled.error();
    return Fail(*broken_);
  }
  return Ok();
}

// `result` is filled by a completion that holds a reference to it. A Pump may run another
// request's completion first, hence the loop. If Pump fails, `result` goes away with the lambda
// still in pending_, but broken_ then keeps every handler from running.
template <typename T>
Expected<T> SftpClient::Await(std::optional<Expected<T>>& result) {
  while (!result) VORN_TRY(Pump(), "");
  return std::move(*result);
}

namespace {

// The error of a STATUS reply other than OK.
Error StatusError(std::string_view op, std::string_view path, std::string_view body) {
  // The body is the code, the message and a language tag; the tag is left unread. A missing or
  // empty message gives way to the number, as in "status 4".
  Reader reader(body);
  const std::uint32_t code = reader.U32();
  std::string message(reader.String());
  if (message.empty()) message = fmt::format("status {}", code);
  ErrorCode error_code = ErrorCode::kFailedPrecondition;
  if (code == kNoSuchFile) error_code = ErrorCode::kNotFound;
  if (code == kPermissionDenied) error_code = ErrorCode::kPermissionDenied;
  return Error(fmt::format("sftp {} {}: {}", op, path, message), error_code);
}

// The flags say which fields are there, and they come in this fixed order, so unwanted ones must
// still be read. uid with gid, and the two times, are 32-bit pairs, each skipped by one U64.
Expected<RemoteAttributes> ParseAttributes(std::string_view body) {
  Reader reader(body);
  const std::uint32_t flags = reader.U32();
  RemoteAttributes attrs;
  if (flags & kAttrSize) attrs.size = reader.U64();
  if (flags & kAttrUidGid) reader.U64();
  std::uint32_t mode = 0;
  if (flags & kAttrPermissions) mode = reader.U32();
  if (flags & kAttrTimes) reader.U64();
  if (!reader.ok()) return Fail(Malformed("attributes"));
  if (!(flags & kAttrPermissions)) return attrs;  // no type known: kOther
  attrs.permissions = mode & 07777;
  // For 0120777 the type bits give 0120000, a symlink, and the permissions are 0777.
  switch (mode & 0170000) {
    case 0100000: attrs.type = RemoteType::kRegular; break;
    case 0040000: attrs.type = RemoteType::kDirectory; break;
    case 0120000: attrs.type = RemoteType::kSymlink; break;
    default: attrs.type = RemoteType::kOther; break;
  }
  return attrs;
}

}  // namespace

// `op` and `path` are copied into the handler for its error text, as the caller's views may be
// gone when the reply comes.
void SftpClient::QueueExpectOk(std::string_view op, std::string_view path, std::uint8_t type,
                               const std::string& body, std::function<void(Status)> done) {
  Queue(type, body,
        [op = std::string(op), path = std::string(path), done = std::move(done)](
            const Reply& reply) -> Status {
          if (reply.type != kStatus) return Fail(Malformed("reply"));
          if (Reader(reply.body).U32() != kOk) done(Fail(StatusError(op, path, reply.body)));
          else done(Ok());
          return Ok();
        });
}

void SftpClient::StartLstat(std::string_view path,
                            std::function<void(Expected<RemoteAttributes>)> done) {
  std::string body;
  PutString(body, path);
  Queue(kLstat, body,
        [path = std::string(path), done = std::move(done)](const Reply& reply) -> Status {
          // Success comes as ATTRS, so a STATUS is passed on as an error whatever its code.
          if (reply.type == kStatus) {
            done(Fail(StatusError("lstat", path, reply.body)));
            return Ok();
          }
          if (reply.type != kAttrs) return Fail(Malformed("reply"));
          VORN_ASSIGN_OR_RETURN(const RemoteAttributes attrs, ParseAttributes(reply.body), "");
          done(attrs);
          return Ok();
        });
}

void SftpClient::StartMkdir(std::string_view path, std::uint32_t mode,
                            std::function<void(Status)> done) {
  std::string body;
  PutString(body, path);
  body += PermissionAttrs(mode);
  QueueExpectOk("mkdir", path, kMkdir, body, std::move(done));
}

void SftpClient::StartCreateExclusive(std::string_view path, std::uint32_t mode,
                                      std::function<void(Expected<SftpFile>)> done) {
  std::string body;
  PutString(body, path);
  // Create with exclusive makes the server refuse a name that exists, so an existing file is
  // neither opened nor truncated.
  PutU32(body, kOpenWrite | kOpenCreate | kOpenExclusive);
  body += PermissionAttrs(mode);
  Queue(kOpen, body,
        [path = std::string(path), done = std::move(done)](const Reply& reply) -> Status {
          if (reply.type == kStatus) {
            done(Fail(StatusError("open", path, reply.body)));
            return Ok();
          }
          if (reply.type != kHandle) return Fail(Malformed("reply"));
          Reader reader(reply.body);
          SftpFile file;
          file.path_ = path;
          file.handle_ = std::string(reader.String());
          if (!reader.ok()) return Fail(Malformed("handle"));
          done(std::move(file));
          return Ok();
        });
}

void SftpClient::StartWrite(const SftpFile& file, std::uint64_t offset, std::string_view chunk,
                            std::function<void(Status)> done) {
  VORN_CHECK(chunk.size() <= kWriteChunk, "sftp: a write chunk over 32 KiB");
  std::string body;
  // The chunk is copied into the body, so the caller's bytes need not outlive this call.
  PutString(body, file.handle_);
  PutU64(body, offset);
  PutString(body, chunk);
  QueueExpectOk("write", file.path_, kWrite, body, std::move(done));
}

void SftpClient::StartClose(const SftpFile& file, std::function<void(Status)> done) {
  std::string body;
  PutString(body, file.handle_);
  QueueExpectOk("close", file.path_, kClose, body, std::move(done));
}

void SftpClient::StartChmod(std::string_view path, std::uint32_t mode,
                            std::function<void(Status)> done) {
  std::string body;
  PutString(body, path);
  body += PermissionAttrs(mode);
  QueueExpectOk("chmod", path, kSetstat, body, std::move(done));
}

void SftpClient::StartRemove(std::string_view path, std::function<void(Status)> done) {
  std::string body;
  PutString(body, path);
  QueueExpectOk("remove", path, kRemove, body, std::move(done));
}

void SftpClient::StartPosixRename(std::string_view from, std::string_view to,
                                  std::function<void(Status)> done) {
  // The refusal goes through ready_ and does not call `done` from here, so that completions run
  // only from within Pump and in_flight() counts this one too.
  if (!HasExtension(kPosixRename)) {
    ready_.push_back([done = std::move(done)] {
      done(Fail(fmt::format("sftp: the server does not support {}", kPosixRename),
                ErrorCode::kUnimplemented));
    });
    return;
  }
  std::string body;
  PutString(body, kPosixRename);
  PutString(body, from);
  PutString(body, to);
  QueueExpectOk("rename", to, kExtended, body, std::move(done));
}

Expected<RemoteAttributes> SftpClient::Lstat(std::string_view path) {
  std::optional<Expected<RemoteAttributes>> result;
  StartLstat(path, [&result](Expected<RemoteAttributes> attrs) { result = std::move(attrs); });
  return Await(result);
}

Status SftpClient::Mkdir(std::string_view path, std::uint32_t mode) {
  std::optional<Status> result;
  StartMkdir(path, mode, [&result](Status status) { result = std::move(status); });
  return Await(result);
}

Expected<SftpFile> SftpClient::CreateExclusive(std::string_view path, std::uint32_t mode) {
  std::optional<Expected<SftpFile>> result;
  StartCreateExclusive(path, mode, [&result](Expected<SftpFile> file) { result = std::move(file); });
  return Await(result);
}

Status SftpClient::Write(SftpFile& file, std::string_view bytes) {
  // Several chunks in flight at once, so that a long round trip does not bound the rate; the
  // replies may come in any order. After a refused chunk nothing more is sent, the replies
  // still owed are read, and the first refusal is the result.
  std::size_t pending = 0;
  Status result = Ok();
  // Up to 16 chunks are queued, then each Pump may free a place. 98314 bytes make three chunks of
  // 32768 and one of 10, all queued before the first Pump. Empty `bytes` sends nothing and returns
  // Ok.
  while ((!bytes.empty() && result) || pending > 0) {
    if (!bytes.empty() && result && pending < kWritesInFlight) {
      const std::string_view chunk = bytes.substr(0, kWriteChunk);
      // The lambda refers to locals of this call, so the loop must not end normally while
      // `pending` is above 0.
      StartWrite(file, file.offset_, chunk, [&pending, &result](Status status) {
        --pending;
        if (result && !status) result = std::move(status);
      });
      ++pending;
      // Moved on when the chunk is queued, since the next chunk needs its offset before this one
      // is answered. After a refusal it therefore stays past the refused bytes.
      file.offset_ += chunk.size();
      bytes.remove_prefix(chunk.size());
      continue;
    }
    VORN_TRY(Pump(), "");
  }
  return result;
}

Status SftpClient::Close(SftpFile& file) {
  std::optional<Status> result;
  StartClose(file, [&result](Status status) { result = std::move(status); });
  return Await(result);
}

Status SftpClient::Chmod(std::string_view path, std::uint32_t mode) {
  std::optional<Status> result;
  StartChmod(path, mode, [&result](Status status) { result = std::move(status); });
  return Await(result);
}

Status SftpClient::Remove(std::string_view path) {
  std::optional<Status> result;
  StartRemove(path, [&result](Status status) { result = std::move(status); });
  return Await(result);
}

Status SftpClient::PosixRename(std::string_view from, std::string_view to) {
  std::optional<Status> result;
  StartPosixRename(from, to, [&result](Status status) { result = std::move(status); });
  return Await(result);
}

}  // namespace vorn::ssh
