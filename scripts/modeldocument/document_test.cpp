/*
 * Checks the reader by feeding small sources to Parse and comparing spans, options, reasons,
 * members or exact error texts with values worked out by hand. The limits are tested on both sides
 * of their boundary. Gathering of multi-line declarations is also compared with a slow, direct
 * reference over all short combinations of awkward lines. A final test compares the JSON of one
 * mixed document with a stored golden file.
 */
#include "scripts/modeldocument/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "platform/gosem/strings.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::modeldocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The commands of a document with their spans, as "command start-end".
std::vector<std::string> Spans(const Document& document) {
  // Lists the declarations of the file itself only; members have offsets of another text and would
  // not fit in.
  std::vector<std::string> out;
  for (const Declaration& d : document.Declarations) {
    out.push_back(d.Command + " " + std::to_string(d.Start) + "-" + std::to_string(d.End));
  }
  return out;
}

// A source with nothing to declare is a success with an empty list, not an error, and its text is
// kept unchanged, including when the last line has no line feed.
TEST(ModelDocument, SourcesWithoutDeclarations) {
  for (const std::string source :
       {"", "\n", "# only a comment\n", "  \n\t# x\n\n", "   # no feed"}) {
    SCOPED_TRACE(source);
    const auto document = Parse(Context::Background(), source);
    ASSERT_THAT(document, IsOk());
    EXPECT_THAT(document->Declarations, IsEmpty());
    EXPECT_EQ(document->Source, source);
    EXPECT_EQ(document->SHA256, Hash(source));
    EXPECT_EQ(document->Path, "");
  }
  // Fixed digests pin the algorithm and the lower-case form; the comparison in the loop only shows
  // that Parse and Hash agree.
  EXPECT_EQ(Hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ModelDocument, SourceSizeLimit) {
  std::string source = "entity:add --name=a\n";
  // Pads the source to exactly the limit: the first line has 20 bytes, and "# " with the line feed
  // takes 3 more, which leaves 524265 for the filler.
  source += "# " + std::string(kMaxModelFileBytes - source.size() - 3, 'x') + "\n";
  ASSERT_EQ(source.size(), 524288u);
  const auto document = Parse(Context::Background(), source);
  ASSERT_THAT(document, IsOk());
  EXPECT_THAT(Spans(*document), ElementsAre("entity:add 0-20"));
  // One byte more is refused, although the declaration in the first line is well formed.
  EXPECT_THAT(Parse(Context::Background(), source + "x"), ErrorIs("model file exceeds 512 KiB"));
}

TEST(ModelDocument, SpansAroundHeredocsBlankAndCommentLines) {
  const std::string source =
      "# header\n"                               // 0-9
      "type:simple:add --name=a --body=<<EOF\n"  // 9-47
      "constraint:add --kind required\n"         // 47-78
      "\n"                                       // 78-79
      "# kept in the body\n"                     // 79-98
      "EOF\n"                                    // 98-102
      "\n"                                       // 102-103
      "   # between\n"                           // 103-116
      "entity:add --name=b \\\n"                 // 116-138
      "  --doc=x\n"                              // 138-148
      "type:list:add --name=c";                  // 148-170, no line feed
  const auto document = Parse(Context::Background(), source);
  ASSERT_THAT(document, IsOk());
  // Bytes 102 to 116, a blank line and a comment, fall between two spans and belong to neither.
  // The continued entity spans both its lines, and the last span ends at the end of the source for
  // want of a line feed.
  EXPECT_THAT(Spans(*document),
              ElementsAre("type:simple:add 9-102", "entity:add 116-148", "type:list:add 148-170"));
  const Declaration& heredoc = document->Declarations[0];
  // Blank and comment lines inside the heredoc survive in the value, while the line feed before
  // the terminator is not part of it.
  EXPECT_EQ(heredoc.Options.at("body"), "constraint:add --kind required\n\n# kept in the body");
  // The span, unlike the option value, is raw text with the marker and terminator lines, which is
  // what replacing the declaration in place needs.
  EXPECT_EQ(source.substr(heredoc.Start, heredoc.End - heredoc.Start),
            "type:simple:add --name=a --body=<<EOF\nconstraint:add --kind required\n\n"
            "# kept in the body\nEOF\n");
  EXPECT_EQ(document->Declarations[1].Options.at("doc"), "x");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(document->Declarations[i].Index, i);
}

TEST(ModelDocument, SyntaxAndLimitFailures) {
  // Gives a declaration of `lines` + 2 lines that becomes a complete command only at its last
  // line.
  const auto body = [](int lines) {
    std::string text = "type:simple:add --name=a --body=<<EOF\n";
    for (int i = 0; i < lines; ++i) text += "constraint:add --kind required\n";
    return text + "EOF\n";
  };
  // 3998 body lines with the marker and terminator lines make 4000.
  const auto at_limit = Parse(Context::Background(), body(3998));
  ASSERT_THAT(at_limit, IsOk());
  EXPECT_EQ(at_limit->Declarations.size(), 1u);
  EXPECT_THAT(Parse(Context::Background(), body(3999)),
              ErrorIs("model declaration exceeds 4000 lines"));

  const struct {
    std::string source;
    std::string error;
  } cases[] = {
      {"entity:add --name=a\n\nentity:add --name=\"b\n",
       "cannot parse model at line 3: parse command on line 1: unterminated quoted string"},
      {"entity:add --name=\"b\nmore\nlines\n",
       "cannot parse model at line 1: parse command on line 1: unterminated quoted string"},
      {"# c\ntype:simple:add --body=<<EOF\nx\n",
       "cannot parse model at line 2: parse command on line 1: missing heredoc terminator "
       "\"EOF\""},
      {"entity:add \\", "cannot parse model at line 1: line continuation has no following line"},
      {"entity:add --body=<<A\nA \\\n",
       "cannot parse model at line 1: parse command on line 2: line continuation has no "
       "following line"},
      {"a <<A junk\nA\n",
       "cannot parse model at line 1: parse command on line 1: unexpected content after "
       "heredoc marker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_THAT(Parse(Context::Background(), c.source), ErrorIs(c.error));
  }
  // A quote left open stops nothing but this declaration: the lines after it are gathered up
  // to the limit.
  std::string endless = "entity:add --name=\"b\n";
  // With the opening line this makes 4001 lines. One fewer would run out of source at the limit
  // and give the syntax error of the open quote instead.
  for (int i = 0; i < 4000; ++i) endless += "entity:add --name=c\n";
  EXPECT_THAT(Parse(Context::Background(), endless),
              ErrorIs("model declaration exceeds 4000 lines"));
}

// Each row is one declaration that parses as a command, so Parse succeeds and trouble shows only
// in Editable and Reason.
TEST(ModelDocument, OptionsEditabilityAndReasons) {
  // Words are split at spaces before options are read: in `--name={{ args.name }}` the value is
  // just "{{" and the other two words are stray. A trailing `--name` after `--name a` counts as a
  // repeat with the value "true".
  const struct {
    std::string source;
    OptionMap options;
    bool editable;
    std::string reason;
  } cases[] = {
      {"entity:add --name=a --doc x --flag --other",
       {{"name", "a"}, {"doc", "x"}, {"flag", "true"}, {"other", "true"}},
       true,
       ""},
      {"entity:add --name=a --name=b", {{"name", "b"}}, false, "unsupported_declaration"},
      {"entity:add --name a --name", {{"name", "true"}}, false, "unsupported_declaration"},
      {"entity:add stray --name=a", {{"name", "a"}}, false, "unsupported_declaration"},
      {"app --name=a", {{"name", "a"}}, false, "unsupported_declaration"},
      {"entity:add --name={{ args.name }}", {{"name", "{{"}}, false, "dynamic_declaration"},
      {"app --name=x{{y}}", {{"name", "x{{y}}"}}, false, "dynamic_declaration"},
      {"type:enum:add --name=e --values=", {{"name", "e"}, {"values", ""}}, true, ""},
      {"type:implemented:add --name=x --a=1=2 --=v",
       {{"name", "x"}, {"a", "1=2"}, {"", "v"}},
       true,
       ""},
      {"type:list:add -- --name=l", {{"", "true"}, {"name", "l"}}, true, ""},
      {"entity:add --properties=<<E\nadd \"open\nE\n",
       {{"properties", "add \"open"}},
       false,
       "unsupported_members"},
      {"type:object:add --name=o --fields=\"add --name=a --type=short_text\"",
       {{"name", "o"}, {"fields", "add --name=a --type=short_text"}},
       true,
       ""},
      {"type:object:add --name=o", {{"name", "o"}}, false, "unsupported_fields"},
      {"type:object:add --name=o --fields=\"help\"",
       {{"name", "o"}, {"fields", "help"}},
       false,
       "unsupported_fields"},
      {"type:object:add --name={{n}} --fields=\"help\"",
       {{"name", "{{n}}"}, {"fields", "help"}},
       false,
       "dynamic_declaration"},
      {"type:object:add --name=o --fields=\"add \\\"open\"",
       {{"name", "o"}, {"fields", "add \"open"}},
       false,
       "unsupported_members"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto document = Parse(Context::Background(), c.source);
    ASSERT_THAT(document, IsOk());
    ASSERT_EQ(document->Declarations.size(), 1u);
    const Declaration& d = document->Declarations[0];
    EXPECT_EQ(d.Options, c.options);
    EXPECT_EQ(d.Editable, c.editable);
    // Where several reasons apply, the last one set remains. `help` can be read as a member but
    // not as a field, which leaves "unsupported_fields"; an open quote fails both readings, and
    // the member reason comes second.
    EXPECT_EQ(d.Reason, c.reason);
  }
}

TEST(ModelDocument, MemberDefaultsAndAliases) {
  // Two "def" lines split the members into two groups, and the last member uses both aliases
  // together with an explicit `read`.
  const std::string source =
      "entity:add --name=order --properties=<<P\n"
      "def --read-for=staff\n"
      "add --name=a --type=short_text\n"
      "add --name=b --type=short_text --read=owner\n"
      "def --write=admin\n"
      "add --name=c --type=short_text\n"
      "add --name=d --read-for=x --read=y --write-for=w\n"
      "P\n";
  const auto document = Parse(Context::Background(), source);
  ASSERT_THAT(document, IsOk());
  const Declaration& entity = document->Declarations.at(0);
  EXPECT_TRUE(entity.Editable);
  const std::vector<Declaration>& members = entity.Members.at("properties");
  ASSERT_EQ(members.size(), 6u);
  // The second "def" drops `read` altogether, so c has only `write` from the defaults. For d the
  // explicit `read` y beats the alias value x, and `write-for` w becomes `write` and replaces
  // admin.
  const struct {
    OptionMap effective;
    OptionMap inherited;
  } want[] = {
      {{{"read", "staff"}}, {{"read", "staff"}}},
      {{{"read", "staff"}, {"name", "a"}, {"type", "short_text"}}, {{"read", "staff"}}},
      {{{"read", "owner"}, {"name", "b"}, {"type", "short_text"}}, {{"read", "staff"}}},
      {{{"write", "admin"}}, {{"write", "admin"}}},
      {{{"write", "admin"}, {"name", "c"}, {"type", "short_text"}}, {{"write", "admin"}}},
      {{{"write", "w"}, {"name", "d"}, {"read", "y"}}, {{"write", "admin"}}},
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].Command + " " + std::to_string(i));
    EXPECT_EQ(members[i].Index, static_cast<int>(i));
    EXPECT_EQ(members[i].EffectiveOptions, want[i].effective);
    EXPECT_EQ(members[i].inheritedOptions, want[i].inherited);
    // Members read on their own are outside the editable table; add and def are editable
    // anyway, their reason kept.
    EXPECT_TRUE(members[i].Editable);
    EXPECT_EQ(members[i].Reason, "unsupported_declaration");
  }
  // Only the last "def" is left at the end of the list; nothing of the first one is merged in.
  EXPECT_EQ(entity.MemberDefaults.at("properties"), (OptionMap{{"write", "admin"}}));
  // An option that was not given leaves no entry, not an empty list.
  EXPECT_FALSE(entity.Members.contains("relations"));
  // Offsets of members count from the start of the option's value.
  EXPECT_EQ(members[1].Start, 21u);
  EXPECT_EQ(members[1].End, 52u);

  // A member with another command is still listed, but only "add" and "def" members are marked
  // editable.
  const auto other =
      Parse(Context::Background(), "entity:add --relations=<<R\nlink --to=x\nadd --to=y\nR\n");
  ASSERT_THAT(other, IsOk());
  const std::vector<Declaration>& relations = other->Declarations[0].Members.at("relations");
  ASSERT_EQ(relations.size(), 2u);
  EXPECT_FALSE(relations[0].Editable);
  EXPECT_TRUE(relations[1].Editable);
}

TEST(ModelDocument, ObjectTypesCarryTheirValueFields) {
  const auto document = Parse(Context::Background(),
                              "type:object:add --name=address --fields=<<F\n"
                              "def --required\n"
                              "add --name=a --type=short_text\n"
                              "add --name=b --type=short_text --required=false\n"
                              "F\n");
  ASSERT_THAT(document, IsOk());
  const Declaration& object = document->Declarations.at(0);
  EXPECT_TRUE(object.Editable);
  // The body has three lines but gives two fields, since "def" only supplies defaults.
  ASSERT_EQ(object.ValueFields.size(), 2u);
  EXPECT_EQ(object.ValueFields[0].Name, "a");
  // Field a has no `--required` of its own and takes it from the "def"; field b turns it off
  // explicitly.
  EXPECT_TRUE(object.ValueFields[0].Required);
  EXPECT_EQ(object.ValueFields[1].Name, "b");
  EXPECT_FALSE(object.ValueFields[1].Required);
  // The same body is also read as members, with the def's options as defaults.
  const std::vector<Declaration>& members = object.Members.at("fields");
  // Unlike the value fields, the member list keeps the "def" itself, so a and b are at 1 and 2.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1].EffectiveOptions.at("required"), "true");
  EXPECT_EQ(members[2].EffectiveOptions.at("required"), "false");
}

TEST(ModelDocument, CanonicalMemberOptions) {
  // The last case shows that presence decides and not content: an explicit empty `write` still
  // beats `write-for`.
  const struct {
    OptionMap in;
    OptionMap want;
  } cases[] = {
      {{}, {}},
      {{{"read-for", "a"}}, {{"read", "a"}}},
      {{{"read-for", "a"}, {"read", "b"}}, {{"read", "b"}}},
      {{{"write-for", "w"}, {"name", "n"}}, {{"name", "n"}, {"write", "w"}}},
      {{{"write-for", "w"}, {"write", ""}}, {{"write", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalMemberOptions(c.in), c.want);
}

// Builds an entity whose properties hold an entity, and so on, `levels` member documents
// deep.
std::string NestedEntities(int levels) {
  // The innermost body is a plain "add", so `levels` entities enclose one leaf.
  if (levels == 0) return "add --name=leaf --type=short_text\n";
  // Each level has its own delimiter. With a shared one, the terminator of the inner heredoc would
  // end the outer one too early.
  const std::string delimiter = "E" + std::to_string(levels);
  return "entity:add --name=n" + std::to_string(levels) + " --properties=<<" + delimiter + "\n" +
         NestedEntities(levels - 1) + delimiter + "\n";
}

TEST(ModelDocument, MemberNestingLimit) {
  // With 30 levels the leaf's document lies at depth 30, the deepest allowed; with 31 it would lie
  // at depth 31 and is refused.
  for (const int levels : {30, 31}) {
    SCOPED_TRACE(levels);
    const auto document = Parse(Context::Background(), NestedEntities(levels));
    ASSERT_THAT(document, IsOk());
    const Declaration* at = &document->Declarations.at(0);
    // Collects one character per entity on the way down, "." for an empty reason and "x" for a set
    // one.
    std::string reasons;
    for (int depth = 0; depth < levels; ++depth) {
      reasons += at->Reason.empty() ? "." : "x";
      const auto members = at->Members.find("properties");
      // A body that was refused leaves no "properties" entry, so the walk ends at the entity
      // holding it. Parse itself still succeeds, as the error stays with that entity.
      if (members == at->Members.end()) break;
      at = &members->second.at(0);
    }
    // Only the entity whose member document would be the 31st level is not editable.
    EXPECT_EQ(reasons, levels == 30 ? std::string(30, '.') : std::string(30, '.') + "x");
  }
}

TEST(ModelDocument, CommandTables) {
  for (const std::string_view command :
       {"entity:add", "entity:base:add", "entity:extended", "entity:base:extended",
        "entity:overwrite", "entity:base:overwrite", "type:object:add", "type:list:add",
        "type:simple:add", "type:enum:add", "type:implemented:add"}) {
    EXPECT_TRUE(IsEditableCommand(command)) << command;
  }
  // Prefixes, an empty command, a member command and different letter case all miss, so the match
  // must be exact.
  for (const std::string_view command : {"", "type:add", "entity:", "add", "Entity:add"}) {
    EXPECT_FALSE(IsEditableCommand(command)) << command;
  }
  for (const std::string_view command : {"files:copy", "module:generate", "module:translations"}) {
    EXPECT_TRUE(IsModuleBuildDeclaration(command)) << command;
  }
  for (const std::string_view command : {"", "files:copy:x", "module:add", "entity:add"}) {
    EXPECT_FALSE(IsModuleBuildDeclaration(command)) << command;
  }
}

// The definition of gathering: the lines from a declaration's first line parsed as a whole
// after every line, until they are one command. Parse skips the parses whose outcome is
// known; its spans and commands must agree with this on every input.
std::vector<std::string> ReferenceSpans(const std::vector<std::string>& lines, std::string& error) {
  // On an error the spans found so far are returned as well, but the caller then compares only the
  // error text.
  std::vector<std::string> out;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string trimmed(gosem::TrimSpace(lines[i]));
    if (trimmed.empty() || trimmed.front() == '#') {
      offset += lines[i].size();
      ++i;
      continue;
    }
    std::string text;
    std::string last_error;
    bool done = false;
    for (std::size_t j = i; j < lines.size(); ++j) {
      text += lines[j];
      // Parses all the text again after every added line, which is affordable for a few lines
      // only. There is no line limit here, so inputs must stay far below it.
      auto parsed = terminal::ParseCommandsString(text);
      if (parsed && parsed->size() > 1) {
        error = "ambiguous declaration at line " + std::to_string(i + 1);
        return out;
      }
      if (parsed && parsed->size() == 1) {
        out.push_back(parsed->front().front() + " " + std::to_string(offset) + "-" +
                      std::to_string(offset + text.size()));
        // The offset moves past the whole declaration and `i` to the line after it, so the next
        // search starts on a fresh line.
        offset += text.size();
        i = j + 1;
        done = true;
        break;
      }
      // Overwritten on each round, so the error reported is that of the parse over all remaining
      // lines.
      last_error = parsed ? "<nil>" : parsed.error().message();
    }
    if (!done) {
      error = "cannot parse model at line " + std::to_string(i + 1) + ": " + last_error;
      return out;
    }
  }
  return out;
}

TEST(ModelDocument, GatheringAgreesWithParsingAfterEveryLine) {
  // The pieces are chosen to interfere with each other: openers for two delimiters, lines that
  // equal or only resemble a terminator, continuations, a blank line and an open quote.
  const std::vector<std::string> lines = {
      "a --x=<<A\n", "A\n", "A --y=<<B\n", "B\n", "b \\\n", "\n", "c \"q\n", "A \\\n", "A\r\n",
  };
  std::size_t checked = 0;
  // Four positions with nine choices each give 9 * 9 * 9 * 9 = 6561 sources.
  std::vector<std::size_t> pick(4, 0);
  for (;;) {
    std::vector<std::string> chosen;
    std::string source;
    for (const std::size_t p : pick) {
      chosen.push_back(lines[p]);
      source += lines[p];
    }
    SCOPED_TRACE(::testing::PrintToString(source));
    std::string want_error;
    const std::vector<std::string> want = ReferenceSpans(chosen, want_error);
    const auto got = Parse(Context::Background(), source);
    if (want_error.empty()) {
      EXPECT_THAT(got, IsOk());
      // The expectation above does not stop the test, so the result must be checked again before
      // it is dereferenced.
      if (got) {
        EXPECT_EQ(Spans(*got), want);
      }
    } else {
      EXPECT_THAT(got, ErrorIs(want_error));
    }
    ++checked;
    // Counts like an odometer with the first position fastest: 8,0,0,0 is followed by 0,1,0,0.
    // When all four positions wrap to 0, `k` reaches 4 and the loop ends.
    std::size_t k = 0;
    while (k < pick.size() && ++pick[k] == lines.size()) pick[k++] = 0;
    if (k == pick.size()) break;
  }
  // Guards the loop itself: a counter that stopped early would otherwise pass with most sources
  // left out.
  EXPECT_EQ(checked, 6561u);
}

TEST(ModelDocument, GoldenJson) {
  // One source brings together defaults, a heredoc nested in a member body, a repeated option, an
  // object type with value fields, a placeholder and a command outside the editable table. The
  // body of the "group" member stays a plain option value, as that command has no member options.
  const std::string source =
      "# Orders\n"
      "entity:add --name=order --doc \"An order\" --properties=<<P\n"
      "def --required --read-for=staff\n"
      "add --name=title --type=short_text\n"
      "group --name=address --body=<<G\n"
      "add --name=street --type=short_text\n"
      "G\n"
      "P\n"
      "entity:add --name=order --name=again\n"
      "type:list:add --name=tags --element-type=short_text\n"
      "type:object:add --name=address --fields=<<F\n"
      "def --required\n"
      "add --name=street_name --type=short_text --label-key=shop.street\n"
      "add --name=city --type=short_text --required=false --nullable\n"
      "F\n"
      "app --name={{ args.app }}\n"
      "files:copy --from=a --to=<b&c>\n";
  auto document = Parse(Context::Background(), source);
  ASSERT_THAT(document, IsOk());
  // Parse leaves Path empty and ToJson omits an empty one, so it is set here to get the "path" key
  // into the output.
  document->Path = "shop/_model.vorn";
  testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata", "document.golden.json",
                        json::WriteIndented(ToJson(*document)) + "\n");
}

}  // namespace
}  // namespace vorn::modeldocument
