/*
 * Exercises StatementTable through a two-statement language whose statements append text to a log,
 * so one comparison shows which lines ran, in what order and with which decoded options. The tests
 * pass bodies as text with a starting location and then check both the returned status and the
 * log. The log matters on failure too: it shows that lines before the failing one keep their
 * effect, and that a syntax error lets none run.
 */
#include "app/terminal/statement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/terminal/untrusted.h"
#include "platform/base/no_destructor.h"
#include "testing/expected_matchers.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;

// The record of a tiny language: what its statements did, in order.
struct Shelf {
  std::vector<std::string> log;
};

struct ItemOptions {
  std::string name;
  // Kept when a line gives no --count, which is why "item:add --name=a" logs "a x1".
  int64_t count = 1;
  bool fragile = false;
  std::string notes;
};

class ItemStatement : public StatementBase<ItemStatement, Shelf, ItemOptions> {
 public:
  static constexpr CommandInfo kInfo{.name = "item:add", .short_desc = "Add an item"};
  static OptionFields<ItemOptions> DescribeOptions() {
    return OptionFields<ItemOptions>()
        .Option("Name", &ItemOptions::name, "name", "item name")
        .Option("Count", &ItemOptions::count, "count", "how many")
        .Option("Fragile", &ItemOptions::fragile, "fragile", "handle with care")
        .Option("Notes", &ItemOptions::notes, "notes", "free text");
  }

  // Builds one log entry from the options, adding a part only for what was set: name "cup", count
  // 3 and fragile give "cup x3 fragile". Notes also carry the location OptionSource reports for
  // that option, so a test can check the position of a single value and not just of its line.
  Status Apply(const Context&, Shelf& shelf) {
    std::string entry = options().name + " x" + std::to_string(options().count);
    if (options().fragile) entry += " fragile";
    if (!options().notes.empty()) {
      entry += " notes@" + OptionSource("notes").String() + "=" + options().notes;
    }
    shelf.log.push_back(std::move(entry));
    return Ok();
  }

 protected:
  // Runs before Apply, so a line refused here leaves no entry in the log.
  Status Validate() override {
    if (options().name.empty())
      return Fail("item:add requires --name", ErrorCode::kInvalidArgument);
    return Ok();
  }
};

// A statement whose option default comes from the registered value.
struct LabelOptions {
  std::string text;
};

class LabelStatement : public StatementBase<LabelStatement, Shelf, LabelOptions> {
 public:
  static constexpr CommandInfo kInfo{.name = "label:set", .short_desc = "Label the shelf"};
  static OptionFields<LabelOptions> DescribeOptions() {
    return OptionFields<LabelOptions>().Option("Text", &LabelOptions::text, "text", "label");
  }
  // The fallback becomes the option's starting value. The table copies the registered statement
  // for each run, so a line without --text logs this value.
  explicit LabelStatement(std::string fallback = "none")
      : StatementBase(LabelOptions{.text = std::move(fallback)}) {}

  Status Apply(const Context&, Shelf& shelf) {
    shelf.log.push_back("label " + options().text);
    return Ok();
  }
};

// One table serves several tests. That works because Run binds fresh copies of the statements to
// the record it is given, so nothing carries over from one Shelf to the next.
const StatementTable<Shelf>& ShelfLanguage() {
  // LabelStatement is added as a value instead of by type, since its default "none" has to be
  // replaced by "plain".
  static const NoDestructor<StatementTable<Shelf>> table(
      StatementTable<Shelf>().Add<ItemStatement>().Add(LabelStatement("plain")));
  return *table;
}

TEST(StatementTable, AppliesEachLineToTheRecord) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"options in every form the decoder takes",
       "item:add --name=cup --count 3 --fragile\nitem:add --name plate\n",
       {"cup x3 fragile", "plate x1"}},
      {"defaults come from the registered value",
       "label:set\nlabel:set --text=top\n",
       {"label plain", "label top"}},
      {"comments, blank lines and heredoc values",
       "# shelf\n\nitem:add --name=jar --notes=<<EOF\nkeep {{.cold}}\nEOF\n",
       {"jar x1 notes@shelf.decl:13=keep {{.cold}}"}},
      {"an empty body does nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shelf shelf;
    ASSERT_THAT(
        ShelfLanguage().Run(Context::Background(), shelf, c.body, SourceLocation{"shelf.decl", 10}),
        IsOk());
    EXPECT_EQ(shelf.log, c.want);
  }
}

// Each case checks the error text together with the entries that survive. A location is the
// starting line plus the offset in the body: the second line of a body starting at 10 is reported
// as 11.
TEST(StatementTable, ReportsTheFailingLineWithItsLocation) {
  struct Case {
    std::string name;
    std::string body;
    SourceLocation at;
    std::string want;  // the message, or its beginning for decoder errors
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"unknown statement",
       "item:add --name=a\nnosuch --x=1\n",
       {"shelf.decl", 10},
       "shelf.decl:11: Unknown command: nosuch",
       {"a x1"}},
      {"help is an ordinary name",
       "help\n",
       {"shelf.decl", 1},
       "shelf.decl:1: Unknown command: help",
       {}},
      {"validation",
       "item:add --count=2\n",
       {"shelf.decl", 4},
       "shelf.decl:4: item:add requires --name",
       {}},
      {"positional words",
       "item:add --name=a\nitem:add --name=b extra\n",
       {"shelf.decl", 1},
       "shelf.decl:2: item:add does not accept positional arguments",
       {"a x1"}},
      {"decoder error",
       "item:add --name=a --count=many\n",
       {"shelf.decl", 7},
       "shelf.decl:7: invalid value \"many\" for flag -count",
       {}},
      {"no location, no prefix", "nosuch\n", {}, "Unknown command: nosuch", {}},
      {"syntax error rejects the whole text before any line runs",
       "item:add --name=a\nitem:add --name='open\n",
       {"shelf.decl", 30},
       "parse command on line 2: unterminated quoted string",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shelf shelf;
    const Status got = ShelfLanguage().Run(Context::Background(), shelf, c.body, c.at);
    ASSERT_FALSE(got.has_value());
    // Only the beginning is compared, because a decoder error may go on after the part given in
    // the case.
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
    EXPECT_EQ(shelf.log, c.kept);
  }
}

TEST(StatementTable, UnknownStatementHookNamesTheLanguage) {
  StatementTable<Shelf> table;
  // Only item:add is registered, so label:set, known to ShelfLanguage, is unknown to this table
  // and reaches the hook.
  table.Add<ItemStatement>().OnUnknown([](std::string_view name) {
    return Error("command " + std::string(name) + " is not a shelf statement",
                 ErrorCode::kInvalidArgument);
  });
  Shelf shelf;
  EXPECT_THAT(table.Run(Context::Background(), shelf, "item:add --name=a\nlabel:set\n",
                        SourceLocation{"s.decl", 5}),
              ErrorIs("s.decl:6: command label:set is not a shelf statement"));
  EXPECT_EQ(shelf.log, std::vector<std::string>{"a x1"});
  EXPECT_EQ(table.Names(), std::vector<std::string>{"item:add"});
}

TEST(StatementTable, CancelledContextStopsBeforeTheNextLine) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before Run, so the check ahead of the first line already stops it and nothing is
  // logged.
  cancel.Cancel();
  Shelf shelf;
  EXPECT_THAT(ShelfLanguage().Run(ctx, shelf, "item:add --name=a\n"),
              ErrorContains("context canceled"));
  EXPECT_TRUE(shelf.log.empty());
}

// The untrusted policy judges a terminal's commands, not a body's statements: the line that
// holds the body was judged. The context still reaches the statements.
TEST(StatementTable, TheUntrustedPolicyDoesNotJudgeStatements) {
  const Context untrusted = WithUntrusted(Context::Background(), nullptr);  // nothing allowed
  // Shows first that the policy does refuse item:add in this context; otherwise the successful run
  // below would prove nothing.
  ASSERT_THAT(CheckCommandAllowed(untrusted, "item:add"), HasError(ErrorCode::kPermissionDenied));
  Shelf shelf;
  EXPECT_THAT(ShelfLanguage().Run(untrusted, shelf, "item:add --name=a\n"), IsOk());
  EXPECT_EQ(shelf.log, std::vector<std::string>{"a x1"});
}

}  // namespace
}  // namespace vorn::terminal
