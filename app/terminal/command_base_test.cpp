/*
 * Drives the command base class through small commands: options are described once per type, a
 * registered command is parsed into a separate command object, and Run on that object copies what
 * it decoded into a struct the test can read. The checks fix the order in which a line is refused:
 * a hook before decoding, the decoder's own errors, positional arguments, required options, then
 * Validate. They also pin where defaults, sources and help text come from. The last test runs a
 * command through a terminal instead of calling Parse directly.
 */
#include "app/terminal/command_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/base/ascii.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

struct PairOptions {
  std::string left;
  std::string right;
  bool strict = false;
};

// What a parsed command saw, read back through Run.
struct Seen {
  PairOptions options;
  // The words left over after option decoding. Under kNone it stays empty, since a line with such
  // words does not parse.
  std::vector<std::string> args;
  SourceLocation left_source;
};

// A command under each positional rule; Run reports what it decoded.
template <PositionalArgs kRule>
class PairCommand : public CommandBase<PairCommand<kRule>, PairOptions> {
  using Base = CommandBase<PairCommand<kRule>, PairOptions>;

 public:
  // The positional rule comes from the template parameter, so each rule gives a command type of
  // its own while name and options stay the same.
  static constexpr CommandInfo kInfo{
      .name = "pair", .short_desc = "Two texts", .positional = kRule};
  static OptionFields<PairOptions> DescribeOptions() {
    return OptionFields<PairOptions>()
        .Option("Left", &PairOptions::left, "left", "left text")
        .Option("Right", &PairOptions::right, "right", "right text")
        .Option("Strict", &PairOptions::strict, "strict", "left and right must differ");
  }

  // Only the address of `seen` is kept, so the caller's struct must outlive this command and the
  // commands parsed from it.
  PairCommand(Seen& seen, PairOptions defaults) : Base(std::move(defaults)), seen_(&seen) {}

  Status Run(const Context&) override {
    *seen_ = Seen{this->options(), this->args(), this->OptionSource("left")};
    return Ok();
  }

 protected:
  // Equality is tested on the final values, defaults included: `--strict` alone fails here because
  // both texts are still empty and therefore equal.
  Status Validate() override {
    if (this->options().strict && this->options().left == this->options().right) {
      return Fail("left and right are the same", ErrorCode::kInvalidArgument);
    }
    return Ok();
  }

 private:
  Seen* seen_;
};

// Parses `args` with a new command and decoder, then runs the result. A parse error returns before
// Run, so a caller gets either the error or a Seen that Run has filled.
template <PositionalArgs kRule>
Expected<Seen> ParseAndRun(std::vector<std::string> args, PairOptions defaults = {},
                           std::map<std::string, SourceLocation> sources = {}) {
  // Declared before the command that points at it, so it is still alive when Run writes through
  // that pointer.
  Seen seen;
  const PairCommand<kRule> registered(seen, std::move(defaults));
  ArgDecoder decoder(
      ArgDecoderOptions{.set_name = "pair", .value_sources = std::move(sources), .no_env = true});
  VORN_ASSIGN_OR_RETURN(auto parsed, registered.Parse(decoder, args), "");
  VORN_TRY(parsed->Run(Context::Background()), "");
  return seen;
}

TEST(CommandBase, PositionalArgumentRules) {
  struct Case {
    const char* name;
    Expected<Seen> got;
    std::vector<std::string> args;
    std::string left;
  };
  // The parsing happens while this array is built; the loop only inspects results. In the "some"
  // case "x" ends the options, so `--right=b` stays an argument. In the "all" case even `--left=a`
  // is left alone, which is why `left` is empty and the undeclared `-z` is no error.
  Case cases[] = {
      {"none, options only", ParseAndRun<PositionalArgs::kNone>(W({"--left=a"})), {}, "a"},
      {"some", ParseAndRun<PositionalArgs::kSome>(W({"--left=a", "x", "--right=b"})),
       W({"x", "--right=b"}), "a"},
      {"all: nothing is decoded", ParseAndRun<PositionalArgs::kAll>(W({"--left=a", "-z"})),
       W({"--left=a", "-z"}), ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be an ASSERT: the lines below dereference the result, which holds no Seen after an
    // error.
    ASSERT_TRUE(c.got) << c.got.error().message();
    EXPECT_EQ(c.got->args, c.args);
    EXPECT_EQ(c.got->options.left, c.left);
  }
  // The same "x" that kSome hands on is an error under kNone, although `--left=a` before it
  // decodes well.
  EXPECT_THAT(ParseAndRun<PositionalArgs::kNone>(W({"--left=a", "x"})),
              ErrorIs("pair does not accept positional arguments"));
}

// The first line breaks two rules at once: `--strict` with two empty texts would also fail
// Validate, so getting the positional error shows which check runs first.
TEST(CommandBase, DecoderErrorsComeFirstThenPositionalArgumentsThenValidation) {
  // "x" ends the options, so "--nope" is a positional argument here.
  EXPECT_THAT(ParseAndRun<PositionalArgs::kNone>(W({"--strict", "x", "--nope"})),
              ErrorIs("pair does not accept positional arguments"));
  // With no positional word in front, `--nope` reaches the decoder as an option and is unknown.
  // Only the usage heading is looked for, so the rest of the message may change without breaking
  // this test.
  const auto bad = ParseAndRun<PositionalArgs::kNone>(W({"--nope"}));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("Usage of pair"), std::string::npos);
  EXPECT_THAT(ParseAndRun<PositionalArgs::kNone>(W({"--strict", "--left=a", "--right=a"})),
              ErrorIs("left and right are the same"));
}

// pair with both texts required: --left given at all, --right not blank; Validate as above.
class RequiredPairCommand : public CommandBase<RequiredPairCommand, PairOptions> {
 public:
  // No positional rule is given here; the `x` case below shows that the default refuses such
  // arguments.
  static constexpr CommandInfo kInfo{.name = "pair", .short_desc = "Two texts"};
  // Required applies to the option described just before it, so moving a line changes which option
  // is mandatory. The order of the descriptions is also the order in which missing options are
  // reported.
  static OptionFields<PairOptions> DescribeOptions() {
    return OptionFields<PairOptions>()
        .Option("Left", &PairOptions::left, "left", "left text")
        .Required()
        .Option("Right", &PairOptions::right, "right", "right text")
        .Required(Missing::kBlank)
        .Option("Strict", &PairOptions::strict, "strict", "left and right must differ");
  }
  Status Run(const Context&) override { return Ok(); }

 protected:
  Status Validate() override {
    if (options().strict && options().left == options().right) {
      return Fail("left and right are the same", ErrorCode::kInvalidArgument);
    }
    return Ok();
  }
};

// Lines with several faults show the order. An empty line lacks both texts but names `--left`, and
// `x` lacks both too but reports the positional argument. `--left=` counts as missing, while
// `--left= ` passes and the error moves on to `--right`, whose blank rule also refuses a space and
// a tab.
TEST(CommandBase, RequiredOptionsAreCheckedInOrderAfterPositionalArgumentsBeforeValidation) {
  const struct {
    std::vector<std::string> args;
    std::string want;  // the error, or "" for success
  } cases[] = {
      {W({}), "--left is required"},
      {W({"--right=r"}), "--left is required"},
      {W({"--left="}), "--left is required"},
      {W({"--left= "}), "--right is required"},  // white space is a --left
      {W({"--left=l"}), "--right is required"},
      {W({"--left=l", "--right= \t"}), "--right is required"},
      {W({"--left=l", "--right=r"}), ""},
      {W({"--strict", "--left=a", "--right=a"}), "left and right are the same"},
      {W({"x"}), "pair does not accept positional arguments"},
  };
  // One const command serves all the cases, so a value kept from an earlier line would show up as
  // a wrong result in a later one.
  const RequiredPairCommand registered;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ArgDecoder decoder(ArgDecoderOptions{.set_name = "pair", .no_env = true});
    const auto parsed = registered.Parse(decoder, c.args);
    // Success has no error to read, so the loop goes on before the checks that call error().
    if (c.want.empty()) {
      EXPECT_TRUE(parsed.has_value());
      continue;
    }
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.want);
    // Positional, required and validation failures share one code, so callers can tell them apart
    // only by message.
    EXPECT_EQ(parsed.error().code(), ErrorCode::kInvalidArgument);
  }
  // Requiring an option leaves its help line as it is.
  EXPECT_EQ(registered.Doc(),
            "\nCommand: pair\nDescription: Two texts\n\nFlags:\n"
            "  --left               left text (string)\n"
            "  --right              right text (string)\n"
            "  --strict             left and right must differ (bool)\n");
}

TEST(CommandBase, DefaultsComeFromTheRegisteredValueAndParsingLeavesItUnchanged) {
  Seen seen;
  // These values are the defaults of each later parse: an option absent from the line keeps the
  // registered text.
  const PairCommand<PositionalArgs::kNone> registered(seen, PairOptions{.left = "l", .right = "r"});
  ArgDecoder decoder(ArgDecoderOptions{.set_name = "pair", .no_env = true});
  auto parsed = registered.Parse(decoder, W({"--right=x"}));
  ASSERT_TRUE(parsed);
  ASSERT_TRUE((*parsed)->Run(Context::Background()));
  EXPECT_EQ(seen.options.left, "l");
  EXPECT_EQ(seen.options.right, "x");
  // The second parse writes no options at all. Getting "r" back rather than the earlier "x" shows
  // that the first parse changed its own copy of the options, not the registered ones.
  ArgDecoder again(ArgDecoderOptions{.set_name = "pair", .no_env = true});
  auto second = registered.Parse(again, {});
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->Run(Context::Background()));
  EXPECT_EQ(seen.options.right, "r");
}

// Sources are keyed by the option name without dashes, and OptionSource is asked with the same
// spelling. The location is handed in with the decoder's options; it is not worked out from the
// words.
TEST(CommandBase, KeepsWhereEachOptionWasWritten) {
  const SourceLocation at{"build.vorn", 7};
  const auto got = ParseAndRun<PositionalArgs::kNone>(W({"--left=a"}), {}, {{"left", at}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->left_source, at);
  // The option is on the line but the decoder was given no source for it, so the location is the
  // invalid one.
  const auto unwritten = ParseAndRun<PositionalArgs::kNone>(W({"--left=a"}));
  ASSERT_TRUE(unwritten);
  EXPECT_FALSE(unwritten->left_source.valid());
}

// A command with keyed options and an option that depends on the line: "--extra" exists only
// on a line whose --name is "extra", and a line that writes --refuse fails before decoding.
struct SlotOptions {
  std::string name;
  // Stays empty unless the line's own option is added in BeforeDecode.
  std::string extra;
  // Keys keep their prefix, as in "slot:a", so the same key under "slot:" and "cell:" makes two
  // entries.
  KeyedValues slots;
  KeyedSources sources;
};

class SlotCommand : public CommandBase<SlotCommand, SlotOptions> {
 public:
  static constexpr CommandInfo kInfo{.name = "slot", .short_desc = "Keyed slots"};
  static OptionFields<SlotOptions> DescribeOptions() {
    // Static storage keeps the prefix array alive after this function returns, whatever view of it
    // the descriptions hold.
    static constexpr std::string_view kPrefixes[] = {"slot:", "cell:"};
    return OptionFields<SlotOptions>()
        .Option("Name", &SlotOptions::name, "name", "slot set")
        .Keyed(kPrefixes, &SlotOptions::slots, &SlotOptions::sources, "slot text");
  }

  explicit SlotCommand(SlotOptions& seen) : seen_(&seen) {}
  Status Run(const Context&) override {
    *seen_ = options();
    return Ok();
  }

 protected:
  // Runs before any option has its value, so it has to ask `written` what the line says;
  // `options().name` still holds the default here.
  Status BeforeDecode(ArgDecoder& decoder, const WrittenOptions& written) override {
    // `--refuse` is never declared as an option. Returning here is what gives this error in place
    // of the decoder's complaint about an unknown flag.
    if (written.Writes("refuse")) {
      return Fail("refused before decoding", ErrorCode::kInvalidArgument);
    }
    if (written.ValueOf("name") == "extra") {
      // The decoder gets the address of a field in the command being parsed, so the decoded text
      // lands directly in that command's options.
      decoder.StringVar(&options().extra, {"extra"}, "", "extra text");
    }
    return Ok();
  }
  // Uses whatever was decoded up to the error. With `--name=n --slot:=x` the name is already set
  // and the prefix reads "slot set n"; a fault placed ahead of `--name` would show the default
  // name.
  Error WrapDecodeError(Error error) const override {
    return Wrapf(error, "slot set {}", options().name);
  }

 private:
  SlotOptions* seen_;
};

TEST(CommandBase, KeyedOptionsAndOptionsThatDependOnTheLine) {
  const SourceLocation at{"slots.vorn", 4};
  // Builds a new command and decoder for each line, so an `--extra` added for one line cannot be
  // known to the next.
  const auto run = [&](std::vector<std::string> args) -> Expected<SlotOptions> {
    SlotOptions seen;
    const SlotCommand registered(seen);
    ArgDecoder decoder(ArgDecoderOptions{
        .set_name = "slot", .value_sources = {{"slot:a", at}, {"name", at}}, .no_env = true});
    VORN_ASSIGN_OR_RETURN(auto parsed, registered.Parse(decoder, args), "");
    VORN_TRY(parsed->Run(Context::Background()), "");
    return seen;
  };
  using Slots = KeyedValues;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Slots slots;
    std::string extra;
  };
  // In the first case `slot:b` is written as 1 and then 3, leaving 3. `--slot:a 2` shows that a
  // keyed option may take the next word as its value, and `--cell:c=` that an empty value still
  // makes an entry.
  const Case cases[] = {
      {"one option per key, the last value wins",
       W({"--slot:b=1", "--name=n", "--slot:a", "2", "--slot:b=3", "--cell:c="}),
       {{"slot:a", "2"}, {"slot:b", "3"}, {"cell:c", ""}},
       ""},
      {"no keys", W({"--name=n"}), {}, ""},
      {"an option of the line's own", W({"--name=extra", "--extra=e"}), {}, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<SlotOptions> got = run(c.args);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->slots, c.slots);
    EXPECT_EQ(got->extra, c.extra);
  }
  const Expected<SlotOptions> located = run(W({"--slot:a=x", "--slot:b=y"}));
  ASSERT_TRUE(located);
  // Only `slot:a` has a location in the decoder's options, so `slot:b` gets a value but no entry
  // among the sources.
  EXPECT_EQ(located->sources, (KeyedSources{{"slot:a", at}}));

  // A prefix alone names no key, so the decoder refuses it, wrapped with what it decoded.
  EXPECT_THAT(run(W({"--name=n", "--slot:=x"})),
              ErrorContains("slot set n: flag provided but not defined: -slot:"));
  // The name is not "extra", so BeforeDecode adds nothing and the option is unknown on this line.
  EXPECT_THAT(run(W({"--name=plain", "--extra=e"})),
              ErrorContains("slot set plain: flag provided but not defined: -extra"));
  // `--nope` stands first on the line, yet its error is not the one reported: the whole line is
  // searched for `--refuse` before decoding starts.
  EXPECT_THAT(run(W({"--nope", "--refuse"})), ErrorIs("refused before decoding"));

  // Keys are not documented; a fixed help without options is at hand.
  SlotOptions unused;
  EXPECT_EQ(SlotCommand(unused).Doc(),
            "\nCommand: slot\nDescription: Keyed slots\n\nFlags:\n"
            "  --name               slot set (string)\n");
  EXPECT_EQ(SlotCommand::DocWithoutOptions(), "\nCommand: slot\nDescription: Keyed slots\n\n");
}

TEST(CommandBase, HelpComesFromTheOptionDescriptions) {
  Seen seen;
  const PairCommand<PositionalArgs::kNone> registered(seen, {});
  EXPECT_EQ(registered.ShortDesc(), "Two texts");
  // The type in brackets follows from the member an option is bound to: string members read
  // "string", the bool member "bool".
  EXPECT_EQ(registered.Doc(),
            "\nCommand: pair\nDescription: Two texts\n\nFlags:\n"
            "  --left               left text (string)\n"
            "  --right              right text (string)\n"
            "  --strict             left and right must differ (bool)\n");
}

// The worked example of docs/architecture.md ("Adding a top-level command"), as written there.
struct GreetOptions {
  std::string name = "world";
  int64_t times = 1;
  bool shout = false;
};

class GreetCommand : public terminal::CommandBase<GreetCommand, GreetOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "greet", .short_desc = "Say hello"};
  static terminal::OptionFields<GreetOptions> DescribeOptions() {
    return terminal::OptionFields<GreetOptions>()
        .Option("Name", &GreetOptions::name, "name", "who to greet")
        .Option("Times", &GreetOptions::times, "times", "how many greetings")
        .Option("Shout", &GreetOptions::shout, "shout", "greet in capitals");
  }

  // The stream is kept by address and must outlive the command and its parsed copies.
  explicit GreetCommand(std::ostream& out) : out_(&out) {}

  Status Run(const Context& ctx) override;

 protected:
  // Without this check a count of 0 or less would skip the loop in Run and report success with no
  // output.
  Status Validate() override {
    if (options().times < 1) return FailInvalid("--times must be positive");
    return Ok();
  }

 private:
  std::ostream* out_;
};

Status GreetCommand::Run(const Context& ctx) {
  // Comes before any output, so a context that fails its check leaves the stream untouched.
  VORN_TRY(ctx.Check(), "");
  const std::string hello = "hello, " + options().name;
  for (int64_t i = 0; i < options().times; ++i) {
    *out_ << (options().shout ? AsciiUpper(hello) : hello) << '\n';
  }
  return Ok();
}

TEST(CommandBase, TheWorkedExampleRunsInATerminal) {
  std::ostringstream out;
  auto terminal = NewDeclarationTerminal(TerminalParams{.AppDef = {.Terminal = {"VORN"}}});
  terminal->SetCommand("greet", std::make_shared<GreetCommand>(out));
  // The name is not given, so the default "world" is greeted, and `--shout` raises the whole line
  // to capitals, the fixed "hello" included.
  ASSERT_THAT(terminal->RunCommand(Context::Background(), W({"greet", "--times=2", "--shout"})),
              IsOk());
  EXPECT_EQ(out.str(), "HELLO, WORLD\nHELLO, WORLD\n");
  EXPECT_THAT(terminal->RunCommand(Context::Background(), W({"greet", "--times=0"})),
              ErrorIs("--times must be positive"));
  EXPECT_THAT(terminal->RunCommand(Context::Background(), W({"greet", "you"})),
              ErrorIs("greet does not accept positional arguments"));
  // The help lists the options by name: `shout` precedes `times` although it is described after
  // it. The int64_t member reads as "int".
  EXPECT_EQ(terminal->FindCommand("greet")->Doc(),
            "\nCommand: greet\nDescription: Say hello\n\nFlags:\n"
            "  --name               who to greet (string)\n"
            "  --shout              greet in capitals (bool)\n"
            "  --times              how many greetings (int)\n");
}

}  // namespace
}  // namespace vorn::terminal
