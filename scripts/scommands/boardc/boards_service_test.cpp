// The board and task commands against the fake account service over HTTPS: the real account
// client signs every request, the real HTTP client carries it, and the fake's boards API
// answers from its own state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/working_dir.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/scommands/boardc/board_command.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/boards/testing/fake_boards.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::boardc {
namespace {

using account::testing::FakeAccountService;
using boards::testing::FakeBoards;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// IDs differ only in their last digit. kTodo sorts after kDone as text although it comes first on
// the board, so a column list ordered by ID instead of position would fail the show test.
constexpr char kBoard[] = "b0000000-0000-4000-8000-000000000001";
constexpr char kTodo[] = "c0000000-0000-4000-8000-000000000002";
constexpr char kDone[] = "c0000000-0000-4000-8000-000000000001";
constexpr char kEmpty[] = "b0000000-0000-4000-8000-000000000002";

// Every test gets its own service, temporary directory and signed-in account, so no state passes
// between tests. SetUp builds from the bottom up: the service, then the outside world that can
// reach it, then the account, then the boards client, and last the boards data. Tests then drive
// commands through Run and compare three things: the text in out_, the requests the service
// recorded, and the state the fake holds afterwards.
class BoardsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service starts first because both its certificate and its origin are needed below.
    Expected<std::unique_ptr<FakeAccountService>> service = FakeAccountService::Start();
    ASSERT_THAT(service, IsOk());
    service_ = std::move(*service);
    // The fake's certificate is added as an extra root; without it the HTTPS connection would be
    // refused as untrusted.
    http_ = std::move(
        *net::NewCurlHttpClient({.extra_root_certificate_pem = service_->certificate_pem()}));
    // Rooted at "/" so that absolute paths under the temporary directory can be reached.
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    // Built from the objects behind disk_ and http_, so both must be filled before this point.
    world_ = std::make_unique<outside::Outside>(
        outside::Outside{*disk_, clock_, fake_.launcher, *http_, random_, fake_.in, fake_.out,
                         fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    // Points configuration at the temporary directory before the account client is given this
    // world, which keeps it apart from other tests.
    fake_.env.set("XDG_CONFIG_HOME", temp_.path() + "/config");
    Expected<account::Client> client =
        account::NewClient(service_->Origin(), "development", *world_);
    ASSERT_THAT(client, IsOk());
    account_ = std::make_unique<account::Client>(std::move(*client));
    // Whole seconds since the epoch, taken from the system clock because world_ also runs on a
    // real clock. An expiry one hour ahead leaves the session valid for the length of a test.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    ASSERT_THAT(service_->SignIn(account_->Store, "user", now + 3600), IsOk());
    // Handed to each Command in Run, so the commands use this signed-in client.
    client_ = std::make_shared<boards::Client>(*account_, *disk_);
    fake_boards_ = std::make_unique<FakeBoards>(*service_);

    // Board B: two columns and three tasks out of order.
    boards::Board board;
    board.ID = kBoard;
    board.Name = "Main";
    board.Role = "owner";
    board.Revision = 5;
    board.Columns = std::vector<boards::Column>{{kTodo, "Todo", 1}, {kDone, "Done", 2}};
    // Stored as 3, 1, 2 but listed as 1, 2, 3, so output that merely echoed the stored order would
    // fail. The newline and the "<&>" in the titles exercise text flattening and JSON escaping.
    board.Tasks = std::vector<boards::Task>{{.ID = "a0000000-0000-4000-8000-000000000003",
                                             .ColumnID = kTodo,
                                             .Title = "Write\ndocs",
                                             .Position = 2},
                                            {.ID = "a0000000-0000-4000-8000-000000000001",
                                             .ColumnID = kDone,
                                             .Title = "Ship",
                                             .Position = 1},
                                            {.ID = "a0000000-0000-4000-8000-000000000002",
                                             .ColumnID = kTodo,
                                             .Title = "Plan <&>",
                                             .Position = 1}};
    fake_boards_->AddBoard(board);
    // Columns and Tasks are left unset here, which is what makes the JSON task list print null.
    boards::Board empty;
    empty.ID = kEmpty;
    empty.Name = "Empty";
    empty.Role = "viewer";
    fake_boards_->AddBoard(empty);
  }

  // Takes one command through the whole path from arguments to result: a fresh Command, parsing,
  // then running with the temporary directory as working directory. A parse error and a run error
  // come back the same way. Output is cleared first, so out_ holds only what the latest call
  // printed, and an empty out_ after a failure means that call printed nothing.
  Status Run(const std::string& action, std::vector<std::string> args) {
    out_.str("");
    Command command(*world_, action, client_, &out_);
    terminal::ArgDecoder decoder(
        terminal::ArgDecoderOptions{.set_name = action, .prefix = "VORN", .no_env = true});
    VORN_ASSIGN_OR_RETURN(auto parsed, command.Parse(decoder, args), "");
    // The value returned by Parse is what runs, not the command it was parsed from.
    return parsed->Run(terminal::WithWorkingDirectory(Context::Background(), temp_.path()));
  }

  // Returns the bare name, which commands resolve against the temporary directory that Run sets.
  std::string Write(const std::string& name, std::string_view content) {
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before a command reads it. Binary mode keeps the bytes as given.
    std::ofstream(temp_.path() + "/" + name, std::ios::binary) << content;
    return name;
  }

  // Keeps only calls to the boards API, in arrival order, so that indexes and counts in the tests
  // are not shifted by other requests to the same service.
  std::vector<FakeRequest> BoardsRequests() const {
    std::vector<FakeRequest> out;
    for (const FakeRequest& r : service_->requests()) {
      if (r.target.starts_with("/api/boards/")) out.push_back(r);
    }
    return out;
  }

  // Members are destroyed in reverse order, so each is declared after what it is built on: the
  // fake boards go before the service, and world_ goes before the disk and HTTP client. Keep that
  // order when adding a member.
  vorn::testing::ScopedTempDir temp_{"boards-service"};
  std::unique_ptr<FakeAccountService> service_;
  outside::testing::FakeOutside fake_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<fs::FileSystem> disk_;
  clock::SystemClock clock_;
  crypto::SystemRandom random_;
  std::unique_ptr<outside::Outside> world_;
  std::unique_ptr<account::Client> account_;
  std::shared_ptr<boards::Client> client_;
  std::unique_ptr<FakeBoards> fake_boards_;
  std::ostringstream out_;
};

TEST_F(BoardsServiceTest, ListsAndShowsBoardsAsAlignedText) {
  ASSERT_THAT(Run("board:list", {}), IsOk());
  // Each column is as wide as its longest cell plus two spaces: "Empty" has 5 characters, so
  // "NAME" and "Main" are padded to 7. The last column gets no padding.
  EXPECT_EQ(out_.str(),
            "BOARD ID                              NAME   ROLE\n"
            "b0000000-0000-4000-8000-000000000001  Main   owner\n"
            "b0000000-0000-4000-8000-000000000002  Empty  viewer\n");
  ASSERT_THAT(Run("board:show", {"--board", kBoard}), IsOk());
  EXPECT_EQ(
      out_.str(),
      "b0000000-0000-4000-8000-000000000001  Main  owner  revision 5\n"
      "COLUMN ID                             NAME\n"
      "c0000000-0000-4000-8000-000000000002  Todo\n"
      "c0000000-0000-4000-8000-000000000001  Done\n"
      "TASK ID                               COLUMN ID                             TITLE\n"
      "a0000000-0000-4000-8000-000000000001  c0000000-0000-4000-8000-000000000001  Ship\n"
      "a0000000-0000-4000-8000-000000000002  c0000000-0000-4000-8000-000000000002  Plan <&>\n"
      "a0000000-0000-4000-8000-000000000003  c0000000-0000-4000-8000-000000000002  Write docs\n");
  ASSERT_THAT(Run("task:show",
                  {"--board", kBoard, "--task", "a0000000-0000-4000-8000-000000000003", "--json"}),
              IsOk());
  // JSON keeps the newline that the text form flattens, written as the escape backslash-n.
  EXPECT_THAT(out_.str(), ::testing::HasSubstr("\"title\": \"Write\\ndocs\""));
  ASSERT_THAT(Run("task:list", {"--board", kBoard, "--json"}), IsOk());
  EXPECT_THAT(out_.str(), ::testing::HasSubstr("\"title\": \"Plan \\u003c\\u0026\\u003e\""));
  ASSERT_THAT(Run("task:list", {"--board", kEmpty}), IsOk());
  // With no rows, the headings alone set the widths.
  EXPECT_EQ(out_.str(), "TASK ID  COLUMN ID  TITLE\n");
  ASSERT_THAT(Run("task:list", {"--board", kEmpty, "--json"}), IsOk());
  // An unset task list prints as null, not as an empty array.
  EXPECT_EQ(out_.str(), "null\n");
}

TEST_F(BoardsServiceTest, AddUploadsTheFilesThenCreatesTheTask) {
  Write("a.txt", "alpha");
  // The length is explicit because a string built from the literal alone would stop at its leading
  // zero byte and be empty.
  Write("b.bin", std::string("\x00\x01\x02", 3));
  ASSERT_THAT(Run("task:add", {"--board", kBoard, "--column", kTodo, "--title", "Fix", "--file",
                               "a.txt", "--file", "b.bin", "--json"}),
              IsOk());
  const std::vector<FakeRequest> seen = BoardsRequests();
  // Two uploads, one read of the board, then the creation. The read comes after the uploads and
  // supplies the revision that the creation sends.
  ASSERT_EQ(seen.size(), 4u);
  const std::string base = std::string("/api/boards/v1/boards/") + kBoard;
  EXPECT_EQ(seen[0].target, base + "/uploads");
  EXPECT_EQ(seen[1].target, base + "/uploads");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[3].target, base + "/tasks");
  // The attachment IDs stand in upload order. Category and description are sent although neither
  // was given, and the revision is the fixture's 5.
  EXPECT_EQ(seen[3].body,
            std::string(R"({"attachment_ids":["00000000-0000-4000-8000-000000000001",)") +
                R"("00000000-0000-4000-8000-000000000002"],"category":"task",)" +
                R"("column_id":")" + kTodo + R"(","description":"","revision":5,"title":"Fix"})");
  // The fake numbers uploads and tasks from one sequence: the files took 1 and 2, so the task is
  // 3. Its creation moves the board from revision 5 to 6.
  EXPECT_EQ(out_.str(), std::string("{\n  \"id\": \"00000000-0000-4000-8000-000000000003\",\n") +
                            "  \"board_id\": \"" + kBoard + "\",\n  \"revision\": 6\n}\n");
  const auto files = fake_boards_->attachments();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.begin()->second.content, "alpha");
  EXPECT_EQ(files.begin()->second.meta.Name, "a.txt");
}

TEST_F(BoardsServiceTest, AFailedSecondUploadDetachesTheFirst) {
  Write("a.txt", "alpha");
  Write("b.txt", "beta");
  int uploads = 0;
  fake_boards_->Script = [&](const FakeRequest& r) -> std::optional<FakeReply> {
    // The counter is tested last, so only upload POSTs advance it: the first passes, the second
    // gets the 500. Returning nullopt leaves the answer to the fake's own state.
    if (r.method == "POST" && r.target.ends_with("/uploads") && ++uploads == 2) {
      return FakeReply{.status = 500, .body = R"({"error":"storage_failed"})"};
    }
    return std::nullopt;
  };
  EXPECT_THAT(Run("task:add", {"--board", kBoard, "--column", kTodo, "--title", "Fix", "--file",
                               "a.txt", "--file", "b.txt"}),
              ErrorIs("attachment request failed (HTTP 500): storage_failed"));
  EXPECT_EQ(out_.str(), "");
  const std::vector<FakeRequest> seen = BoardsRequests();
  // Upload, failed upload, detach: the command stops before it reads the board or creates a task.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].target, std::string("/api/boards/v1/boards/") + kBoard +
                                "/uploads/00000000-0000-4000-8000-000000000001");
  EXPECT_TRUE(fake_boards_->attachments().empty());
  EXPECT_EQ(fake_boards_->board(kBoard).Tasks->size(), 3u);
}

TEST_F(BoardsServiceTest, UpdatesSendOnlyTheGivenFieldsAndMeetConflicts) {
  const std::string task = "a0000000-0000-4000-8000-000000000001";
  // "--description=" gives an empty value, which counts as given. The body therefore carries the
  // empty description but no title, which was not given.
  ASSERT_THAT(Run("task:update", {"--board", kBoard, "--task", task, "--description="}), IsOk());
  EXPECT_EQ(BoardsRequests().back().body, R"({"description":"","revision":5})");
  EXPECT_EQ(out_.str(),
            std::string("Saved:     ") + task + "\nBoard:     " + kBoard + "\nRevision:  6\n");
  // Someone changes the board between the read and the change.
  fake_boards_->Script = [&](const FakeRequest& r) -> std::optional<FakeReply> {
    // Touch runs before the fake answers the PATCH, so the revision the command has just read is
    // already out of date. The 409 then comes from the fake's own check, since the script returns
    // no reply.
    if (r.method == "PATCH") fake_boards_->Touch(kBoard);
    return std::nullopt;
  };
  EXPECT_THAT(Run("task:update", {"--board", kBoard, "--task", task, "--title", "New"}),
              ErrorIs("board changed concurrently; review it and retry (409 revision_conflict)"));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(BoardsServiceTest, DownloadsMakeANewPrivateFileOnce) {
  const std::string task = "a0000000-0000-4000-8000-000000000001";
  const std::string id = "d0000000-0000-4000-8000-000000000001";
  fake_boards_->Attach(kBoard, task,
                       {.meta = {.ID = id, .Name = "n.txt", .Size = 4}, .content = "data"});
  ASSERT_THAT(Run("task:attachments", {"--board", kBoard, "--task", task}), IsOk());
  EXPECT_EQ(out_.str(),
            "ATTACHMENT ID                         NAME   SIZE\n" + id + "  n.txt  4\n");
  ASSERT_THAT(Run("task:download", {"--board", kBoard, "--task", task, "--attachment", id}),
              IsOk());
  // The file is named after the attachment ID, not its stored name "n.txt", and the path is
  // relative to the working directory.
  EXPECT_EQ(out_.str(), "{\"path\":\"" + id + "\"}\n");
  const std::string path = temp_.path() + "/" + id;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 4);
  // Five bytes added to the downloaded four make 9. The same size after the second download shows
  // that the refusal neither truncated nor replaced the edited file.
  std::ofstream(path, std::ios::app) << "+mine";
  EXPECT_FALSE(Run("task:download", {"--board", kBoard, "--task", task, "--attachment", id}));
  EXPECT_EQ(out_.str(), "");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 9);
  const std::string gone = "d0000000-0000-4000-8000-000000000009";
  EXPECT_THAT(Run("task:download", {"--board", kBoard, "--task", task, "--attachment", gone}),
              ErrorIs("attachment request failed (HTTP 404): "));
  // A failed download must not leave an empty or partial file under the requested name.
  EXPECT_NE(::access((temp_.path() + "/" + gone).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vorn::boardc
