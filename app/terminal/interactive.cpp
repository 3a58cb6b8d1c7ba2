#include "app/terminal/interactive.h"

#include <unistd.h>

#include <array>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/syntax/script_parser.h"
#include "app/terminal/terminal.h"
#include "platform/base/errno_error.h"
#include "platform/base/fd_reader.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_streams.h"
#include "platform/gosem/strings.h"

namespace vorn::terminal {
namespace {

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

// A line longer than any script may hold is refused as soon as it is seen, so an input without
// line breaks cannot grow without bound. `bytes` counts what was read of the line before any
// line feed; one byte more than the limit leaves room for a final "\r", and the parser judges
// the exact limit.
Status CheckLineSoFar(std::size_t bytes) {
  if (bytes <= kMaxScriptLineBytes + 1) return Ok();
  return Fail(LineTooLong());
}

// Where the prompt's lines come from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Reads up to and including the next line feed; at the end of the input, what came before
  // it with at_end set.
  [[nodiscard]] virtual Expected<InputLine> ReadLine() = 0;
};

// A stream, read a character at a time so that nothing past the line is taken from it.
class StreamLineSource final : public LineSource {
 public:
  explicit StreamLineSource(std::istream& in) : in_(in) {}

  Expected<InputLine> ReadLine() override {
    InputLine line;
    for (;;) {
      const std::istream::int_type c = in_.get();
      if (c == std::istream::traits_type::eof()) {
        if (in_.bad()) return Fail("read input: stream failed", ErrorCode::kDataLoss);
        line.at_end = true;
        return line;
      }
      line.text.push_back(std::istream::traits_type::to_char_type(c));
      if (c == '\n') return line;
      VORN_TRY(CheckLineSoFar(line.text.size()), "");
    }
  }

 private:
  std::istream& in_;
};

// "read input: <reason>" for a descriptor that failed; the context's error passes unchanged.
Error ReadInputError(const Error& err) {
  const auto* failed = err.As<ErrnoDetail>();
  if (failed == nullptr) return err;
  return Error::WithCause("read input: " + ErrnoText(failed->errno_value), err,
                          ErrorCode::kDataLoss);
}

// The line buffer of one input descriptor. A session nested in another (`terminal` run at the
// prompt) reads the same buffer, so it goes on where the outer session stopped reading and
// hands back what it leaves unread. Once the input has ended it stays ended (a terminal would
// otherwise wait for more).
struct FdLineBuffer {
  std::array<char, 4096> data{};
  std::size_t pos = 0;  // the unread bytes of data are [pos, end)
  std::size_t end = 0;
  bool ended = false;
};

// The process's standard input is one for all sessions, and so is its buffer; it is leaked so
// that no session outlives it at exit. Sessions on one terminal run one inside the other, never
// side by side, so it needs no lock.
FdLineBuffer& ProcessStdinBuffer() {
  static NoDestructor<FdLineBuffer> buffer;
  return *buffer;
}

// A descriptor read through its line buffer, whose waits end with the session's context.
class FdLineSource final : public LineSource {
 public:
  FdLineSource(FdReader reader, FdLineBuffer& buffer)
      : reader_(std::move(reader)), buffer_(buffer) {}

  Expected<InputLine> ReadLine() override {
    InputLine line;
    for (;;) {
      if (buffer_.pos == buffer_.end) {
        if (!buffer_.ended) VORN_TRY(Fill(), "");
        if (buffer_.ended) {
          line.at_end = true;
          return line;
        }
      }
      const std::string_view rest(buffer_.data.data() + buffer_.pos, buffer_.end - buffer_.pos);
      const std::size_t feed = rest.find('\n');
      const std::size_t take = feed == std::string_view::npos ? rest.size() : feed + 1;
      line.text.append(rest.substr(0, take));
      buffer_.pos += take;
      if (feed != std::string_view::npos) {
        VORN_TRY(CheckLineSoFar(line.text.size() - 1), "");
        return line;
      }
      VORN_TRY(CheckLineSoFar(line.text.size()), "");
    }
  }

 private:
  Status Fill() {
    auto got = reader_.Read(buffer_.data);
    if (!got) return Fail(ReadInputError(got.error()));
    buffer_.pos = 0;
    buffer_.end = *got;
    buffer_.ended = *got == 0;
    return Ok();
  }

  FdReader reader_;
  FdLineBuffer& buffer_;
};

// The words of the one command the collected text holds, or the parser's error; a heredoc left
// open is the parser's error with an OpenHeredocDetail.
Expected<std::vector<std::string>> TryParseInteractiveCommand(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(std::vector<ScriptLine> commands, ParseScript(text, "", 0), "");
  if (commands.empty()) return std::vector<std::string>();
  if (commands.size() > 1) {
    return FailInvalid("interactive mode accepts one command at a time");
  }
  return std::move(commands.front().Words);
}

// One command's words (empty for a comment), or nullopt when the session ends.
//
// The lines are parsed as a whole only when the collector says the parse can succeed, not
// after every line: while a heredoc body is being collected, each new line is only checked for
// its terminator, so collecting a command is linear in its length.
Expected<std::optional<std::vector<std::string>>> ReadInteractiveCommand(LineSource& in,
                                                                         std::ostream& out) {
  std::string text;  // the collected lines, joined by line feeds
  bool collected = false;
  CommandCollector collector;
  for (;;) {
    VORN_TRY(Write(out, collected ? "| " : "> "), "");
    VORN_ASSIGN_OR_RETURN(InputLine read, in.ReadLine(), "");
    if (read.at_end && read.text.empty()) {
      if (!collected) return std::nullopt;
      return Fail("unexpected EOF", ErrorCode::kDataLoss);
    }
    std::string& line = read.text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!collected) {
      const std::string_view trimmed = gosem::TrimSpace(line);
      if (trimmed.empty()) {
        if (read.at_end) return std::nullopt;
        continue;
      }
      if (trimmed == "close" || trimmed == "exit") return std::nullopt;
    } else {
      text.push_back('\n');
    }
    text.append(line);
    collected = true;

    // Any other outcome than an open heredoc is the parser's to report.
    if (collector.Add(line) != CommandCollector::Next::kOpenHeredoc) {
      auto words = TryParseInteractiveCommand(text);
      if (words) return std::optional<std::vector<std::string>>(std::move(*words));
      if (words.error().As<OpenHeredocDetail>() == nullptr) return Fail(words.error());
      collector.Parsed(Fail(words.error()));
    }
    if (read.at_end) return Fail("unexpected EOF", ErrorCode::kDataLoss);
  }
}

Status RunSession(CommandLineRunner& terminal, const Context& session, LineSource& in,
                  std::ostream& out, bool strict) {
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const auto command, ReadInteractiveCommand(in, out), "");
    if (!command) return Ok();
    if (command->empty()) continue;
    // A signal that arrived while the prompt waited for input ends the session here.
    VORN_TRY(session.Check(), "");
    VORN_TRY(HandleCommandError(out, terminal.RunCommand(session, *command), strict), "");
  }
}

// The prompt loop reading `fd` through `buffer`.
Status RunOnDescriptor(CommandLineRunner& terminal, const Context& ctx, int fd,
                       FdLineBuffer& buffer, std::ostream& out, bool strict) {
  const Context session = WithScope(ctx, nullptr);
  VORN_ASSIGN_OR_RETURN(FdReader reader, FdReader::Create(session, fd), "");
  FdLineSource source(std::move(reader), buffer);
  return RunSession(terminal, session, source, out, strict);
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

Status RunInteractiveWithIO(CommandLineRunner& terminal, const Context& ctx, std::istream& in,
                            std::ostream& out, bool strict) {
  StreamLineSource source(in);
  // Each command runs as a command line of its own, outside any script.
  return RunSession(terminal, WithScope(ctx, nullptr), source, out, strict);
}

Status RunInteractiveWithIO(CommandLineRunner& terminal, const Context& ctx, int in_fd,
                            std::ostream& out, bool strict) {
  FdLineBuffer buffer;
  return RunOnDescriptor(terminal, ctx, in_fd, buffer, out, strict);
}

// The process's standard input is read from its descriptor, so that a wait for a line ends
// when the context is cancelled.
Status RunInteractiveOn(CommandLineRunner& terminal, const Context& ctx, std::istream& in,
                        std::ostream& out, bool strict) {
  if (&in == &ProcessStdin()) {
    return RunOnDescriptor(terminal, ctx, STDIN_FILENO, ProcessStdinBuffer(), out, strict);
  }
  return RunInteractiveWithIO(terminal, ctx, in, out, strict);
}

Status RunInteractive(Terminal& terminal, const Context& ctx) {
  return RunInteractiveOn(terminal, ctx, terminal.Stdin(), terminal.Stdout(), true);
}

}  // namespace vorn::terminal
