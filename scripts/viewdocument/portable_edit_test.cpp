/*
 * Exercises reading, editing, writing back and renaming of portable view text through the public
 * functions of the edit header. Most cases follow one path: text is read into a tree against a
 * command table, the test sets options and `changed` flags by hand, and the encoder's text is
 * compared byte for byte. The reference tests feed text straight to the renamer, and the last two
 * tests hold the tree variants to the results of the text variants over one common list of texts.
 * The helpers above each group build nested input or flatten a tree to a string, so that one
 * comparison covers every level. Expected errors are whole messages, which fixes their wording
 * too.
 */
#include "scripts/viewdocument/portable_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/encode.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

std::filesystem::path EditData() {
  return std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "edit";
}

// Checks at every level of the tree that the prefix and the raw texts put together are the
// text that level was read from (the top text, or a command's body option).
void ExpectPiecesMakeTheText(const PortableEditList& list, std::string_view text) {
  // The comparison at the end is made after the recursion, so a mismatch deep in the tree is
  // reported first, with the command names on the way to it as traces, and then again by the outer
  // levels only if their own pieces differ.
  std::string joined = list.prefix;
  for (const PortableEditCommand& command : list.commands) {
    SCOPED_TRACE(command.name);
    joined += command.raw;
    // Commands without a body list keep their blocks as option text, which `raw` already covers.
    if (!command.body) continue;
    const auto body = command.args.find("body");
    // An absent option is compared with the empty text because the reader gives such a command an
    // empty block. The conditional yields a temporary std::string, which lives until the recursive
    // call returns, so the view passed down stays valid.
    ExpectPiecesMakeTheText(*command.body, body == command.args.end() ? "" : body->second);
  }
  EXPECT_EQ(joined, text);
}

// The command names of a tree, a body in brackets after its command.
std::string Outline(const PortableEditList& list) {
  std::string out;
  for (const PortableEditCommand& command : list.commands) {
    if (!out.empty()) out += " ";
    out += command.name;
    // An empty body prints no brackets, so it looks the same as no body at all; a test that cares
    // about the difference has to look at `body` itself. One prop:set inside a component:add gives
    // "component:add[prop:set]".
    if (command.body && !command.body->commands.empty()) {
      out += "[" + Outline(*command.body) + "]";
    }
  }
  return out;
}

TEST(PortableEditParse, WritesAFixtureBackByteForByte) {
  const std::string text = vorn::testing::ReadFile(EditData() / "round_trip.vorn");
  // The fixture must keep what it is there for.
  ASSERT_NE(text.find("\r\n"), std::string::npos);
  // The search for a CRLF above has already ended the test for an empty text, so back() has a byte
  // to read. Without a final line feed in the fixture, a writer that always adds one would pass
  // unnoticed.
  ASSERT_NE(text.back(), '\n');
  ASSERT_NE(text.find("\n# "), std::string::npos);

  Expected<PortableEditList> list = PortableEditParse(text, 0, PortableViewCommands());
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(Outline(*list),
            "view:add[state:add screen:add[text:set content:set[component:add[prop:set "
            "slot:set[field:add]] component:add[prop:set]]]]");
  // The prefix runs up to the line of the first command, so the blank CRLF line after the comments
  // is part of it.
  EXPECT_EQ(list->prefix,
            "# The orders view, kept as written: comments between the commands, nested\r\n"
            "# bodies indented under their heredoc markers.\r\n\r\n");
  const PortableEditList& view = *list->commands.at(0).body;
  EXPECT_EQ(view.prefix, "  # what the view remembers\n");
  // Both the two leading spaces and the blank line after the command are in `raw`; dropping either
  // would break the byte-for-byte result further down.
  EXPECT_EQ(view.commands.at(0).raw,
            "  state:add --name=count --type=integer --initial-value=0\n\n");
  EXPECT_EQ(view.commands.at(0).args,
            (std::map<std::string, std::string, std::less<>>{
                {"initial-value", "0"}, {"name", "count"}, {"type", "integer"}}));
  // The pieces are checked before encoding because PortableEditEncode takes the list by reference
  // and may update options and flags in it.
  ExpectPiecesMakeTheText(*list, text);
  EXPECT_EQ(PortableEditEncode(*list), text);
  // The encoder does write the view's body out first, but the result equals the `body` option, so
  // the command keeps its flag clear and comes out as its `raw`.
  EXPECT_FALSE(list->commands.at(0).changed);
}

// With no command to follow it, the prefix is the whole output: "# only a comment" must come back
// without a line feed added, since that is written only ahead of a command.
TEST(PortableEditParse, KeepsATextWithoutCommandsAsItsPrefix) {
  const std::string cases[] = {
      "",
      "\n",
      "# only a comment",
      "  # indented\r\n\n# and another\n\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Expected<PortableEditList> list = PortableEditParse(text, 0, ViewBodyCommands());
    ASSERT_THAT(list, IsOk());
    EXPECT_EQ(list->prefix, text);
    EXPECT_TRUE(list->commands.empty());
    EXPECT_EQ(PortableEditEncode(*list), text);
  }
}

TEST(PortableEditParse, ReadsAnAbsentBodyAsAnEmptyBlock) {
  Expected<PortableEditList> list =
      PortableEditParse("component:add --id=a\nfield:add --id=b\n", 0, ContentCommands());
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->commands.size(), 2u);
  for (PortableEditCommand& command : list->commands) {
    SCOPED_TRACE(command.name);
    ASSERT_TRUE(command.body.has_value());
    EXPECT_TRUE(command.body->commands.empty());
    EXPECT_EQ(command.body->prefix, "");
    // Setting the flag makes the encoder build the line from `args`. The empty body list encodes
    // to "", an absent option also reads as "", and with no difference between them no option is
    // added.
    command.changed = true;
  }
  // Written anew, neither command gains a --body option.
  EXPECT_EQ(PortableEditEncode(*list), "component:add --id=\"a\"\nfield:add --id=\"b\"\n");
}

// A `body` option alone does not make a body list: action:define has one, but is not among the six
// commands whose bodies are read into the tree. The same goes for a block held in another option,
// such as `initial`.
TEST(PortableEditParse, ReadsNoBodyForOtherCommandsAndOptions) {
  Expected<PortableEditList> list = PortableEditParse(
      "state:add --name=a --initial=<<I\nstate:set --name=a\nI\n"
      "action:define --name=go --body=<<B\ndialog:open --id=x\nB\n",
      0, ViewBodyCommands());
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->commands.size(), 2u);
  EXPECT_FALSE(list->commands[0].body.has_value());
  EXPECT_FALSE(list->commands[1].body.has_value());
  // The heredoc's value stops before the line feed that precedes its terminator, so the text ends
  // at "x".
  EXPECT_EQ(list->commands[1].args.at("body"), "dialog:open --id=x");
}

// Comments follow the command above them. "# about a" is in the raw text of the first command and
// survives, while "# about b" and the blank line are in the raw text of the second and are lost
// when it is written anew. The indentation goes as well, and the new option lands in front because
// options are sorted by name.
TEST(PortableEditEncode, RewritesOnlyTheChangedCommand) {
  Expected<PortableEditList> list = PortableEditParse(
      "state:add --name=a --type=integer\n"
      "# about a\n"
      "  state:add --type=text   --name=b\n"
      "# about b, gone with it\n"
      "\n"
      "state:add  --name=c   --type=bool\n",
      0, ViewBodyCommands());
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->commands.size(), 3u);
  PortableEditCommand& second = list->commands[1];
  second.args["type"] = "short text";
  second.args["initial-value"] = "x";
  second.changed = true;
  EXPECT_EQ(PortableEditEncode(*list),
            "state:add --name=a --type=integer\n"
            "# about a\n"
            "state:add --initial-value=\"x\" --name=\"b\" --type=\"short text\"\n"
            "state:add  --name=c   --type=bool\n");
}

// Only the inner prop:set is flagged by the test; the encoder has to notice that the body text
// differs and flag the component around it, or the old `raw` would be written and the edit lost.
TEST(PortableEditEncode, RewritesTheComponentWhoseBodyChanged) {
  const std::string first = "component:add --id=a --type=core.text\n";
  const std::string third = "component:add --id=c   --type=core.text\n# after c";
  Expected<PortableEditList> list =
      PortableEditParse(first +
                            "component:add --id=b --type=core.group --body=<<B\n"
                            "  prop:set --name=x --value=1\n"
                            "  # about y\n"
                            "  prop:set --name=y --value=2\n"
                            "B\n" +
                            third,
                        0, ContentCommands());
  ASSERT_THAT(list, IsOk());
  PortableEditCommand& b = list->commands.at(1);
  PortableEditCommand& y = b.body->commands.at(1);
  y.args["value"] = "3";
  y.changed = true;
  // The blank line before VORN_VIEW comes from two line feeds: one ends the rewritten prop:set,
  // the other is the heredoc's own before its terminator. Inside the body, x and the comment keep
  // their indentation because they come from `raw`, while y starts at the first column.
  EXPECT_EQ(PortableEditEncode(*list),
            first +
                "component:add --body=<<VORN_VIEW\n"
                "  prop:set --name=x --value=1\n"
                "  # about y\n"
                "prop:set --name=\"y\" --value=\"3\"\n"
                "\n"
                "VORN_VIEW --id=\"b\" --type=\"core.group\"\n" +
                third);
  EXPECT_TRUE(b.changed);
  EXPECT_FALSE(list->commands.at(0).changed);
  EXPECT_FALSE(list->commands.at(2).changed);
  // The option now holds the new body text, with the single line feed of the last command and
  // without the one the heredoc adds.
  EXPECT_EQ(b.args.at("body"),
            "  prop:set --name=x --value=1\n  # about y\nprop:set --name=\"y\" --value=\"3\"\n");
}

TEST(PortableEditEncode, StartsEveryCommandOnALineOfItsOwn) {
  // `change_last` flags the last command read and needs a text with at least one; `append` adds a
  // new state:add after whatever was read.
  struct Case {
    std::string name;
    std::string text;
    bool change_last = false;
    bool append = false;
    std::string want;
  };
  // The first two cases end in a raw text without a line feed, and the rewritten command gains
  // one. In the other three the line feed is put in front of the added command, and the last of
  // them shows that this holds after a bare prefix too.
  const Case cases[] = {
      {"the last command changed ends in a line feed", "state:add --name=a\nstate:add --name=b",
       true, false, "state:add --name=a\nstate:add --name=\"b\"\n"},
      {"a CRLF text without a final line end", "state:add --name=a\r\nstate:add --name=b",
       true, false, "state:add --name=a\r\nstate:add --name=\"b\"\n"},
      {"a command added after a last line without a line feed", "state:add --name=a", false,
       true, "state:add --name=a\nstate:add --name=\"z\"\n"},
      {"a command added after a trailing comment", "state:add --name=a\n# end", false, true,
       "state:add --name=a\n# end\nstate:add --name=\"z\"\n"},
      {"a command added to a block of comments", "# only", false, true,
       "# only\nstate:add --name=\"z\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<PortableEditList> list = PortableEditParse(c.text, 0, ViewBodyCommands());
    ASSERT_THAT(list, IsOk());
    if (c.change_last) list->commands.back().changed = true;
    if (c.append) {
      // A command made by hand has an empty `raw`, so without `changed` it would be written as
      // nothing.
      list->commands.push_back(
          PortableEditCommand{.name = "state:add", .args = {{"name", "z"}}, .changed = true});
    }
    EXPECT_EQ(PortableEditEncode(*list), c.want);
  }
}

// A content list nested `levels` blocks deep below the top one: component:add and slot:set
// bodies in turn, a content:use or prop:set in the deepest block.
std::string NestedContent(int levels) {
  std::string text;
  // The text grows from the innermost block outwards. For `levels` 2 the loop makes a content:use
  // at level 2, puts it in a slot:set at level 1 and that in a component:add at level 0. Even
  // levels are content lists and odd ones node bodies, so each command stands in a block whose
  // table is meant for it.
  for (int level = levels; level >= 0; --level) {
    const bool content = level % 2 == 0;
    if (level == levels) {
      // The deepest command must be one without a body of its own: a component:add here would have
      // its absent body read one level further down and reach the limit early.
      text = content ? Command("content:use", std::vector<Option>{{"id", "u"}, {"name", "n"}})
                     : Command("prop:set", std::vector<Option>{{"name", "label"}, {"value", "x"}});
      continue;
    }
    text = content ? Command("component:add", std::vector<Option>{{"body", text + "\n"}})
                   : Command("slot:set", std::vector<Option>{{"body", text + "\n"}, {"name", "s"}});
  }
  return text;
}

TEST(PortableEditParse, ReadsFortyLevelsBelowTheTopBlock) {
  const std::string forty = NestedContent(40);
  Expected<PortableEditList> list = PortableEditParse(forty, 0, ContentCommands());
  ASSERT_THAT(list, IsOk());
  const PortableEditList* level = &*list;
  // Each step enters the body of the only command in the block, so after 40 steps `level` is the
  // block at depth 40.
  for (int depth = 0; depth < 40; ++depth) level = &*level->commands.at(0).body;
  EXPECT_EQ(level->commands.at(0).name, "content:use");
  EXPECT_EQ(PortableEditEncode(*list), forty);

  EXPECT_THAT(PortableEditParse(NestedContent(41), 0, ContentCommands()),
              ErrorIs("view nesting exceeds 40"));
  // The limit applies to the block itself, whether or not it holds a command, so an empty text
  // fails at depth 41 and reads at depth 40.
  EXPECT_THAT(PortableEditParse("", 41, ContentCommands()), ErrorIs("view nesting exceeds 40"));
  EXPECT_THAT(PortableEditParse("", 40, ContentCommands()), IsOk());
}

TEST(PortableEditParse, PassesReaderErrorsThrough) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Messages from nested blocks arrive without any mention of the commands around them. In the
  // last case the text passes through screen, content, node and slot bodies, and prop:set, which a
  // node body admits, is refused because a slot body is read against the content table.
  const Case cases[] = {
      {"prop:set --name=x", "command prop:set is unavailable in this subterminal"},
      {"state:add --name=a --colour=red", "state:add: unknown argument --colour=red"},
      {"state:add --name=a --name=b", "duplicate --name"},
      {"state:add --name=a --sensitive=maybe", "state:add: --sensitive requires a boolean"},
      {"state:add --name=\"a", "parse command on line 1: unterminated quoted string"},
      {"# one\nstate:add --body=<<B\nnever ended", "parse command on line 2: missing heredoc "
                                                   "terminator \"B\""},
      // Nested blocks: their own table, their lines counted from the block's first line.
      {"screen:add --id=s --body=<<S\ncomponent:add --id=a\nS",
       "command component:add is unavailable in this subterminal"},
      {"screen:add --id=s --body=<<S\n# x\ncontent:set --body=\"component:add --id='a\"\nS",
       "parse command on line 1: unterminated quoted string"},
      {"screen:add --id=s --body=<<S\ncontent:set --body=<<C\ncomponent:add --id=a --body=<<N\n"
       "slot:set --name=s --body=<<T\nprop:set --name=x\nT\nN\nC\nS",
       "command prop:set is unavailable in this subterminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(PortableEditParse(c.text, 0, ViewBodyCommands()), ErrorIs(c.want));
  }
}

TEST(PortableEditReferences, RenamesReferencesThroughTheMap) {
  const PortableRenameMap renames = {{"a", "p--a"}};
  struct Case {
    std::string text;
    std::string want;
    // The type of the node the text is taken to stand in; cases that leave it out pass no owner.
    std::optional<std::string_view> owner;
  };
  // An ID is matched whole: in "collectionParents.a.row" it is the part between the two dots, so
  // "ab" stays as it is though it begins with "a". The field:add case passes core.dialog as owner
  // and still keeps its returnFocus, because the body of a field starts with no owner. Where a
  // body already contains a VORN_VIEW line, the heredoc around it ends in VORN_VIEW_ instead,
  // since the inner terminator would otherwise close it.
  const Case cases[] = {
      {"", ""},
      {"# only a comment\n", ""},
      {"dialog:open --id=a", "dialog:open --id=\"p--a\"\n"},
      {"dialog:close --id=a\ndialog:dismiss --id=b",
       "dialog:close --id=\"p--a\"\ndialog:dismiss --id=\"b\"\n"},
      {"# before\n  dialog:open --id=a\n\n# after\n", "dialog:open --id=\"p--a\"\n"},
      {"state:set --name=x --from=collectionParents.a.row",
       "state:set --from=\"collectionParents.p--a.row\" --name=\"x\"\n"},
      {"state:set --name=x --from=collectionParents.a",
       "state:set --from=\"collectionParents.p--a\" --name=\"x\"\n"},
      {"state:set --name=x --from=collectionParents.a.",
       "state:set --from=\"collectionParents.p--a.\" --name=\"x\"\n"},
      {"state:set --name=x --from=state.a", "state:set --from=\"state.a\" --name=\"x\"\n"},
      {"state:set --name=x --from=a", "state:set --from=\"a\" --name=\"x\"\n"},
      {"state:set --name=x --from=collectionParents.ab.row",
       "state:set --from=\"collectionParents.ab.row\" --name=\"x\"\n"},
      {"message --key=collectionParents.a", "message --key=\"collectionParents.a\"\n"},
      {"state:add --name=s --initial-from=collectionParents.a.item",
       "state:add --initial-from=\"collectionParents.p--a.item\" --name=\"s\"\n"},
      {"equals --from=state.x --other-from=collectionParents.a.y",
       "equals --from=\"state.x\" --other-from=\"collectionParents.p--a.y\"\n"},
      {"state:list:move --name=l --from-index=collectionParents.a.i --to-index=collectionParents.a",
       "state:list:move --from-index=\"collectionParents.p--a.i\" --name=\"l\" "
       "--to-index=\"collectionParents.p--a\"\n"},
      {"invoke --operation=a --form-lock=a", "invoke --form-lock=\"p--a\" --operation=\"a\"\n"},
      {"form:errors --form=a --from=result", "form:errors --form=\"p--a\" --from=\"result\"\n"},
      {"form:use --id=a", "form:use --id=\"p--a\"\n"},
      // Only dialogs and guard forms are named by their id.
      {"component:add --id=a\nresource:load --name=a", "component:add --id=\"a\"\n"
                                                       "resource:load --name=\"a\"\n"},
      {"leave:guard --form=a --forms=<<F\n  # guarded\n  form:use --id=a\nF",
       "leave:guard --form=\"p--a\" --forms=<<VORN_VIEW\nform:use --id=\"p--a\"\n\nVORN_VIEW\n"},
      {"component:add --id=d --type=core.dialog --body=<<B\n"
       "prop:set --name=returnFocus --value=a\nprop:set --name=returnFocusDialog --value=\"a\"\n"
       "prop:set --name=label --value=a\nB",
       "component:add --body=<<VORN_VIEW\nprop:set --name=\"returnFocus\" --value=\"p--a\"\n"
       "prop:set --name=\"returnFocusDialog\" --value=\"p--a\"\n"
       "prop:set --name=\"label\" --value=\"a\"\n\nVORN_VIEW --id=\"d\" --type=\"core.dialog\"\n"},
      {"field:add --id=f --body=<<B\nprop:set --name=returnFocus --value=a\nB",
       "field:add --body=<<VORN_VIEW\nprop:set --name=\"returnFocus\" --value=\"a\"\n\n"
       "VORN_VIEW --id=\"f\"\n",
       "core.dialog"},
      {"component:add --id=t --type=core.text --body=<<B\nprop:set --name=returnFocus --value=a\nB",
       "component:add --body=<<VORN_VIEW\nprop:set --name=\"returnFocus\" --value=\"a\"\n\n"
       "VORN_VIEW --id=\"t\" --type=\"core.text\"\n"},
      // The owner type reaches through blocks that are not nodes, up to the next node.
      {"component:add --type=core.dialog --body=<<B\nslot:set --name=s --body=<<S\n"
       "prop:set --name=returnFocus --value=a\nS\nB",
       "component:add --body=<<VORN_VIEW_\nslot:set --body=<<VORN_VIEW\n"
       "prop:set --name=\"returnFocus\" --value=\"p--a\"\n\nVORN_VIEW --name=\"s\"\n\n"
       "VORN_VIEW_ --type=\"core.dialog\"\n"},
      {"prop:set --name=returnFocus --value=a",
       "prop:set --name=\"returnFocus\" --value=\"p--a\"\n", "core.dialog"},
      {"prop:set --name=returnFocus --value=a", "prop:set --name=\"returnFocus\" --value=\"a\"\n"},
      // Every kind of nested block, an action list in an option of an action included.
      {"if --condition=<<C\nform-dirty --form=a\nC --then=<<T\ndialog:open --id=a\nT",
       "if --condition=<<VORN_VIEW\nform-dirty --form=\"p--a\"\n\nVORN_VIEW "
       "--then=<<VORN_VIEW\ndialog:open --id=\"p--a\"\n\nVORN_VIEW\n"},
      // A multi-line JSON value is no block and keeps its text.
      {"state:set --name=x --value=<<J\n{\"id\":\n \"a\"}\nJ",
       "state:set --name=\"x\" --value=<<VORN_VIEW\n{\"id\":\n \"a\"}\nVORN_VIEW\n"},
      {"dialog:open --id a --confirm", "dialog:open --confirm=\"true\" --id=\"p--a\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(PortableEditReferences(c.text, renames, c.owner), HasValue(c.want));
  }
}

TEST(PortableEditReferences, RenamesAFragment) {
  const Expected<std::string> renamed = PortableEditReferences(
      vorn::testing::ReadFile(EditData() / "references.vorn"),
      {{"confirm", "p--confirm"}, {"order", "p--order"}, {"orders", "p--orders"}}, std::nullopt);
  ASSERT_THAT(renamed, IsOk());
  vorn::testing::ExpectGolden(EditData(), "references_renamed.vorn", *renamed);
  // What the rewrite writes reads back to the same declarations.
  EXPECT_THAT(PortableEditReferences(*renamed, {}, std::nullopt), HasValue(*renamed));
}

TEST(PortableEditReferences, PassesReaderErrorsThrough) {
  struct Case {
    std::string text;
    std::string want;
  };
  // No case has a command or option outside a table, as the renamer admits every one it finds.
  // What remains are stray words, duplicates, values of the wrong kind and broken quoting, the
  // last case from inside a nested body.
  const Case cases[] = {
      {"dialog:open a", "dialog:open: unknown argument a"},
      {"dialog:open --id=a --id=b", "duplicate --id"},
      {"dialog:open --id=a --back=maybe", "dialog:open: --back requires a boolean"},
      {"dialog:open --id='a", "parse command on line 1: unterminated quoted string"},
      {"component:add --body=<<B\n# c\nprop:set --name=x x\nB", "prop:set: unknown argument x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(PortableEditReferences(c.text, {{"a", "b"}}, std::nullopt), ErrorIs(c.want));
  }
}

// `levels` component:add bodies around a dialog:open, each heredoc under its own delimiter.
std::string NestedBodies(int levels) {
  std::string text;
  // Openers run from E0 inwards and terminators back out to E0. Were the delimiters all alike, the
  // first terminator line would close the outermost heredoc. Two levels give the opener lines E0
  // and E1, the dialog:open, then the lines E1 and E0.
  for (int i = 0; i < levels; ++i) text += "component:add --body=<<E" + std::to_string(i) + "\n";
  text += "dialog:open --id=a\n";
  for (int i = levels - 1; i >= 0; --i) text += "E" + std::to_string(i) + "\n";
  return text;
}

TEST(PortableEditReferences, StopsBelowFortyLevels) {
  // With 40 bodies the dialog:open stands in the block at depth 40, the last one admitted, and
  // finding its new ID shows that the rewrite got that far.
  const Expected<std::string> forty = PortableEditReferences(NestedBodies(40), {{"a", "b"}}, {});
  ASSERT_THAT(forty, IsOk());
  EXPECT_NE(forty->find("dialog:open --id=\"b\"\n"), std::string::npos);
  // 41 is the first count over the limit; 2000 checks that far deeper input ends in the same
  // error.
  for (const int levels : {41, 2000}) {
    SCOPED_TRACE(levels);
    EXPECT_THAT(PortableEditReferences(NestedBodies(levels), {{"a", "b"}}, {}),
                ErrorIs("view nesting exceeds 40"));
  }
}

// Marks every command of `list` changed, as a caller that writes the whole tree anew does.
void MarkChanged(PortableEditList& list) {
  for (PortableEditCommand& command : list.commands) {
    command.changed = true;
    if (command.body) MarkChanged(*command.body);
  }
}

// The options of every command of a tree in order, a body read into the tree left out.
std::string OptionsOutline(const PortableEditList& list) {
  std::string out;
  for (const PortableEditCommand& command : list.commands) {
    out += command.name + "(";
    for (const auto& [key, value] : command.args) {
      // The text of such an option is not compared, because PortableEditParseTree leaves it empty
      // where PortableEditParse keeps it; the list read from it is printed in its place.
      if (key == "body" && command.body) {
        out += " body{" + OptionsOutline(*command.body) + "}";
      } else {
        out += " " + key + "=" + value;
      }
    }
    // Square brackets mark a body list without a written option, braces one with it.
    // "component:add --id=a" gives "component:add( id=a [])", and with --body="" it gives
    // "component:add( body{} id=a)", so a reader that lost or invented the option would be caught.
    if (command.body && !command.args.contains("body")) {
      out += " [" + OptionsOutline(*command.body) + "]";
    }
    out += ")";
  }
  return out;
}

// Texts of node content with blocks of every kind, for the readers of the tree below.
std::vector<std::string> TreeTexts() {
  // Texts that fail to read are wanted here as much as valid ones, since both readers must give
  // the same error. In the last text the literal is split after \xC0 because a hex escape takes in
  // every hex digit that follows, and "c" is one.
  return {
      "",
      "# only a comment\n",
      "component:add --id=a\nfield:add --id=b\n",
      "component:add --id=a --body=\"\"\ncomponent:add --id=b --body=<<B\n# nothing\nB\n",
      vorn::testing::ReadFile(EditData() / "references.vorn"),
      NestedContent(40),
      NestedContent(41),
      "component:add --id=d --type=core.dialog --body=<<B\n"
      "prop:set --name=returnFocus --value=a\n"
      "on:open --body=<<O\n"
      "if --condition=<<C\nform-dirty --form=a\nC --then=<<T\ndialog:open --id=a\nT\n"
      "O\n"
      "B\n",
      NestedBodies(38),
      NestedBodies(41),
      "component:add --id=a --body=<<B\nprop:set --name=x x\nB",
      "component:add --id=a --body=<<B\non:activate --body=\"dialog:open a\"\nB",
      "component:add --id=a --body=<<B\nprop:set --name=x --name=y\nB",
      "component:add --id=a --body=<<B\ncontent:set --body=\"component:add --id='a\"\nB",
      "component:add --id=a --body=<<B\nnever ended",
      "prop:set --name=x",
      "component:add --id=a\nstate:add --name=x\n",
      // A heredoc keeps a byte that is not UTF-8; written again as a quoted word, it reads as
      // U+FFFD.
      "component:add --id=<<I\nb\xC0" "c\nI --body=<<B\nprop:set --name=<<N\nx\xC0y\nN --value=a\nB\n",
  };
}

TEST(PortableEditParseTree, ReadsTheTreePortableEditParseReads) {
  for (const std::string& text : TreeTexts()) {
    SCOPED_TRACE(text);
    const Expected<PortableEditList> full = PortableEditParse(text, 0, ContentCommands());
    const Expected<PortableEditList> tree = PortableEditParseTree(text, 0, ContentCommands());
    // When the full reader fails, the tree reader must fail with the same message, and there is no
    // tree left to compare.
    if (!full) {
      EXPECT_THAT(tree, ErrorIs(full.error().message()));
      continue;
    }
    ASSERT_THAT(tree, IsOk());
    EXPECT_EQ(OptionsOutline(*tree), OptionsOutline(*full));
    // The outline covers names and options only, so the empty prefix is checked apart, for the top
    // block.
    EXPECT_EQ(tree->prefix, "");
  }
}

TEST(PortableEditTreeReferences, GivesTheReferencesOfTheWrittenTree) {
  const PortableRenameMap renames = {
      {"a", "p--a"}, {"confirm", "p--confirm"}, {"order", "p--order"}, {"orders", "p--orders"}};
  for (const std::string& text : TreeTexts()) {
    SCOPED_TRACE(text);
    Expected<PortableEditList> full = PortableEditParse(text, 0, ContentCommands());
    Expected<PortableEditList> tree = PortableEditParseTree(text, 0, ContentCommands());
    // Texts that cannot be read have no tree to rename; their errors are compared in the test
    // before this one.
    if (!full) continue;
    ASSERT_THAT(tree, IsOk());
    // A command added to a body, as the current action gains one, an absent body included.
    for (PortableEditList* list : {&*full, &*tree}) {
      MarkChanged(*list);
      for (PortableEditCommand& command : list->commands) {
        if (!command.body) continue;
        // The new command goes into the body's own vector, not the one being iterated. If the
        // option was absent, the full tree gains it during encoding, and the tree variant must
        // write it as well.
        command.body->commands.push_back(PortableEditCommand{
            .name = "prop:set", .args = {{"name", "current"}, {"value", "true"}}, .changed = true});
        // One added command per tree is enough, and both trees get it in the same place.
        break;
      }
    }
    // The owner reaches only the blocks not inside a node with a type of its own, so both values
    // are tried on each text.
    for (const std::optional<std::string_view> owner :
         {std::optional<std::string_view>(), std::optional<std::string_view>("core.dialog")}) {
      // Encoding stores the new body texts in `full`. The second round finds them equal to what it
      // writes and gives the same text, so reusing the tree for both owners is sound.
      const Expected<std::string> want =
          PortableEditReferences(PortableEditEncode(*full), renames, owner);
      const Expected<std::string> got = PortableEditTreeReferences(*tree, renames, owner);
      if (want) {
        EXPECT_THAT(got, HasValue(*want));
      } else {
        // An option kept as plain text by the first read, such as the body of an on:activate, is
        // read as a block only while renaming, so a text that parsed without error can still fail
        // here, and both routes must report it alike.
        EXPECT_THAT(got, ErrorIs(want.error().message()));
      }
    }
  }
}

}  // namespace
}  // namespace vorn::viewdocument
