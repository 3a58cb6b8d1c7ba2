// The script reader's entry points must agree on every text: ParseScript over the whole text,
// ParseScriptReader over a stream of it, ParseCommandsString / ParseCommandsReader (the words
// alone) and ParseDeclarationsString (declarations with locations) give the same lines or the
// same error.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"

namespace {

using vorn::Error;
using vorn::Expected;
using vorn::terminal::ScriptLine;

// Code and message must both match, so two entry points have to word a failure identically and not
// merely both fail.
bool SameError(const Error& a, const Error& b) {
  return a.code() == b.code() && a.message() == b.message();
}

// Compares the outcome and not the values, since A and B may be different types; the entry point
// compares the values afterwards. The first check must come before the second: b.error() may be
// read only once both sides are known to have failed.
template <class A, class B>
void CheckSameOutcome(const Expected<A>& a, const Expected<B>& b, const char* what) {
  VORN_CHECK(a.has_value() == b.has_value(), what);
  if (!a) VORN_CHECK(SameError(a.error(), b.error()), what);
}

std::vector<std::vector<std::string>> WordsOf(const std::vector<ScriptLine>& lines) {
  std::vector<std::vector<std::string>> words;
  words.reserve(lines.size());
  for (const ScriptLine& line : lines) words.push_back(line.Words);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  namespace t = vorn::terminal;

  const auto located = t::ParseScript(text, "fuzz.vorn", 1);
  // Both calls must fail with the same message, so an error text that named the path or the first
  // line would be caught here.
  const auto unlocated = t::ParseScript(text, "", 0);
  CheckSameOutcome(located, unlocated, "ParseScript with and without a location disagree");

  std::istringstream stream{std::string(text)};
  const auto from_reader = t::ParseScriptReader(stream, "fuzz.vorn", 1);
  CheckSameOutcome(located, from_reader, "ParseScript and ParseScriptReader disagree");

  const auto commands = t::ParseCommandsString(text);
  CheckSameOutcome(located, commands, "ParseScript and ParseCommandsString disagree");

  // The earlier stream was consumed by ParseScriptReader, so this reader needs a fresh one over
  // the same text.
  std::istringstream command_stream{std::string(text)};
  const auto commands_read = t::ParseCommandsReader(command_stream);
  CheckSameOutcome(located, commands_read, "ParseScript and ParseCommandsReader disagree");

  const auto declarations = t::ParseDeclarationsString(text, "fuzz.vorn", 1);
  CheckSameOutcome(located, declarations, "ParseScript and ParseDeclarationsString disagree");

  // The outcome checks above tie every other result to this one, so past this line all of them
  // hold values and may be dereferenced.
  if (!located) return 0;
  VORN_CHECK(*from_reader == *located, "ParseScriptReader gives other lines");
  const auto words = WordsOf(*located);
  VORN_CHECK(WordsOf(*unlocated) == words, "a location changes the words");
  VORN_CHECK(*commands == words, "ParseCommandsString gives other words");
  VORN_CHECK(*commands_read == words, "ParseCommandsReader gives other words");
  // The loop indexes the declarations by the position of the script line, so the counts must agree
  // first. The list without locations already has the same length, because its words compared
  // equal.
  VORN_CHECK(declarations->size() == located->size(), "ParseDeclarationsString: other count");
  for (std::size_t i = 0; i < located->size(); ++i) {
    const ScriptLine& line = (*located)[i];
    const t::DeclarationSyntax& declaration = (*declarations)[i];
    VORN_CHECK(!line.Words.empty(), "a command line without words");
    VORN_CHECK(declaration.Arguments == line.Words, "a declaration has other words");
    VORN_CHECK(declaration.Source == line.Source, "a declaration has another location");
    VORN_CHECK(line.Source.Line >= 1 && line.Source.Path == "fuzz.vorn", "a bad location");
    VORN_CHECK(i == 0 || line.Source.Line > (*located)[i - 1].Source.Line,
               "lines out of text order");
    VORN_CHECK((*unlocated)[i].Source.Line == 0, "a location without a first line");
    // An option may stand on its command's line or further down, but not above it.
    for (const auto& [name, source] : line.OptionSources) {
      VORN_CHECK(source.Line >= line.Source.Line, "an option located before its command");
    }
  }
  return 0;
}
