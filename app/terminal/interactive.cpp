#include "app/terminal/interactive.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/builtin_text.h"
#include "app/terminal/script_parser.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/terminal.h"

namespace vorn::terminal {
namespace {

constexpr std::string_view kShortDesc = "Run commands interactively until 'close', 'exit', or EOF";

Error WriteError() { return Error("write output: stream failed", ErrorCode::kDataLoss); }

Status Write(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
  if (!out) return Fail(WriteError());
  return Ok();
}

struct InputLine {
  std::string text;  // as read, line break included when there was one
  bool at_end = false;
};

// Reads up to and including the next line feed. A line longer than any script may hold is
// refused as soon as it is seen, so an input without line breaks cannot grow without bound.
Expected<InputLine> ReadLine(std::istream& in) {
  InputLine line;
  for (;;) {
    const std::istream::int_type c = in.get();
    if (c == std::istream::traits_type::eof()) {
      if (in.bad()) return Fail("read input: stream failed", ErrorCode::kDataLoss);
      line.at_end = true;
      return line;
    }
    line.text.push_back(std::istream::traits_type::to_char_type(c));
    if (c == '\n') return line;
    // Room for a final "\r" before the line feed; the parser judges the exact limit.
    if (line.text.size() > kMaxScriptLineBytes + 1) {
      return Fail("line too long (over " + std::to_string(kMaxScriptLineBytes) + " bytes)",
                  ErrorCode::kInvalidArgument);
    }
  }
}

// The words of the one command the collected lines hold, or the parser's error; a heredoc
// left open is the parser's kOutOfRange error.
Expected<std::vector<std::string>> TryParseInteractiveCommand(
    const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text.push_back('\n');
    text.append(line);
  }
  VORN_ASSIGN_OR_RETURN(std::vector<ScriptLine> commands, ParseScript(text, "", 0), "");
  if (commands.empty()) return std::vector<std::string>();
  if (commands.size() > 1) {
    return Fail("interactive mode accepts one command at a time", ErrorCode::kInvalidArgument);
  }
  return std::move(commands.front().Words);
}

// One command's words (empty for a comment), or nullopt when the session ends.
Expected<std::optional<std::vector<std::string>>> ReadInteractiveCommand(std::istream& in,
                                                                         std::ostream& out) {
  std::vector<std::string> collected;
  for (;;) {
    VORN_TRY(Write(out, collected.empty() ? "> " : "| "), "");
    VORN_ASSIGN_OR_RETURN(InputLine read, ReadLine(in), "");
    if (read.at_end && read.text.empty()) {
      if (collected.empty()) return std::nullopt;
      return Fail("unexpected EOF", ErrorCode::kDataLoss);
    }
    std::string& line = read.text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (collected.empty()) {
      const std::string_view trimmed = TrimSpace(line);
      if (trimmed.empty()) {
        if (read.at_end) return std::nullopt;
        continue;
      }
      if (trimmed == "close" || trimmed == "exit") return std::nullopt;
    }
    collected.push_back(std::move(line));
    auto words = TryParseInteractiveCommand(collected);
    if (words) return std::optional<std::vector<std::string>>(std::move(*words));
    if (!words.error().HasCode(ErrorCode::kOutOfRange)) return Fail(words.error());
    if (read.at_end) return Fail("unexpected EOF", ErrorCode::kDataLoss);
  }
}

}  // namespace

Status HandleCommandError(std::ostream& out, const Status& result, bool strict) {
  if (result) return Ok();
  if (strict) return result;
  out << result.error().message() << '\n';
  out.flush();
  if (!out) return Fail(WriteError());
  return Ok();
}

Status RunInteractiveWithIO(Terminal& terminal, const Context& ctx, std::istream& in,
                            std::ostream& out, bool strict) {
  // Each command runs as a command line of its own, outside any script.
  const Context session = WithScope(ctx, nullptr);
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const auto command, ReadInteractiveCommand(in, out), "");
    if (!command) return Ok();
    if (command->empty()) continue;
    // A signal that arrived while the prompt waited for input ends the session here.
    VORN_TRY(session.Check(), "");
    VORN_TRY(HandleCommandError(out, terminal.RunCommand(session, *command), strict), "");
  }
}

Status RunInteractive(Terminal& terminal, const Context& ctx) {
  return RunInteractiveWithIO(terminal, ctx, terminal.Stdin(), terminal.Stdout(), true);
}

const OptionFields<InteractiveCommand>& InteractiveCommand::Fields() {
  using C = InteractiveCommand;
  static const auto* const fields =
      &(*new OptionFields<C>())
           .Option("Strict", &C::strict_, "strict", "stop the terminal session on command error");
  return *fields;
}

std::string InteractiveCommand::Doc() const {
  return GenerateDoc(Fields().record(), "terminal", kShortDesc);
}

std::string InteractiveCommand::ShortDesc() const { return std::string(kShortDesc); }

Expected<std::unique_ptr<ParsedCommand>> InteractiveCommand::Parse(
    ArgDecoder& decoder, std::span<const std::string> args) const {
  auto parsed = std::make_unique<InteractiveCommand>(*this);
  parsed->strict_ = true;
  Fields().Declare(decoder, *parsed);
  VORN_TRY(decoder.Parse(args), "");
  return parsed;
}

Status InteractiveCommand::Run(const Context& ctx) {
  return RunInteractiveWithIO(*terminal_, ctx, terminal_->Stdin(), terminal_->Stdout(), strict_);
}

}  // namespace vorn::terminal
