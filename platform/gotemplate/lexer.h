#pragma once
// The template lexer: splits a template text into the items the parser reads (text, delimiters,
// identifiers, fields, variables, constants, punctuation), with Go's trim markers and comments
// handled here so the parser never sees them. Internal to the template engine.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::gotemplate::internal {

enum class ItemType {
  kError,  // the value is the error text
  kBool,
  kChar,  // printable ASCII punctuation, such as ','
  kCharConstant,
  kComment,
  kComplex,
  kAssign,   // =
  kDeclare,  // :=
  kEof,
  kField,       // .Name
  kIdentifier,  // name
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,
  kString,
  kText,
  kVariable,  // $name, or $ alone
  // Keywords come after kKeyword.
  kKeyword,
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type = ItemType::kError;
  int pos = 0;           // byte offset in the input
  std::string_view val;  // a view into the input, or into the lexer's error text
  int line = 0;          // line of the item's start, from 1
};

/// The item as the parser's messages quote it: EOF, <keyword>, "text" (at most ten runes).
std::string ItemString(const Item& item);

struct LexOptions {
  std::string_view left_delim;   // empty: "{{"
  std::string_view right_delim;  // empty: "}}"
  bool emit_comments = false;
  bool break_ok = true;     // false when a function named "break" exists
  bool continue_ok = true;  // false when a function named "continue" exists
};

/// All items of `input`, ending with kEof or with the first kError item. The items view
/// `input` and the returned lexer's storage: keep both alive while they are used.
class Lexer {
 public:
  Lexer(std::string_view input, const LexOptions& options);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  /// The next item; after the last one, an empty error item (as a drained Go channel gives).
  Item Next();

 private:
  enum class State {
    kText,
    kLeftDelim,
    kComment,
    kRightDelim,
    kInsideAction,
    kSpace,
    kIdentifier,
    kField,
    kVariable,
    kChar,
    kNumber,
    kQuote,
    kRawQuote,
    kDone,
  };

  void Run();
  State Step(State state);
  State LexText();
  State LexLeftDelim();
  State LexComment();
  State LexRightDelim();
  State LexInsideAction();
  State LexSpace();
  State LexIdentifier();
  State LexFieldOrVariable(ItemType type);
  State LexChar();
  State LexNumber();
  State LexQuote();
  State LexRawQuote();

  char32_t NextRune();
  char32_t Peek();
  void Backup();
  void Emit(ItemType type);
  void Ignore();
  bool Accept(std::string_view valid);
  void AcceptRun(std::string_view valid);
  State Errorf(std::string message);
  bool AtTerminator();
  bool ScanNumber();
  struct RightDelim {
    bool delim;
    bool trim_spaces;
  };
  RightDelim AtRightDelim() const;
  bool HasPrefixAt(std::size_t pos, std::string_view prefix) const;

  std::string_view input_;
  std::string_view left_delim_;
  std::string_view right_delim_;
  bool emit_comments_;
  bool break_ok_;
  bool continue_ok_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  bool at_eof_ = false;
  int paren_depth_ = 0;
  int line_ = 1;
  int start_line_ = 1;
  std::string error_;
  std::vector<Item> items_;
  std::size_t next_item_ = 0;
};

}  // namespace vorn::gotemplate::internal
