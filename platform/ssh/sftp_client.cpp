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
constexpr std::size_t kWriteChunk = 32 * 1024;
constexpr std::size_t kWritesInFlight = 16;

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
    const std::uint64_t high = U32();
    return (high << 32) | U32();
  }
  std::string_view String() {
    const std::uint32_t n = U32();
    if (n > data_.size()) return Bad(), std::string_view();
    const std::string_view s = data_.substr(0, n);
    data_.remove_prefix(n);
    return s;
  }
  bool ok() const { return ok_; }
  bool empty() const { return data_.empty(); }

 private:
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
    const std::size_t end = rest.find('\n');
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(end + 1);
  }
  return false;
}

Expected<std::uint32_t> SftpClient::Send(std::uint8_t type, const std::string& body) {
  const std::uint32_t id = next_id_++;
  std::string packet;
  PutU32(packet, static_cast<std::uint32_t>(body.size() + 5));
  packet += static_cast<char>(type);
  PutU32(packet, id);
  packet += body;
  VORN_TRY(transport_->WriteAll(packet), "sftp");
  return id;
}

Expected<SftpClient::Reply> SftpClient::Receive() {
  char header[4];
  VORN_TRY(transport_->ReadFull(header), "sftp");
  const std::uint32_t length = Reader(std::string_view(header, 4)).U32();
  if (length < 5 || length > kMaxPacket) return Fail(Malformed("reply"));
  std::string reply(length, '\0');
  VORN_TRY(transport_->ReadFull(reply), "sftp");
  Reader reader(std::string_view(reply).substr(1));
  const std::uint32_t id = reader.U32();
  return Reply{static_cast<std::uint8_t>(reply[0]), id, reply.substr(5)};
}

Expected<SftpClient::Reply> SftpClient::Request(std::uint8_t type, const std::string& body) {
  VORN_ASSIGN_OR_RETURN(const std::uint32_t id, Send(type, body), "");
  VORN_ASSIGN_OR_RETURN(Reply reply, Receive(), "");
  if (reply.id != id) return Fail(Malformed("reply"));
  return reply;
}

namespace {

// The error of a STATUS reply other than OK.
Error StatusError(std::string_view op, std::string_view path, std::string_view body) {
  Reader reader(body);
  const std::uint32_t code = reader.U32();
  std::string message(reader.String());
  if (message.empty()) message = fmt::format("status {}", code);
  ErrorCode error_code = ErrorCode::kFailedPrecondition;
  if (code == kNoSuchFile) error_code = ErrorCode::kNotFound;
  if (code == kPermissionDenied) error_code = ErrorCode::kPermissionDenied;
  return Error(fmt::format("sftp {} {}: {}", op, path, message), error_code);
}

}  // namespace

Status SftpClient::ExpectOk(std::string_view op, std::string_view path, std::uint8_t type,
                            const std::string& body) {
  VORN_ASSIGN_OR_RETURN(const Reply reply, Request(type, body), "");
  if (reply.type != kStatus) return Fail(Malformed("reply"));
  if (Reader(reply.body).U32() != kOk) return Fail(StatusError(op, path, reply.body));
  return Ok();
}

Expected<RemoteAttributes> SftpClient::Lstat(std::string_view path) {
  std::string body;
  PutString(body, path);
  VORN_ASSIGN_OR_RETURN(const Reply reply, Request(kLstat, body), "");
  if (reply.type == kStatus) return Fail(StatusError("lstat", path, reply.body));
  if (reply.type != kAttrs) return Fail(Malformed("reply"));
  Reader reader(reply.body);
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
  switch (mode & 0170000) {
    case 0100000: attrs.type = RemoteType::kRegular; break;
    case 0040000: attrs.type = RemoteType::kDirectory; break;
    case 0120000: attrs.type = RemoteType::kSymlink; break;
    default: attrs.type = RemoteType::kOther; break;
  }
  return attrs;
}

Status SftpClient::Mkdir(std::string_view path, std::uint32_t mode) {
  std::string body;
  PutString(body, path);
  body += PermissionAttrs(mode);
  return ExpectOk("mkdir", path, kMkdir, body);
}

Expected<SftpFile> SftpClient::CreateExclusive(std::string_view path, std::uint32_t mode) {
  std::string body;
  PutString(body, path);
  PutU32(body, kOpenWrite | kOpenCreate | kOpenExclusive);
  body += PermissionAttrs(mode);
  VORN_ASSIGN_OR_RETURN(const Reply reply, Request(kOpen, body), "");
  if (reply.type == kStatus) return Fail(StatusError("open", path, reply.body));
  if (reply.type != kHandle) return Fail(Malformed("reply"));
  Reader reader(reply.body);
  SftpFile file;
  file.path_ = std::string(path);
  file.handle_ = std::string(reader.String());
  if (!reader.ok()) return Fail(Malformed("handle"));
  return file;
}

Status SftpClient::Write(SftpFile& file, std::string_view bytes) {
  // Several pieces in flight at once, so that a long round trip does not bound the rate; the
  // replies may come in any order. After a refused piece nothing more is sent, the replies
  // still owed are read, and the first refusal is the result.
  std::vector<std::uint32_t> pending;
  Status result = Ok();
  while ((!bytes.empty() && result) || !pending.empty()) {
    if (!bytes.empty() && result && pending.size() < kWritesInFlight) {
      const std::string_view piece = bytes.substr(0, kWriteChunk);
      std::string body;
      PutString(body, file.handle_);
      PutU64(body, file.offset_);
      PutString(body, piece);
      VORN_ASSIGN_OR_RETURN(const std::uint32_t id, Send(kWrite, body), "");
      pending.push_back(id);
      file.offset_ += piece.size();
      bytes.remove_prefix(piece.size());
      continue;
    }
    VORN_ASSIGN_OR_RETURN(const Reply reply, Receive(), "");
    const auto it = std::find(pending.begin(), pending.end(), reply.id);
    if (it == pending.end() || reply.type != kStatus) return Fail(Malformed("reply"));
    pending.erase(it);
    if (result && Reader(reply.body).U32() != kOk) {
      result = Fail(StatusError("write", file.path_, reply.body));
    }
  }
  return result;
}

Status SftpClient::Close(SftpFile& file) {
  std::string body;
  PutString(body, file.handle_);
  return ExpectOk("close", file.path_, kClose, body);
}

Status SftpClient::Chmod(std::string_view path, std::uint32_t mode) {
  std::string body;
  PutString(body, path);
  body += PermissionAttrs(mode);
  return ExpectOk("chmod", path, kSetstat, body);
}

Status SftpClient::Remove(std::string_view path) {
  std::string body;
  PutString(body, path);
  return ExpectOk("remove", path, kRemove, body);
}

Status SftpClient::PosixRename(std::string_view from, std::string_view to) {
  if (!HasExtension(kPosixRename)) {
    return Fail(fmt::format("sftp: the server does not support {}", kPosixRename),
                ErrorCode::kUnimplemented);
  }
  std::string body;
  PutString(body, kPosixRename);
  PutString(body, from);
  PutString(body, to);
  return ExpectOk("rename", to, kExtended, body);
}

}  // namespace vorn::ssh
