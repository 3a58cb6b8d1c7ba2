/*
 * Drives SftpClient against a server whose replies are written out beforehand, so no network or
 * thread is involved. ScriptedTransport serves those bytes in order and records what the client
 * sends, and the U32, Str, Packet, Version and Status helpers build them. The client numbers its
 * requests from 1 in the order they are queued, which lets a script name in advance the request
 * each reply answers. Adding a request to a test therefore shifts the ids of those that follow it
 * on the same client.
 */
#include "platform/ssh/sftp_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::ssh {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// A server that has said all it will say: `replies` is read in order; what the client sends
// is kept in `sent`.
class ScriptedTransport final : public SftpTransport {
 public:
  // `sent` and `writes` belong to the test, which cannot reach the transport once the client owns
  // it; they must outlive the client.
  ScriptedTransport(std::string replies, std::string* sent, int* writes = nullptr)
      : replies_(std::move(replies)), sent_(sent), writes_(writes) {}
  Status ReadFull(std::span<char> out) override {
    // at_ never passes the size, so the subtraction does not wrap. A request beyond the script
    // fails here and does not wait.
    if (replies_.size() - at_ < out.size()) return Fail("end of stream");
    std::copy_n(replies_.data() + at_, out.size(), out.data());
    at_ += out.size();
    return Ok();
  }
  Status WriteAll(std::string_view bytes) override {
    *sent_ += bytes;
    if (writes_ != nullptr) ++*writes_;
    return Ok();
  }

 private:
  std::string replies_;
  std::size_t at_ = 0;
  std::string* sent_;
  int* writes_;
};

std::string U32(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  return out;
}
std::string Str(std::string_view s) { return U32(static_cast<std::uint32_t>(s.size())) + std::string(s); }
// The length counts the type byte and the body: Version("") is 00 00 00 05, 02, 00 00 00 03.
std::string Packet(char type, const std::string& body) {
  return U32(static_cast<std::uint32_t>(body.size() + 1)) + type + body;
}
std::string Version(const std::string& extensions) { return Packet(2, U32(3) + extensions); }
// Below this point the plain name Status means this function, so the lambdas further down write
// vorn::Status for the type, and ScriptedTransport has to stay above it. The last string is the
// empty language tag.
std::string Status(std::uint32_t id, std::uint32_t code, std::string_view message) {
  return Packet(101, U32(id) + U32(code) + Str(message) + Str(""));
}

TEST(SftpClientTest, RenamesOnlyWithThePosixExtension) {
  std::string sent;
  Expected<std::unique_ptr<SftpClient>> plain =
      SftpClient::Start(std::make_unique<ScriptedTransport>(Version(""), &sent));
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  // The greeting is all that has been sent so far; the equal size after the rename shows that
  // nothing was added.
  const std::size_t greeting = sent.size();
  EXPECT_THAT((*plain)->PosixRename("a.upload-1", "a"),
              ErrorContains("sftp: the server does not support posix-rename@openssh.com"));
  EXPECT_EQ(sent.size(), greeting) << "a plain rename must never be sent instead";

  sent.clear();
  Expected<std::unique_ptr<SftpClient>> posix = SftpClient::Start(std::make_unique<ScriptedTransport>(
      Version(Str("posix-rename@openssh.com") + Str("1")) + Status(1, 0, "") +
          Status(2, 4, "Failure"),
      &sent));
  ASSERT_TRUE(posix.has_value()) << posix.error().message();
  EXPECT_THAT((*posix)->PosixRename("a.upload-1", "a"), IsOk());
  EXPECT_THAT(sent, ::testing::HasSubstr(Str("posix-rename@openssh.com") + Str("a.upload-1") +
                                         Str("a")));
  EXPECT_THAT((*posix)->PosixRename("b.upload-1", "b"), ErrorContains("sftp rename b: Failure"));
}

TEST(SftpClientTest, StatusCodesBecomeErrorCodes) {
  std::string sent;
  // Replies 1 to 4 answer the three lstats and the mkdir in turn.
  Expected<std::unique_ptr<SftpClient>> client = SftpClient::Start(std::make_unique<ScriptedTransport>(
      Version("") + Status(1, 2, "No such file") + Status(2, 3, "Permission denied") +
          // ATTRS of a link: permissions flag, mode 0120777.
          Packet(105, U32(3) + U32(0x4) + U32(0120777)) + Status(4, 4, "Failure"),
      &sent));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  const Expected<RemoteAttributes> missing = (*client)->Lstat("/x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(missing.error().message(), "sftp lstat /x: No such file");
  const Expected<RemoteAttributes> denied = (*client)->Lstat("/y");
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().code(), ErrorCode::kPermissionDenied);
  const Expected<RemoteAttributes> link = (*client)->Lstat("/z");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->type, RemoteType::kSymlink);
  EXPECT_EQ(link->permissions, 0777u);
  EXPECT_THAT((*client)->Mkdir("/d", 0777), ErrorContains("sftp mkdir /d: Failure"));
  // A reply to another request is refused.
  EXPECT_THAT((*client)->Remove("/r"), ErrorContains("sftp"));
}

// The pieces of a write travel together; their replies may come in any order, and the first
// refusal is the result once every reply owed has been read.
TEST(SftpClientTest, WritesArePipelinedAndEveryReplyIsRead) {
  std::string sent;
  // The open is request 1, the pieces are 2 to 5 and the close is 6. The pieces are answered as 4,
  // 2, 5, 3: the refusal of the short last piece arrives while 3 is still owed.
  Expected<std::unique_ptr<SftpClient>> client = SftpClient::Start(std::make_unique<ScriptedTransport>(
      Version("") + Packet(102, U32(1) + Str("h1")) + Status(4, 0, "") + Status(2, 0, "") +
          Status(5, 4, "Quota exceeded") + Status(3, 0, "") + Status(6, 0, ""),
      &sent));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  Expected<SftpFile> file = (*client)->CreateExclusive("/f.upload-1", 0600);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // Four pieces: 32 KiB three times and a short one.
  EXPECT_THAT((*client)->Write(*file, std::string(3 * 32 * 1024 + 10, 'x')),
              ErrorContains("sftp write /f.upload-1: Quota exceeded"));
  EXPECT_THAT((*client)->Close(*file), IsOk());
  // The open asked for a private file: permissions flag, then 0600.
  EXPECT_THAT(sent, ::testing::HasSubstr(Str("/f.upload-1") + U32(0x2 | 0x8 | 0x20) + U32(0x4) +
                                         U32(0600)));
}

// Queued requests go out in one write once a reply is wanted; each completion runs with its
// own reply, whatever order the server answers in. A reply to no request breaks the client
// for good.
TEST(SftpClientTest, QueuedRequestsTravelTogetherAndCompleteByTheirOwnReply) {
  std::string sent;
  int writes = 0;
  // The lstat, mkdir and rename get ids 1, 2 and 3 and are answered as 3, 1, 2. Id 9 belongs to no
  // request and is read when the remove, id 4, waits for its reply.
  Expected<std::unique_ptr<SftpClient>> started = SftpClient::Start(std::make_unique<ScriptedTransport>(
      Version(Str("posix-rename@openssh.com") + Str("1")) + Status(3, 0, "") +
          // ATTRS of a directory for the lstat.
          Packet(105, U32(1) + U32(0x4) + U32(040755)) + Status(2, 4, "Failure") +
          Status(9, 0, ""),
      &sent, &writes));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  SftpClient& client = **started;
  const int greeting_writes = writes;
  std::vector<std::string> done;
  client.StartLstat("/a", [&](Expected<RemoteAttributes> attrs) {
    // ASSERT_TRUE returns from the lambda alone, not from the test.
    ASSERT_TRUE(attrs.has_value());
    EXPECT_EQ(attrs->type, RemoteType::kDirectory);
    done.push_back("lstat");
  });
  client.StartMkdir("/d", 0777, [&](vorn::Status made) {
    EXPECT_THAT(made, ErrorContains("sftp mkdir /d: Failure"));
    done.push_back("mkdir");
  });
  client.StartPosixRename("/x.upload-1", "/x", [&](vorn::Status renamed) {
    EXPECT_THAT(renamed, IsOk());
    done.push_back("rename");
  });
  EXPECT_EQ(client.in_flight(), 3u);
  EXPECT_EQ(writes, greeting_writes) << "nothing is sent before a reply is wanted";
  // The first Pump finds 3 pending and 3 unsent, so none await an answer and it flushes. The later
  // ones find the queue empty and write nothing.
  for (int i = 0; i < 3; ++i) ASSERT_THAT(client.Pump(), IsOk());
  EXPECT_EQ(writes, greeting_writes + 1) << "the three requests travel in one write";
  EXPECT_EQ(done, (std::vector<std::string>{"rename", "lstat", "mkdir"}));
  EXPECT_EQ(client.in_flight(), 0u);

  client.StartRemove("/r", [&](vorn::Status) { done.push_back("remove"); });
  EXPECT_THAT(client.Pump(), ErrorContains("sftp: malformed reply from the server"));
  // The lstat is queued, but Pump returns the stored error without reading, so the message is the
  // same as before.
  EXPECT_THAT(client.Lstat("/b"), ErrorContains("sftp: malformed reply from the server"));
  EXPECT_EQ(done.size(), 3u) << "a request of a broken client never completes";
}

}  // namespace
}  // namespace vorn::ssh
