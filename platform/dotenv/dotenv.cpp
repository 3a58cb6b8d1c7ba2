#include "platform/dotenv/dotenv.h"
#include "platform/dotenv/errors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/confined/read_file.h"
#include "platform/gosem/path.h"

namespace vorn::dotenv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Characters that a bare value may hold: nothing that quoting, comments, references or
// trimming would treat specially.
bool IsBareChar(char c) {
  if (IsNameChar(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '/':
    case ':':
    case '@':
    case '%':
    case '+':
    case ',':
    case '=': return true;
    default: return false;
  }
}

// "\r\n" becomes "\n"; a leading byte-order mark goes.
std::string Normalize(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t cr = text.find("\r\n"); cr != std::string_view::npos;
       cr = text.find("\r\n", start)) {
    out.append(text.substr(start, cr - start));
    start = cr + 1;  // the "\n"
  }
  out.append(text.substr(start));
  return out;
}

// Names as keys of the index, found again by a view into the text without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view path) : text_(Normalize(text)), path_(path) {}

  [[nodiscard]] Expected<std::vector<Entry>> Run() {
    while (pos_ < text_.size()) {
      SkipBlanks();
      if (pos_ == text_.size()) break;
      if (text_[pos_] == '\n') {
        ++pos_;
        ++line_;
        continue;
      }
      if (text_[pos_] == '#') {
        SkipToEndOfLine();
        continue;
      }
      VORN_TRY(ParseAssignment(), "");
    }
    return std::move(entries_);
  }

 private:
  std::unexpected<Error> ErrorAt(int line, const Error& error) const {
    return Fail(AtLine(path_, line, error));
  }

  bool AtEndOfLine() const { return pos_ == text_.size() || text_[pos_] == '\n'; }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  void SkipToEndOfLine() {
    while (!AtEndOfLine()) ++pos_;
  }

  // "export" and blanks before a name are dropped; "export=1" assigns "export".
  void SkipExport() {
    constexpr std::string_view kExport = "export";
    if (std::string_view(text_).substr(pos_).starts_with(kExport) &&
        pos_ + kExport.size() < text_.size() && IsBlank(text_[pos_ + kExport.size()])) {
      size_t after = pos_ + kExport.size();
      while (after < text_.size() && IsBlank(text_[after])) ++after;
      if (after < text_.size() && IsNameStart(text_[after])) pos_ = after;
    }
  }

  [[nodiscard]] Status ParseAssignment() {
    start_line_ = line_;
    SkipExport();
    const size_t key_start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && !IsBlank(text_[pos_]) &&
           text_[pos_] != '\n') {
      ++pos_;
    }
    key_ = std::string_view(text_).substr(key_start, pos_ - key_start);
    if (key_.empty()) return ErrorAt(start_line_, MissingName());
    if (!IsValidName(key_)) {
      return ErrorAt(start_line_, InvalidName(key_));
    }
    SkipBlanks();
    if (pos_ == text_.size() || text_[pos_] != '=') {
      return ErrorAt(start_line_, ExpectedEquals(key_));
    }
    ++pos_;
    const size_t value_start = pos_;
    SkipBlanks();
    std::string value;
    extended_bytes_.reset();
    if (AtEndOfLine()) {
      // empty value
    } else if (text_[pos_] == '\'') {
      VORN_TRY(ParseSingleQuoted(value), "");
      VORN_TRY(EndAfterQuote(), "");
    } else if (text_[pos_] == '"') {
      VORN_TRY(ParseDoubleQuoted(value), "");
      VORN_TRY(EndAfterQuote(), "");
    } else {
      VORN_TRY(ParseUnquoted(value, pos_ > value_start), "");
    }
    return Store(key_, std::move(value));
  }

  [[nodiscard]] Status ParseSingleQuoted(std::string& value) {
    const size_t close = text_.find('\'', pos_ + 1);
    if (close == std::string::npos) {
      return ErrorAt(start_line_, UnterminatedSingleQuoted());
    }
    const std::string_view literal = std::string_view(text_).substr(pos_ + 1, close - pos_ - 1);
    VORN_TRY(Append(value, literal), "");
    line_ += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
    pos_ = close + 1;
    return Ok();
  }

  [[nodiscard]] Status ParseDoubleQuoted(std::string& value) {
    const std::string_view text = text_;
    size_t i = pos_ + 1;
    for (;;) {
      // The run of plain characters up to the next one that means something here.
      const size_t special = std::min(text.find_first_of("\"$\\", i), text.size());
      const std::string_view run = text.substr(i, special - i);
      VORN_TRY(Append(value, run), "");
      line_ += static_cast<int>(std::count(run.begin(), run.end(), '\n'));
      i = special;
      if (i >= text.size()) return ErrorAt(start_line_, UnterminatedDoubleQuoted());
      const char c = text[i];
      if (c == '"') {
        pos_ = i + 1;
        return Ok();
      }
      if (c == '$') {
        VORN_TRY(ExpandReference(text, i, value), "");
        continue;
      }
      if (i + 1 >= text.size()) return ErrorAt(start_line_, UnterminatedDoubleQuoted());
      const char next = text[i + 1];
      switch (next) {
        case 'n': VORN_TRY(Append(value, "\n"), ""); break;
        case 'r': VORN_TRY(Append(value, "\r"), ""); break;
        case 't': VORN_TRY(Append(value, "\t"), ""); break;
        case '\\':
        case '"':
        case '$':
        case '`':
        case '!':
        case '\'': VORN_TRY(Append(value, text.substr(i + 1, 1)), ""); break;
        default:
          VORN_TRY(Append(value, text.substr(i, 2)), "");
          if (next == '\n') ++line_;
      }
      i += 2;
    }
  }

  [[nodiscard]] Status ParseUnquoted(std::string& value, bool blank_before) {
    const size_t end = text_.find('\n', pos_);
    std::string_view raw = std::string_view(text_).substr(
        pos_, end == std::string::npos ? std::string_view::npos : end - pos_);
    pos_ += raw.size();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#' && (i == 0 ? blank_before : IsBlank(raw[i - 1]))) {
        raw = raw.substr(0, i);
        break;
      }
    }
    while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);
    size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] == '$') {
        VORN_TRY(ExpandReference(raw, i, value), "");
        continue;
      }
      const size_t next = std::min(raw.find('$', i), raw.size());
      VORN_TRY(Append(value, raw.substr(i, next - i)), "");
      i = next;
    }
    return Ok();
  }

  // After a closing quote: blanks, then an optional comment, then the end of the line.
  [[nodiscard]] Status EndAfterQuote() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '#') SkipToEndOfLine();
    if (!AtEndOfLine()) return ErrorAt(line_, TextAfterClosingQuote());
    return Ok();
  }

  // Expands the reference that starts with the "$" at text[i] into `value` and moves `i` past
  // it.
  [[nodiscard]] Status ExpandReference(std::string_view text, size_t& i, std::string& value) {
    if (i + 1 < text.size() && text[i + 1] == '{') {
      size_t j = i + 2;
      while (j < text.size() && IsNameChar(text[j])) ++j;
      if (j < text.size() && text[j] == '}' && j > i + 2 && IsNameStart(text[i + 2])) {
        VORN_TRY(AppendVariable(value, text.substr(i + 2, j - i - 2)), "");
        i = j + 1;
        return Ok();
      }
      // Show the reference up to its closing brace when there is one on the line.
      size_t shown_end = j;
      while (shown_end < text.size() && text[shown_end] != '}' && text[shown_end] != '\n' &&
             text[shown_end] != '"') {
        ++shown_end;
      }
      if (shown_end < text.size() && text[shown_end] == '}') ++shown_end;
      return ErrorAt(start_line_, InvalidReference(text.substr(i, shown_end - i)));
    }
    if (i + 1 < text.size() && IsNameStart(text[i + 1])) {
      size_t j = i + 1;
      while (j < text.size() && IsNameChar(text[j])) ++j;
      VORN_TRY(AppendVariable(value, text.substr(i + 1, j - i - 1)), "");
      i = j;
      return Ok();
    }
    VORN_TRY(Append(value, "$"), "");
    ++i;
    return Ok();
  }

  // Appends the value of `name`. A value that starts by extending the variable it assigns
  // ("PATH=$PATH:/more") takes over that variable's text instead of copying it, so a file
  // that extends one variable line after line costs what it adds, not the square of the
  // result; the taken text, the first extended_bytes_ of `value`, stands for the old value in
  // later references of the same assignment.
  [[nodiscard]] Status AppendVariable(std::string& value, std::string_view name) {
    if (name == key_) {
      if (extended_bytes_) return AppendOwnPrefix(value, *extended_bytes_);
      const auto found = index_.find(name);
      if (value.empty() && found != index_.end()) {
        value = std::move(entries_[found->second].value);
        extended_bytes_ = value.size();
        return Ok();
      }
    }
    return Append(value, Lookup(name));
  }

  [[nodiscard]] Status AppendOwnPrefix(std::string& value, size_t bytes) {
    VORN_TRY(CheckRoom(value, bytes), "");
    value.append(value, 0, bytes);  // std::string copies from itself correctly
    produced_ += bytes;
    return Ok();
  }

  // Appends `piece` within the bounds of one value and of the whole text.
  [[nodiscard]] Status Append(std::string& value, std::string_view piece) {
    VORN_TRY(CheckRoom(value, piece.size()), "");
    value.append(piece);
    produced_ += piece.size();
    return Ok();
  }

  [[nodiscard]] Status CheckRoom(const std::string& value, size_t bytes) const {
    if (bytes > kMaxValueBytes - value.size()) {
      return ErrorAt(start_line_, ValueTooLarge(key_));
    }
    if (bytes > kMaxExpandedBytes - produced_) {
      return ErrorAt(start_line_, TotalTooLarge(key_));
    }
    return Ok();
  }

  std::string_view Lookup(std::string_view name) const {
    const auto found = index_.find(name);
    return found == index_.end() ? std::string_view() : entries_[found->second].value;
  }

  [[nodiscard]] Status Store(std::string_view key, std::string value) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
      entries_[found->second].value = std::move(value);
      return Ok();
    }
    if (entries_.size() == kMaxEntries) {
      return ErrorAt(start_line_, TooManyNames(key));
    }
    index_.emplace(std::string(key), entries_.size());
    entries_.push_back(Entry{std::string(key), std::move(value)});
    return Ok();
  }

  const std::string text_;
  const std::string_view path_;  // owned by the caller of Parse, which outlives the parser
  size_t pos_ = 0;
  int line_ = 1;
  // The assignment being parsed: its first line and its name (a view into text_).
  int start_line_ = 1;
  std::string_view key_;
  // Set once the value has taken over the old value of key_: that many leading bytes.
  std::optional<size_t> extended_bytes_;
  size_t produced_ = 0;  // bytes of every value so far, bounded by kMaxExpandedBytes
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;  // name -> entries_
};

void AppendValue(std::string& out, std::string_view value) {
  if (std::all_of(value.begin(), value.end(), IsBareChar)) {
    out.append(value);
    return;
  }
  out.push_back('"');
  for (const char c : value) {
    switch (c) {
      case '\\': out.append("\\\\"); break;
      case '"': out.append("\\\""); break;
      case '$': out.append("\\$"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

bool IsValidName(std::string_view name) {
  return !name.empty() && IsNameStart(name.front()) &&
         std::all_of(name.begin(), name.end(), IsNameChar);
}

Expected<std::vector<Entry>> Parse(std::string_view text, std::string_view path) {
  return Parser(text, path).Run();
}

Expected<std::vector<Entry>> Read(const fs::FileReader& dir, std::string_view rel,
                                  std::string_view shown) {
  VORN_ASSIGN_OR_RETURN(const std::string text, dir.ReadFile(rel, kMaxFileBytes), "");
  return Parse(text, shown.empty() ? rel : shown);
}

Expected<std::string> Format(std::span<const Entry> entries) {
  std::string out;
  std::unordered_set<std::string_view> seen;
  size_t total_bytes = 0;
  for (const Entry& entry : entries) {
    if (!IsValidName(entry.key)) {
      return Fail(InvalidName(entry.key));
    }
    if (!seen.insert(entry.key).second) {
      return Fail(DuplicateName(entry.key));
    }
    // The bounds Parse applies: the values are written escaped, so they expand to themselves.
    if (seen.size() > kMaxEntries) {
      return Fail(TooManyNames(entry.key));
    }
    if (entry.value.size() > kMaxValueBytes) {
      return Fail(ValueTooLarge(entry.key));
    }
    total_bytes += entry.value.size();
    if (total_bytes > kMaxExpandedBytes) {
      return Fail(TotalTooLarge(entry.key));
    }
    out.append(entry.key).push_back('=');
    AppendValue(out, entry.value);
    out.push_back('\n');
  }
  return out;
}

Status WriteFile(fs::FileSystem& dir, std::string_view rel, std::span<const Entry> entries,
                 mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string text, Format(entries), "");
  if (text.size() > kMaxFileBytes) return Fail(confined::FileTooLarge("write", rel, kMaxFileBytes));
  return dir.WriteFile(rel, text, mode);
}

}  // namespace vorn::dotenv
