/*
 * Tests Validate and Argv mostly through tables of cases. A case starts from the valid script of
 * Valid(), changes what it is about, and names the expected outcome, so a refusal can be traced to
 * that change. Validate cases go through ExpectValidate, which compares against one of three error
 * sentinels or nullptr for success. Argv cases compare the words themselves, or the one error that
 * Argv reports. Many cases come in pairs that sit on a limit and just past it.
 */
#include "scripts/sservices/projectscript/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scripts/sservices/projectscript/errors.h"
#include "testing/expected_matchers.h"

namespace vorn::projectscript {
namespace {

using vorn::testing::HasValue;
using vorn::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pointers to the shared error objects let a table hold "which error" in one column, with nullptr
// left free to mean success.
const Error* const kModule = &ErrInvalidModuleScript();
const Error* const kScript = &ErrInvalidProjectScript();
const Error* const kArguments = &ErrInvalidProjectScriptArguments();

// Has neither arguments nor values, so a test that adds some knows exactly what is there.
Script Valid() { return Script{.id = "fix", .label = "Fix", .path = "herd/fix.vorn", .execution = "once"}; }

// The label is filled in because a blank one would be refused. An argument of type "choice" still
// needs options before it is valid.
ScriptArgument Arg(std::string name, std::string type) {
  return ScriptArgument{.name = std::move(name), .label = "Label", .type = std::move(type)};
}

// Repeats a piece of several bytes, which the string constructor for one char cannot do.
// Repeat("é", 80) is 80 characters but 160 bytes, which separates limits in bytes from limits in
// characters.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Validate's answer: nullptr for Ok, else the sentinel it must be.
void ExpectValidate(const Script& script, const Error* want) {
  const Status got = Validate(script);
  if (want == nullptr) {
    EXPECT_THAT(got, IsOk());
    return;
  }
  // Ends the helper here when there is no error, since the next lines read it. The calling test
  // goes on with its next case.
  ASSERT_FALSE(got.has_value()) << "wanted " << want->message();
  EXPECT_TRUE(got.error().Is(*want)) << got.error().message();
  // Is() alone would not show a changed text; this also requires the sentinel's message to arrive
  // without additions.
  EXPECT_EQ(got.error().message(), want->message());
}

// The expected error tells which rule refused a path beginning with "@". "@tools/a//b.vorn" fails
// the module rule, while "@tools//x.vorn", "@tools/.." and "@tools/x.sh" pass it and are stopped
// by the general path rule.
TEST(Validate, Paths) {
  // A clean path of exactly 255 bytes ending in ".vorn", and one byte more.
  const std::string p255 = "herd/" + std::string(245, 'a') + ".vorn";
  // 5 bytes of "herd/", 245 of "a" and 5 of ".vorn". The case with "a" in front makes 256 and must
  // fail.
  ASSERT_EQ(p255.size(), 255u);
  // The path with a NUL is built with its length of 13, since the literal would otherwise end at
  // the NUL and test "herd/f" instead.
  const struct {
    std::string path;
    const Error* want;
  } cases[] = {
      {"herd/fix.vorn", nullptr},
      {"fix.vorn", nullptr},
      {".gitignore.vorn", nullptr},
      {p255, nullptr},
      {"@tools/jobs/fix.vorn", nullptr},
      {"@Tools/fix.vorn", kModule},
      {"@/fix.vorn", kModule},
      {"@tools", kModule},
      {"@tools/", kModule},
      {"@tools/@x.vorn", kModule},
      {"@tools/../x.vorn", kModule},
      {"@tools/a//b.vorn", kModule},
      {"@" + std::string(49, 'a') + "/x.vorn", kModule},
      {"@tools//x.vorn", kScript},
      {"@tools/..", kScript},
      {"@tools/x.sh", kScript},
      {"herd/../fix.vorn", kScript},
      {"./fix.vorn", kScript},
      {"herd/fix.vorn/", kScript},
      {"herd//fix.vorn", kScript},
      {"-x.vorn", kScript},
      {".git/hooks/x.vorn", kScript},
      {".vorn-stage/x.vorn", kScript},
      {".vorn-stagey.vorn", kScript},
      {"herd/fix.sh", kScript},
      {"a" + p255, kScript},
      {"", kScript},
      {"/herd/fix.vorn", kScript},
      {"..", kScript},
      {"../fix.vorn", kScript},
      {"herd\\fix.vorn", kScript},
      {std::string("herd/f\0x.vorn", 13), kScript},
      {"herd/f\rx.vorn", kScript},
      {"herd/f\nx.vorn", kScript},
      {"herd/{x}.vorn", kScript},
      {"herd/$x.vorn", kScript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Script script = Valid();
    // The rest of the script stays valid, so only the path can cause an error.
    script.path = c.path;
    ExpectValidate(script, c.want);
  }
}

// The script label is limited in bytes: 80 times "é" fills the 160 exactly, and one more "x" is
// too much. Its invalid bytes are accepted, unlike those in an argument's label.
TEST(Validate, IdLabelAndExecution) {
  const struct {
    const char* name;
    // Edits a fresh valid script in place; a case may change two members to show which error is
    // reported first.
    std::function<void(Script&)> change;
    const Error* want;
  } cases[] = {
      {"id of 48", [](Script& s) { s.id = "a" + std::string(47, '-'); }, nullptr},
      {"id of 49", [](Script& s) { s.id = std::string(49, 'a'); }, kScript},
      {"id with digits", [](Script& s) { s.id = "a0_-9"; }, nullptr},
      {"empty id", [](Script& s) { s.id = ""; }, kScript},
      {"upper-case id", [](Script& s) { s.id = "Fix"; }, kScript},
      {"id starting with a digit", [](Script& s) { s.id = "1fix"; }, kScript},
      {"id with a final newline", [](Script& s) { s.id = "fix\n"; }, kScript},
      {"label of 160 bytes", [](Script& s) { s.label = Repeat("é", 80); }, nullptr},
      {"label of 161 bytes", [](Script& s) { s.label = Repeat("é", 80) + "x"; }, kScript},
      {"empty label", [](Script& s) { s.label = ""; }, kScript},
      {"blank label", [](Script& s) { s.label = " \t\u3000 "; }, kScript},
      {"label with U+0085", [](Script& s) { s.label = "Fix\u0085it"; }, kScript},
      {"label with DEL", [](Script& s) { s.label = "Fix\x7f"; }, kScript},
      {"label with a tab", [](Script& s) { s.label = "Fix\tit"; }, kScript},
      {"label with an invalid byte", [](Script& s) { s.label = "Fix \xff\xc2"; }, nullptr},
      {"execution all", [](Script& s) { s.execution = "all"; }, nullptr},
      {"no execution", [](Script& s) { s.execution = ""; }, kScript},
      {"execution ONCE", [](Script& s) { s.execution = "ONCE"; }, kScript},
      // The module rule goes first, then the script rules, then the arguments.
      {"module path before id", [](Script& s) { s.id = ""; s.path = "@x"; }, kModule},
      {"id before arguments",
       [](Script& s) {
         s.id = "";
         // "text" is no known type, so the arguments are invalid as well, and the expected error
         // shows that the id is judged before them.
         s.arguments = {Arg("a", "text")};
       },
       kScript},
      {"values are not looked at", [](Script& s) { s.values = {{"nobody", ""}}; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = Valid();
    // Each case gets its own script, so changes do not add up from one case to the next.
    c.change(script);
    ExpectValidate(script, c.want);
  }
}

// Every refusal here must be the arguments error, because the id, label, path and execution stay
// valid throughout.
TEST(Validate, ArgumentDeclarations) {
  const std::vector<std::string> options32 = [] {
    std::vector<std::string> out;
    // Gives "o0" to "o31". They must differ, since a repeated option would be refused whatever the
    // count.
    for (int i = 0; i < 32; ++i) out.push_back("o" + std::to_string(i));
    return out;
  }();
  // Wraps a single argument for cases that need nothing beyond what Arg sets.
  const auto one = [](ScriptArgument a) { return std::vector<ScriptArgument>{std::move(a)}; };
  // Builds one argument named "a" of the given type and lets the case alter it before it is
  // stored.
  const auto with = [](std::string type, std::function<void(ScriptArgument&)> change) {
    ScriptArgument a = Arg("a", std::move(type));
    change(a);
    return std::vector<ScriptArgument>{a};
  };
  // The texts of several bytes per character, "ü", "ß" and "€", show that these limits count
  // characters: 1024 times "ß" is 2048 bytes and still passes.
  const struct {
    const char* name;
    std::vector<ScriptArgument> arguments;
    const Error* want;
  } cases[] = {
      {"one of each type",
       {Arg("s", "string"), Arg("i", "integer"), Arg("b", "boolean"),
        [] {
          // A choice is invalid without options, so it is built in a lambda called on the spot
          // while the other types need only Arg.
          ScriptArgument c = Arg("c", "choice");
          c.options = {"x"};
          return c;
        }()},
       nullptr},
      {"unknown type", one(Arg("a", "text")), kArguments},
      {"bad name", one(Arg("A", "string")), kArguments},
      {"repeated name", {Arg("a", "string"), Arg("a", "integer")}, kArguments},
      {"label of 160 characters",
       with("string", [](ScriptArgument& a) { a.label = Repeat("ü", 160); }), nullptr},
      {"label of 161 characters",
       with("string", [](ScriptArgument& a) { a.label = Repeat("ü", 161); }), kArguments},
      {"blank label", with("string", [](ScriptArgument& a) { a.label = "  "; }), kArguments},
      {"label with U+0085", with("string", [](ScriptArgument& a) { a.label = "a\u0085"; }),
       kArguments},
      {"label not UTF-8", with("string", [](ScriptArgument& a) { a.label = "a\xff"; }),
       kArguments},
      {"description of 1024",
       with("string", [](ScriptArgument& a) { a.description = Repeat("ß", 1024); }), nullptr},
      {"description of 1025",
       with("string", [](ScriptArgument& a) { a.description = Repeat("ß", 1025); }),
       kArguments},
      {"description with a newline",
       with("string", [](ScriptArgument& a) { a.description = "a\nb"; }), kArguments},
      {"description not UTF-8",
       with("string", [](ScriptArgument& a) { a.description = "\xc3"; }), kArguments},
      {"min on a string", with("string", [](ScriptArgument& a) { a.min = 0; }), kArguments},
      {"max on a boolean", with("boolean", [](ScriptArgument& a) { a.max = 0; }), kArguments},
      {"min_length on an integer",
       with("integer", [](ScriptArgument& a) { a.min_length = 0; }), kArguments},
      {"max_length on a choice",
       with("choice",
            [](ScriptArgument& a) {
              // The options are valid, which leaves max_length as the only reason to refuse this
              // choice.
              a.options = {"x"};
              a.max_length = 1;
            }),
       kArguments},
      {"options on a string", with("string", [](ScriptArgument& a) { a.options = {"x"}; }),
       kArguments},
      {"min equal to max",
       with("integer",
            [](ScriptArgument& a) {
              // An integer that can only be 5 is a legal declaration.
              a.min = 5;
              a.max = 5;
            }),
       nullptr},
      {"max below min",
       with("integer",
            [](ScriptArgument& a) {
              // Both bounds are fine alone; only their order is wrong.
              a.min = 5;
              a.max = 4;
            }),
       kArguments},
      {"min at the bound",
       with("integer", [](ScriptArgument& a) { a.min = -kMaxIntegerMagnitude; }), nullptr},
      {"min past the bound",
       with("integer", [](ScriptArgument& a) { a.min = -kMaxIntegerMagnitude - 1; }),
       kArguments},
      {"max past the bound",
       with("integer", [](ScriptArgument& a) { a.max = kMaxIntegerMagnitude + 1; }),
       kArguments},
      {"lengths 0 to 4096",
       with("string",
            [](ScriptArgument& a) {
              // Both ends of the allowed range at once: 0 and 4096 are themselves permitted.
              a.min_length = 0;
              a.max_length = 4096;
            }),
       nullptr},
      {"negative min_length", with("string", [](ScriptArgument& a) { a.min_length = -1; }),
       kArguments},
      {"max_length 4097", with("string", [](ScriptArgument& a) { a.max_length = 4097; }),
       kArguments},
      {"max_length below min_length",
       with("string",
            [](ScriptArgument& a) {
              // Each length is within range, so the refusal comes from comparing the two.
              a.min_length = 3;
              a.max_length = 2;
            }),
       kArguments},
      {"choice without options", one(Arg("a", "choice")), kArguments},
      {"32 choices", with("choice", [&](ScriptArgument& a) { a.options = options32; }), nullptr},
      {"33 choices",
       with("choice",
            [&](ScriptArgument& a) {
              a.options = options32;
              // The added name is new, so the list fails for having 33 entries and not for a
              // duplicate.
              a.options.push_back("o32");
            }),
       kArguments},
      {"repeated choice", with("choice", [](ScriptArgument& a) { a.options = {"x", "y", "x"}; }),
       kArguments},
      {"empty choice", with("choice", [](ScriptArgument& a) { a.options = {"x", ""}; }),
       kArguments},
      {"choice of 4096 characters",
       with("choice", [](ScriptArgument& a) { a.options = {Repeat("€", 4096)}; }), nullptr},
      {"choice of 4097 characters",
       with("choice", [](ScriptArgument& a) { a.options = {Repeat("€", 4097)}; }), kArguments},
      {"choice with a control character",
       with("choice", [](ScriptArgument& a) { a.options = {"a\x01"}; }), kArguments},
      {"default present but empty",
       with("string", [](ScriptArgument& a) { a.default_value = ""; }), kArguments},
      {"blank default", with("string", [](ScriptArgument& a) { a.default_value = " "; }),
       nullptr},
      {"blank default of a required argument",
       with("string",
            [](ScriptArgument& a) {
              // The case before accepts the same " " for an optional argument, so `required` makes
              // the difference.
              a.required = true;
              a.default_value = " ";
            }),
       kArguments},
      {"default not a choice",
       with("choice",
            [](ScriptArgument& a) {
              // The default is checked against the argument's own options, in which "y" does not
              // occur.
              a.options = {"x"};
              a.default_value = "y";
            }),
       kArguments},
      {"default below min",
       with("integer",
            [](ScriptArgument& a) {
              // "0" is a well-formed integer but lies below the minimum of 1.
              a.min = 1;
              a.default_value = "0";
            }),
       kArguments},
      {"default of an integer", with("integer", [](ScriptArgument& a) { a.default_value = "-0"; }),
       nullptr},
      {"32 arguments",
       [] {
         std::vector<ScriptArgument> out;
         // Names "a0" to "a31" are distinct, as a repeated name would be refused before the count
         // could matter.
         for (int i = 0; i < 32; ++i) out.push_back(Arg("a" + std::to_string(i), "string"));
         return out;
       }(),
       nullptr},
      {"33 arguments",
       [] {
         std::vector<ScriptArgument> out;
         // One more than the limit, again with distinct names.
         for (int i = 0; i < 33; ++i) out.push_back(Arg("a" + std::to_string(i), "string"));
         return out;
       }(),
       kArguments},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = Valid();
    script.arguments = c.arguments;
    ExpectValidate(script, c.want);
  }
}

// Four defaults of 4096 bytes make 16384, the exact limit. Each is also as long as a single value
// may be, so a fifth argument is needed to go over.
TEST(Validate, DefaultsHoldAtMost16KiBTogether) {
  Script script = Valid();
  for (int i = 0; i < 4; ++i) {
    ScriptArgument a = Arg("a" + std::to_string(i), "string");
    a.default_value = std::string(4096, 'x');
    script.arguments.push_back(a);
  }
  ExpectValidate(script, nullptr);
  // This one byte raises the sum to 16385, while the default is valid by itself.
  ScriptArgument last = Arg("last", "string");
  last.default_value = "x";
  script.arguments.push_back(last);
  ExpectValidate(script, kArguments);
}

// Argv of a script whose one argument `a` is `argument` and whose value of `a` is `value`.
Expected<std::vector<std::string>> ArgvOf(ScriptArgument argument, std::string value) {
  Script script = Valid();
  // Overwrites whatever name the argument had, so that it matches the key used in `values` below.
  argument.name = "a";
  script.arguments = {std::move(argument)};
  script.values = {{"a", std::move(value)}};
  return Argv(script);
}

// Covers the rule for each type through Argv. The integers 9007199254740991 and its negative are
// 2^53 - 1 at both ends and pass; the next number outwards fails on each side.
TEST(Argv, ValueRule) {
  ScriptArgument bounded = Arg("a", "integer");
  // A range across zero, so that both signs are tried at the bound and one past it.
  bounded.min = -3;
  bounded.max = 3;
  ScriptArgument lengths = Arg("a", "string");
  // "äöü" has 6 bytes and must still fit, because the lengths count characters.
  lengths.min_length = 2;
  lengths.max_length = 3;
  ScriptArgument choice = Arg("a", "choice");
  // Mixed case on purpose: "Y" matches and "X" does not match "x", as options are compared
  // exactly.
  choice.options = {"x", "Y"};
  const struct {
    ScriptArgument argument;
    std::string value;
    bool valid;
  } cases[] = {
      {Arg("a", "integer"), "0", true},
      {Arg("a", "integer"), "-0", true},
      {Arg("a", "integer"), "9007199254740991", true},
      {Arg("a", "integer"), "-9007199254740991", true},
      {Arg("a", "integer"), "42", true},
      {Arg("a", "integer"), "007", false},
      {Arg("a", "integer"), "+1", false},
      {Arg("a", "integer"), "1e3", false},
      {Arg("a", "integer"), "1.0", false},
      {Arg("a", "integer"), "-", false},
      {Arg("a", "integer"), " 1", false},
      {Arg("a", "integer"), "9007199254740992", false},
      {Arg("a", "integer"), "-9007199254740992", false},
      {Arg("a", "integer"), "99999999999999999999", false},
      {bounded, "3", true},
      {bounded, "-3", true},
      {bounded, "4", false},
      {bounded, "-4", false},
      {lengths, "ab", true},
      {lengths, "äöü", true},
      {lengths, "a", false},
      {lengths, "abcd", false},
      {Arg("a", "string"), std::string(4096, 'x'), true},
      {Arg("a", "string"), std::string(4097, 'x'), false},
      {Arg("a", "string"), "a\x1b[31m", false},
      {Arg("a", "string"), "\xff", false},
      {Arg("a", "boolean"), "true", true},
      {Arg("a", "boolean"), "false", true},
      {Arg("a", "boolean"), "True", false},
      {Arg("a", "boolean"), "1", false},
      {choice, "x", true},
      {choice, "Y", true},
      {choice, "X", false},
      {choice, "x ", false},
  };
  for (const auto& c : cases) {
    // Shows at most 40 bytes of the value, as some cases have over 4000.
    SCOPED_TRACE(c.argument.type + " " + c.value.substr(0, 40));
    const Expected<std::vector<std::string>> words = ArgvOf(c.argument, c.value);
    if (c.valid) {
      // The value must come back as it was written; "-0", for example, is not turned into "0".
      EXPECT_THAT(words, HasValue(ElementsAre("--a=" + c.value)));
    } else {
      // Guards the next line, which reads the error.
      ASSERT_FALSE(words.has_value());
      EXPECT_TRUE(words.error().Is(ErrInvalidProjectScriptArguments()));
    }
  }
}

TEST(Argv, WordsInDeclarationOrder) {
  Script script = Valid();
  script.arguments = {Arg("a", "string"), Arg("b", "integer")};
  // Given with "b" first, yet the words must follow the declarations.
  script.values = {{"b", "2"}, {"a", "1"}};
  EXPECT_THAT(Argv(script), HasValue(ElementsAre("--a=1", "--b=2")));
  // A value holding "=" or spaces stays one word.
  script.values = {{"a", "x = y"}};
  // "b" has no value now and is optional, so it leaves no word and causes no error.
  EXPECT_THAT(Argv(script), HasValue(ElementsAre("--a=x = y")));
  // A script without arguments succeeds with an empty list.
  EXPECT_THAT(Argv(Valid()), HasValue(IsEmpty()));
}

// Shows where a value comes from: the entry if it is not empty, else the default, else nothing,
// which is an error only for a required argument.
TEST(Argv, EffectiveValues) {
  ScriptArgument with_default = Arg("d", "string");
  with_default.default_value = "fallback";
  ScriptArgument required = Arg("r", "string");
  required.required = true;
  // Arg leaves `required` false, and there is no default, so this argument may end up without a
  // value.
  ScriptArgument optional = Arg("o", "integer");
  // "undeclared name" gives one value for two arguments and so gets past the count check to the
  // search by name. "more values than arguments" and "values without arguments" already fail on
  // the count.
  const struct {
    const char* name;
    std::vector<ScriptArgument> arguments;
    std::map<std::string, std::string> values;
    std::vector<std::string> want;  // empty with ok = false: refused
    bool ok;
  } cases[] = {
      {"empty value takes the default", {with_default}, {{"d", ""}}, {"--d=fallback"}, true},
      {"missing value takes the default", {with_default}, {}, {"--d=fallback"}, true},
      {"given value wins", {with_default}, {{"d", "mine"}}, {"--d=mine"}, true},
      {"optional without a value gives no word", {optional, with_default}, {}, {"--d=fallback"},
       true},
      {"empty optional value gives no word", {optional}, {{"o", ""}}, {}, true},
      {"required of spaces", {required}, {{"r", "   "}}, {}, false},
      {"required missing", {required}, {}, {}, false},
      {"required empty", {required}, {{"r", ""}}, {}, false},
      {"undeclared name", {with_default, optional}, {{"x", "1"}}, {}, false},
      {"values without arguments", {}, {{"x", "1"}}, {}, false},
      {"more values than arguments", {optional}, {{"o", "1"}, {"x", "1"}}, {}, false},
      {"bad declaration", {Arg("o", "text")}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = Valid();
    script.arguments = c.arguments;
    script.values = c.values;
    const Expected<std::vector<std::string>> words = Argv(script);
    if (c.ok) {
      // An empty `want` here means success with no words, as opposed to a refusal.
      EXPECT_THAT(words, HasValue(c.want));
    } else {
      ASSERT_FALSE(words.has_value());
      EXPECT_TRUE(words.error().Is(ErrInvalidProjectScriptArguments()));
    }
  }
}

// The limit also holds for values given by the invocation. The arguments have no defaults, so the
// separate limit on defaults plays no part.
TEST(Argv, EffectiveValuesHoldAtMost16KiBTogether) {
  Script script = Valid();
  for (int i = 0; i < 5; ++i) {
    const std::string name = "a" + std::to_string(i);
    script.arguments.push_back(Arg(name, "string"));
    // The fifth argument is declared but gets no value yet, which keeps the sum at 4 * 4096 =
    // 16384 bytes.
    if (i < 4) script.values[name] = std::string(4096, 'x');
  }
  // Only values count towards the limit; the "--", the names and the "=" come on top and do not
  // make this fail.
  EXPECT_THAT(Argv(script), HasValue(::testing::SizeIs(4)));
  // Now the sum is 16385. The name is declared and the value valid, so the total is the only
  // reason left.
  script.values["a4"] = "x";
  const Expected<std::vector<std::string>> words = Argv(script);
  ASSERT_FALSE(words.has_value());
  EXPECT_TRUE(words.error().Is(ErrInvalidProjectScriptArguments()));
}

}  // namespace
}  // namespace vorn::projectscript
