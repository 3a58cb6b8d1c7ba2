/*
 * Splits a whole template text into items in one pass, run from the constructor. Run keeps calling
 * Step, which picks a method by State; that method consumes input and returns the next State,
 * until kDone. The methods share the window from start_ to pos_: NextRune and Backup move its end,
 * while Emit turns it into an item and Ignore drops it, both then moving start_ up to pos_.
 * LexText and the delimiter methods switch between plain text and LexInsideAction, which looks at
 * one rune and hands over to a token method. The last item pushed is kEof or the error from
 * Errorf, and Next replays the stored items afterwards.
 */
#include "platform/gotemplate/lexer.h"

#include <algorithm>

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"

namespace vorn::gotemplate::internal {
namespace {

// Lies above the Unicode range, so no decoded rune equals it, and the "r < 0x80" tests below
// reject it without a separate check.
constexpr char32_t kEofRune = 0xFFFFFFFF;
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
// Must list the same four characters as IsSpaceRune: that one recognises a trim marker, this one
// decides how much is trimmed.
constexpr std::string_view kSpaceChars = " \t\r\n";

bool IsSpaceRune(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// The end of input counts as not alphanumeric, which is what stops the scanning loops of
// LexIdentifier and LexFieldOrVariable there.
bool IsAlphaNumeric(char32_t r) {
  return r != kEofRune && (r == '_' || gosem::IsLetter(r) || gosem::IsDigit(r));
}

// Takes the text right after a left delimiter. The space is required: "{{- 3}}" trims, while
// "{{-3}}" holds the number -3.
bool HasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && IsSpaceRune(static_cast<unsigned char>(s[1]));
}

// The mirror case, with the view starting at the space: "3 -}}" trims, and "3-}}" has no marker.
bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpaceRune(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

// Counts the whitespace bytes at the end: "hi \n" gives 4 - 1 - 1 = 2. Text that is all whitespace
// gives its full size.
std::size_t RightTrimLength(std::string_view s) {
  const std::size_t keep = s.find_last_not_of(kSpaceChars);
  return keep == std::string_view::npos ? s.size() : s.size() - keep - 1;
}

std::size_t LeftTrimLength(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kSpaceChars);
  // npos must not get out, because callers add the result to pos_.
  return first == std::string_view::npos ? s.size() : first;
}

int CountNewlines(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Go's %#U: "U+0041 'A'" (the quoted rune only when printable).
std::string FormatRuneU(char32_t r) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  char32_t v = r;
  // Takes the lowest hex digit first and puts each one in front: 0x41 gives "1", then "41", padded
  // to "0041".
  do {
    digits.insert(digits.begin(), kHex[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  std::string out = "U+" + digits;
  if (r <= gosem::kMaxRune && gosem::IsPrint(r)) {
    out += " '";
    gosem::EncodeRune(out, r);
    out += "'";
  }
  return out;
}

ItemType KeywordType(std::string_view word) {
  static constexpr struct {
    std::string_view word;
    ItemType type;
  } kKeywords[] = {
      {".", ItemType::kDot},         {"block", ItemType::kBlock}, {"break", ItemType::kBreak},
      {"continue", ItemType::kContinue}, {"define", ItemType::kDefine}, {"else", ItemType::kElse},
      {"end", ItemType::kEnd},       {"if", ItemType::kIf},       {"range", ItemType::kRange},
      {"nil", ItemType::kNil},       {"template", ItemType::kTemplate}, {"with", ItemType::kWith},
  };
  for (const auto& k : kKeywords) {
    if (k.word == word) return k.type;
  }
  // kError doubles as "not a keyword": it sorts before kKeyword, so the caller's "> kKeyword" test
  // fails for it.
  return ItemType::kError;
}

}  // namespace

std::string ItemString(const Item& item) {
  if (item.type == ItemType::kEof) return "EOF";
  if (item.type == ItemType::kError) return std::string(item.val);
  // Relies on the enum order: the values after kKeyword are the keywords and kDot, so a dot prints
  // as <.>.
  if (item.type > ItemType::kKeyword) return "<" + std::string(item.val) + ">";
  std::string out;
  if (gosem::RuneCount(item.val) > 10) {
    // Walks ten runes to find the byte offset of the cut, so a multibyte rune is not split. "hello
    // world" has eleven runes and becomes "hello worl" in quotes, followed by three dots.
    std::size_t end = 0;
    for (int n = 0; n < 10; ++n) {
      end += static_cast<std::size_t>(gosem::DecodeRune(item.val.substr(end)).size);
    }
    gosem::AppendQuote(out, item.val.substr(0, end));
    out += "...";
    return out;
  }
  gosem::AppendQuote(out, item.val);
  return out;
}

Lexer::Lexer(std::string_view input, const LexOptions& options)
    : input_(input),
      left_delim_(options.left_delim.empty() ? "{{" : options.left_delim),
      right_delim_(options.right_delim.empty() ? "}}" : options.right_delim),
      emit_comments_(options.emit_comments),
      break_ok_(options.break_ok),
      continue_ok_(options.continue_ok) {
  // A slot per eight bytes of input, reserved up front, keeps the item vector from regrowing
  // (and copying every item) several times while lexing.
  items_.reserve(input_.size() / 8 + 16);
  // The delimiter views are last read during this call; Next needs just items_ and what the items
  // view.
  Run();
}

Item Lexer::Next() {
  if (next_item_ < items_.size()) return items_[next_item_++];
  return Item{};
}

void Lexer::Run() {
  State state = State::kText;
  while (state != State::kDone) state = Step(state);
}

Lexer::State Lexer::Step(State state) {
  switch (state) {
    case State::kText: return LexText();
    case State::kLeftDelim: return LexLeftDelim();
    case State::kComment: return LexComment();
    case State::kRightDelim: return LexRightDelim();
    case State::kInsideAction: return LexInsideAction();
    case State::kSpace: return LexSpace();
    case State::kIdentifier: return LexIdentifier();
    case State::kField: return LexFieldOrVariable(ItemType::kField);
    case State::kVariable:
      // "$" alone is a variable too.
      if (AtTerminator()) {
        Emit(ItemType::kVariable);
        return State::kInsideAction;
      }
      return LexFieldOrVariable(ItemType::kVariable);
    case State::kChar: return LexChar();
    case State::kNumber: return LexNumber();
    case State::kQuote: return LexQuote();
    case State::kRawQuote: return LexRawQuote();
    case State::kDone: break;
  }
  return State::kDone;
}

char32_t Lexer::NextRune() {
  if (pos_ >= input_.size()) {
    // pos_ does not move at the end and the flag is never cleared. Without it, the Backup that
    // follows in Peek or Accept would step back over a real rune.
    at_eof_ = true;
    return kEofRune;
  }
  const auto b = static_cast<unsigned char>(input_[pos_]);
  // An ASCII byte is its own rune of size 1, so the decoder runs just for bytes from 0x80 up.
  gosem::DecodedRune r{b, 1};
  if (b >= 0x80) r = gosem::DecodeRune(input_.substr(pos_));
  pos_ += static_cast<std::size_t>(r.size);
  if (r.rune == '\n') ++line_;
  return r.rune;
}

char32_t Lexer::Peek() {
  const char32_t r = NextRune();
  Backup();
  return r;
}

void Lexer::Backup() {
  // As in Go, once the end has been seen backing up is a no-op.
  if (at_eof_ || pos_ == 0) return;
  const gosem::DecodedRune r = gosem::DecodeLastRune(input_.substr(0, pos_));
  pos_ -= static_cast<std::size_t>(r.size);
  // Undoes the count made by NextRune, so reading a newline and backing up leaves line_ unchanged.
  if (r.rune == '\n') --line_;
}

void Lexer::Emit(ItemType type) {
  // The item gets the line where the window began, so a raw string spanning several lines reports
  // the one it opens on.
  items_.push_back(Item{type, static_cast<int>(start_), input_.substr(start_, pos_ - start_), start_line_});
  start_ = pos_;
  start_line_ = line_;
}

void Lexer::Ignore() {
  // Callers move pos_ by arithmetic rather than through NextRune, so the newlines are counted
  // here. Calling this after NextRune has passed a newline would count it twice.
  line_ += CountNewlines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  start_line_ = line_;
}

bool Lexer::Accept(std::string_view valid) {
  const char32_t r = NextRune();
  // The range test has to come before the cast: U+0130 cut down to a char would be 0x30 and match
  // '0'.
  if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
  Backup();
  return false;
}

void Lexer::AcceptRun(std::string_view valid) {
  for (;;) {
    const char32_t r = NextRune();
    if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) continue;
    Backup();
    return;
  }
}

Lexer::State Lexer::Errorf(std::string message) {
  // Stored before the item is built, because the item's val is a view of error_. One string is
  // enough, since kDone ends the run at the first error.
  error_ = std::move(message);
  items_.push_back(Item{ItemType::kError, static_cast<int>(start_), error_, start_line_});
  return State::kDone;
}

bool Lexer::HasPrefixAt(std::size_t pos, std::string_view prefix) const {
  // substr throws for a position past the end, so the bound is tested first.
  return pos <= input_.size() && input_.substr(pos).starts_with(prefix);
}

Lexer::RightDelim Lexer::AtRightDelim() const {
  // The marker starts at the space, so pos_ has to stand on that space, not on the '-'. Nothing is
  // consumed here.
  if (HasRightTrimMarker(input_.substr(pos_)) && HasPrefixAt(pos_ + 2, right_delim_)) {
    return {true, true};
  }
  if (HasPrefixAt(pos_, right_delim_)) return {true, false};
  return {false, false};
}

Lexer::State Lexer::LexText() {
  const std::size_t x = input_.find(left_delim_, pos_);
  if (x != std::string_view::npos) {
    pos_ = x;
    // For "a \n{{- x}}" the delimiter is at 3 and trim is 2: pos_ drops to 1, "a" is emitted, then
    // pos_ returns to 3 and Ignore discards the whitespace while counting its newline. Text that
    // is empty or trimmed away gives no item.
    std::size_t trim = 0;
    if (HasLeftTrimMarker(input_.substr(pos_ + left_delim_.size()))) {
      trim = RightTrimLength(input_.substr(start_, pos_ - start_));
    }
    pos_ -= trim;
    if (pos_ > start_) {
      // find jumped over the text without NextRune, so its newlines are added before Emit copies
      // line_ into start_line_.
      line_ += CountNewlines(input_.substr(start_, pos_ - start_));
      Emit(ItemType::kText);
    }
    pos_ += trim;
    Ignore();
    return State::kLeftDelim;
  }
  pos_ = input_.size();
  if (pos_ > start_) {
    line_ += CountNewlines(input_.substr(start_, pos_ - start_));
    Emit(ItemType::kText);
  }
  Emit(ItemType::kEof);
  return State::kDone;
}

Lexer::State Lexer::LexLeftDelim() {
  pos_ += left_delim_.size();
  const bool trim = HasLeftTrimMarker(input_.substr(pos_));
  const std::size_t after_marker = trim ? 2 : 0;
  // A comment is recognised right after the delimiter or its two-byte marker, and then no
  // kLeftDelim is emitted.
  if (HasPrefixAt(pos_ + after_marker, kLeftComment)) {
    pos_ += after_marker;
    Ignore();
    return State::kComment;
  }
  // Emitted before the marker is skipped, so the item's value is the bare delimiter.
  Emit(ItemType::kLeftDelim);
  pos_ += after_marker;
  Ignore();
  paren_depth_ = 0;
  return State::kInsideAction;
}

Lexer::State Lexer::LexComment() {
  pos_ += kLeftComment.size();
  const std::size_t i = input_.find(kRightComment, pos_);
  if (i == std::string_view::npos) return Errorf("unclosed comment");
  pos_ = i + kRightComment.size();
  const RightDelim rd = AtRightDelim();
  if (!rd.delim) return Errorf("comment ends before closing delimiter");
  if (emit_comments_) Emit(ItemType::kComment);
  if (rd.trim_spaces) pos_ += 2;
  pos_ += right_delim_.size();
  if (rd.trim_spaces) pos_ += LeftTrimLength(input_.substr(pos_));
  Ignore();
  return State::kText;
}

Lexer::State Lexer::LexRightDelim() {
  const bool trim = HasRightTrimMarker(input_.substr(pos_));
  // The marker is dropped first to keep it out of the kRightDelim value; the whitespace after the
  // delimiter goes afterwards, so the next text item starts at its first non-space byte.
  if (trim) {
    pos_ += 2;
    Ignore();
  }
  pos_ += right_delim_.size();
  Emit(ItemType::kRightDelim);
  if (trim) {
    pos_ += LeftTrimLength(input_.substr(pos_));
    Ignore();
  }
  return State::kText;
}

Lexer::State Lexer::LexInsideAction() {
  // Tested before a rune is read, since a delimiter may begin with a character that has a meaning
  // of its own inside an action.
  if (AtRightDelim().delim) {
    if (paren_depth_ == 0) return State::kRightDelim;
    return Errorf("unclosed left paren");
  }
  const char32_t r = NextRune();
  if (r == kEofRune) return Errorf("unclosed action");
  if (IsSpaceRune(r)) {
    Backup();  // the space may begin a " -}}"
    return State::kSpace;
  }
  switch (r) {
    case '=':
      Emit(ItemType::kAssign);
      return State::kInsideAction;
    case ':':
      if (NextRune() != '=') return Errorf("expected :=");
      Emit(ItemType::kDeclare);
      return State::kInsideAction;
    case '|':
      Emit(ItemType::kPipe);
      return State::kInsideAction;
    case '"':
      return State::kQuote;
    case '`':
      return State::kRawQuote;
    case '$':
      return State::kVariable;
    case '\'':
      return State::kChar;
    case '.':
      // ".Field", unless a digit follows and it starts a number.
      if (pos_ < input_.size()) {
        // ".5" goes on to LexNumber and ".x" to LexFieldOrVariable, which also turns a '.' before
        // a space into kDot. Bytes of multibyte runes fall outside '0' to '9' and take the field
        // path.
        const char c = input_[pos_];
        if (c < '0' || c > '9') return State::kField;
      }
      Backup();
      return State::kNumber;
    case '(':
      Emit(ItemType::kLeftParen);
      ++paren_depth_;
      return State::kInsideAction;
    case ')':
      Emit(ItemType::kRightParen);
      --paren_depth_;
      if (paren_depth_ < 0) return Errorf("unexpected right paren " + FormatRuneU(r));
      return State::kInsideAction;
    default:
      break;
  }
  // A sign is taken as the start of a number, so "-x" ends as bad number syntax.
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    Backup();
    return State::kNumber;
  }
  if (IsAlphaNumeric(r)) {
    Backup();
    return State::kIdentifier;
  }
  if (r < 0x80 && gosem::IsPrint(r)) {
    Emit(ItemType::kChar);
    return State::kInsideAction;
  }
  return Errorf("unrecognized character in action: " + FormatRuneU(r));
}

Lexer::State Lexer::LexSpace() {
  int spaces = 0;
  for (;;) {
    const char32_t r = Peek();
    if (!IsSpaceRune(r)) break;
    NextRune();
    ++spaces;
  }
  // A trim-marked right delimiter starts with a space: leave that space for it.
  if (HasRightTrimMarker(input_.substr(pos_ - 1)) && HasPrefixAt(pos_ - 1 + 2, right_delim_)) {
    Backup();
    if (spaces == 1) return State::kRightDelim;
  }
  Emit(ItemType::kSpace);
  return State::kInsideAction;
}

Lexer::State Lexer::LexIdentifier() {
  for (;;) {
    const char32_t r = NextRune();
    if (IsAlphaNumeric(r)) continue;
    Backup();
    const std::string_view word = input_.substr(start_, pos_ - start_);
    // A word must be followed by something that can end it: "x|" passes, while "x+1" fails with
    // bad character U+002B '+'.
    if (!AtTerminator()) return Errorf("bad character " + FormatRuneU(r));
    const ItemType keyword = KeywordType(word);
    if (keyword > ItemType::kKeyword) {
      // When break or continue is switched off, the word goes out as an ordinary identifier.
      if ((keyword == ItemType::kBreak && !break_ok_) ||
          (keyword == ItemType::kContinue && !continue_ok_)) {
        Emit(ItemType::kIdentifier);
      } else {
        Emit(keyword);
      }
    } else if (word[0] == '.') {
      Emit(ItemType::kField);
    } else if (word == "true" || word == "false") {
      Emit(ItemType::kBool);
    } else {
      Emit(ItemType::kIdentifier);
    }
    return State::kInsideAction;
  }
}

// Entered with the '.' or '$' already consumed. A '.' ends the name, so "$x.y" becomes kVariable
// "$x" and then kField ".y".
Lexer::State Lexer::LexFieldOrVariable(ItemType type) {
  if (AtTerminator()) {  // "." or "$" alone
    Emit(type == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot);
    return State::kInsideAction;
  }
  char32_t r = 0;
  for (;;) {
    r = NextRune();
    if (!IsAlphaNumeric(r)) {
      Backup();
      break;
    }
  }
  if (!AtTerminator()) return Errorf("bad character " + FormatRuneU(r));
  Emit(type);
  return State::kInsideAction;
}

bool Lexer::AtTerminator() {
  const char32_t r = Peek();
  if (IsSpaceRune(r)) return true;
  switch (r) {
    case kEofRune:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      return HasPrefixAt(pos_, right_delim_);
  }
}

// Just finds the closing quote: 'abc' passes here as well. A backslash takes the next rune with
// it, so an escaped quote does not end the constant.
Lexer::State Lexer::LexChar() {
  for (;;) {
    const char32_t r = NextRune();
    if (r == '\\') {
      const char32_t e = NextRune();
      if (e != kEofRune && e != '\n') continue;
      return Errorf("unterminated character constant");
    }
    if (r == kEofRune || r == '\n') return Errorf("unterminated character constant");
    if (r == '\'') break;
  }
  Emit(ItemType::kCharConstant);
  return State::kInsideAction;
}

Lexer::State Lexer::LexNumber() {
  if (!ScanNumber()) {
    return Errorf("bad number syntax: " + gosem::Quote(input_.substr(start_, pos_ - start_)));
  }
  const char32_t sign = Peek();
  if (sign == '+' || sign == '-') {
    // A complex constant such as 1+2i: no spaces, ends in 'i'.
    if (!ScanNumber() || input_[pos_ - 1] != 'i') {
      return Errorf("bad number syntax: " + gosem::Quote(input_.substr(start_, pos_ - start_)));
    }
    Emit(ItemType::kComplex);
  } else {
    Emit(ItemType::kNumber);
  }
  return State::kInsideAction;
}

// Accepts more than Go's number syntax ("089", "0x0.2"); the parser rejects what is wrong.
bool Lexer::ScanNumber() {
  Accept("+-");
  std::string_view digits = "0123456789_";
  if (Accept("0")) {
    if (Accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (Accept("oO")) {
      digits = "01234567_";
    } else if (Accept("bB")) {
      digits = "01_";
    }
  }
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  // The set's length tells which base is active: 11 characters for decimal, 23 for hex. Adding or
  // removing a character in those sets would silently turn exponents off. Hex uses 'p', since 'e'
  // is one of its digits.
  if (digits.size() == 11 && Accept("eE")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  if (digits.size() == 23 && Accept("pP")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  Accept("i");
  if (IsAlphaNumeric(Peek())) {
    // Takes in the offending rune so that the message shows it: "3k" is reported whole, not as
    // "3".
    NextRune();
    return false;
  }
  return true;
}

Lexer::State Lexer::LexQuote() {
  for (;;) {
    const char32_t r = NextRune();
    if (r == '\\') {
      const char32_t e = NextRune();
      if (e != kEofRune && e != '\n') continue;
      return Errorf("unterminated quoted string");
    }
    if (r == kEofRune || r == '\n') return Errorf("unterminated quoted string");
    if (r == '"') break;
  }
  Emit(ItemType::kString);
  return State::kInsideAction;
}

Lexer::State Lexer::LexRawQuote() {
  // Backslashes have no effect here and newlines are allowed, so just the end of input can fail.
  for (;;) {
    const char32_t r = NextRune();
    if (r == kEofRune) return Errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  Emit(ItemType::kRawString);
  return State::kInsideAction;
}

}  // namespace vorn::gotemplate::internal
