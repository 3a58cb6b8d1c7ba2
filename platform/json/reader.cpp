#include "platform/json/reader.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"
#include "platform/json/writer.h"

// This is a reader of our own rather than nlohmann-json's SAX interface, because nlohmann
// cannot give what the rest of vorn relies on:
//  - the literal text of integers: its SAX callbacks pass integers as int64/uint64 only, so
//    "-0" arrives as 0 and is written back as "0";
//  - Go's string decoding: nlohmann rejects bytes that are not valid UTF-8 and unpaired
//    surrogate escapes ("\ud800"), where Go's decoder replaces them with U+FFFD;
//  - Go's error wording, which callers pass on in their own messages.
// The grammar is RFC 8259's, with no extensions (no comments, no trailing commas, no NaN).

namespace vorn::json {

SyntaxError::~SyntaxError() = default;

namespace {

// Go's text for a byte in its syntax errors ('x', '\n', '\x01', 'ï'): the byte taken as a
// code point, quoted as a rune literal.
std::string QuoteByte(unsigned char c) { return gosem::QuoteRune(c); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An array or object still open: where its elements or members begin on the reader's stack
// of finished values, and the key of the member whose value is being read.
struct Frame {
  bool is_array;
  std::size_t first;
  std::string key;
  std::unordered_set<std::string> seen_keys;  // only with DuplicateKeys::kRefuse
};

class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

  // Reads one value starting at the current position (white space first).
  Expected<Value> ReadValue();
  // Fails when anything but white space follows.
  Status ExpectEnd();
  std::size_t position() const { return pos_; }

 private:
  Error Fail(SyntaxError::Kind kind, std::string reason, std::size_t offset) const;
  Error CharError(std::string_view context) const;
  Error EndError() const;

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  // Each reads one token starting at pos_ and leaves pos_ after it.
  Expected<Value> ReadScalar();
  Status ReadString(std::string& out);
  Status ReadEscape(std::string& out);
  Expected<char32_t> ReadHex4();
  Status ReadNumber();
  Status ReadLiteral(std::string_view word);
  // Reads `"key" :` after an object's opening brace or a comma.
  Status ReadKey(Frame& frame);
  Status OpenContainer(bool is_array);
  // Moves the elements or members of the innermost open container off the stacks into a
  // value of its own, sized exactly, and closes it.
  Value CloseContainer();

  // Both belong to the caller of Parse or ParseFirst, which outlives the Reader.
  std::string_view text_;
  const ParseOptions& options_;
  std::size_t pos_ = 0;
  std::vector<Frame> open_;
  // The finished elements and members of all open containers, innermost last. They move into
  // their container when it closes, so a container's vector is allocated once at its final
  // size; deques, because they grow without moving what they hold.
  std::deque<Value> elements_;
  std::deque<Member> members_;
  std::string string_;  // the text of the string being read, reused
};

Error Reader::Fail(SyntaxError::Kind kind, std::string reason, std::size_t offset) const {
  std::string message = reason;
  message += " at offset ";
  message += std::to_string(offset);
  return Error::WithDetail(std::move(message), ErrorCode::kInvalidArgument,
                           std::make_shared<SyntaxError>(kind, std::move(reason), offset));
}

Error Reader::CharError(std::string_view context) const {
  std::string reason = "invalid character ";
  reason += QuoteByte(static_cast<unsigned char>(text_[pos_]));
  reason += ' ';
  reason += context;
  return Fail(SyntaxError::Kind::kSyntax, std::move(reason), pos_);
}

// Go reports some truncations by the space it feeds its scanner at the end ("invalid character
// ' ' in numeric literal" for "-"); this reader says plainly that the text ended.
Error Reader::EndError() const {
  return Fail(SyntaxError::Kind::kSyntax, "unexpected end of JSON input", text_.size());
}

Status Reader::OpenContainer(bool is_array) {
  if (open_.size() >= options_.max_depth) {
    return std::unexpected(Fail(SyntaxError::Kind::kTooDeep, "exceeded max depth", pos_));
  }
  ++pos_;
  open_.push_back(Frame{is_array, is_array ? elements_.size() : members_.size(), {}, {}});
  return Ok();
}

template <class Container, class Items>
static Container TakeFrom(Items& items, std::size_t first) {
  Container taken;
  const auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
  taken.reserve(items.size() - first);
  std::move(begin, items.end(), std::back_inserter(taken));
  items.erase(begin, items.end());
  return taken;
}

Value Reader::CloseContainer() {
  const Frame& top = open_.back();
  Value container = top.is_array ? Value(TakeFrom<Array>(elements_, top.first))
                                 : Value(TakeFrom<Object>(members_, top.first));
  open_.pop_back();
  return container;
}

Status Reader::ReadKey(Frame& frame) {
  SkipSpace();
  if (AtEnd()) return std::unexpected(EndError());
  if (Peek() != '"') {
    return std::unexpected(CharError("looking for beginning of object key string"));
  }
  const std::size_t key_offset = pos_;
  frame.key.clear();
  VORN_TRY(ReadString(frame.key), "");
  if (options_.duplicate_keys == DuplicateKeys::kRefuse &&
      !frame.seen_keys.insert(frame.key).second) {
    std::string reason = "duplicate key ";
    AppendQuoted(reason, frame.key);
    return std::unexpected(Fail(SyntaxError::Kind::kDuplicateKey, std::move(reason), key_offset));
  }
  SkipSpace();
  if (AtEnd()) return std::unexpected(EndError());
  if (Peek() != ':') return std::unexpected(CharError("after object key"));
  ++pos_;
  return Ok();
}

// The document is read with an explicit stack of open containers instead of recursion, so the
// depth limit, not the thread's stack size, bounds what can be read.
Expected<Value> Reader::ReadValue() {
  while (true) {
    SkipSpace();
    if (AtEnd()) return std::unexpected(EndError());
    Value value;
    const char c = Peek();
    if (c == '[' || c == '{') {
      VORN_TRY(OpenContainer(c == '['), "");
      SkipSpace();
      if (AtEnd()) return std::unexpected(EndError());
      const bool empty = Peek() == (c == '[' ? ']' : '}');
      if (!empty) {
        if (c == '{') VORN_TRY(ReadKey(open_.back()), "");
        continue;  // read the first element or member value
      }
      ++pos_;
      value = CloseContainer();
    } else {
      VORN_ASSIGN_OR_RETURN(value, ReadScalar(), "");
    }
    // Hand the finished value to the innermost open container; close containers as long as
    // their closing bracket follows.
    while (true) {
      if (open_.empty()) return value;
      Frame& top = open_.back();
      const bool in_array = top.is_array;
      if (in_array) {
        elements_.push_back(std::move(value));
      } else {
        members_.push_back(Member{std::move(top.key), std::move(value)});
      }
      SkipSpace();
      if (AtEnd()) return std::unexpected(EndError());
      const char next = Peek();
      if (next == ',') {
        ++pos_;
        if (!in_array) VORN_TRY(ReadKey(top), "");
        break;  // read the next element or member value
      }
      if (next != (in_array ? ']' : '}')) {
        return std::unexpected(
            CharError(in_array ? "after array element" : "after object key:value pair"));
      }
      ++pos_;
      value = CloseContainer();
    }
  }
}

Expected<Value> Reader::ReadScalar() {
  const std::size_t start = pos_;
  switch (Peek()) {
    case '"':
      string_.clear();
      VORN_TRY(ReadString(string_), "");
      return Value(std::string_view(string_));
    case 't':
      VORN_TRY(ReadLiteral("true"), "");
      return Value(true);
    case 'f':
      VORN_TRY(ReadLiteral("false"), "");
      return Value(false);
    case 'n':
      VORN_TRY(ReadLiteral("null"), "");
      return Value();
    default:
      break;
  }
  if (Peek() != '-' && !IsDigit(Peek())) {
    return std::unexpected(CharError("looking for beginning of value"));
  }
  VORN_TRY(ReadNumber(), "");
  return Value::FromNumberLiteral(text_.substr(start, pos_ - start));
}

Status Reader::ReadLiteral(std::string_view word) {
  ++pos_;
  for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
    if (AtEnd()) return std::unexpected(EndError());
    if (Peek() != word[i]) {
      std::string context = "in literal ";
      context += word;
      context += " (expecting ";
      context += QuoteByte(static_cast<unsigned char>(word[i]));
      context += ')';
      return std::unexpected(CharError(context));
    }
  }
  return Ok();
}

Status Reader::ReadNumber() {
  if (Peek() == '-') {
    ++pos_;
    if (AtEnd()) return std::unexpected(EndError());
    if (!IsDigit(Peek())) return std::unexpected(CharError("in numeric literal"));
  }
  // A leading zero ends the integer part; a digit after it is then reported by the caller as
  // what follows the number, as Go does.
  if (Peek() == '0') {
    ++pos_;
  } else {
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  if (!AtEnd() && Peek() == '.') {
    ++pos_;
    if (AtEnd()) return std::unexpected(EndError());
    if (!IsDigit(Peek())) {
      return std::unexpected(CharError("after decimal point in numeric literal"));
    }
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
    ++pos_;
    if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
    if (AtEnd()) return std::unexpected(EndError());
    if (!IsDigit(Peek())) return std::unexpected(CharError("in exponent of numeric literal"));
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  return Ok();
}

Status Reader::ReadString(std::string& out) {
  ++pos_;  // the opening quote
  while (true) {
    // Copy the longest run of bytes that need no attention in one step.
    const std::size_t run_start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_.data() + run_start, pos_ - run_start);
    if (AtEnd()) return std::unexpected(EndError());
    const auto c = static_cast<unsigned char>(Peek());
    if (c == '"') {
      ++pos_;
      return Ok();
    }
    if (c < 0x20) return std::unexpected(CharError("in string literal"));
    if (c == '\\') {
      VORN_TRY(ReadEscape(out), "");
      continue;
    }
    // Go's decoder replaces each byte that does not start a valid sequence with U+FFFD.
    const gosem::DecodedRune rune = gosem::DecodeRune(text_.substr(pos_));
    const auto size = static_cast<std::size_t>(rune.size);
    if (size == 1) {
      gosem::EncodeRune(out, gosem::kRuneError);
    } else {
      out.append(text_.data() + pos_, size);
    }
    pos_ += size;
  }
}

Status Reader::ReadEscape(std::string& out) {
  ++pos_;  // the backslash
  if (AtEnd()) return std::unexpected(EndError());
  const char c = Peek();
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      ++pos_;
      VORN_ASSIGN_OR_RETURN(char32_t rune, ReadHex4(), "");
      if (rune >= 0xD800 && rune <= 0xDBFF) {
        // A high surrogate pairs with an immediately following low-surrogate escape. Anything
        // else leaves it unpaired: it becomes U+FFFD and what follows is read on its own.
        const std::size_t after = pos_;
        if (text_.substr(pos_).starts_with("\\u")) {
          pos_ += 2;
          const Expected<char32_t> low = ReadHex4();
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            gosem::EncodeRune(out, 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00));
            return Ok();
          }
          pos_ = after;
        }
        rune = gosem::kRuneError;
      } else if (rune >= 0xDC00 && rune <= 0xDFFF) {
        rune = gosem::kRuneError;
      }
      gosem::EncodeRune(out, rune);
      return Ok();
    }
    default:
      return std::unexpected(CharError("in string escape code"));
  }
  ++pos_;
  return Ok();
}

Expected<char32_t> Reader::ReadHex4() {
  char32_t rune = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (AtEnd()) return std::unexpected(EndError());
    const int digit = HexValue(Peek());
    if (digit < 0) return std::unexpected(CharError("in \\u hexadecimal character escape"));
    rune = rune << 4 | static_cast<char32_t>(digit);
  }
  return rune;
}

Status Reader::ExpectEnd() {
  SkipSpace();
  if (AtEnd()) return Ok();
  return std::unexpected(
      Fail(SyntaxError::Kind::kTrailingData, "trailing data after top-level value", pos_));
}

}  // namespace

Expected<Value> Parse(std::string_view text, const ParseOptions& options) {
  Reader reader(text, options);
  VORN_ASSIGN_OR_RETURN(Value value, reader.ReadValue(), "");
  if (options.trailing_data == TrailingData::kRefuse) VORN_TRY(reader.ExpectEnd(), "");
  return value;
}

Expected<ParsedPrefix> ParseFirst(std::string_view text, const ParseOptions& options) {
  Reader reader(text, options);
  VORN_ASSIGN_OR_RETURN(Value value, reader.ReadValue(), "");
  return ParsedPrefix{std::move(value), reader.position()};
}

bool Valid(std::string_view text) { return Parse(text).has_value(); }

}  // namespace vorn::json
