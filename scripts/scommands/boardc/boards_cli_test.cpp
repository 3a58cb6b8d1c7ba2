// The board and task commands through the test build's binary, after a desktop login to the
// fake account service on the compiled-in loopback origin, whose boards API answers from its
// own state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "scripts/sservices/account/testing/cli_fixture.h"
#include "scripts/sservices/boards/testing/fake_boards.h"
#include "testing/expected_matchers.h"

namespace vorn::boardc {
namespace {

using account::testing::CliFixture;
using boards::testing::FakeBoards;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using vorn::testing::IsOk;

constexpr char kBoard[] = "b0000000-0000-4000-8000-000000000001";
constexpr char kTodo[] = "c0000000-0000-4000-8000-000000000002";
constexpr char kDone[] = "c0000000-0000-4000-8000-000000000001";
constexpr char kEmpty[] = "b0000000-0000-4000-8000-000000000002";
constexpr char kTask[] = "a0000000-0000-4000-8000-000000000001";

// Each test gets its own service, login and boards. The tests start the real program and then look
// at its output, the requests that the service recorded and the files under the fixture's root.
class BoardsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> program = LookupProcessEnv("VORN_BINARY");
    // A missing variable fails the test, whereas an origin that does not fit skips it.
    ASSERT_TRUE(program.has_value()) << "VORN_BINARY names the vorn program";
    if (const std::optional<std::string> why = account::testing::OriginMismatch()) {
      GTEST_SKIP() << *why;
    }
    Expected<std::unique_ptr<CliFixture>> fixture = CliFixture::Start(*program);
    ASSERT_THAT(fixture, IsOk());
    cli_ = std::move(*fixture);
    // A desktop login, as a user makes it.
    Expected<process::Result> login = cli_->SignIn();
    ASSERT_THAT(login, IsOk());
    // The login output is collected too, so the token check at the end of a test covers it.
    printed_ += login->captured_stdout + login->captured_stderr;
    ASSERT_EQ(login->exit_code, 0) << login->captured_stderr;
    fake_boards_ = std::make_unique<FakeBoards>(cli_->service());
    // Board B: two columns and three tasks out of order.
    boards::Board board;
    board.ID = kBoard;
    board.Name = "Main";
    board.Role = "owner";
    // This starting revision returns in the body of task:add, and the update after it sends 6.
    board.Revision = 5;
    board.Columns = std::vector<boards::Column>{{kTodo, "Todo", 1}, {kDone, "Done", 2}};
    // The tasks are stored out of order on purpose, and one title holds a line end and another
    // HTML characters, to exercise sorting, blanking and escaping.
    board.Tasks = std::vector<boards::Task>{{.ID = "a0000000-0000-4000-8000-000000000003",
                                             .ColumnID = kTodo,
                                             .Title = "Write\ndocs",
                                             .Position = 2},
                                            {.ID = kTask, .ColumnID = kDone, .Title = "Ship",
                                             .Position = 1},
                                            {.ID = "a0000000-0000-4000-8000-000000000002",
                                             .ColumnID = kTodo,
                                             .Title = "Plan <&>",
                                             .Position = 1}};
    fake_boards_->AddBoard(board);
    // Columns and tasks are never set on this board, so its task list is absent and not merely
    // empty: the JSON form is null.
    boards::Board empty;
    empty.ID = kEmpty;
    empty.Name = "Empty";
    empty.Role = "viewer";
    fake_boards_->AddBoard(empty);
  }

  // A run that ends with an error is still a result, so callers check exit_code themselves; only a
  // failure to run the program at all is reported here. Both output streams are added to printed_.
  process::Result Vorn(std::vector<std::string> args) {
    Expected<process::Result> result = cli_->Run(std::move(args));
    EXPECT_THAT(result, IsOk());
    if (!result) return {};
    printed_ += result->captured_stdout + result->captured_stderr;
    return *result;
  }

  // Filtering by path drops requests outside the boards API, such as those of the login, so counts
  // and back() refer to board traffic alone.
  std::vector<FakeRequest> BoardsRequests() const {
    std::vector<FakeRequest> out;
    for (const FakeRequest& r : cli_->service().requests()) {
      if (r.target.starts_with("/api/boards/")) out.push_back(r);
    }
    return out;
  }

  // Files go to the fixture's root, where the program finds them under their relative names. The
  // temporary stream closes at the end of the statement, so the content is complete before the
  // next run.
  void Write(const std::string& name, std::string_view content) {
    std::ofstream(cli_->root() + "/" + name, std::ios::binary) << content;
  }

  // The fake boards are built over the service of cli_, so cli_ is declared first and destroyed
  // last.
  std::unique_ptr<CliFixture> cli_;
  std::unique_ptr<FakeBoards> fake_boards_;
  std::string printed_;
};

TEST_F(BoardsCliTest, BoardsAndTasksAsAUserWorksWithThem) {
  process::Result r = Vorn({"board:list"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_EQ(r.captured_stdout,
            "BOARD ID                              NAME   ROLE\n"
            "b0000000-0000-4000-8000-000000000001  Main   owner\n"
            "b0000000-0000-4000-8000-000000000002  Empty  viewer\n");
  r = Vorn({"board:show", "--board", kBoard});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_EQ(
      r.captured_stdout,
      "b0000000-0000-4000-8000-000000000001  Main  owner  revision 5\n"
      "COLUMN ID                             NAME\n"
      "c0000000-0000-4000-8000-000000000002  Todo\n"
      "c0000000-0000-4000-8000-000000000001  Done\n"
      "TASK ID                               COLUMN ID                             TITLE\n"
      "a0000000-0000-4000-8000-000000000001  c0000000-0000-4000-8000-000000000001  Ship\n"
      "a0000000-0000-4000-8000-000000000002  c0000000-0000-4000-8000-000000000002  Plan <&>\n"
      "a0000000-0000-4000-8000-000000000003  c0000000-0000-4000-8000-000000000002  Write docs\n");
  r = Vorn({"task:list", "--board", kBoard, "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_THAT(r.captured_stdout, ::testing::HasSubstr("\"title\": \"Write\\ndocs\""));
  EXPECT_THAT(r.captured_stdout, ::testing::HasSubstr("\"title\": \"Plan \\u003c\\u0026\\u003e\""));
  r = Vorn({"task:list", "--board", kEmpty});
  EXPECT_EQ(r.captured_stdout, "TASK ID  COLUMN ID  TITLE\n");
  r = Vorn({"task:list", "--board", kEmpty, "--json"});
  EXPECT_EQ(r.captured_stdout, "null\n");

  // Two files uploaded in order, then the task with their ids and the revision read.
  Write("a.txt", "alpha");
  // The explicit length is needed because the content starts with a zero byte; without it the
  // string would end there and be empty.
  Write("b.bin", std::string("\x00\x01\x02", 3));
  // Counting first lets the checks below look at the requests of this one run.
  const std::size_t before = BoardsRequests().size();
  r = Vorn({"task:add", "--board", kBoard, "--column", kTodo, "--title", "Fix", "--file", "a.txt",
            "--file", "b.bin", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_THAT(r.captured_stdout, ::testing::StartsWith("{\n  \"id\": "));
  std::vector<FakeRequest> seen = BoardsRequests();
  // The uploads are expected at offsets 0 and 1 and the creation at offset 3, so no task is
  // created before both files are up.
  ASSERT_EQ(seen.size(), before + 4);
  const std::string base = std::string("/api/boards/v1/boards/") + kBoard;
  EXPECT_EQ(seen[before].target, base + "/uploads");
  EXPECT_EQ(seen[before + 1].target, base + "/uploads");
  EXPECT_EQ(seen[before + 3].target, base + "/tasks");
  EXPECT_THAT(seen[before + 3].body, ::testing::HasSubstr("\"category\":\"task\""));
  EXPECT_THAT(seen[before + 3].body, ::testing::HasSubstr("\"revision\":5"));

  // Only the field the line gives is sent.
  r = Vorn({"task:update", "--board", kBoard, "--task", kTask, "--description="});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  // Adding the task raised the board from revision 5 to 6, and the update sends that newer number.
  // No title or category appears, because neither was typed.
  EXPECT_EQ(BoardsRequests().back().body, R"({"description":"","revision":6})");
}

TEST_F(BoardsCliTest, FailuresLeaveNothingBehind) {
  // The second upload fails: the first is detached and no task is made.
  Write("a.txt", "alpha");
  Write("b.txt", "beta");
  int uploads = 0;
  // Returning nullopt leaves the request to the fake's normal handling. The counter sits last in
  // the condition, so it rises only for upload requests, and just the second of them gets the 500.
  fake_boards_->Script = [&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "POST" && r.target.ends_with("/uploads") && ++uploads == 2) {
      return FakeReply{.status = 500, .body = R"({"error":"storage_failed"})"};
    }
    return std::nullopt;
  };
  process::Result r = Vorn({"task:add", "--board", kBoard, "--column", kTodo, "--title", "Fix",
                            "--file", "a.txt", "--file", "b.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr,
              ::testing::HasSubstr("attachment request failed (HTTP 500): storage_failed"));
  // With a DELETE as the last request, the first upload was taken back and no creation followed.
  EXPECT_EQ(BoardsRequests().back().method, "DELETE");
  EXPECT_TRUE(fake_boards_->attachments().empty());
  // The three tasks from SetUp are still the only ones.
  EXPECT_EQ(fake_boards_->board(kBoard).Tasks->size(), 3u);

  // A change made at the service between the read and the change.
  fake_boards_->Script = [&](const FakeRequest& req) -> std::optional<FakeReply> {
    // The board is touched as the PATCH arrives, after the program has read the revision. The
    // number it sends is then out of date, and the service answers with a conflict.
    if (req.method == "PATCH") fake_boards_->Touch(kBoard);
    return std::nullopt;
  };
  r = Vorn({"task:update", "--board", kBoard, "--task", kTask, "--title", "New"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr,
              ::testing::HasSubstr(
                  "board changed concurrently; review it and retry (409 revision_conflict)"));
  // Removes the script so that the downloads below meet the fake's normal behaviour.
  fake_boards_->Script = nullptr;

  // A download makes a new private file once; a missing attachment makes none.
  const std::string id = "d0000000-0000-4000-8000-000000000001";
  fake_boards_->Attach(kBoard, kTask,
                       {.meta = {.ID = id, .Name = "n.txt", .Size = 4}, .content = "data"});
  r = Vorn({"task:download", "--board", kBoard, "--task", kTask, "--attachment", id});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  // The printed path is the name used as destination, not the full path under the root.
  EXPECT_EQ(r.captured_stdout, "{\"path\":\"" + id + "\"}\n");
  const std::string path = cli_->root() + "/" + id;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be read and write for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Marks the file as changed by the user: four bytes of content plus five appended make nine. If
  // the second download replaced or cut the file, the size checked below would differ.
  std::ofstream(path, std::ios::app) << "+mine";
  r = Vorn({"task:download", "--board", kBoard, "--task", kTask, "--attachment", id});
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 9);
  const std::string gone = "d0000000-0000-4000-8000-000000000009";
  r = Vorn({"task:download", "--board", kBoard, "--task", kTask, "--attachment", gone});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, ::testing::HasSubstr("attachment request failed (HTTP 404)"));
  // A non-zero result from access means that the name does not exist, so the failed download left
  // no empty or partial file.
  EXPECT_NE(::access((cli_->root() + "/" + gone).c_str(), F_OK), 0);
  // No run printed the session token.
  EXPECT_THAT(printed_, ::testing::Not(::testing::HasSubstr("session-secret-9")));
}

}  // namespace
}  // namespace vorn::boardc
