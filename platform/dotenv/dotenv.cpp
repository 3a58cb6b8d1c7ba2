#include "platform/dotenv/dotenv.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/gosem/strconv.h"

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
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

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
  std::unexpected<Error> ErrorAt(int line, std::string_view message) const {
    std::string text = path_.empty() ? "line " + std::to_string(line)
                                     : std::string(path_) + ":" + std::to_string(line);
    text.append(": ").append(message);
    return Fail(std::move(text), ErrorCode::kInvalidArgument);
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
    const int start_line = line_;
    SkipExport();
    const size_t key_start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && !IsBlank(text_[pos_]) &&
           text_[pos_] != '\n') {
      ++pos_;
    }
    const std::string key = text_.substr(key_start, pos_ - key_start);
    if (key.empty()) return ErrorAt(start_line, "missing variable name before \"=\"");
    if (!IsValidName(key)) {
      return ErrorAt(start_line, "invalid variable name " + gosem::Quote(key));
    }
    SkipBlanks();
    if (pos_ == text_.size() || text_[pos_] != '=') {
      return ErrorAt(start_line, "expected \"=\" after variable name " + gosem::Quote(key));
    }
    ++pos_;
    const size_t value_start = pos_;
    SkipBlanks();
    std::string value;
    if (AtEndOfLine()) {
      // empty value
    } else if (text_[pos_] == '\'') {
      VORN_ASSIGN_OR_RETURN(value, ParseSingleQuoted(start_line), "");
      VORN_TRY(EndAfterQuote(), "");
    } else if (text_[pos_] == '"') {
      VORN_ASSIGN_OR_RETURN(value, ParseDoubleQuoted(start_line), "");
      VORN_TRY(EndAfterQuote(), "");
    } else {
      VORN_ASSIGN_OR_RETURN(value, ParseUnquoted(start_line, pos_ > value_start), "");
    }
    Store(key, std::move(value));
    return Ok();
  }

  [[nodiscard]] Expected<std::string> ParseSingleQuoted(int start_line) {
    const size_t close = text_.find('\'', pos_ + 1);
    if (close == std::string::npos) {
      return ErrorAt(start_line, "unterminated single-quoted value");
    }
    std::string value = text_.substr(pos_ + 1, close - pos_ - 1);
    line_ += static_cast<int>(std::count(value.begin(), value.end(), '\n'));
    pos_ = close + 1;
    return value;
  }

  [[nodiscard]] Expected<std::string> ParseDoubleQuoted(int start_line) {
    std::string value;
    size_t i = pos_ + 1;
    for (;;) {
      if (i >= text_.size()) return ErrorAt(start_line, "unterminated double-quoted value");
      const char c = text_[i];
      if (c == '"') {
        pos_ = i + 1;
        return value;
      }
      if (c == '$') {
        VORN_TRY(ExpandReference(text_, i, value, start_line), "");
        continue;
      }
      if (c == '\\') {
        if (i + 1 >= text_.size()) {
          return ErrorAt(start_line, "unterminated double-quoted value");
        }
        const char next = text_[i + 1];
        switch (next) {
          case 'n': value.push_back('\n'); break;
          case 'r': value.push_back('\r'); break;
          case 't': value.push_back('\t'); break;
          case '\\':
          case '"':
          case '$':
          case '`':
          case '!':
          case '\'': value.push_back(next); break;
          default:
            value.push_back('\\');
            value.push_back(next);
            if (next == '\n') ++line_;
        }
        i += 2;
        continue;
      }
      if (c == '\n') ++line_;
      value.push_back(c);
      ++i;
    }
  }

  [[nodiscard]] Expected<std::string> ParseUnquoted(int start_line, bool blank_before) {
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
    std::string value;
    size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] == '$') {
        VORN_TRY(ExpandReference(raw, i, value, start_line), "");
      } else {
        value.push_back(raw[i++]);
      }
    }
    return value;
  }

  // After a closing quote: blanks, then an optional comment, then the end of the line.
  [[nodiscard]] Status EndAfterQuote() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '#') SkipToEndOfLine();
    if (!AtEndOfLine()) return ErrorAt(line_, "unexpected text after closing quote");
    return Ok();
  }

  // Expands the reference that starts with the "$" at text[i] into `out` and moves `i` past it.
  [[nodiscard]] Status ExpandReference(std::string_view text, size_t& i, std::string& out,
                                       int start_line) {
    if (i + 1 < text.size() && text[i + 1] == '{') {
      size_t j = i + 2;
      while (j < text.size() && IsNameChar(text[j])) ++j;
      if (j < text.size() && text[j] == '}' && j > i + 2 && IsNameStart(text[i + 2])) {
        out.append(Lookup(text.substr(i + 2, j - i - 2)));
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
      return ErrorAt(start_line,
                     "invalid variable reference " + gosem::Quote(text.substr(i, shown_end - i)));
    }
    if (i + 1 < text.size() && IsNameStart(text[i + 1])) {
      size_t j = i + 1;
      while (j < text.size() && IsNameChar(text[j])) ++j;
      out.append(Lookup(text.substr(i + 1, j - i - 1)));
      i = j;
      return Ok();
    }
    out.push_back('$');
    ++i;
    return Ok();
  }

  std::string_view Lookup(std::string_view name) const {
    const auto found = index_.find(std::string(name));
    return found == index_.end() ? std::string_view() : entries_[found->second].value;
  }

  void Store(const std::string& key, std::string value) {
    const auto [found, inserted] = index_.emplace(key, entries_.size());
    if (inserted) {
      entries_.push_back(Entry{key, std::move(value)});
    } else {
      entries_[found->second].value = std::move(value);
    }
  }

  const std::string text_;
  const std::string_view path_;  // owned by the caller of Parse, which outlives the parser
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;  // name -> position in entries_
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

Expected<std::vector<Entry>> Read(const confined::Root& root, std::string_view rel) {
  VORN_ASSIGN_OR_RETURN(const std::string text, root.ReadFile(rel), "");
  return Parse(text, rel);
}

Expected<std::string> Format(std::span<const Entry> entries) {
  std::string out;
  std::unordered_set<std::string_view> seen;
  for (const Entry& entry : entries) {
    if (!IsValidName(entry.key)) {
      return Fail("invalid variable name " + gosem::Quote(entry.key), ErrorCode::kInvalidArgument);
    }
    if (!seen.insert(entry.key).second) {
      return Fail("duplicate variable name " + gosem::Quote(entry.key),
                  ErrorCode::kInvalidArgument);
    }
    out.append(entry.key).push_back('=');
    AppendValue(out, entry.value);
    out.push_back('\n');
  }
  return out;
}

Status WriteFile(const confined::Root& root, std::string_view rel, std::span<const Entry> entries,
                 mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const std::string text, Format(entries), "");
  return root.WriteFile(rel, text, mode);
}

}  // namespace vorn::dotenv
