#include "app/terminal/syntax/script_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "app/terminal/syntax/builtin_text.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"

namespace vorn::terminal {

constexpr std::size_t kFirstReadBytes = 64 * 1024;
// What an invalid UTF-8 byte of a word reads as: U+FFFD.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

namespace {
// Byte classes of the tokenizer outside quotes. Everything kPlain is copied as a run.
enum ByteClass : std::uint8_t { kPlain, kBlank, kQuote, kBackslash, kLess, kNonAscii };
}  // namespace

static constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  classes[' '] = kBlank;
  classes['\t'] = kBlank;
  classes['"'] = kQuote;
  classes['\''] = kQuote;
  classes['\\'] = kBackslash;
  classes['<'] = kLess;
  for (int b = 0x80; b < 0x100; ++b) classes[b] = kNonAscii;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();

static std::uint8_t ClassOf(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }
static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ---- characters -----------------------------------------------------------------------------

// Appends the character at s[i] and returns the index after it. An invalid UTF-8 byte stands
// alone and is appended as U+FFFD, or as it is with InvalidBytes::kKeep.
static std::size_t AppendChar(std::string& out, std::string_view s, std::size_t i,
                              InvalidBytes invalid = InvalidBytes::kReplace) {
  const gosem::DecodedRune d = gosem::DecodeRune(s.substr(i));
  if (d.size == 1 && d.rune == gosem::kRuneError) {
    if (invalid == InvalidBytes::kKeep) out.push_back(s[i]);
    else out.append(kReplacementChar);
    return i + 1;
  }
  const auto size = static_cast<std::size_t>(d.size);
  out.append(s.data() + i, size);
  return i + size;
}

static std::string_view TrimLeftBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

static std::string_view TrimRightBlanks(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

// ---- errors ---------------------------------------------------------------------------------

// "parse command on line N: CAUSE", the cause's code kept.
static Error OnLine(std::size_t line_number, const Error& cause) {
  return Wrapf(cause, "parse command on line {}", line_number);
}

Error LineTooLong() {
  return InvalidArgument("line too long (over {} bytes)", kMaxScriptLineBytes);
}

bool EndsHeredoc(std::string_view line, std::string_view delimiter) {
  const std::string_view candidate = TrimLeftBlanks(line);
  return candidate.starts_with(delimiter) &&
         (candidate.size() == delimiter.size() || IsBlank(candidate[delimiter.size()]));
}

// ---- line continuation ----------------------------------------------------------------------

// Whether a trimmed text continues on the next line: after trailing blanks it ends in an odd
// number of backslashes (an even number is escaped backslashes).
static bool EndsInContinuation(std::string_view text) {
  text = TrimRightBlanks(text);
  std::size_t backslashes = 0;
  while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\') {
    ++backslashes;
  }
  return backslashes % 2 == 1;
}

// Joins `next_line` to a text that EndsInContinuation: the trailing blanks and the final
// backslash give way to one blank and the next line, trimmed.
static void AppendContinuedLine(std::string& joined, std::string_view next_line) {
  joined.resize(TrimRightBlanks(joined).size() - 1);
  joined.push_back(' ');
  joined.append(gosem::TrimSpace(next_line));
}

// ---- the reader -----------------------------------------------------------------------------

namespace {

struct HeredocMarker {
  std::string prefix;     // the unfinished word written before "<<", possibly empty
  std::string delimiter;  // never empty
};

// Splits a script text into command lines. One instance reads one text; it references the
// text (and the path) only while Read runs.
class ScriptReader {
 public:
  ScriptReader(std::string_view text, std::string_view path, int first_line,
               InvalidBytes invalid = InvalidBytes::kReplace)
      : text_(text), path_(path), first_line_(first_line), invalid_(invalid) {}

  [[nodiscard]] Expected<std::vector<ScriptLine>> Read() {
    VORN_TRY(SplitLines(), "");
    for (std::size_t i = 0; i < lines_.size();) {
      const std::string_view text = gosem::TrimSpace(lines_[i]);
      if (text.empty() || text.front() == '#') {
        ++i;
        continue;
      }
      VORN_TRY(ReadCommand(i, text), "");
      i = last_ + 1;
    }
    return std::move(commands_);
  }

 private:
  // Cuts the text into lines at line feeds, dropping one carriage return before each line
  // feed (and at the very end); a final line feed does not start an empty line.
  [[nodiscard]] Status SplitLines() {
    std::size_t start = 0;
    while (start < text_.size()) {
      const void* found = std::memchr(text_.data() + start, '\n', text_.size() - start);
      const std::size_t end =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data())
                : text_.size();
      std::string_view line = text_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxScriptLineBytes) return Fail(LineTooLong());
      lines_.push_back(line);
      start = end + 1;
    }
    return Ok();
  }

  // The location of a line given by its index within the text.
  SourceLocation LocationOf(std::size_t index) const {
    if (first_line_ <= 0) return {};
    const auto line = static_cast<long long>(first_line_) + static_cast<long long>(index);
    return {std::string(path_),
            static_cast<int>(std::min<long long>(line, std::numeric_limits<int>::max()))};
  }

  // Reads the command whose first line has index `start` and trimmed text `text`; leaves
  // last_ at the index of the last line it consumed.
  [[nodiscard]] Status ReadCommand(std::size_t start, std::string_view text) {
    last_ = start;
    current_ = ScriptLine{};
    words_.clear();
    current_.Source = LocationOf(start);
    record_options_ = current_.Source.valid();

    // A failed continuation of the first line carries no line number.
    VORN_ASSIGN_OR_RETURN(std::string_view segment, JoinContinuations(text), "");
    for (;;) {
      const std::size_t first_word = words_.size();
      auto marker = SplitWords(segment);
      if (!marker) return Fail(OnLine(last_ + 1, marker.error()));
      RecordOptions(first_word, current_.Source);
      if (!*marker) break;

      VORN_ASSIGN_OR_RETURN(std::string_view rest, ReadHeredoc(**marker), "");
      if (rest.empty()) break;
      auto joined = JoinContinuations(rest);
      if (!joined) return Fail(OnLine(last_ + 1, joined.error()));
      segment = *joined;
    }
    if (words_.empty()) return Ok();
    // One allocation of the exact size; words_ keeps its capacity for the next command.
    current_.Words.assign(std::make_move_iterator(words_.begin()),
                          std::make_move_iterator(words_.end()));
    commands_.push_back(std::move(current_));
    return Ok();
  }

  // Applies line continuation to a trimmed text: while it ends in an odd number of
  // backslashes, the final backslash is replaced by one blank and the next trimmed line.
  // The result views either the source or joined_, valid until the next call.
  [[nodiscard]] Expected<std::string_view> JoinContinuations(std::string_view text) {
    bool in_buffer = false;
    while (EndsInContinuation(text)) {
      if (last_ + 1 >= lines_.size()) {
        return FailInvalid("line continuation has no following line");
      }
      if (!in_buffer) {
        joined_.assign(text);
        in_buffer = true;
      }
      ++last_;
      AppendContinuedLine(joined_, lines_[last_]);
      text = joined_;
    }
    return text;
  }

  // Appends the words of one joined text to words_. Returns the heredoc marker when
  // the text ends in one; the unfinished word before "<<" is then the marker's prefix.
  [[nodiscard]] Expected<std::optional<HeredocMarker>> SplitWords(std::string_view s) {
    std::vector<std::string>& words = words_;
    std::string word;
    bool started = false;
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
      std::size_t run = i;
      while (run < n && ClassOf(s[run]) == kPlain) ++run;
      if (run > i) {
        word.append(s.data() + i, run - i);
        started = true;
        i = run;
        if (i == n) break;
      }
      switch (ClassOf(s[i])) {
        case kBlank:
          if (started) {
            words.push_back(std::move(word));
            word.clear();
            started = false;
          }
          ++i;
          break;
        case kQuote: {
          VORN_ASSIGN_OR_RETURN(i, AppendQuoted(word, s, i), "");
          started = true;
          break;
        }
        case kBackslash:
          if (i + 1 == n) return FailInvalid("unfinished escape sequence");
          i = AppendChar(word, s, i + 1, invalid_);
          started = true;
          break;
        case kLess:
          if (i + 1 < n && s[i + 1] == '<') return ReadMarker(std::move(word), s.substr(i + 2));
          word.push_back('<');
          started = true;
          ++i;
          break;
        default:  // kNonAscii
          i = AppendChar(word, s, i, invalid_);
          started = true;
          break;
      }
    }
    if (started) words.push_back(std::move(word));
    return std::nullopt;
  }

  // Appends the contents of the quoted part opening at s[open]; returns the index after its
  // closing quote. Escapes work inside quotes too.
  [[nodiscard]] Expected<std::size_t> AppendQuoted(std::string& word, std::string_view s,
                                                   std::size_t open) const {
    const char quote = s[open];
    const std::size_t n = s.size();
    std::size_t i = open + 1;
    for (;;) {
      std::size_t run = i;
      while (run < n && s[run] != quote && s[run] != '\\' &&
             static_cast<unsigned char>(s[run]) < 0x80) {
        ++run;
      }
      word.append(s.data() + i, run - i);
      i = run;
      if (i == n) return FailInvalid("unterminated quoted string");
      if (s[i] == quote) return i + 1;
      if (s[i] == '\\') {
        if (i + 1 == n) return FailInvalid("unfinished escape sequence");
        i = AppendChar(word, s, i + 1, invalid_);
      } else {
        i = AppendChar(word, s, i, invalid_);
      }
    }
  }

  // Reads the delimiter after "<<" (`rest` is the text after the marker). Its invalid bytes
  // read as U+FFFD in either mode, so both find the same terminator line.
  [[nodiscard]] static Expected<std::optional<HeredocMarker>> ReadMarker(std::string prefix,
                                                                         std::string_view rest) {
    rest = TrimLeftBlanks(rest);
    std::string delimiter;
    std::size_t i = 0;
    while (i < rest.size() && !IsBlank(rest[i])) i = AppendChar(delimiter, rest, i);
    if (delimiter.empty()) return FailInvalid("missing heredoc delimiter");
    if (!TrimLeftBlanks(rest.substr(i)).empty()) {
      return FailInvalid("unexpected content after heredoc marker");
    }
    return HeredocMarker{std::move(prefix), std::move(delimiter)};
  }

  // Reads the body after the marker line last_ up to its terminator line, appends the prefix
  // and the body as one word, and returns the trimmed text after the delimiter on the
  // terminator line (empty when the command ends there). Leaves last_ at the terminator.
  [[nodiscard]] Expected<std::string_view> ReadHeredoc(const HeredocMarker& marker) {
    const std::size_t marker_line = last_;
    const std::string_view delimiter = marker.delimiter;
    std::size_t body_bytes = 0;
    for (std::size_t j = marker_line + 1; j < lines_.size(); ++j) {
      if (!EndsHeredoc(lines_[j], delimiter)) {
        body_bytes += lines_[j].size() + 1;
        continue;
      }
      std::string word;
      word.reserve(marker.prefix.size() + body_bytes);
      word.append(marker.prefix);
      for (std::size_t k = marker_line + 1; k < j; ++k) {
        if (k > marker_line + 1) word.push_back('\n');
        word.append(lines_[k]);
      }
      words_.push_back(std::move(word));
      RecordOptions(words_.size() - 1, LocationOf(marker_line + 1));
      last_ = j;
      return gosem::TrimSpace(TrimLeftBlanks(lines_[j]).substr(delimiter.size()));
    }
    return Fail(OnLine(marker_line + 1,
                       Error::WithDetail("missing heredoc terminator " + gosem::Quote(delimiter),
                                         ErrorCode::kOutOfRange,
                                         std::make_shared<OpenHeredocDetail>(marker.delimiter))));
  }

  // Records `where` for every option named by the words from index `first_word` on; a later
  // occurrence of an option replaces the location of an earlier one.
  void RecordOptions(std::size_t first_word, const SourceLocation& where) {
    if (!record_options_) return;
    for (std::size_t w = first_word; w < words_.size(); ++w) {
      const std::string_view word = words_[w];
      if (word.size() < 3 || !word.starts_with("--") || word[2] == '=') continue;
      std::string name = gosem::ToLowerString(word.substr(2, word.find('=') - 2));
      current_.OptionSources.insert_or_assign(std::move(name), where);
    }
  }

  const std::string_view text_;
  const std::string_view path_;
  const int first_line_;
  const InvalidBytes invalid_;

  std::vector<std::string_view> lines_;  // views into text_
  std::vector<ScriptLine> commands_;
  ScriptLine current_;              // the command being read, but for its words
  std::vector<std::string> words_;  // the words of current_, moved there when it is done
  bool record_options_ = false;     // whether current_ has a valid location
  std::size_t last_ = 0;            // index of the last line the current command consumed
  std::string joined_;              // the text of continued lines
};

}  // namespace

// ---- collecting a command line by line -----------------------------------------------------

CommandCollector::Next CommandCollector::Add(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  switch (mode_) {
    case Mode::kStart:
      joined_.assign(gosem::TrimSpace(line));
      first_part_ = true;
      return EndOfJoin();
    case Mode::kJoining:
      AppendContinuedLine(joined_, line);
      if (!first_part_) stand_in_.append(line).push_back('\n');
      return EndOfJoin();
    case Mode::kBody: {
      if (!EndsHeredoc(line, delimiter_)) return Next::kOpenHeredoc;
      const std::string_view rest =
          gosem::TrimSpace(TrimLeftBlanks(line).substr(delimiter_.size()));
      if (rest.empty()) {
        mode_ = Mode::kAwaitingParse;
        return Next::kParse;
      }
      stand_in_.assign("<<").append(delimiter_).append("\n").append(line).push_back('\n');
      joined_.assign(rest);
      first_part_ = false;
      return EndOfJoin();
    }
    case Mode::kFailed:
      return Next::kFailed;
    case Mode::kAwaitingParse:  // the reader did not say how its parse went
    case Mode::kUnknown:
      mode_ = Mode::kUnknown;
      return Next::kParse;
  }
  return Next::kParse;
}

CommandCollector::Next CommandCollector::EndOfJoin() {
  if (EndsInContinuation(joined_)) {
    mode_ = Mode::kJoining;
    return Next::kContinued;
  }
  if (!first_part_) return ParseAfterTerminator();
  mode_ = Mode::kAwaitingParse;
  return Next::kParse;
}

CommandCollector::Next CommandCollector::ParseAfterTerminator() {
  const auto parsed = ParseScript(stand_in_, "", 0);
  if (parsed) {
    mode_ = Mode::kAwaitingParse;
    return Next::kParse;
  }
  if (const auto* open = parsed.error().As<OpenHeredocDetail>()) {
    delimiter_ = open->delimiter;
    mode_ = Mode::kBody;
    return Next::kOpenHeredoc;
  }
  mode_ = Mode::kFailed;
  return Next::kFailed;
}

void CommandCollector::Parsed(const Status& outcome) {
  if (mode_ != Mode::kAwaitingParse) return;
  if (outcome) {
    // The text holds a whole command (or none); what more lines do is not followed here.
    mode_ = Mode::kUnknown;
    return;
  }
  if (const auto* open = outcome.error().As<OpenHeredocDetail>()) {
    delimiter_ = open->delimiter;
    mode_ = Mode::kBody;
    return;
  }
  // A part of the command that is read whole (its continuations joined) failed to split, and
  // no later line changes that part.
  mode_ = Mode::kFailed;
}

[[nodiscard]] static Expected<std::vector<std::vector<std::string>>> WordsOf(
    Expected<std::vector<ScriptLine>> parsed) {
  if (!parsed) return Fail(parsed.error());
  std::vector<std::vector<std::string>> commands;
  commands.reserve(parsed->size());
  for (ScriptLine& line : *parsed) commands.push_back(std::move(line.Words));
  return commands;
}

Expected<std::vector<ScriptLine>> ParseScript(std::string_view text, std::string_view path,
                                              int first_line) {
  return ScriptReader(text, path, first_line).Read();
}

Expected<std::vector<ScriptLine>> ParseScriptReader(std::istream& in, std::string_view path,
                                                    int first_line) {
  std::string text;
  // Bytes since the last line feed, to stop reading a line that can never fit; one more than
  // the limit is allowed for a carriage return before the line feed. ParseScript then checks
  // every line exactly.
  std::size_t line_bytes = 0;
  for (bool more = true; more;) {
    const std::size_t old_size = text.size();
    std::size_t got = 0;
    try {
      text.resize(old_size + kFirstReadBytes);
      in.read(text.data() + old_size, static_cast<std::streamsize>(kFirstReadBytes));
      got = static_cast<std::size_t>(in.gcount());
    } catch (const std::exception& e) {
      // Only a stream whose exception mask the caller set throws here; with eofbit or failbit
      // in the mask it throws at the plain end of the input.
      if (in.bad() || !in.eof()) {
        return Fail(std::string("reading script: ") + e.what(), ErrorCode::kDataLoss);
      }
      got = static_cast<std::size_t>(in.gcount());
    }
    text.resize(old_size + got);
    if (in.bad()) return Fail("reading script: input stream failed", ErrorCode::kDataLoss);

    const std::size_t last_feed = std::string_view(text.data() + old_size, got).rfind('\n');
    line_bytes = last_feed == std::string_view::npos ? line_bytes + got : got - last_feed - 1;
    if (line_bytes > kMaxScriptLineBytes + 1) return Fail(LineTooLong());
    more = got == kFirstReadBytes;
  }
  return ParseScript(text, path, first_line);
}

Expected<std::vector<std::vector<std::string>>> ParseCommandsReader(std::istream& in) {
  return WordsOf(ParseScriptReader(in, "", 0));
}

Expected<std::vector<std::vector<std::string>>> ParseCommandsString(std::string_view text,
                                                                    InvalidBytes invalid) {
  return WordsOf(ScriptReader(text, "", 0, invalid).Read());
}

Expected<std::vector<DeclarationSyntax>> ParseDeclarationsString(std::string_view text,
                                                                 std::string_view path,
                                                                 int first_line) {
  VORN_ASSIGN_OR_RETURN(std::vector<ScriptLine> lines, ParseScript(text, path, first_line), "");
  std::vector<DeclarationSyntax> declarations;
  declarations.reserve(lines.size());
  for (ScriptLine& line : lines) {
    declarations.push_back(DeclarationSyntax{std::move(line.Words), std::move(line.Source),
                                             std::move(line.OptionSources)});
  }
  return declarations;
}

}  // namespace vorn::terminal
