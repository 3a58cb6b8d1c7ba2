#include "app/types/markdown_content.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/types/block_content.h"
#include "app/types/errors.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::types {
namespace {

// ---- patterns ---------------------------------------------------------------------------------
// RE2 reads these as Go's regexp does: "$" is the end of the text, "\s" and "\d" are ASCII,
// negated classes match a line feed. Bytes that are not valid UTF-8 never reach them (the
// input is made valid first), so every byte belongs to some character as it does in Go.

const RE2& HeadingPattern() {
  static const RE2 re(R"re(^(#{1,6})[ \t]+(.+?)[ \t]*#*[ \t]*$)re");
  return re;
}
const RE2& ListItemPattern() {
  static const RE2 re(R"re(^([ \t]*)(?:[-+*]|(\d{1,9})[.)])[ \t]+(.+)$)re");
  return re;
}
const RE2& ImagePattern() {
  static const RE2 re(R"re(^!\[([^]]*)\]\(([^\s)"'<>]+)(?:\s+"[^"]*")?\)$)re");
  return re;
}
const RE2& VideoLinePattern() {
  static const RE2 re(R"re(^(https://\S+)$)re");
  return re;
}
const RE2& CodeSpanPattern() {
  static const RE2 re(R"re(`([^`]+)`)re");
  return re;
}
const RE2& BoldPattern() {
  static const RE2 re(R"re(\*\*([^*]+)\*\*|__([^_]+)__)re");
  return re;
}
const RE2& LinkPattern() {
  static const RE2 re(
      R"re(\[([^]]+)\]\((https?://[^\s)"'<>]+|#[\pL\pN][\pL\pN._:-]*|/(?:[^/\\\s)"'<>][^\s)"'<>]*)?)\))re");
  return re;
}
const RE2& NumberPattern() {
  static const RE2 re(R"re(^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$)re");
  return re;
}

// Every non-overlapping match of `re` in `text`, left to right, replaced by what `replace`
// appends for its groups (groups[0] the whole match). None of the patterns matches empty text.
template <class Replace>
std::string ReplaceEach(std::string_view text, const RE2& re, Replace replace) {
  constexpr int kMaxGroups = 3;
  re2::StringPiece groups[kMaxGroups];
  const int count = re.NumberOfCapturingGroups() + 1;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, groups, count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    replace(out, groups);
    pos = start + groups[0].size();
  }
  out.append(text.substr(pos));
  return out;
}

// ---- inline formatting ------------------------------------------------------------------------

// "&", "<" and ">" as character references, in one pass.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view TrimBoldMarks(std::string_view s) {
  const auto mark = [](char c) { return c == '*' || c == '_'; };
  while (!s.empty() && mark(s.front())) s.remove_prefix(1);
  while (!s.empty() && mark(s.back())) s.remove_suffix(1);
  return s;
}

// Escaping, code spans, bold, links, in this order; the later steps also act inside the code
// spans made by the earlier one.
std::string FormatInline(std::string_view text) {
  std::string out = EscapeHtml(text);
  out = ReplaceEach(out, CodeSpanPattern(), [](std::string& o, const re2::StringPiece* g) {
    o.append("<code>").append(std::string_view(g[1])).append("</code>");
  });
  out = ReplaceEach(out, BoldPattern(), [](std::string& o, const re2::StringPiece* g) {
    o.append("<b>").append(TrimBoldMarks(std::string_view(g[0]))).append("</b>");
  });
  return ReplaceEach(out, LinkPattern(), [](std::string& o, const re2::StringPiece* g) {
    o.append("<a href=\"").append(std::string_view(g[2])).append("\">").append(std::string_view(g[1])).append("</a>");
  });
}

// Paragraph and quote lines as one text: trailing blanks and then one trailing backslash off
// each line, lines joined, formatted, and every line break written as "<br>".
std::string FormatInlineLines(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.ends_with('\\')) line.remove_suffix(1);
    if (i > 0) joined += '\n';
    joined.append(line);
  }
  const std::string formatted = FormatInline(joined);
  std::string out;
  out.reserve(formatted.size());
  for (const char c : formatted) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

// ---- lines ------------------------------------------------------------------------------------

// The converter's text: CR LF pairs made LF, checked for over-long lines, then every byte that
// is not part of a UTF-8 sequence made U+FFFD (as Go's regexp and JSON encoder read it).
Expected<std::string> PrepareText(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  int number = 1;
  for (std::size_t start = 0; start < text.size(); ++number) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string::npos ? text.size() : feed;
    // The line and its line feed; a last line without one is held to the same bound.
    if (end - start + 1 > kMaxMarkdownLineBytes) {
      return FailInvalid("Markdown line {} exceeds {} bytes", number, kMaxMarkdownLineBytes);
    }
    start = end + 1;
  }
  if (gosem::ValidString(text)) return text;
  std::string valid;
  valid.reserve(text.size() + text.size() / 2);
  for (std::string_view rest = text; !rest.empty();) {
    const gosem::DecodedRune rune = gosem::DecodeRune(rest);
    const auto size = static_cast<std::size_t>(rune.size);
    if (rune.rune == gosem::kRuneError && size == 1) {
      valid += "\xEF\xBF\xBD";
    } else {
      valid.append(rest.substr(0, size));
    }
    rest.remove_prefix(size);
  }
  return valid;
}

// Where a line starts: its byte offset in the text and its number from 1.
struct LinePos {
  std::size_t offset = 0;
  int number = 1;
};

// One line without its line feed and without a carriage return at its end.
struct Line {
  std::string_view text;
  LinePos next;
};

bool IsBlank(std::string_view line) { return gosem::TrimSpace(line).empty(); }

bool IsDivider(std::string_view line) {
  std::string compact;
  for (const char c : gosem::TrimSpace(line)) {
    if (c != ' ') compact += c;
  }
  if (compact.size() < 3) return false;
  if (compact.find_first_not_of("-*_") != std::string::npos) return false;
  return compact.find("---") != std::string::npos || compact.find("***") != std::string::npos ||
         compact.find("___") != std::string::npos;
}

std::string_view TrimPipes(std::string_view s) {
  while (s.starts_with('|')) s.remove_prefix(1);
  while (s.ends_with('|')) s.remove_suffix(1);
  return s;
}

bool IsTableDivider(std::string_view line) {
  std::string compact;
  for (const char c : gosem::TrimSpace(line)) {
    if (c != ' ') compact += c;
  }
  if (compact.find('-') == std::string::npos) return false;
  for (const std::string_view cell : gosem::SplitString(TrimPipes(compact), "|")) {
    if (cell.size() < 3 || cell.find_first_not_of("-:") != std::string_view::npos) return false;
  }
  return true;
}

struct ListItem {
  int indent = 0;
  bool ordered = false;
  std::int64_t number = 0;
  std::string_view content;
};

std::optional<ListItem> ParseListItem(std::string_view line) {
  re2::StringPiece lead, digits, content;
  if (!RE2::PartialMatch(line, ListItemPattern(), &lead, &digits, &content)) return std::nullopt;
  if (IsDivider(line)) return std::nullopt;
  ListItem item{.content = std::string_view(content)};
  for (const char c : lead) item.indent = c == '\t' ? (item.indent / 4 + 1) * 4 : item.indent + 1;
  if (!digits.empty()) {
    item.ordered = true;
    for (const char d : digits) item.number = item.number * 10 + (d - '0');
  }
  return item;
}

// A list entry: the item's formatted text and the entries nested under it.
struct ListEntry {
  std::string content;
  std::vector<ListEntry> items;
};

json::Value NestedItemsValue(const std::vector<ListEntry>& entries) {
  json::Array items;
  for (const ListEntry& entry : entries) {
    items.push_back(json::Value(json::Object{{"content", json::Value(entry.content)},
                                             {"items", NestedItemsValue(entry.items)},
                                             {"meta", json::Value(json::Object{})}}));
  }
  return json::Value(std::move(items));
}

// Members are moved in: an initializer list of them would copy every one.
json::Value Block(std::string_view type, json::Value data) {
  json::Object members;
  members.reserve(2);
  members.push_back(json::Member{"data", std::move(data)});
  members.push_back(json::Member{"type", json::Value(type)});
  return json::Value(std::move(members));
}

json::Value TextBlock(std::string_view type, std::string text) {
  json::Object data;
  data.push_back(json::Member{"text", json::Value(std::move(text))});
  return Block(type, json::Value(std::move(data)));
}

// The converted blocks, each written out as soon as it is made (its compact JSON and a line
// feed, which compact JSON never holds) and checked by the rule of its type, so that a large
// document is never held as values.
class BlockWriter {
 public:
  explicit BlockWriter(std::vector<std::string>& chunks) : chunks_(chunks) {}

  void push_back(const json::Value& block) {
    if (!ValidBlockContentBlock(block)) valid_ = false;
    const std::string text = json::WriteCompact(block);
    if (chunks_.empty() || chunks_.back().size() + text.size() >= kChunkBytes) {
      chunks_.emplace_back().reserve(std::max(kChunkBytes, text.size() + 1));
    }
    chunks_.back().append(text).push_back('\n');
  }
  bool valid() const { return valid_; }

 private:
  static constexpr std::size_t kChunkBytes = 1 << 20;

  std::vector<std::string>& chunks_;
  bool valid_ = true;
};

// ---- the walk ---------------------------------------------------------------------------------

class Converter {
 public:
  Converter(std::string_view text, const VideoLookup& lookup) : text_(text), lookup_(lookup) {}

  [[nodiscard]] Status Run(BlockWriter& blocks) {
    LinePos pos;
    while (std::optional<Line> line = At(pos)) {
      if (IsBlank(line->text)) {
        pos = line->next;
        continue;
      }
      VORN_ASSIGN_OR_RETURN(pos, ConvertBlock(pos, *line, blocks), "");
    }
    return Ok();
  }

 private:
  std::optional<Line> At(LinePos pos) const {
    if (pos.offset >= text_.size()) return std::nullopt;
    const std::string_view rest = text_.substr(pos.offset);
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    const std::size_t used = feed == std::string_view::npos ? rest.size() : feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return Line{line, LinePos{pos.offset + used, pos.number + 1}};
  }

  // The first line at or after `pos` that is not blank (the end of the text: nullopt). The
  // last answer is kept: every level of a nested list skips the same blank lines after it.
  std::optional<Line> NextNonBlank(LinePos pos) {
    if (skip_from_ && skip_from_->offset == pos.offset) pos = skip_to_;
    const LinePos from = pos;
    std::optional<Line> line = At(pos);
    while (line && IsBlank(line->text)) {
      pos = line->next;
      line = At(pos);
    }
    skip_from_ = from;
    skip_to_ = pos;
    return line;
  }

  bool NextIsTableDivider(const Line& line) const {
    const std::optional<Line> next = At(line.next);
    return next && IsTableDivider(next->text);
  }

  bool StartsBlock(const Line& line) const {
    const std::string_view trimmed = gosem::TrimSpace(line.text);
    return RE2::PartialMatch(line.text, HeadingPattern()) || IsDivider(line.text) ||
           ParseListItem(line.text).has_value() || trimmed.starts_with('>') ||
           trimmed.starts_with("```") || trimmed.starts_with("~~~") ||
           trimmed.starts_with(":::") || RE2::PartialMatch(trimmed, ImagePattern()) ||
           (line.text.find('|') != std::string_view::npos && NextIsTableDivider(line));
  }

  // Converts the block that starts at `line` (not blank), appends it and returns where the
  // walk goes on.
  Expected<LinePos> ConvertBlock(LinePos pos, const Line& line, BlockWriter& blocks) {
    const std::string_view trimmed = gosem::TrimSpace(line.text);
    if (trimmed.starts_with(":::")) return ConvertCustom(pos, line, blocks);
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      return ConvertCode(line, trimmed.substr(0, 3), blocks);
    }
    re2::StringPiece hashes, heading;
    if (RE2::PartialMatch(line.text, HeadingPattern(), &hashes, &heading)) {
      const int level = std::clamp(static_cast<int>(hashes.size()), 2, 4);
      blocks.push_back(Block("header", json::Value(json::Object{
                                           {"level", json::Value(level)},
                                           {"text", json::Value(FormatInline(std::string_view(heading)))}})));
      return line.next;
    }
    if (IsDivider(line.text)) {
      blocks.push_back(Block("delimiter", json::Value(json::Object{})));
      return line.next;
    }
    if (line.text.find('|') != std::string_view::npos && NextIsTableDivider(line)) {
      return ConvertTable(line, blocks);
    }
    if (trimmed.starts_with('>')) return ConvertQuote(pos, blocks);
    if (const std::optional<ListItem> item = ParseListItem(line.text)) {
      return ConvertList(line, *item, blocks);
    }
    re2::StringPiece caption, url;
    if (RE2::PartialMatch(trimmed, ImagePattern(), &caption, &url) && ValidBlockImageURL(std::string_view(url))) {
      // The caption is escaped like every other text, but not formatted.
      blocks.push_back(Block(
          "image", json::Value(json::Object{
                       {"caption", json::Value(EscapeHtml(std::string_view(caption)))},
                       {"file", json::Value(json::Object{{"url", json::Value(std::string_view(url))}})}})));
      return line.next;
    }
    if (RE2::PartialMatch(trimmed, VideoLinePattern())) {
      if (std::optional<VideoEmbed> embed = lookup_(trimmed)) {
        json::Object data{{"source", json::Value(embed->Source)}};
        if (!embed->Video.empty()) data.push_back({"video", json::Value(embed->Video)});
        blocks.push_back(Block("embed", json::Value(std::move(data))));
        return line.next;
      }
    }
    return ConvertParagraph(line, blocks);
  }

  LinePos ConvertCode(const Line& open, std::string_view fence, BlockWriter& blocks) const {
    std::string code;
    LinePos pos = open.next;
    bool first = true;
    while (std::optional<Line> line = At(pos)) {
      pos = line->next;
      if (gosem::TrimSpace(line->text).starts_with(fence)) break;
      if (!first) code += '\n';
      code.append(line->text);
      first = false;
    }
    blocks.push_back(Block("code", json::Value(json::Object{{"code", json::Value(code)}})));
    return pos;
  }

  static json::Value TableRow(std::string_view line) {
    json::Array cells;
    for (const std::string_view cell :
         gosem::SplitString(TrimPipes(gosem::TrimSpace(line)), "|")) {
      cells.push_back(json::Value(FormatInline(gosem::TrimSpace(cell))));
    }
    return json::Value(std::move(cells));
  }

  LinePos ConvertTable(const Line& first, BlockWriter& blocks) const {
    json::Array rows;
    rows.push_back(TableRow(first.text));
    LinePos pos = At(first.next)->next;  // the divider
    while (std::optional<Line> line = At(pos)) {
      if (line->text.find('|') == std::string_view::npos || IsBlank(line->text)) break;
      rows.push_back(TableRow(line->text));
      pos = line->next;
    }
    blocks.push_back(Block("table", json::Value(json::Object{
                                        {"content", json::Value(std::move(rows))},
                                        {"withHeadings", json::Value(true)}})));
    return pos;
  }

  LinePos ConvertQuote(LinePos pos, BlockWriter& blocks) const {
    std::vector<std::string_view> texts;
    while (std::optional<Line> line = At(pos)) {
      const std::string_view trimmed = gosem::TrimSpace(line->text);
      if (!trimmed.starts_with('>')) break;
      texts.push_back(gosem::TrimSpace(trimmed.substr(1)));
      pos = line->next;
    }
    blocks.push_back(TextBlock("quote", FormatInlineLines(texts)));
    return pos;
  }

  LinePos ConvertParagraph(const Line& first, BlockWriter& blocks) const {
    std::vector<std::string_view> texts{first.text};
    LinePos pos = first.next;
    while (std::optional<Line> line = At(pos)) {
      if (IsBlank(line->text) || StartsBlock(*line)) break;
      texts.push_back(line->text);
      pos = line->next;
    }
    blocks.push_back(TextBlock("paragraph", FormatInlineLines(texts)));
    return pos;
  }

  // ---- lists ----

  struct ListEnd {
    std::vector<ListEntry> entries;
    LinePos next;  // just after the list's last item line
  };

  // The list that starts at `first` (an item with indent W and kind K), nested `depth` levels
  // below a top-level list, whose items must be indented by at least `min_indent`.
  Expected<ListEnd> ReadList(const Line& first, const ListItem& item, int min_indent,
                             int depth) {
    if (depth > kMaxMarkdownListNesting) {
      return FailInvalid("Markdown list at line {} nests too deep (over {} levels)",
                         first.next.number - 1, kMaxMarkdownListNesting);
    }
    ListEnd list;
    list.entries.push_back(ListEntry{FormatInline(item.content), {}});
    list.next = first.next;
    while (true) {
      const std::optional<Line> line = NextNonBlank(list.next);
      if (!line) break;
      const std::optional<ListItem> next = ParseListItem(line->text);
      if (!next || next->indent < min_indent) break;
      if (next->indent < item.indent + 2) {
        if (next->ordered != item.ordered) break;
        list.entries.push_back(ListEntry{FormatInline(next->content), {}});
        list.next = line->next;
        continue;
      }
      VORN_ASSIGN_OR_RETURN(ListEnd nested,
                            ReadList(*line, *next, item.indent + 2, depth + 1), "");
      auto& items = list.entries.back().items;
      for (ListEntry& entry : nested.entries) items.push_back(std::move(entry));
      list.next = nested.next;
    }
    return list;
  }

  Expected<LinePos> ConvertList(const Line& first, const ListItem& item, BlockWriter& blocks) {
    VORN_ASSIGN_OR_RETURN(ListEnd list, ReadList(first, item, 0, 0), "");
    const std::string_view style = item.ordered ? "ordered" : "unordered";
    bool nested = item.ordered && item.number != 1;
    for (const ListEntry& entry : list.entries) nested = nested || !entry.items.empty();
    if (!nested) {
      json::Array texts;
      for (ListEntry& entry : list.entries) texts.push_back(json::Value(std::move(entry.content)));
      blocks.push_back(Block("list", json::Value(json::Object{
                                         {"items", json::Value(std::move(texts))},
                                         {"style", json::Value(style)}})));
      return list.next;
    }
    json::Object meta;
    if (item.ordered && item.number != 1) meta.push_back({"start", json::Value(item.number)});
    blocks.push_back(Block("list", json::Value(json::Object{
                                       {"items", NestedItemsValue(list.entries)},
                                       {"meta", json::Value(std::move(meta))},
                                       {"style", json::Value(style)}})));
    return list.next;
  }

  // ---- custom blocks ----

  static Expected<json::Value> PropertyValue(std::string_view value) {
    if (value == "null") return json::Value();
    if (value == "true") return json::Value(true);
    if (value == "false") return json::Value(false);
    if (RE2::PartialMatch(value, NumberPattern())) {
      auto number = json::Value::FromNumberLiteral(value);
      if (!number) return Fail(Error::Wrap("marshal Markdown document", number.error()));
      return std::move(*number);
    }
    return json::Value(value);
  }

  Expected<LinePos> ConvertCustom(LinePos pos, const Line& open, BlockWriter& blocks) const {
    const int open_number = pos.number;
    const std::string_view type = gosem::TrimSpace(gosem::TrimSpace(open.text).substr(3));
    if (type.empty()) {
      return FailInvalid("custom Markdown block at line {} has an empty type", open_number);
    }
    json::Object data;
    // The body's lines, once the blank line that starts it was read.
    std::optional<std::vector<std::string_view>> body;
    pos = open.next;
    bool closed = false;
    while (std::optional<Line> line = At(pos)) {
      const int number = pos.number;
      pos = line->next;
      const std::string_view trimmed = gosem::TrimSpace(line->text);
      if (trimmed == ":::") {
        closed = true;
        break;
      }
      if (body) {
        body->push_back(line->text);
      } else if (trimmed.empty()) {
        body.emplace();
      } else {
        VORN_TRY(AddProperty(line->text, number, data), "");
      }
    }
    if (!closed) {
      return FailInvalid("custom Markdown block at line {} is not closed", open_number);
    }
    if (body) data.push_back({"content", json::Value(gosem::JoinStrings(*body, "\n"))});
    json::Value object(std::move(data));
    object.SortMembers();
    blocks.push_back(Block(type, std::move(object)));
    return pos;
  }

  static Status AddProperty(std::string_view line, int number, json::Object& data) {
    const std::size_t colon = line.find(':');
    const std::string_view name =
        colon == std::string_view::npos ? "" : gosem::TrimSpace(line.substr(0, colon));
    if (name.empty()) {
      return FailInvalid("custom Markdown block at line {} has an invalid property", number);
    }
    if (name == "content") {
      return FailInvalid("custom Markdown block at line {} uses reserved property {}", number,
                         gosem::Quote(name));
    }
    for (const json::Member& member : data) {
      if (member.key == name) {
        return FailInvalid("custom Markdown block at line {} repeats property {}", number,
                           gosem::Quote(name));
      }
    }
    VORN_ASSIGN_OR_RETURN(json::Value value,
                          PropertyValue(gosem::TrimSpace(line.substr(colon + 1))), "");
    data.push_back({std::string(name), std::move(value)});
    return Ok();
  }

  std::string_view text_;
  const VideoLookup& lookup_;
  std::optional<LinePos> skip_from_;
  LinePos skip_to_;
};

}  // namespace

Expected<MarkdownDocument> ConvertMarkdownContent(std::string_view markdown,
                                                  const clock::Clock& clock,
                                                  const VideoLookup& lookup) {
  MarkdownDocument document;
  {
    VORN_ASSIGN_OR_RETURN(const std::string text, PrepareText(markdown), "");
    Converter converter(text, lookup);
    BlockWriter writer(document.blocks);
    VORN_TRY(converter.Run(writer), "");
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch());
    document.time_millis = millis.count();
    // The document's own rules: its blocks' and a time that is not negative.
    if (!writer.valid() || document.time_millis < 0) {
      return FailInvalid("converted Markdown is invalid: {}", FormatErrors({IncorrectErr()}));
    }
  }
  return document;
}

std::string WriteMarkdownDocument(MarkdownDocument document) {
  // The compact document with its members in byte order: the blocks, each line feed between
  // them a comma, inside the frame the writer gives a document without blocks.
  const std::string frame = json::WriteCompact(json::Value(json::Object{
      {"blocks", json::Value(json::Array{})},
      {"time", json::Value(document.time_millis)},
      {"version", json::Value(kMarkdownEditorVersion)}}));
  const std::size_t at = frame.find("[]");
  std::size_t size = frame.size();
  for (const std::string& chunk : document.blocks) size += chunk.size();
  std::string out;
  out.reserve(size);
  out.append(frame, 0, at + 1);
  for (std::string& chunk : document.blocks) {
    out.append(chunk);
    chunk = std::string();
  }
  if (out.back() == '\n') out.pop_back();
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(at + 1), out.end(), '\n', ',');
  out.append(frame, at + 1);
  return out;
}

Expected<std::string> ParseMarkdownContent(std::string_view markdown, const clock::Clock& clock,
                                           const VideoLookup& lookup) {
  VORN_ASSIGN_OR_RETURN(MarkdownDocument document,
                        ConvertMarkdownContent(markdown, clock, lookup), "");
  return WriteMarkdownDocument(std::move(document));
}

}  // namespace vorn::types
