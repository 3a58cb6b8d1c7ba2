// entity:module:def over small lines on a recording sink: the slot kinds and their blocks, the
// map blocks, the type lists and every refusal with its wrapping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/moduledefc/module_def.h"
#include "testing/expected_matchers.h"

namespace vorn::smodelcommands::moduledefc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Keeps what Run hands over, with a name and its definition at the same index in call order. It
// accepts everything, so a refusal in these tests arises before the sink is called.
class RecordingSink : public Sink {
 public:
  Status DefineEntityModule(std::string_view name, gentypes::EntityModuleDef def) override {
    names.emplace_back(name);
    defs.push_back(std::move(def));
    return Ok();
  }
  std::vector<std::string> names;
  std::vector<gentypes::EntityModuleDef> defs;
};

// A sink that knows one model type, "money2", besides the built-in ones, but not "web_slug".
class TypedSink : public RecordingSink, public TypeSource {
 public:
  std::optional<gentypes::Type> LookupType(std::string_view name) override {
    // Has to come before the built-in lookup: a nullopt for this name shows whether the caller
    // accepts the sink's answer or goes on to the built-in types.
    if (name == "web_slug") return std::nullopt;
    if (name != "money2") {
      const gentypes::Type* builtin = gentypes::LookupBuiltinType(name);
      // The found type is copied out of the table; wrapping it in std::optional gives both arms of
      // the conditional a common type.
      return builtin ? std::optional(*builtin) : std::nullopt;
    }
    gentypes::Type type;
    // Only the snake name is filled in, since that is what the tests compare.
    type.Name.SnakeCase = "money2";
    return type;
  }
};

// Goes through a whole terminal instead of calling Run directly, so that decoding, BeforeDecode
// and Validate take part. The position {"m.vorn", 1} is the source of the "m.vorn:1: " that opens
// the expected errors. The status is held until after Close, so the terminal is closed on failure
// as well.
Status RunLine(Sink& sink, std::string_view text) {
  auto term = terminal::NewDeclarationTerminal(terminal::TerminalParams{});
  term->SetCommand("entity:module:def", std::make_shared<Command>(sink));
  const Status ran = term->RunCommandsStringAt(Context::Background(), text, {"m.vorn", 1});
  term->Close();
  return ran;
}

// Had --name=other been decoded, the run would fail, because it differs from --type=crud; success
// shows that decoding stopped at the stray word. ChildrenAllowed can then come only from the
// written words, by way of BeforeDecode and Validate.
TEST(ModuleDefTest, WordsAfterThePlainWordAreLeftAloneButChildrenCounts) {
  RecordingSink sink;
  // "stray" ends the options: --name=other is not decoded, while --children is still seen
  // among the words of the line.
  ASSERT_THAT(RunLine(sink, "entity:module:def --type=crud stray --name=other --children="),
              IsOk());
  ASSERT_THAT(sink.names, ElementsAre("crud"));
  EXPECT_TRUE(sink.defs[0].ChildrenAllowed);
}

// Covers each slot kind with two definitions in one script. The adjacent literals join into a
// single text, so the blank at the end of each piece is what separates the options.
// `--property:x=` and `--a:b:c=` match no slot kind and must pass without effect, and the blank
// line in the `card` block must be skipped.
TEST(ModuleDefTest, SlotsAndTheirBlocks) {
  TypedSink sink;
  ASSERT_THAT(RunLine(sink, R"(entity:module:def --name=" crud " --type=crud --children= )"
                            R"(--property:list:list= --property:list:persist="def --required" )"
                            R"(--modules:widgets="def --types=' card ',chart --required" )"
                            R"(--query:for="def --required" --query:list= )"
                            R"(--owner:relation="def --required" )"
                            R"(--email:contact="default --value=a@b.co" --money2:price="def --required" )"
                            R"(--relation:map:parent="def --name=owner --default=author" )"
                            R"(--property:x= --a:b:c= --property:map:card=<<END

def --name=title --type=web_title --required --default=name
def --name=slug
END
entity:module:def --type=b --relation:list:list=<<END
def --required
def --default=x --type=email --types=a
default --value=ignored
END
)"),
              IsOk());
  // The first name arrives trimmed, although --name was written with blanks around it. The second
  // shows that the block ended at END and the next line ran as a statement.
  ASSERT_THAT(sink.names, ElementsAre("crud", "b"));
  const gentypes::EntityModuleDef& def = sink.defs[0];
  EXPECT_TRUE(def.ChildrenAllowed);
  EXPECT_TRUE(def.OwnerRelationRequired);
  // An empty text still creates the entry, so `at` finds it, with the flag off.
  EXPECT_FALSE(def.PropertyList.at("list").Required);
  EXPECT_TRUE(def.PropertyList.at("persist").Required);
  // The last def line decides: it does not write --required.
  EXPECT_FALSE(sink.defs[1].RelationList.at("list").Required);
  // The relation list belongs to the second definition; each run starts from a fresh one, so
  // nothing may show up in the first.
  EXPECT_THAT(def.RelationList, IsEmpty());
  EXPECT_THAT(def.Modules.at("widgets").Types, ElementsAre("card", "chart"));
  EXPECT_TRUE(def.Modules.at("widgets").Required);
  EXPECT_TRUE(def.Queries.at("for").Required);
  EXPECT_FALSE(def.Queries.at("list").Required);
  const gentypes::EntityModuleVarDef& contact = def.PropertyVars.at("contact");
  EXPECT_EQ(contact.Type.Name.SnakeCase, "email");
  EXPECT_EQ(contact.Default, "a@b.co");
  EXPECT_TRUE(contact.HasDefault);
  EXPECT_FALSE(contact.EntityModuleVarFlags.Required);
  const gentypes::EntityModuleVarDef& price = def.PropertyVars.at("price");
  // This type is known to the sink alone, so finding it proves that the sink was asked.
  EXPECT_EQ(price.Type.Name.SnakeCase, "money2");
  EXPECT_FALSE(price.HasDefault);
  EXPECT_TRUE(price.EntityModuleVarFlags.Required);
  const auto& card = def.PropertyMap.at("card");
  EXPECT_FALSE(card.Extendable);
  EXPECT_TRUE(card.Field.at("title").Required);
  EXPECT_EQ(card.Field.at("title").DefaultPropertyName, "name");
  EXPECT_EQ(card.Field.at("title").Type.Name.SnakeCase, "web_title");
  // This `def` writes no type and follows a line that does, so the empty name also shows that
  // nothing carried over between lines.
  EXPECT_EQ(card.Field.at("slug").Type.Name.SnakeCase, "");
  EXPECT_EQ(def.RelationMap.at("parent").Field.at("owner").DefaultPropertyName, "author");
  // Just `contact` and `price`: neither of the two ignored keys became a variable.
  EXPECT_EQ(def.PropertyVars.size(), 2u);
  // The sink's answer decides, also against a built-in type.
  EXPECT_THAT(RunLine(sink, "entity:module:def --type=c --web_slug:slug="),
              ErrorIs("m.vorn:1: unknown module property type \"web_slug\""));
}

// Sets the two ways to allow children side by side. With two dashes the option counts by being
// written, whatever its text; with one dash only a non-blank text counts, through the second test
// in Run. That is why `-children=x` allows them and `-children=` does not.
TEST(ModuleDefTest, ChildrenNeedTheOptionWithTwoDashes) {
  const struct {
    std::string line;
    bool allowed;
  } cases[] = {
      {"entity:module:def --type=a --children=anything", true},
      {"entity:module:def --type=a -children=x", true},  // a non-blank text allows too
      {"entity:module:def --type=a -children=", false},
      {"entity:module:def --type=a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingSink sink;
    ASSERT_THAT(RunLine(sink, c.line), IsOk());
    EXPECT_EQ(sink.defs.at(0).ChildrenAllowed, c.allowed);
  }
}

// Each line must fail with a message that starts with `want`. Where the rest of the wording comes
// from the option decoder, `want` stops early: `m.vorn:1: query "for": ` checks only the wrapping,
// and a bare `m.vorn:1: ` checks only that the line is refused at its position. Each case has one
// faulty slot at most, as the order of keys is not fixed, except the `x` pair, where either order
// gives the same message.
TEST(ModuleDefTest, Refusals) {
  const struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"entity:module:def --type=' '", "m.vorn:1: entity:module:def requires --type (or legacy --name)"},
      {"entity:module:def --type=a --name=b",
       "m.vorn:1: entity:module:def --name and --type must match when both are provided"},
      {"entity:module:def --type=a --property:list:l=\"add --x\"",
       "m.vorn:1: property list \"l\": Unknown command: add"},
      {"entity:module:def --type=a --relation:list:l=\"def --name=x\"", "m.vorn:1: relation list \"l\": "},
      {"entity:module:def --type=a --modules:m=", "m.vorn:1: module collection \"m\" requires --types"},
      {"entity:module:def --type=a --modules:m=\"def --types=\"",
       "m.vorn:1: module collection \"m\": --types cannot contain an empty module type"},
      {"entity:module:def --type=a --modules:m=\"def --types=x,,y\"",
       "m.vorn:1: module collection \"m\": --types cannot contain an empty module type"},
      {"entity:module:def --type=a --modules:m=\"def --types=x,' x'\"",
       "m.vorn:1: module collection \"m\": module type \"x\" is listed more than once"},
      {"entity:module:def --type=a --query:search=", "m.vorn:1: unknown module query contract \"search\""},
      {"entity:module:def --type=a --query:for=\"def --name=x\"", "m.vorn:1: query \"for\": "},
      {"entity:module:def --type=a --owner:relation=\"nope\"",
       "m.vorn:1: owner relation: Unknown command: nope"},
      {"entity:module:def --type=a --owner:team=", "m.vorn:1: unknown module property type \"owner\""},
      {"entity:module:def --type=a --email:name=", "m.vorn:1: property variable \"name\" is reserved"},
      {"entity:module:def --type=a --nothing:property=",
       "m.vorn:1: property variable \"property\" is reserved"},
      {"entity:module:def --type=a --email:x=\"def --name=y\"", "m.vorn:1: property email:x: "},
      {"entity:module:def --type=a --email:x= --web_title:x=",
       "m.vorn:1: property variable \"x\" is defined more than once"},
      {"entity:module:def --type=a --property:map:m=\"default --value=x\"",
       "m.vorn:1: property map \"m\": def requires --name"},
      {"entity:module:def --type=a --property:map:m=<<END\ndef --name=x\ndef --name=x\nEND",
       "m.vorn:1: property map \"m\": field \"x\" is defined more than once"},
      {"entity:module:def --type=a --relation:map:m=\"def --name=x --type=nothing\"",
       "m.vorn:1: relation map \"m\": field \"x\" has unknown property type \"nothing\""},
      {"entity:module:def --type=a --property:list:Main=", "m.vorn:1: "},
      {"entity:module:def --type=a -property:list:main=", "m.vorn:1: "},
      {"entity:module:def --type=a --plain=x", "m.vorn:1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingSink sink;
    const Status ran = RunLine(sink, c.line);
    // Must stop the test on success, because a status without an error has no message to read
    // below.
    ASSERT_FALSE(ran.has_value());
    EXPECT_THAT(ran.error().message(), StartsWith(c.want));
    // A refused line must not leave even a partial definition with the sink.
    EXPECT_THAT(sink.names, IsEmpty());
  }
}

// The statement does declare options, but its Doc is built without them, so the exact text ends
// after the description and has no "Flags:" section.
TEST(ModuleDefTest, HelpListsNoOptions) {
  RecordingSink sink;
  const Command command(sink);
  EXPECT_EQ(command.ShortDesc(), "Define a reusable entity module");
  EXPECT_EQ(command.Doc(),
            "\nCommand: entity:module:def\nDescription: Define a reusable entity module\n\n");
}

}  // namespace
}  // namespace vorn::smodelcommands::moduledefc
