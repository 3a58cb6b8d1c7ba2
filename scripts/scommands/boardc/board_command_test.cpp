/*
 * Runs the board commands in process, against a boards client whose requester is a fake, and
 * checks the errors, the printed output and the request bodies. Parse stops after decoding and
 * validation, while Run goes on to execute the parsed command. Both write to one string stream
 * that keeps growing, so a test clears it between runs when it compares whole outputs. Reads are
 * answered from a reply that each test sets beforehand, and other requests get a fixed change
 * record.
 */
#include "scripts/scommands/boardc/board_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/sservices/boards/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::boardc {
namespace {

using boards::testing::FakeRequester;
using boards::testing::FakeResponse;
using boards::testing::SeenRequest;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Full UUIDs are needed wherever a request should go out, since the client refuses short IDs such
// as "t2". Tests that stop at parsing can use "b" and "t".
constexpr std::string_view kBoard = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kTask = "22222222-2222-4222-8222-222222222222";

// The commands over an injected client whose requester answers from `reply`.
class BoardCommandTest : public ::testing::Test {
 protected:
  // client_ is built from requester_ and *disk_, so both must stay declared above it: members are
  // initialised in declaration order.
  BoardCommandTest()
      : disk_(std::move(*fs::ConfinedFileSystem::Open("/"))),
        client_(std::make_shared<boards::Client>(requester_, *disk_)) {}

  // Makes a fresh command for each call, so no typed-option flags carry over. The environment is
  // the given map alone, which keeps variables of the test process from influencing the result.
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      const std::string& action, std::vector<std::string> args,
      std::map<std::string, std::string> env = {}) {
    command_ = std::make_unique<Command>(world_, action, client_, &out_);
    terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
        .set_name = action, .prefix = "VORN", .env = [env](std::string_view name) {
          const auto it = env.find(std::string(name));
          return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        }});
    return command_->Parse(decoder, args);
  }

  // A parse error is returned just like a run error, so a test that expects failure need not know
  // which stage refused.
  Status Run(const std::string& action, std::vector<std::string> args,
             std::map<std::string, std::string> env = {}) {
    VORN_ASSIGN_OR_RETURN(auto parsed, Parse(action, std::move(args), std::move(env)), "");
    return parsed->Run(Context::Background());
  }

  std::string reply_;
  // The lambda reads reply_ at the time of the request, so a test may change it between runs.
  // Every method other than GET gets the same change record with revision 4.
  FakeRequester requester_{[this](const Context&, const SeenRequest& r) -> FakeResponse {
    if (r.method == "GET") return {200, reply_};
    return {200, R"({"id":"t","board_id":"b","revision":4})"};
  }};
  outside::testing::FakeOutside world_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::shared_ptr<boards::Client> client_;
  std::unique_ptr<Command> command_;
  std::ostringstream out_;
};

// Each row meets the checks that come before the one it names, which pins down their order. The
// row with "--category=" shows that a typed empty value is refused, and "Bug" that case matters.
TEST_F(BoardCommandTest, OptionErrorsComeInOrder) {
  struct Case {
    std::string action;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"board:list", {"word"}, "unexpected positional arguments"},
      {"board:show", {}, "--board is required"},
      {"task:show", {"--board", "b"}, "--task is required"},
      {"task:move", {"--board", "b", "--task", "t"}, "--column is required"},
      {"task:add", {"--board", "b", "--column", "c", "--title", "  "}, "--title is required"},
      {"task:add",
       {"--board", "b", "--column", "c", "--title", "x", "--category="},
       "--category must be task, bug, feature or improvement"},
      {"task:update",
       {"--board", "b", "--task", "t", "--category", "Bug"},
       "--category must be task, bug, feature or improvement"},
      {"task:attach",
       {"--board", "b", "--task", "t", "--file", "a", "--file", "b"},
       "provide one --file"},
      {"task:detach", {"--board", "b", "--task", "t"}, "--attachment is required"},
      {"task:download", {"--board", "b", "--task", "t"}, "--attachment is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.want);
    EXPECT_THAT(Parse(c.action, c.args), ErrorIs(c.want));
  }
  // An option the name does not declare is the decoder's to refuse.
  EXPECT_FALSE(Parse("board:list", {"--board", "x"}));
  // Parsing alone must not print, whether it succeeds or fails.
  EXPECT_EQ(out_.str(), "");
}

// The reply lists columns as c2, c1 and tasks as t3, t2, t1. The columns must print in that order,
// while the tasks come out sorted by column ID and position.
TEST_F(BoardCommandTest, TablesAreAlignedAndTasksSorted) {
  reply_ = R"({"id":"B","name":"Main\nboard","role":"owner","revision":3,)"
           R"("columns":[{"id":"c2","name":"Doing"},{"id":"c1","name":"Todo"}],)"
           R"("tasks":[{"id":"t3","column_id":"c2","title":"Third","position":1},)"
           R"({"id":"t2","column_id":"c1","title":"Second <&>","position":2},)"
           R"({"id":"t1","column_id":"c1","title":"First","position":1}]})";
  ASSERT_THAT(Run("board:show", {"--board", std::string(kBoard)}), IsOk());
  // The longest first cell is "COLUMN ID" with nine characters, so with two blanks of padding the
  // second column starts after eleven, even on the "B" line.
  EXPECT_EQ(out_.str(),
            // One block: every line has a first column cell.
            "B          Main board  owner  revision 3\n"
            "COLUMN ID  NAME\n"
            "c2         Doing\n"
            "c1         Todo\n"
            "TASK ID    COLUMN ID  TITLE\n"
            "t1         c1         First\n"
            "t2         c1         Second <&>\n"
            "t3         c2         Third\n");
  out_.str("");
  ASSERT_THAT(Run("task:show", {"--board", std::string(kBoard), "--task", "t2", "--json"}),
              ::testing::Not(IsOk()));  // "t2" is no canonical UUID
  EXPECT_EQ(out_.str(), "");
  ASSERT_THAT(Run("task:list", {"--board", std::string(kBoard), "--json"}), IsOk());
  // The angle brackets and the ampersand are escaped in JSON, whereas the table above prints them
  // as they are.
  EXPECT_THAT(out_.str(), ::testing::HasSubstr("\"title\": \"Second \\u003c\\u0026\\u003e\""));
  out_.str("");
  reply_ = R"({"id":"B","name":"Board\none","role":"owner"})";
  ASSERT_THAT(Run("board:show", {"--board", std::string(kBoard), "--json"}), IsOk());
  // The line end in the name survives as \n because blanking applies to the text form only. Fields
  // missing from the reply show defaults, and the absent columns and tasks are left out.
  EXPECT_EQ(out_.str(),
            "{\n  \"review_enabled\": false,\n  \"id\": \"B\",\n  \"name\": \"Board\\none\",\n"
            "  \"owner_id\": \"\",\n  \"role\": \"owner\",\n  \"revision\": 0\n}\n");
}

// In text an absent list gives just the heading; only the JSON output separates null from [].
TEST_F(BoardCommandTest, AnAbsentTaskListIsNullAndAnEmptyOneIsEmpty) {
  const std::string board(kBoard);
  reply_ = R"({"id":"B"})";
  ASSERT_THAT(Run("task:list", {"--board", board}), IsOk());
  EXPECT_EQ(out_.str(), "TASK ID  COLUMN ID  TITLE\n");
  out_.str("");
  ASSERT_THAT(Run("task:list", {"--board", board, "--json"}), IsOk());
  EXPECT_EQ(out_.str(), "null\n");
  out_.str("");
  reply_ = R"({"id":"B","tasks":[]})";
  ASSERT_THAT(Run("task:list", {"--board", board, "--json"}), IsOk());
  EXPECT_EQ(out_.str(), "[]\n");
}

TEST_F(BoardCommandTest, UpdateSendsOnlyWhatTheLineGives) {
  const std::string board(kBoard);
  const std::string task(kTask);
  reply_ = R"({"id":"B","revision":9})";
  ASSERT_THAT(Run("task:update", {"--board", board, "--task", task, "--description="}), IsOk());
  // The typed empty description is sent and the title is not mentioned. Revision 9 comes from the
  // board that was read, while the printed 4 comes from the answer to the change.
  EXPECT_EQ(requester_.requests.back().body, R"({"description":"","revision":9})");
  EXPECT_EQ(out_.str(), "Saved:     t\nBoard:     b\nRevision:  4\n");
  out_.str("");
  // "--json" after --title is the title; the output stays text.
  ASSERT_THAT(Run("task:update", {"--board", board, "--task", task, "--title", "--json"}), IsOk());
  EXPECT_EQ(requester_.requests.back().body, R"({"revision":9,"title":"--json"})");
  EXPECT_THAT(out_.str(), ::testing::StartsWith("Saved:"));
  // A title from the environment alone is not sent.
  EXPECT_THAT(Run("task:update", {"--board", board, "--task", task}, {{"VORN_TITLE", "env"}}),
              ErrorIs("provide --title or --description"));
}

// The blanks around " Fix " must reach the service, since validation trims only for its own check.
// kTask also serves as column and attachment ID, where just its UUID form matters.
TEST_F(BoardCommandTest, AddDefaultsTheCategoryAndDetachPrintsCompactJSON) {
  const std::string board(kBoard);
  reply_ = R"({"id":"B","revision":2})";
  ASSERT_THAT(
      Run("task:add", {"--board", board, "--column", std::string(kTask), "--title", " Fix "}),
      IsOk());
  EXPECT_EQ(requester_.requests.back().body,
            R"({"attachment_ids":[],"category":"task","column_id":")" + std::string(kTask) +
                R"(","description":"","revision":2,"title":" Fix "})");
  out_.str("");
  ASSERT_THAT(Run("task:detach", {"--board", board, "--task", std::string(kTask), "--attachment",
                                  std::string(kTask)}),
              IsOk());
  // The ID is the one from the command line; the fake's answer to the request carries "t", which
  // must not appear here.
  EXPECT_EQ(out_.str(), R"({"id":")" + std::string(kTask) + "\"}\n");
}

// Help needs no client and no output stream, so the defaults of the constructor suffice. The loop
// expects the same twelve options even under board:list.
TEST(BoardCommand, EveryNameDocumentsAllTwelveOptions) {
  outside::testing::FakeOutside world;
  for (const std::string_view action : kActions) {
    const Command command(world, std::string(action));
    EXPECT_EQ(command.ShortDesc(), "Manage online task boards: " + std::string(action));
    const std::string doc = command.Doc();
    for (const std::string_view option :
         {"--file", "--backlog", "--attachment", "--out", "--json", "--board", "--task", "--column",
          "--before", "--category", "--title", "--description"}) {
      EXPECT_THAT(doc, ::testing::HasSubstr(std::string(option))) << action;
    }
  }
}

TEST(OneLine, BlanksControlsAndMendsBadUTF8) {
  // The literal is split because a hex escape takes in every hex digit that follows, so "\x7fd"
  // would be read as one character.
  EXPECT_EQ(oneLine("a\nb\tc\x7f"
                    "d"),
            "a b c d");
  // The two-byte é passes unchanged, and the lone byte ff becomes ef bf bd, the UTF-8 form of
  // U+FFFD.
  EXPECT_EQ(oneLine("h\xc3\xa9\xff"), "h\xc3\xa9\xef\xbf\xbd");
}

}  // namespace
}  // namespace vorn::boardc
