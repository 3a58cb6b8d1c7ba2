#include "scripts/viewdocument/format.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/encode.h"

namespace vorn::viewdocument {
namespace {

constexpr int kRaw = -1;

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool IsBlank(std::string_view line) { return gosem::TrimSpace(line).empty(); }

bool IsComment(std::string_view line) { return gosem::TrimSpace(line).starts_with('#'); }

// An odd number of backslashes at the end: the line continues on the next one.
bool EndsInOddBackslashes(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && text[text.size() - 1 - count] == '\\') ++count;
  return count % 2 == 1;
}

std::size_t Pieces(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
}

// An option token cut as the formatter reads it: the name after a leading "--" up to the first
// "=", and the value after it; a token without "=" has none.
struct Cut {
  std::string_view name;
  std::string_view value;
};

std::optional<Cut> CutOption(std::string_view token) {
  if (token.starts_with("--")) token.remove_prefix(2);
  const std::size_t eq = token.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Cut{token.substr(0, eq), token.substr(eq + 1)};
}

// The name of an option word: after "--", up to the first "=".
std::string_view OptionName(std::string_view word) {
  word.remove_prefix(2);
  return word.substr(0, word.find('='));
}

Error RepeatedHeredoc(std::string_view name, int line) {
  return InvalidArgument("repeated heredoc option --{} at line {}", name, line);
}

Error CannotLocate(std::string_view name, int line) {
  return InvalidArgument("cannot locate heredoc --{} at line {}", name, line);
}

class Formatter {
 public:
  explicit Formatter(std::string_view source)
      : size_(source.size()),
        lines_(gosem::SplitString(source, "\n")),
        levels_(lines_.size(), 0),
        dropped_(lines_.size(), false) {}

  Status Walk(std::string_view text, std::size_t first, int depth) {
    if (depth > kMaxVornNesting) return FailInvalid("Vorn nesting exceeds 40");
    VORN_ASSIGN_OR_RETURN(
        const std::vector<terminal::DeclarationSyntax> declarations,
        terminal::ParseDeclarationsString(text, "<vorn>", static_cast<int>(first) + 1), "");
    const std::size_t end = first + Pieces(text);
    for (std::size_t i = first; i < end; ++i) levels_[i] = depth;
    for (std::size_t k = 0; k < declarations.size(); ++k) {
      const std::size_t region_end =
          k + 1 < declarations.size()
              ? static_cast<std::size_t>(declarations[k + 1].Source.Line - 1)
              : end;
      VORN_TRY(Declaration(declarations[k], region_end, first), "");
    }
    return Ok();
  }

  std::string Layout(bool indent) const {
    std::string out;
    out.reserve(size_ + size_ / 4);
    bool continued = false;
    bool last_continues = false;  // whether the reader continues the last kept line with text
    // A source ending in a line feed ends in an empty piece, which is no line.
    const std::size_t count =
        !lines_.empty() && lines_.back().empty() ? lines_.size() - 1 : lines_.size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view line = lines_[i];
      if (levels_[i] == kRaw) {
        if (!dropped_[i]) out.append(line).push_back('\n');
        continued = false;
        if (!dropped_[i]) last_continues = false;
        continue;
      }
      if (IsBlank(line)) {
        if (!dropped_[i]) out.push_back('\n');
        continued = false;
        continue;
      }
      const std::string_view trimmed = TrimBlanks(line);
      if (!dropped_[i]) {
        if (indent) out.append(2 * static_cast<std::size_t>(levels_[i] + (continued ? 1 : 0)), ' ');
        out.append(trimmed).push_back('\n');
      }
      continued = !trimmed.starts_with('#') && EndsInOddBackslashes(trimmed);
      if (!dropped_[i]) last_continues = ReaderContinues(i, 0);
    }
    // A last line that continues keeps the blank lines after it, which its declaration may
    // continue onto: without them the text would no longer read.
    if (last_continues) return out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    out.push_back('\n');
    return out;
  }

 private:
  std::string RegionText(std::size_t from, std::size_t to) const {
    std::string text;
    for (std::size_t i = from; i < to && i < lines_.size(); ++i) {
      if (i > from) text.push_back('\n');
      text.append(lines_[i]);
    }
    return text;
  }

  Status Declaration(const terminal::DeclarationSyntax& d, std::size_t region_end,
                     std::size_t block_first) {
    const std::vector<std::string>& tokens = d.Arguments;
    if (tokens.empty()) return Ok();
    const int line = d.Source.Line;
    const std::size_t start = static_cast<std::size_t>(line - 1);
    std::optional<std::string> region;
    const auto region_text = [&]() -> const std::string& {
      if (!region) region = RegionText(start, region_end);
      return *region;
    };

    // A declaration has a handful of options: a linear search beats a tree of them.
    std::vector<std::string_view> seen;
    const auto first_time = [](std::vector<std::string_view>& names, std::string_view name) {
      if (std::ranges::find(names, name) != names.end()) return false;
      names.push_back(name);
      return true;
    };
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const std::optional<Cut> cut = CutOption(tokens[i]);
      if (!cut) continue;
      if (!first_time(seen, cut->name) &&
          region_text().find("--" + std::string(cut->name) + "=<<") != std::string::npos) {
        return Fail(RepeatedHeredoc(cut->name, line));
      }
    }
    // A declaration whose region is its own line alone holds no heredoc.
    if (region_end <= start + 1) return Ok();
    VORN_TRY(RefuseUnlocatedHeredoc(tokens, start, region_end, line), "");
    // By lower-case name, as the reader records where a value begins: two spellings of one
    // name share that one place, so the second is refused as a repetition.
    std::vector<std::string> heredocs;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const std::optional<Cut> cut = CutOption(tokens[i]);
      if (!cut) continue;
      std::string key = gosem::ToLowerString(cut->name);
      const auto recorded = d.ArgumentSources.find(key);
      if (recorded == d.ArgumentSources.end() || recorded->second.Line <= line) continue;
      if (std::ranges::find(heredocs, key) != heredocs.end()) {
        return Fail(RepeatedHeredoc(cut->name, line));
      }
      heredocs.push_back(key);
      VORN_TRY(Heredoc(tokens[0], key, *cut, static_cast<std::size_t>(recorded->second.Line - 1),
                       start, block_first, line),
               "");
    }
    return Ok();
  }

  // A heredoc the pass does not see: a word other than "--name=..." that holds a heredoc body
  // ("--name <<X", "--name<<X", a value alone), whose body line the reader does not record.
  // Its body could not be kept byte for byte, so the source is refused. Such a word ends with
  // the lines that follow a line of the region ending in "<<WORD".
  Status RefuseUnlocatedHeredoc(const std::vector<std::string>& tokens, std::size_t start,
                                std::size_t region_end, int line) const {
    std::string_view option;
    // The command word too: a heredoc may hold it.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string_view token = tokens[i];
      const bool named = i > 0 && token.starts_with("--");
      if (named) option = OptionName(token);
      // An option with a name and "=" is the heredoc pass's own.
      if (named && token.size() > 2 && token[2] != '=' &&
          token.find('=') != std::string_view::npos) {
        continue;
      }
      const std::size_t pieces = Pieces(token);
      for (std::size_t m = start; m + pieces < region_end; ++m) {
        const std::optional<std::string_view> delimiter = HeredocOpenedBy(lines_[m]);
        if (!delimiter || !HeredocBody(m + 1, pieces, *delimiter)) continue;
        const std::string body = RegionText(m + 1, m + 1 + pieces);
        if (body.empty() || !token.ends_with(body)) continue;
        const std::string_view prefix = token.substr(0, token.size() - body.size());
        return Fail(CannotLocate(prefix.starts_with("--") ? OptionName(prefix) : option, line));
      }
    }
    return Ok();
  }

  // The delimiter of the heredoc a line opens ("... <<WORD" at its end), if any.
  static std::optional<std::string_view> HeredocOpenedBy(std::string_view line) {
    const std::string_view text = TrimBlanks(line);
    const std::size_t at = text.rfind("<<");
    if (at == std::string_view::npos || at + 2 == text.size() ||
        text.find_first_of(" \t", at) != std::string_view::npos) {
      return std::nullopt;
    }
    return text.substr(at + 2);
  }

  // Whether `count` lines from `first` are a whole heredoc body for `delimiter`: none of them
  // ends it, and the line after them does.
  bool HeredocBody(std::size_t first, std::size_t count, std::string_view delimiter) const {
    if (first + count >= lines_.size()) return false;
    for (std::size_t i = first; i < first + count; ++i) {
      if (terminal::EndsHeredoc(lines_[i], delimiter)) return false;
    }
    return terminal::EndsHeredoc(lines_[first + count], delimiter);
  }

  Status Heredoc(std::string_view command, std::string_view key, const Cut& cut, std::size_t s,
                 std::size_t start, std::size_t block_first, int line) {
    std::size_t b = Pieces(cut.value);
    if (cut.value.empty() && s < lines_.size() && !IsBlank(lines_[s])) b = 0;
    const std::size_t t = s + b;
    if (t >= lines_.size() || s < block_first || s == 0 || !LinesEqual(s, t, cut.value)) {
      return Fail(CannotLocate(cut.name, line));
    }
    const std::size_t marker = s - 1;
    int level = levels_[marker];
    if (marker != start && marker >= 1 && ContinuesOntoNext(marker - 1)) ++level;
    levels_[t] = level;
    if (!DeclarationSubterminal(command, key, cut.value)) {
      for (std::size_t i = s; i < t; ++i) levels_[i] = kRaw;
      return Ok();
    }
    std::size_t last = t;
    while (last > s && IsBlank(lines_[last - 1])) --last;
    // Blank lines that the last line continues onto belong to its declaration: without them it
    // would continue onto the terminator.
    if (last == s || !ReaderContinues(last - 1, s)) {
      for (std::size_t i = last; i < t; ++i) dropped_[i] = true;
    }
    if (b > 0) VORN_TRY(Walk(cut.value, s, level + 1), "");
    return Ok();
  }

  // Whether lines [from, to) joined with line feeds are `text`, without building the join.
  bool LinesEqual(std::size_t from, std::size_t to, std::string_view text) const {
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) {
        if (text.empty() || text.front() != '\n') return false;
        text.remove_prefix(1);
      }
      if (!text.starts_with(lines_[i])) return false;
      text.remove_prefix(lines_[i].size());
    }
    return text.empty();
  }

  // Whether the script reader continues line `i` (of a block starting at `first`) onto the
  // next: it ends, trimmed as the reader trims, in an odd number of backslashes, and it is not
  // a comment or the line above continues onto it (the reader joins a continued line whatever
  // it holds). Only the run of such lines above it is looked at.
  bool ReaderContinues(std::size_t i, std::size_t first) const {
    const auto ends_odd = [this](std::size_t j) {
      return levels_[j] != kRaw && EndsInOddBackslashes(gosem::TrimSpace(lines_[j]));
    };
    if (!ends_odd(i)) return false;
    std::size_t top = i;
    while (top > first && ends_odd(top - 1)) --top;
    bool continues = false;
    for (std::size_t j = top; j <= i; ++j) continues = continues || !IsComment(lines_[j]);
    return continues;
  }

  bool ContinuesOntoNext(std::size_t line) const {
    return levels_[line] != kRaw && !IsComment(lines_[line]) &&
           EndsInOddBackslashes(gosem::TrimSpace(lines_[line]));
  }

  std::size_t size_;
  std::vector<std::string_view> lines_;
  std::vector<int> levels_;
  std::vector<bool> dropped_;
};

}  // namespace

Expected<std::string> FormatVornSource(std::string_view source, bool indent) {
  if (source.size() > kMaxVornSourceBytes) return FailInvalid("Vorn source exceeds 2 MiB");
  if (gosem::TrimSpace(source).empty()) return std::string();
  Formatter formatter(source);
  VORN_TRY(formatter.Walk(source, 0, 0), "");
  return formatter.Layout(indent);
}

}  // namespace vorn::viewdocument
