/*
 * Turns a Value tree into JSON text by appending to one std::string. WriteCompact and
 * WriteIndented fill in a WriteOptions and call Write, whose Writer hands each child to WriteLeaf
 * and keeps containers with content on an explicit stack. Strings and object keys go through
 * AppendQuotedString, which does the escaping for both AppendQuoted overloads. Raw values bypass
 * the stack: their text is copied, with HTML escapes and line breaks worked in where the options
 * ask for them.
 */
#include "platform/json/writer.h"

#include <cstddef>
#include <vector>

#include "platform/base/error.h"
#include "platform/gosem/utf8.h"
#include "platform/json/raw.h"

namespace vorn::json {

namespace {

void AppendQuotedString(std::string& out, std::string_view text, HtmlEscaping html,
                        ControlEscapes control) {
  constexpr char kHex[] = "0123456789abcdef";
  const bool escape_html = html == HtmlEscaping::kEscape;
  const bool short_escapes = control == ControlEscapes::kShort;
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run_start = 0;  // bytes [run_start, i) are copied as they are
  const auto flush = [&] { out.append(text.data() + run_start, i - run_start); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool plain = c >= 0x20 && c != '"' && c != '\\' &&
                         !(escape_html && (c == '<' || c == '>' || c == '&'));
      if (plain) {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += short_escapes ? "\\b" : "\\u0008";
          break;
        case '\f':
          out += short_escapes ? "\\f" : "\\u000c";
          break;
        default:
          // Other control characters, and <, > and & for HTML.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      run_start = ++i;
      continue;
    }
    const gosem::DecodedRune rune = gosem::DecodeRune(text.substr(i));
    const auto size = static_cast<std::size_t>(rune.size);
    // ASCII was handled above, so a size of 1 means a byte that does not decode. A genuine U+FFFD
    // in the input takes three bytes and is copied like other text.
    if (size == 1) {
      flush();
      out += "\\ufffd";
      run_start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source, so they are escaped for JSONP too.
    if (rune.rune == 0x2028 || rune.rune == 0x2029) {
      flush();
      out += rune.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += size;
      run_start = i;
      continue;
    }
    i += size;
  }
  flush();
  out.push_back('"');
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text, HtmlEscaping html) {
  AppendQuotedString(out, text, html, ControlEscapes::kUnicode);
}

void AppendQuoted(std::string& out, std::string_view text, const WriteOptions& options) {
  AppendQuotedString(out, text, options.html, options.control);
}

std::string Quote(std::string_view text, HtmlEscaping html) {
  std::string out;
  // Room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, html);
  return out;
}

namespace {

// Writes values with an explicit stack of open containers, mirroring the reader.
class Writer {
 public:
  Writer(const WriteOptions& options, std::string& out)
      : options_(options), out_(out), indented_(options.layout == Layout::kIndented) {}

  void Write(const Value& root);

 private:
  // The container is borrowed, so the tree being written must stay alive and unchanged until Write
  // returns.
  struct Frame {
    const Value* container;
    std::size_t next;  // index of the next element or member to write
  };

  void NewLine(std::size_t depth) {
    // In compact layout this does nothing, which lets callers ask for a new line without testing
    // the layout first.
    if (!indented_) return;
    out_ += '\n';
    out_ += options_.prefix;
    for (std::size_t i = 0; i < depth; ++i) out_ += options_.indent;
  }

  // Writes a scalar, raw text or an empty container at nesting `depth` and returns true, or
  // returns false for a container with content, whose opening bracket the caller writes.
  bool WriteLeaf(const Value& value, std::size_t depth);
  // Writes the compact text of a raw value as json.Indent lays it out: a new line before each
  // member and element and before a closing bracket, ": " after keys, "[]" and "{}" kept.
  void WriteIndentedRaw(std::string_view text, std::size_t depth);

  const WriteOptions& options_;
  std::string& out_;
  const bool indented_;
};

// depth is the nesting level of the raw value itself, so its inner lines continue the surrounding
// indentation. For {"a":[]} at depth 1, the key starts a line at depth 2, [] stays together, and
// the closing brace goes on a line at depth 1.
void Writer::WriteIndentedRaw(std::string_view text, std::size_t depth) {
  bool in_string = false;
  bool escaped = false;
  bool open = false;  // a bracket was just opened: its first line is not started yet
  for (const char c : text) {
    if (in_string) {
      out_ += c;
      // The character after a backslash is copied without being looked at, so the quote in \" does
      // not end the string and later commas or brackets inside it are not taken for structure.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    // The line break is put off until the next character shows that the container has content. An
    // empty one therefore never raises depth, and its closing bracket must not lower it.
    if (open && c != ']' && c != '}') {
      open = false;
      NewLine(++depth);
    }
    switch (c) {
      case '{':
      case '[':
        open = true;
        out_ += c;
        break;
      case ',':
        out_ += c;
        NewLine(depth);
        break;
      case ':':
        out_ += ": ";
        break;
      case '}':
      case ']':
        if (open) {
          open = false;
        } else {
          NewLine(--depth);
        }
        out_ += c;
        break;
      case '"':
        in_string = true;
        out_ += c;
        break;
      default:
        out_ += c;
    }
  }
}

bool Writer::WriteLeaf(const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case Kind::kNull:
      out_ += "null";
      return true;
    case Kind::kBool:
      out_ += *value.IfBool() ? "true" : "false";
      return true;
    case Kind::kNumber:
      out_ += *value.IfNumber();
      return true;
    case Kind::kString:
      AppendQuoted(out_, *value.IfString(), options_);
      return true;
    case Kind::kArray:
      // Nothing has been written when this returns false; the caller adds the bracket and pushes a
      // frame.
      if (!value.IfArray()->empty()) return false;
      out_ += "[]";
      return true;
    case Kind::kObject:
      if (!value.IfObject()->empty()) return false;
      out_ += "{}";
      return true;
    case Kind::kRaw: {
      // The text is compact already; escaping HTML characters in it cannot fail.
      std::string escaped;
      std::string_view text = *value.IfRaw();
      if (options_.html == HtmlEscaping::kEscape) {
        Expected<std::string> compact = Compact(text, HtmlEscaping::kEscape);
        if (!compact) throw Panic("json: raw value is not JSON: " + compact.error().message());
        escaped = *std::move(compact);
        // The view now points into `escaped`, which is declared outside this block so that it
        // outlives the writes below.
        text = escaped;
      }
      if (indented_) {
        WriteIndentedRaw(text, depth);
      } else {
        out_ += text;
      }
      return true;
    }
  }
  return true;
}

// Each round of the loop either closes the top container or writes one child of it. For [1,[2]]
// the root is pushed, 1 is written as a leaf, then the inner array is opened and pushed; 2
// follows, the inner frame is closed and popped, and the next round finds the root exhausted and
// closes it.
void Writer::Write(const Value& root) {
  if (WriteLeaf(root, 0)) return;
  std::vector<Frame> stack;
  out_ += root.is_array() ? '[' : '{';
  stack.push_back(Frame{&root, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Value* element = nullptr;
    std::size_t size = 0;
    if (const Array* elements = top.container->IfArray()) {
      size = elements->size();
      if (top.next < size) element = &(*elements)[top.next];
    } else {
      const Object& members = *top.container->IfObject();
      size = members.size();
      if (top.next < size) element = &members[top.next].value;
    }
    if (element == nullptr) {
      // Read before the pop, because `top` refers to the frame being removed. After the pop,
      // stack.size() is the depth of the closed container, so its bracket lines up with the line
      // that opened it.
      const bool is_array = top.container->is_array();
      stack.pop_back();
      NewLine(stack.size());
      out_ += is_array ? ']' : '}';
      continue;
    }
    if (top.next > 0) out_ += ',';
    // The stack still includes the parent here, so its size is the depth of the child: 1 for the
    // members of the root.
    NewLine(stack.size());
    if (const Object* members = top.container->IfObject()) {
      AppendQuoted(out_, (*members)[top.next].key, options_);
      out_ += indented_ ? ": " : ":";
    }
    // Advanced before a nested container is pushed, so that the parent resumes at its next child,
    // and while `top` is still valid, since push_back may move the frames.
    ++top.next;
    if (WriteLeaf(*element, stack.size())) continue;
    out_ += element->is_array() ? '[' : '{';
    stack.push_back(Frame{element, 0});  // `top` is not used after this
  }
}

}  // namespace

std::string Write(const Value& value, const WriteOptions& options) {
  std::string out;
  Writer(options, out).Write(value);
  // Added outside the Writer, so no prefix or indent follows this newline.
  if (options.final_newline) out += '\n';
  return out;
}

std::string WriteCompact(const Value& value, HtmlEscaping html) {
  // The layout is left at its default, kCompact.
  WriteOptions options;
  options.html = html;
  return Write(value, options);
}

std::string WriteIndented(const Value& value, std::string_view prefix, std::string_view indent,
                          HtmlEscaping html) {
  WriteOptions options;
  options.html = html;
  options.layout = Layout::kIndented;
  // The options own copies, so the caller's views need to last only for this call.
  options.prefix = std::string(prefix);
  options.indent = std::string(indent);
  return Write(value, options);
}

}  // namespace vorn::json
