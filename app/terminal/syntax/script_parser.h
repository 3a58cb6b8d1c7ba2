#pragma once
// The reader of declaration script text: splits a script into command lines (words, the
// location of each command's first line and of each option it names), resolving comments,
// line continuation, quoting, escapes and heredocs. Nothing here runs a command.

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/syntax/source_location.h"
#include "platform/base/error.h"

namespace vorn::terminal {

/// The longest line a script may hold, in bytes before its line end ("\n" or "\r\n").
inline constexpr std::size_t kMaxScriptLineBytes = 2 * 1024 * 1024;
/// "line too long (over N bytes)" (kInvalidArgument), N = kMaxScriptLineBytes.
Error LineTooLong();

/// One command line of a script as the script runners receive it.
struct ScriptLine {
  /// The words after unquoting; a heredoc value is joined to the word written before "<<".
  std::vector<std::string> Words;
  /// Where the command's first line is; no path and line 0 when the text was parsed without a
  /// positive first line number.
  SourceLocation Source;
  /// Lower-cased option name (the text after "--" up to the first "=") to the location where
  /// its value was written: the command's first line, or the first body line for a heredoc
  /// value. Filled only when `Source` is valid (a path and a positive line).
  std::map<std::string, SourceLocation> OptionSources;

  friend bool operator==(const ScriptLine&, const ScriptLine&) = default;
};

/// One parsed, not executed declaration, for languages that interpret their lines themselves.
struct DeclarationSyntax {
  std::vector<std::string> Arguments;
  SourceLocation Source;
  std::map<std::string, SourceLocation> ArgumentSources;

  friend bool operator==(const DeclarationSyntax&, const DeclarationSyntax&) = default;
};

/// Carried by the "missing heredoc terminator" error: the delimiter of the heredoc whose body
/// the text left open.
struct OpenHeredocDetail : ErrorDetail {
  explicit OpenHeredocDetail(std::string d) : delimiter(std::move(d)) {}
  std::string delimiter;
};

/// Whether `line` (without its line end) ends the body of a heredoc with `delimiter`: after
/// leading blanks it starts with the delimiter, followed by a blank or by nothing.
bool EndsHeredoc(std::string_view line, std::string_view delimiter);

/// Follows one command while its lines are collected one at a time by a reader that parses the
/// collected text after each line to see whether the command is whole (the interactive prompt,
/// the reader of model documents). It says when that parse can tell something new: while a
/// heredoc body is open, a line continues, or a part of the command already failed, a parse of
/// the whole text fails as the last one did, and only the lines that end a body or a
/// continuation are looked at again. Collecting a command so costs time linear in its length,
/// and the reader still gets exactly the outcome of parsing the whole text after every line.
///
/// The first line added must start the command: neither blank nor a comment.
class CommandCollector {
 public:
  /// What a parse of the collected text gives.
  enum class Next {
    /// It can succeed: parse the collected text now, and tell the outcome with Parsed.
    kParse,
    /// It fails with "missing heredoc terminator" (kOutOfRange): a heredoc body is open.
    kOpenHeredoc,
    /// It fails with "line continuation has no following line": the last line continues.
    kContinued,
    /// It fails, with the same error whatever lines follow (a quote left open, text after a
    /// heredoc marker).
    kFailed,
  };

  /// Adds the next line, without its line feed; a carriage return that ends it is dropped, as
  /// the parser drops it.
  Next Add(std::string_view line);

  /// The outcome of the parse that kParse asked for. A heredoc left open makes the following
  /// lines its body; a success leaves the collector to answer kParse from then on.
  void Parsed(const Status& outcome);

 private:
  enum class Mode { kStart, kJoining, kBody, kAwaitingParse, kFailed, kUnknown };

  // What the text joined so far leaves: a continuation, or a whole part of the command.
  Next EndOfJoin();
  // A stand-in parse of the part of the command after a heredoc terminator.
  Next ParseAfterTerminator();

  Mode mode_ = Mode::kStart;
  // Whether the joined text is the command's first line (the reader's own parse then tells)
  // or the rest of a terminator line (a stand-in parse tells).
  bool first_part_ = true;
  std::string joined_;     // the trimmed text of the part being joined, continuations applied
  std::string delimiter_;  // of the open heredoc
  // "<<DELIM", a line feed and the lines from the terminator on: the part after the
  // terminator reads the same in the whole command whatever came before it.
  std::string stand_in_;
};

/// Splits a whole script text into its command lines, in text order, before anything runs.
///
/// `path` and `first_line` name the text: when `first_line` is positive, a command starting
/// on the text's line of index i (from 0) is located at `path`, line `first_line` + i;
/// otherwise commands carry no location. Blank lines, comment lines (first non-blank
/// character "#") and commands without words yield nothing.
///
/// Errors (any one rejects the whole text):
/// - "line too long (over 2097152 bytes)" (kInvalidArgument) for a line over
///   kMaxScriptLineBytes, before any command is read;
/// - "line continuation has no following line" (kInvalidArgument) when a command's first
///   line continues on a line that does not exist;
/// - "parse command on line N: <cause>" for the other syntax errors, N counting lines from 1
///   within `text` (not from `first_line`), the cause kept in the chain: "unfinished escape
///   sequence", "unterminated quoted string", "missing heredoc delimiter", "unexpected content
///   after heredoc marker", "line continuation has no following line" (all kInvalidArgument)
///   and "missing heredoc terminator \"DELIM\"" (kOutOfRange, with an OpenHeredocDetail: the
///   text ended inside a heredoc body, so a reader of interactive input may ask for more lines).
///
/// The result owns its words; `text` is not referenced after the call.
[[nodiscard]] Expected<std::vector<ScriptLine>> ParseScript(std::string_view text,
                                                            std::string_view path, int first_line);

/// Reads `in` to its end, then parses it as ParseScript does. Reading stops early, with the
/// too-long error, as soon as one line exceeds kMaxScriptLineBytes; a stream that fails
/// gives "reading script: ..." (kDataLoss). Never throws, whatever the stream's exception mask.
[[nodiscard]] Expected<std::vector<ScriptLine>> ParseScriptReader(std::istream& in,
                                                                  std::string_view path,
                                                                  int first_line);

/// The command lines of a script read from `in`, as word lists, without locations.
[[nodiscard]] Expected<std::vector<std::vector<std::string>>> ParseCommandsReader(std::istream& in);

/// What the reader makes of a byte of a word that begins no valid UTF-8 character.
enum class InvalidBytes {
  /// It reads as U+FFFD, as everywhere in script text.
  kReplace,
  /// It is kept as written, for a reader of values that must refuse such a word rather than
  /// take a changed one. Nothing else reads differently: the lines, the words and the heredoc
  /// delimiters (whose invalid bytes still read as U+FFFD) are those of kReplace, and heredoc
  /// bodies are kept as written in both modes.
  kKeep,
};

/// The command lines of a script text, as word lists, without locations.
[[nodiscard]] Expected<std::vector<std::vector<std::string>>> ParseCommandsString(
    std::string_view text, InvalidBytes invalid = InvalidBytes::kReplace);

/// The declarations of a text named `path` whose first line is numbered `first_line`, with
/// their locations (see ParseScript for numbering, option locations and errors).
[[nodiscard]] Expected<std::vector<DeclarationSyntax>> ParseDeclarationsString(
    std::string_view text, std::string_view path, int first_line);

}  // namespace vorn::terminal
