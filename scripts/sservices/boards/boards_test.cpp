/*
 * Drives the boards client against scripted HTTP replies, with real files in a temporary directory
 * and a clock moved by hand, so no network and no waiting are involved. A test loads replies or
 * installs a handler, calls the client, then checks both the result and the requests the fake
 * requester recorded. The recorded requests matter as much as the results: their number, order and
 * bodies show that a check ran before sending, that a board was read before a change, or that
 * staged files were detached. The reply counter and the request log live in the fixture, so a test
 * that runs several scenarios resets them in between.
 */
#include "scripts/sservices/boards/boards.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "scripts/sservices/boards/testing/fake_requester.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::boards {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// The ids are lower-case and hyphenated so that they pass checkID, and they differ from one
// another so that an id put in the wrong place of a path or body shows up.
constexpr std::string_view kBoard = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kTask = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kColumn = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kAttachment = "44444444-4444-4444-8444-444444444444";

// The revision 7 is what the change tests expect to find in the request that follows the board
// read. The single task lets the lookup test have one hit and one miss.
const std::string kBoardReply = std::string(R"({"id":")") + std::string(kBoard) +
                                R"(","revision":7,"tasks":[{"id":")" + std::string(kTask) +
                                R"(","title":"T"}]})";

// A client over a fake requester and the real disk.
class BoardsTest : public ::testing::Test {
 protected:
  // Rooted at "/" because the tests pass absolute paths under the temporary directory for uploads
  // and downloads.
  BoardsTest() : disk_(std::move(*fs::ConfinedFileSystem::Open("/"))) {}

  // The client holds plain pointers to the fixture's requester, disk and clock, so it must not
  // outlive the fixture. It is returned by value, which lets a test change its public limits
  // without touching another client.
  Client MakeClient() {
    Client client(requester_, *disk_);
    client.Clock = &clock_;
    return client;
  }

  // The stream is a temporary, so it is flushed and closed at the end of its statement, and the
  // content is on disk before the path is returned.
  std::string Write(const std::string& name, std::string_view content) {
    const std::string path = temp_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Replies are handed out in order and the last one repeats: with two replies, the third request
  // gets the second one again. At least one is needed when no handler is set, as at() throws on an
  // empty list.
  std::vector<FakeResponse> replies_;
  std::size_t next_ = 0;
  // When set, it takes precedence over the scripted replies and leaves the counter alone.
  FakeRequester::Handler on_request_;
  FakeRequester requester_{[this](const Context& ctx, const SeenRequest& r) {
    if (on_request_) return on_request_(ctx, r);
    const FakeResponse reply = replies_.at(std::min(next_, replies_.size() - 1));
    ++next_;
    return reply;
  }};
  clock::FakeClock clock_;
  vorn::testing::ScopedTempDir temp_{"boards"};
  std::unique_ptr<fs::FileSystem> disk_;
  Context ctx_ = Context::Background();
};

TEST_F(BoardsTest, RepliesAreBoundedAtEightMebibytesWhateverTheStatus) {
  // The two quotes plus the filler make exactly 8 MiB, 8388608 bytes. The extra space in the
  // second string is still valid JSON, so only the size bound can reject it.
  const std::string fits = "\"" + std::string(kMaxResponseBytes - 2, 'x') + "\"";
  const std::string over = fits + " ";
  struct Case {
    FakeResponse reply;
    std::string want;  // the error, or "" for success
  } cases[] = {
      {{200, fits}, ""},
      {{200, over}, "boards response exceeds 8 MiB"},
      {{500, over}, "boards response exceeds 8 MiB"},
      {{200, ""}, "invalid boards server response: "},
      {{200, "{} {}"}, "invalid boards server response: "},
      {{409, R"({"error":"revision_conflict"})"},
       "board changed concurrently; review it and retry (409 revision_conflict)"},
      {{200, R"({"error":"revision_conflict"})"}, ""},
      {{404, R"({"error":"not_found"})"}, "board or task not found, or access was removed"},
      {{403, R"({"error":"read_only"})"}, "this board is read-only"},
      {{401, R"({"error":"invalid_session"})"}, "session expired or revoked; run vorn login"},
      {{403, R"({"error":"strange"})"}, "boards request failed (HTTP 403): strange"},
      {{502, "<html>bad gateway</html>"}, "boards request failed (HTTP 502): "},
  };
  const Client client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body.substr(0, 40));
    replies_ = {c.reply};
    next_ = 0;
    Expected<json::Value> got = client.request(ctx_, "GET", "/x", std::nullopt);
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      ASSERT_FALSE(got);
      // Only the start is compared, since the parser's own detail may follow the colon.
      EXPECT_THAT(got.error().message(), ::testing::StartsWith(c.want));
    }
  }
  EXPECT_EQ(requester_.requests.back().path, "/api/boards/v1/boards/x");
}

TEST_F(BoardsTest, IdentifiersAreCheckedInOrderBeforeAnyRequest) {
  const Client client = MakeClient();
  // Right length and hyphens; the upper-case last digit is the one thing wrong with it.
  const std::string bad = "11111111-1111-4111-8111-11111111111A";
  EXPECT_THAT(checkID(bad), ErrorIs("expected a canonical UUID, got \"" + bad + "\""));
  for (const std::string_view form :
       {"{11111111-1111-4111-8111-111111111111}", "urn:uuid:11111111-1111-4111-8111-111111111111",
        "11111111111141118111111111111111", ""}) {
    EXPECT_FALSE(checkID(form)) << form;
  }
  // Both ids are bad and the error names the task, which shows that the task id is checked before
  // the board is read. The calls below make one more argument valid at a time, so the error moves
  // on to the next one in the checking order.
  EXPECT_THAT(client.Task(ctx_, "b", "t"), ErrorIs("expected a canonical UUID, got \"t\""));
  EXPECT_THAT(client.Move(ctx_, kBoard, "t", "c", "x"),
              ErrorIs("expected a canonical UUID, got \"t\""));
  EXPECT_THAT(client.Move(ctx_, kBoard, kTask, "c", "x"),
              ErrorIs("expected a canonical UUID, got \"c\""));
  EXPECT_THAT(client.Move(ctx_, kBoard, kTask, kColumn, "x"),
              ErrorIs("expected a canonical UUID, got \"x\""));
  // Here the board comes first, the order in which attachmentEndpoint checks, and the attachment
  // id comes last.
  EXPECT_THAT(client.Detach(ctx_, "b", "t", "a", false),
              ErrorIs("expected a canonical UUID, got \"b\""));
  EXPECT_THAT(client.Detach(ctx_, kBoard, "t", "a", false),
              ErrorIs("expected a canonical UUID, got \"t\""));
  EXPECT_THAT(client.Detach(ctx_, kBoard, kTask, "a", true),
              ErrorIs("expected a canonical UUID, got \"a\""));
  EXPECT_THAT(client.Update(ctx_, kBoard, kTask, std::nullopt, std::nullopt, std::nullopt),
              ErrorIs("provide --title or --description"));
  // None of the rejected calls above got as far as the requester.
  EXPECT_TRUE(requester_.requests.empty());
  EXPECT_EQ(*attachmentEndpoint(kBoard, "", false), "/" + std::string(kBoard) + "/uploads");
  EXPECT_EQ(*attachmentEndpoint(kBoard, kTask, true),
            "/" + std::string(kBoard) + "/backlog/" + std::string(kTask) + "/attachments");
}

TEST_F(BoardsTest, ChangesCarryTheRevisionJustRead) {
  // The first reply answers the board read, the second the change itself. The new revision, 8, is
  // what the caller gets back, while the request carries the 7 just read.
  replies_ = {{200, kBoardReply}, {200, R"({"id":"t","board_id":"b","revision":8})"}};
  const Client client = MakeClient();
  Expected<Change> change =
      client.Update(ctx_, kBoard, kTask, std::nullopt, std::nullopt, std::string_view("bug"));
  ASSERT_THAT(change, IsOk());
  EXPECT_EQ(change->Revision, 8);
  ASSERT_EQ(requester_.requests.size(), 2u);
  EXPECT_EQ(requester_.requests[1].method, "PATCH");
  EXPECT_EQ(requester_.requests[1].path,
            "/api/boards/v1/boards/" + std::string(kBoard) + "/tasks/" + std::string(kTask));
  // Only the given field is sent next to the revision; absent ones are left out rather than sent
  // as null. The keys are in sorted order because the body is built in a std::map.
  EXPECT_EQ(requester_.requests[1].body, R"({"category":"bug","revision":7})");

  requester_.requests.clear();
  // Without this reset the counter would stay at 2, and the next board read would be answered with
  // the change reply instead of the board.
  next_ = 0;
  // An empty description is a value, not an absent one: it is sent and clears the text.
  ASSERT_THAT(client.Update(ctx_, kBoard, kTask, std::nullopt, std::string_view(""), std::nullopt),
              IsOk());
  EXPECT_EQ(requester_.requests[1].body, R"({"description":"","revision":7})");

  requester_.requests.clear();
  next_ = 0;
  // With no files there is no upload, so the create is still the second request. The list of ids
  // is sent empty and the title keeps its spaces.
  ASSERT_THAT(client.AddWithAttachments(ctx_, kBoard, kColumn, " T ", "", "task", {}), IsOk());
  EXPECT_EQ(requester_.requests[1].body, R"({"attachment_ids":[],"category":"task","column_id":")" +
                                             std::string(kColumn) +
                                             R"(","description":"","revision":7,"title":" T "})");

  requester_.requests.clear();
  next_ = 0;
  // An empty "before" means no neighbour was given, and the key is left out of the body.
  ASSERT_THAT(client.Move(ctx_, kBoard, kTask, kColumn, ""), IsOk());
  EXPECT_EQ(requester_.requests[1].body,
            R"({"column_id":")" + std::string(kColumn) + R"(","revision":7})");
}

TEST_F(BoardsTest, TaskFindsExactlyItsId) {
  replies_ = {{200, kBoardReply}};
  const Client client = MakeClient();
  EXPECT_EQ(client.Task(ctx_, kBoard, kTask)->Title, "T");
  // The column id is a well-formed UUID, so it passes the id check and fails only in the search of
  // the board's tasks.
  EXPECT_THAT(client.Task(ctx_, kBoard, kColumn), ErrorIs("task not found"));
}

TEST_F(BoardsTest, AFailedUploadDetachesTheStagedOnesAndCreatesNoTask) {
  const std::string a = Write("a.txt", "alpha");
  const std::string b = Write("b.bin", "beta");
  int uploads = 0;
  on_request_ = [&](const Context&, const SeenRequest& r) -> FakeResponse {
    if (r.method == "POST" && r.path.ends_with("/uploads")) {
      if (++uploads == 2) return {500, R"({"error":"disk_full"})"};
      return {200, R"({"id":")" + std::string(kAttachment) + R"(","name":"a.txt","size":5})"};
    }
    return {200, "{}"};
  };
  const Client client = MakeClient();
  EXPECT_THAT(client.AddWithAttachments(ctx_, kBoard, kColumn, "Fix", "", "task", {a, b}),
              ErrorIs("attachment request failed (HTTP 500): disk_full"));
  // Two uploads and one detach. The files go up before the board is read, so a failed upload ends
  // the call with neither a board read nor a create.
  ASSERT_EQ(requester_.requests.size(), 3u);
  const SeenRequest& first = requester_.requests[0];
  EXPECT_THAT(first.content_type, ::testing::StartsWith("multipart/form-data; boundary="));
  EXPECT_THAT(
      *first.body,
      ::testing::HasSubstr("Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\nalpha\r\n"));
  EXPECT_EQ(requester_.requests[2].method, "DELETE");
  // The detach uses the id from the first upload's reply and the staging path, as there is no task
  // yet.
  EXPECT_EQ(requester_.requests[2].path, "/api/boards/v1/boards/" + std::string(kBoard) +
                                             "/uploads/" + std::string(kAttachment));
}

TEST_F(BoardsTest, ARefusedCreateDetachesEveryUploadInOrder) {
  const std::string a = Write("a.txt", "alpha");
  const std::string b = Write("b.txt", "beta");
  int uploads = 0;
  on_request_ = [&](const Context&, const SeenRequest& r) -> FakeResponse {
    // Must be tested before the plain POST below, which would otherwise answer the uploads with
    // the conflict meant for the create.
    if (r.method == "POST" && r.path.ends_with("/uploads")) {
      // The counter supplies the twelfth digit of the last group, so the ids stay canonical and
      // can be used again in the detach paths.
      return {200,
              R"({"id":"44444444-4444-4444-8444-00000000000)" + std::to_string(++uploads) + "\"}"};
    }
    if (r.method == "GET") return {200, kBoardReply};
    if (r.method == "POST") return {409, R"({"error":"revision_conflict"})"};
    return {500, ""};  // a failed detach is ignored
  };
  const Client client = MakeClient();
  EXPECT_THAT(client.AddWithAttachments(ctx_, kBoard, kColumn, "Fix", "", "task", {a, b}),
              ErrorIs("board changed concurrently; review it and retry (409 revision_conflict)"));
  // Two uploads, the board read, the refused create, then two detaches. The first detach fails
  // with 500, yet the second is still sent and the caller sees the create's error.
  ASSERT_EQ(requester_.requests.size(), 6u);
  EXPECT_THAT(*requester_.requests[3].body,
              ::testing::HasSubstr(R"("attachment_ids":["44444444-4444-4444-8444-000000000001",)"
                                   R"("44444444-4444-4444-8444-000000000002"])"));
  EXPECT_EQ(requester_.requests[4].method, "DELETE");
  EXPECT_THAT(requester_.requests[4].path,
              ::testing::EndsWith("/uploads/44444444-4444-4444-8444-000000000001"));
  EXPECT_THAT(requester_.requests[5].path,
              ::testing::EndsWith("/uploads/44444444-4444-4444-8444-000000000002"));
}

TEST_F(BoardsTest, UploadsAreRegularFilesUpToTheBound) {
  Client client = MakeClient();
  client.MaxUploadBytes = 4;
  // Text after the JSON object is tolerated in an upload reply, whereas request() rejects "{} {}".
  replies_ = {{200, R"({"id":"x","size":4} trailing)"}};
  EXPECT_THAT(client.UploadAttachment(ctx_, kBoard, kTask, Write("four", "1234"), false), IsOk());
  const std::size_t sent = requester_.requests.size();
  EXPECT_THAT(client.UploadAttachment(ctx_, kBoard, kTask, Write("five", "12345"), false),
              ErrorIs("attachment must be a regular file up to 1 GiB"));
  // A directory is refused with the same message as a file that is too large.
  EXPECT_THAT(client.UploadAttachment(ctx_, kBoard, kTask, temp_.path(), false),
              ErrorIs("attachment must be a regular file up to 1 GiB"));
  // A sparse file one byte over the real bound.
  const Client full = MakeClient();
  const std::string sparse = temp_.path() + "/sparse";
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file sets its size without writing a gigabyte of data.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxAttachmentBytes + 1)), 0);
  ::close(fd);
  EXPECT_THAT(full.UploadAttachment(ctx_, kBoard, kTask, sparse, false),
              ErrorIs("attachment must be a regular file up to 1 GiB"));
  // The count taken after the accepted upload has not moved, so the three refusals happened before
  // sending.
  EXPECT_EQ(requester_.requests.size(), sent);
}

TEST_F(BoardsTest, DownloadsNeverOverwriteAndLeaveNothingOnFailure) {
  const Client client = MakeClient();
  const std::string out = temp_.path() + "/out";
  replies_ = {{200, "file bytes"}};
  ASSERT_THAT(client.DownloadAttachment(ctx_, kBoard, kTask, kAttachment, out, false), IsOk());
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 10);
  replies_ = {{200, "other"}};
  // The second reply is 5 bytes long, so a size still at 10 afterwards shows that the first file
  // was left as it was.
  EXPECT_FALSE(client.DownloadAttachment(ctx_, kBoard, kTask, kAttachment, out, false));
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10);
  replies_ = {{404, R"({"error":"not_found"})"}};
  const std::string missing = temp_.path() + "/missing";
  EXPECT_THAT(client.DownloadAttachment(ctx_, kBoard, kTask, kAttachment, missing, false),
              ErrorIs("attachment request failed (HTTP 404): not_found"));
  // An error status must leave no file behind, not even an empty one.
  EXPECT_NE(::access(missing.c_str(), F_OK), 0);
}

TEST_F(BoardsTest, TimeOutsRunOnTheClientsClock) {
  const Client client = MakeClient();
  // Both flags start at the opposite of the expected value, so the checks after the request fail
  // if the handler does not run.
  bool done_before = true;
  bool done_after = false;
  on_request_ = [&](const Context& ctx, const SeenRequest&) -> FakeResponse {
    // At 14 s the context is still live; one more second reaches the 15 s limit exactly, and that
    // already counts as expired. The call succeeds all the same, because the reply has arrived.
    clock_.Advance(std::chrono::seconds(14));
    done_before = ctx.Done();
    clock_.Advance(std::chrono::seconds(1));
    done_after = ctx.Done();
    return {200, "{}"};
  };
  ASSERT_THAT(client.request(ctx_, "GET", "", std::nullopt), IsOk());
  EXPECT_FALSE(done_before);
  EXPECT_TRUE(done_after);
  // An upload's 120 s count from the start of the call.
  const std::string file = Write("f", "x");
  on_request_ = [&](const Context& ctx, const SeenRequest&) -> FakeResponse {
    clock_.Advance(std::chrono::seconds(119));
    done_before = ctx.Done();
    clock_.Advance(std::chrono::seconds(1));
    done_after = ctx.Done();
    return {200, "{}"};
  };
  ASSERT_THAT(client.UploadAttachment(ctx_, kBoard, kTask, file, false), IsOk());
  EXPECT_FALSE(done_before);
  EXPECT_TRUE(done_after);
}

}  // namespace
}  // namespace vorn::boards
