/*
 * Turns template text into one syntax tree per template by recursive descent over the items of a
 * Lexer, and writes trees back out as template text. ParseTrees sets up the lexer and the tree
 * set, one Parser reads the top-level text, and each define or block body gets a Parser of its own
 * that draws from the same lexer. Control runs down from item lists through actions, pipelines,
 * commands and operands to terms, while an end or else action travels back up as a node for the
 * enclosing list to act on. Errors are thrown as ParseFailure and become the returned error in
 * ParseTrees. Look-ahead is kept per Parser, so a nested one may start only when the outer one has
 * no item pushed back.
 */
#include "platform/gotemplate/parse.h"

#include <algorithm>
#include <cmath>

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"
#include "platform/gotemplate/lexer.h"

namespace vorn::gotemplate {

using internal::Item;
using internal::ItemString;
using internal::ItemType;
using internal::Lexer;

// ---- node text forms ---------------------------------------------------------------------------

Node::~Node() = default;

std::string Node::String() const {
  std::string out;
  WriteTo(out);
  return out;
}

void ListNode::WriteTo(std::string& out) const {
  for (const auto& n : nodes) n->WriteTo(out);
}

void TextNode::WriteTo(std::string& out) const { out += text; }

// The delimiters written here and in the other nodes are fixed, whatever delimiters ParseOptions
// gave for the parse.
void CommentNode::WriteTo(std::string& out) const {
  out += "{{";
  out += text;
  out += "}}";
}

// Writes no parentheses of its own. CommandNode and ChainNode add them when a pipeline stands as
// an operand, so a new owner of nested pipelines has to do the same.
void PipeNode::WriteTo(std::string& out) const {
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->WriteTo(out);
    }
    out += " := ";  // Go writes ":=" for assignments too
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->WriteTo(out);
  }
}

void ActionNode::WriteTo(std::string& out) const {
  out += "{{";
  pipe->WriteTo(out);
  out += "}}";
}

void CommandNode::WriteTo(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    if (args[i]->type == NodeType::kPipe) {
      out += '(';
      args[i]->WriteTo(out);
      out += ')';
      continue;
    }
    args[i]->WriteTo(out);
  }
}

void IdentifierNode::WriteTo(std::string& out) const { out += ident; }

namespace {

// Splits at each dot and returns at least one element, even for empty input, which is why ident[0]
// can be read without a check. "$x.A" gives "$x" and "A"; "a..b" gives "a", "" and "b".
std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')) + 1);
  for (;;) {
    const std::size_t dot = s.find('.');
    // When no dot is left, dot is npos and substr takes the whole rest, so the last piece is
    // stored before the return below.
    out.emplace_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

VariableNode::VariableNode(int p, const Tree* t, std::string_view s)
    : Node(NodeType::kVariable, p, t), ident(SplitDots(s)) {}

void VariableNode::WriteTo(std::string& out) const {
  for (std::size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out += '.';
    out += ident[i];
  }
}

void DotNode::WriteTo(std::string& out) const { out += '.'; }

void NilNode::WriteTo(std::string& out) const { out += "nil"; }

// Expects s to begin with its dot, which substr(1) drops so that no empty first name appears: ".A"
// is stored as "A". An empty s would make substr throw.
FieldNode::FieldNode(int p, const Tree* t, std::string_view s)
    : Node(NodeType::kField, p, t), ident(SplitDots(s.substr(1))) {}

void FieldNode::WriteTo(std::string& out) const {
  for (const std::string& id : ident) {
    out += '.';
    out += id;
  }
}

void ChainNode::WriteTo(std::string& out) const {
  if (node->type == NodeType::kPipe) {
    out += '(';
    node->WriteTo(out);
    out += ')';
  } else {
    node->WriteTo(out);
  }
  for (const std::string& f : field) {
    out += '.';
    out += f;
  }
}

void BoolNode::WriteTo(std::string& out) const { out += value ? "true" : "false"; }

void NumberNode::WriteTo(std::string& out) const { out += text; }

void StringNode::WriteTo(std::string& out) const { out += quoted; }

// An "else if" comes out in its expanded form, as an else list that holds a complete if with its
// own end, because that is how Control stores it.
void BranchNode::WriteTo(std::string& out) const {
  out += "{{";
  out += type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  out += ' ';
  pipe->WriteTo(out);
  out += "}}";
  list->WriteTo(out);
  if (else_list) {
    out += "{{else}}";
    else_list->WriteTo(out);
  }
  out += "{{end}}";
}

void TemplateNode::WriteTo(std::string& out) const {
  out += "{{template ";
  // The name is quoted afresh from its unquoted value, so a name written as a raw string does not
  // keep its backquotes. StringNode, by contrast, repeats its source form.
  gosem::AppendQuote(out, name);
  if (pipe) {
    out += ' ';
    pipe->WriteTo(out);
  }
  out += "}}";
}

void LoopControlNode::WriteTo(std::string& out) const {
  out += type == NodeType::kBreak ? "{{break}}" : "{{continue}}";
}

namespace {

// The {{end}} and {{else}} actions, which end item lists and never enter a tree.
struct EndNode final : Node {
  EndNode(int p, const Tree* t) : Node(NodeType::kEnd, p, t) {}
  void WriteTo(std::string& out) const override { out += "{{end}}"; }
};

struct ElseNode final : Node {
  ElseNode(int p, const Tree* t) : Node(NodeType::kElse, p, t) {}
  void WriteTo(std::string& out) const override { out += "{{else}}"; }
};

// Goes rune by rune, so multi-byte white space is recognised too. A byte that is not valid UTF-8
// counts as content and makes the text non-empty.
bool TrimmedEmpty(std::string_view s) {
  while (!s.empty()) {
    const gosem::DecodedRune r = gosem::DecodeRune(s);
    if (!gosem::IsSpace(r.rune) || (r.rune == gosem::kRuneError && r.size == 1)) return false;
    s.remove_prefix(static_cast<std::size_t>(r.size));
  }
  return true;
}

}  // namespace

std::string Tree::ErrorLocation(const Node& node) const {
  const std::string_view before = text().substr(0, static_cast<std::size_t>(node.pos));
  const std::size_t nl = before.rfind('\n');
  // With text "a\nb{{.X}}" and a node at offset 5, the last newline is at 1, so the column is 5 -
  // 1 - 1 = 3 and the location ends in ":2:3". On the first line the column is simply the offset.
  const std::size_t col = nl == std::string_view::npos ? before.size() : before.size() - nl - 1;
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  return parse_name_ + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// Works down through nested lists. A null node counts as empty, which covers a tree whose root was
// not set; any action, even one that would print nothing, counts as content.
bool IsEmptyTree(const Node* node) {
  if (node == nullptr) return true;
  switch (node->type) {
    case NodeType::kComment:
      return true;
    case NodeType::kList:
      return std::all_of(static_cast<const ListNode*>(node)->nodes.begin(),
                         static_cast<const ListNode*>(node)->nodes.end(),
                         [](const auto& n) { return IsEmptyTree(n.get()); });
    case NodeType::kText:
      return TrimmedEmpty(static_cast<const TextNode*>(node)->text);
    default:
      return false;
  }
}

// ---- parser ------------------------------------------------------------------------------------

namespace {

// Unwinds the parse to ParseTrees, which turns it into the returned error.
struct ParseFailure {
  std::string message;
};

using TreeSet = std::map<std::string, std::shared_ptr<Tree>>;

// What every tree parsed from one text shares.
struct ParseContext {
  std::shared_ptr<const std::string> text;
  // This pointer and the two below refer to objects owned by ParseTrees or its caller, so a
  // context must not outlive that call.
  Lexer* lexer;
  TreeSet* tree_set;
  const ParseOptions* options;
  int depth = 0;  // nesting of parenthesised pipelines and control structures
};

// Bounds the recursion of the parser, and with it the depth of the trees that WriteTo and the node
// destructors later walk recursively.
constexpr int kMaxNesting = 1000;

}  // namespace

// Parses one tree. {{define}} and {{block}} bodies are parsed by their own Parser reading from
// the same lexer, exactly as Go's parser does, so that error lines agree with Go's.
class Parser {
 public:
  Parser(ParseContext& ctx, std::shared_ptr<Tree> tree) : ctx_(ctx), tree_(std::move(tree)) {}

  void ParseTop();
  void ParseDefinition();
  std::unique_ptr<Node> ItemList(std::unique_ptr<ListNode>& list);
  void Add();
  Tree* tree() { return tree_.get(); }

 private:
  // Reports the line of token_[0], the item last read from the lexer by this Parser, even if it
  // has been pushed back since. Reading further before a failure can therefore change the reported
  // line.
  [[noreturn]] void Errorf(const std::string& message) {
    throw ParseFailure{"template: " + tree_->parse_name_ + ":" + std::to_string(token_[0].line) +
                       ": " + message};
  }
  [[noreturn]] void Unexpected(const Item& token, std::string_view context);

  // Pushed-back items are handed out from the highest used slot down to token_[0]. Once none are
  // left, a new item is read into token_[0], overwriting the previous one.
  Item Next() {
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = ctx_.lexer->Next();
    }
    return token_[peek_count_];
  }
  // Makes the item just returned by Next pending again. It relies on that item still being in its
  // slot, so it has to follow a Next directly.
  void Backup() { ++peek_count_; }
  // Puts t1 in front of the item still held in token_[0]: the next two calls of Next return t1 and
  // then that item.
  void Backup2(const Item& t1) {
    token_[1] = t1;
    peek_count_ = 2;
  }
  // The arguments come in reading order: Next will return t2, then t1, then the item in token_[0].
  void Backup3(const Item& t2, const Item& t1) {
    token_[1] = t1;
    token_[2] = t2;
    peek_count_ = 3;
  }
  Item Peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = ctx_.lexer->Next();
    return token_[0];
  }
  Item NextNonSpace() {
    Item token;
    do {
      token = Next();
    } while (token.type == ItemType::kSpace);
    return token;
  }
  // Spaces passed over here are gone for good; only the item after them is pushed back. Where a
  // space matters, as between operands, use Peek or Next.
  Item PeekNonSpace() {
    const Item token = NextNonSpace();
    Backup();
    return token;
  }
  Item Expect(ItemType expected, std::string_view context) {
    const Item token = NextNonSpace();
    if (token.type != expected) Unexpected(token, context);
    return token;
  }
  Item ExpectOneOf(ItemType a, ItemType b, std::string_view context) {
    const Item token = NextNonSpace();
    if (token.type != a && token.type != b) Unexpected(token, context);
    return token;
  }

  std::unique_ptr<Node> TextOrAction();
  std::unique_ptr<Node> Action();
  std::unique_ptr<Node> LoopControl(NodeType type, const Item& keyword);
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, ItemType end);
  void CheckPipeline(const PipeNode& pipe, std::string_view context);
  std::unique_ptr<Node> Control(NodeType type, std::string_view context);
  std::unique_ptr<Node> EndControl();
  std::unique_ptr<Node> ElseControl();
  std::unique_ptr<Node> BlockControl();
  std::unique_ptr<Node> TemplateControl();
  std::string TemplateName(const Item& token, std::string_view context);
  std::unique_ptr<CommandNode> Command();
  std::unique_ptr<Node> Operand();
  std::unique_ptr<Node> Term();
  // Reads the field items that follow a term (".A.B"), appending their names without dots.
  void AppendFields(std::vector<std::string>& names);
  std::unique_ptr<Node> Number(const Item& token);
  std::unique_ptr<Node> UseVar(int pos, std::string_view name);
  std::string UnquoteOrFail(std::string_view quoted) {
    Expected<std::string> s = gosem::Unquote(quoted);
    if (!s) Errorf("invalid syntax");
    return std::move(*s);
  }
  // The count lives in the shared context, so nesting adds up across the Parsers of nested blocks.
  // A failure leaves it raised, which does not matter because the context ends with the parse.
  // Level 1000 is accepted and 1001 fails.
  void Nest() {
    if (++ctx_.depth > kMaxNesting) {
      Errorf("template nesting too deep (over " + std::to_string(kMaxNesting) + " levels)");
    }
  }
  void Unnest() { --ctx_.depth; }

  ParseContext& ctx_;
  std::shared_ptr<Tree> tree_;
  // Look-ahead buffer, filled in reverse: token_[0] holds the newest item from the lexer and the
  // higher slots hold older items to be read first.
  Item token_[3];
  int peek_count_ = 0;
  // Names in scope, innermost last, used as a stack that Control cuts back. "$" is there from the
  // start, so it can be used in every template without a declaration.
  std::vector<std::string> vars_{"$"};
  // Line of the left delimiter of the action being read, or 0 outside one. Unexpected uses it to
  // say where an action that runs over several lines began.
  int action_line_ = 0;
  // Number of range bodies open in this Parser. A block body has its own Parser and starts at 0,
  // so a break there cannot refer to a range around the block.
  int range_depth_ = 0;
};

void Parser::Unexpected(const Item& token, std::string_view context) {
  if (token.type == ItemType::kError) {
    std::string extra;
    if (action_line_ != 0 && action_line_ != token.line) {
      extra = " in action started at " + tree_->parse_name_ + ":" + std::to_string(action_line_);
      // Avoids saying "action" twice: a message that ends in "action" is followed by " started at
      // t:3" rather than " in action started at t:3".
      if (token.val.ends_with(" action")) extra.erase(0, std::string_view(" in action").size());
    }
    Errorf(ItemString(token) + extra);
  }
  Errorf("unexpected " + ItemString(token) + " in " + std::string(context));
}

// An empty tree already in the set is replaced, and an empty new one is dropped without an error
// when the name has content. Two trees with content under one name fail.
void Parser::Add() {
  auto it = ctx_.tree_set->find(tree_->name_);
  if (it == ctx_.tree_set->end() || IsEmptyTree(it->second->root_.get())) {
    (*ctx_.tree_set)[tree_->name_] = tree_;
    return;
  }
  if (!IsEmptyTree(tree_->root_.get())) {
    Errorf("template: multiple definition of template " + gosem::Quote(tree_->name_));
  }
}

void Parser::ParseTop() {
  tree_->root_ = std::make_unique<ListNode>(Peek().pos, tree_.get());
  while (Peek().type != ItemType::kEof) {
    if (Peek().type == ItemType::kLeftDelim) {
      const Item delim = Next();
      // At this point both items have been consumed and nothing is pushed back, so the new Parser
      // can take over the lexer at the item after the keyword. Definitions are recognised here
      // alone; inside another body the keyword reaches Pipeline and is refused.
      if (NextNonSpace().type == ItemType::kDefine) {
        Parser definition(ctx_, std::make_shared<Tree>("definition", tree_->parse_name_, ctx_.text));
        definition.ParseDefinition();
        continue;
      }
      // The item after the delimiter is still in token_[0], so restoring the delimiter in front of
      // it lets TextOrAction read the action from its start.
      Backup2(delim);
    }
    std::unique_ptr<Node> n = TextOrAction();
    // At top level no list is open that an end or else could close.
    if (n->type == NodeType::kEnd || n->type == NodeType::kElse) Errorf("unexpected " + n->String());
    tree_->root_->nodes.push_back(std::move(n));
  }
}

void Parser::ParseDefinition() {
  constexpr std::string_view kContext = "define clause";
  const Item name = ExpectOneOf(ItemType::kString, ItemType::kRawString, kContext);
  // Until this line the tree carries a placeholder name. The real one must be set before Add,
  // which files the tree under it.
  tree_->name_ = UnquoteOrFail(name.val);
  Expect(ItemType::kRightDelim, kContext);
  std::unique_ptr<Node> end = ItemList(tree_->root_);
  if (end->type != NodeType::kEnd) {
    Errorf("unexpected " + end->String() + " in " + std::string(kContext));
  }
  Add();
}

// Reads up to the end or else that closes the list and returns that node without storing it, so
// the caller decides whether it fits. An empty body gives a list with no nodes, not a null
// pointer; running out of text is an error.
std::unique_ptr<Node> Parser::ItemList(std::unique_ptr<ListNode>& list) {
  list = std::make_unique<ListNode>(PeekNonSpace().pos, tree_.get());
  while (PeekNonSpace().type != ItemType::kEof) {
    std::unique_ptr<Node> n = TextOrAction();
    if (n->type == NodeType::kEnd || n->type == NodeType::kElse) return n;
    list->nodes.push_back(std::move(n));
  }
  Errorf("unexpected EOF");
}

std::unique_ptr<Node> Parser::TextOrAction() {
  const Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kText:
      return std::make_unique<TextNode>(token.pos, tree_.get(), token.val);
    case ItemType::kLeftDelim: {
      action_line_ = token.line;
      std::unique_ptr<Node> action = Action();
      // Cleared so that an error in the text after this action is not reported as lying inside it.
      // For a control structure, the actions in its body have already changed the value by now.
      action_line_ = 0;
      return action;
    }
    case ItemType::kComment:
      return std::make_unique<CommentNode>(token.pos, tree_.get(), token.val);
    default:
      Unexpected(token, "input");
  }
}

std::unique_ptr<Node> Parser::Action() {
  const Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kBlock: return BlockControl();
    case ItemType::kBreak: return LoopControl(NodeType::kBreak, token);
    case ItemType::kContinue: return LoopControl(NodeType::kContinue, token);
    case ItemType::kElse: return ElseControl();
    case ItemType::kEnd: return EndControl();
    case ItemType::kIf: return Control(NodeType::kIf, "if");
    case ItemType::kRange: return Control(NodeType::kRange, "range");
    case ItemType::kTemplate: return TemplateControl();
    case ItemType::kWith: return Control(NodeType::kWith, "with");
    default: break;
  }
  // The item belongs to the pipeline, so it goes back; the Peek below reads it again to give the
  // node its position and line.
  Backup();
  const Item first = Peek();
  // Variables declared here stay in scope until the enclosing {{end}}.
  std::unique_ptr<PipeNode> pipe = Pipeline("command", ItemType::kRightDelim);
  return std::make_unique<ActionNode>(first.pos, tree_.get(), first.line, std::move(pipe));
}

std::unique_ptr<Node> Parser::LoopControl(NodeType type, const Item& keyword) {
  const std::string_view name = type == NodeType::kBreak ? "{{break}}" : "{{continue}}";
  const Item token = NextNonSpace();
  if (token.type != ItemType::kRightDelim) Unexpected(token, name);
  if (range_depth_ == 0) Errorf(std::string(name) + " outside {{range}}");
  return std::make_unique<LoopControlNode>(type, keyword.pos, tree_.get(), keyword.line);
}

// Reads optional declarations and then commands up to and including the item of type end. Since
// that item is consumed, nothing is pending on return, which BlockControl needs before it starts
// another Parser.
std::unique_ptr<PipeNode> Parser::Pipeline(std::string_view context, ItemType end) {
  const Item first = PeekNonSpace();
  auto pipe = std::make_unique<PipeNode>(first.pos, tree_.get(), first.line);
  // Declarations or assignments: "$x :=", "$x =", and in range "$i, $e :=".
  for (;;) {
    const Item v = PeekNonSpace();
    if (v.type != ItemType::kVariable) break;
    Next();
    // Spaces are tokens, so "$x foo" needs three tokens of look-ahead to tell an argument
    // from a declaration: keep the token after the variable to push it back.
    const Item after_variable = Peek();
    const Item next = PeekNonSpace();
    if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
      pipe->is_assign = next.type == ItemType::kAssign;
      NextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, tree_.get(), v.val));
      // Recorded for "=" as well as ":=", so a name can be in vars_ more than once; UseVar needs
      // just one match. The entry stays until the enclosing Control cuts the stack back.
      vars_.emplace_back(v.val);
      break;
    }
    if (next.type == ItemType::kChar && next.val == ",") {
      NextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, tree_.get(), v.val));
      vars_.emplace_back(v.val);
      if (context == "range" && pipe->decl.size() < 2) {
        const ItemType t = PeekNonSpace().type;
        // A right delimiter is let through so that "range $i, " directly before it fails later
        // with "missing value for range", which says more than the error below.
        if (t == ItemType::kVariable || t == ItemType::kRightDelim || t == ItemType::kRightParen) {
          continue;  // the second variable of a range
        }
        Errorf("range can only initialize variables");
      }
      Errorf("too many declarations in " + std::string(context));
    }
    if (after_variable.type == ItemType::kSpace) {
      // The space has to be restored too. Without it "$x .F" would be read as the single operand
      // "$x.F", and "$x foo" would fail because Command expects a space between operands.
      Backup3(v, after_variable);
    } else {
      Backup2(v);
    }
    break;
  }
  for (;;) {
    const Item token = NextNonSpace();
    if (token.type == end) {
      CheckPipeline(*pipe, context);
      return pipe;
    }
    switch (token.type) {
      case ItemType::kBool:
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kDot:
      case ItemType::kField:
      case ItemType::kIdentifier:
      case ItemType::kNumber:
      case ItemType::kNil:
      case ItemType::kRawString:
      case ItemType::kString:
      case ItemType::kVariable:
      case ItemType::kLeftParen:
        Backup();
        pipe->cmds.push_back(Command());
        break;
      default:
        Unexpected(token, context);
    }
  }
}

// Can read args[0] of each command because Command refuses to return one without arguments. Stages
// are counted from 1 in the message: in "1 | 2" the constant 2 is at index 1 and is reported as
// stage 2.
void Parser::CheckPipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) Errorf("missing value for " + std::string(context));
  // Only the first command of a pipeline may start with a constant.
  for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
    switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::kBool:
      case NodeType::kDot:
      case NodeType::kNil:
      case NodeType::kNumber:
      case NodeType::kString:
        Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
      default:
        break;
    }
  }
}

std::unique_ptr<Node> Parser::Control(NodeType type, std::string_view context) {
  Nest();
  // Taken before the pipeline is read, so that variables declared in the clause itself, such as
  // "$x" in "with $x := .A", also go out of scope at the end.
  const std::size_t vars_before = vars_.size();
  std::unique_ptr<PipeNode> pipe = Pipeline(context, ItemType::kRightDelim);
  // Raised after the clause and lowered before any else list, because the else part of a range is
  // not a loop body: a break there belongs to an outer range or is an error.
  if (type == NodeType::kRange) ++range_depth_;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;
  std::unique_ptr<Node> next = ItemList(list);
  if (type == NodeType::kRange) --range_depth_;
  if (next->type == NodeType::kElse) {
    if (type == NodeType::kIf && Peek().type == ItemType::kIf) {
      // "{{else if x}}" is "{{else}}{{if x}}...{{end}}" sharing the one {{end}}.
      Next();
      else_list = std::make_unique<ListNode>(next->pos, tree_.get());
      // The inner call reads the shared end, so this level must not look for another. Each "else
      // if" in a chain adds one nesting level that counts towards kMaxNesting.
      else_list->nodes.push_back(Control(NodeType::kIf, "if"));
    } else {
      next = ItemList(else_list);
      if (next->type != NodeType::kEnd) Errorf("expected end; found " + next->String());
    }
  }
  vars_.resize(vars_before);
  Unnest();
  auto node = std::make_unique<BranchNode>(type, pipe->pos, tree_.get(), pipe->line);
  node->pipe = std::move(pipe);
  node->list = std::move(list);
  node->else_list = std::move(else_list);
  return node;
}

std::unique_ptr<Node> Parser::EndControl() {
  return std::make_unique<EndNode>(Expect(ItemType::kRightDelim, "end").pos, tree_.get());
}

std::unique_ptr<Node> Parser::ElseControl() {
  // An "if" is left pending for Control, which accepts it in an if. After the else of a range or
  // with, the same item reaches TextOrAction and fails as unexpected input.
  const Item peek = PeekNonSpace();
  if (peek.type == ItemType::kIf) {
    return std::make_unique<ElseNode>(peek.pos, tree_.get());  // the "if" stays pending
  }
  const Item token = Expect(ItemType::kRightDelim, "else");
  return std::make_unique<ElseNode>(token.pos, tree_.get());
}

// Stores the body as a tree of its own in the shared set and returns an ordinary call of that
// template, so the surrounding tree holds no trace of the body.
std::unique_ptr<Node> Parser::BlockControl() {
  constexpr std::string_view kContext = "block clause";
  const Item token = NextNonSpace();
  std::string name = TemplateName(token, kContext);
  // Read by this Parser, so the argument may use the variables in scope here. The body below is
  // read by a new one, whose scope holds nothing but "$".
  std::unique_ptr<PipeNode> pipe = Pipeline(kContext, ItemType::kRightDelim);

  Nest();
  Parser block(ctx_, std::make_shared<Tree>(name, tree_->parse_name_, ctx_.text));
  std::unique_ptr<Node> end = block.ItemList(block.tree_->root_);
  if (end->type != NodeType::kEnd) {
    // Raised on the outer Parser, which has read nothing since the clause, so the line given is
    // that of the block's opening and not of the stray else.
    Errorf("unexpected " + end->String() + " in " + std::string(kContext));
  }
  block.Add();
  Unnest();
  return std::make_unique<TemplateNode>(token.pos, tree_.get(), token.line, std::move(name),
                                        std::move(pipe));
}

std::unique_ptr<Node> Parser::TemplateControl() {
  constexpr std::string_view kContext = "template clause";
  const Item token = NextNonSpace();
  std::string name = TemplateName(token, kContext);
  std::unique_ptr<PipeNode> pipe;
  if (NextNonSpace().type != ItemType::kRightDelim) {
    Backup();
    pipe = Pipeline(kContext, ItemType::kRightDelim);
  }
  return std::make_unique<TemplateNode>(token.pos, tree_.get(), token.line, std::move(name),
                                        std::move(pipe));
}

std::string Parser::TemplateName(const Item& token, std::string_view context) {
  if (token.type != ItemType::kString && token.type != ItemType::kRawString) {
    Unexpected(token, context);
  }
  return UnquoteOrFail(token.val);
}

// Reads operands separated by spaces. A closing delimiter or parenthesis is pushed back for
// Pipeline to match against its end item, while a pipe sign is consumed, so Pipeline goes straight
// on to the next command.
std::unique_ptr<CommandNode> Parser::Command() {
  auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos, tree_.get());
  for (;;) {
    PeekNonSpace();  // skip leading spaces
    std::unique_ptr<Node> operand = Operand();
    // Operand returns null when no term follows, for instance after a trailing space. The item
    // that stopped it is still pending and is judged by the Next below.
    if (operand) cmd->args.push_back(std::move(operand));
    const Item token = Next();
    if (token.type == ItemType::kSpace) continue;
    if (token.type == ItemType::kRightDelim || token.type == ItemType::kRightParen) {
      Backup();
    } else if (token.type != ItemType::kPipe) {
      Unexpected(token, "operand");
    }
    break;
  }
  if (cmd->args.empty()) Errorf("empty command");
  return cmd;
}

std::unique_ptr<Node> Parser::Operand() {
  std::unique_ptr<Node> node = Term();
  if (!node) return nullptr;
  if (Peek().type != ItemType::kField) return node;
  // Fields are separate items, so the node's position moves to the first one after the term: in
  // "{{.A.B}}" the term starts at 2, and the finished field node has position 4 and the names "A"
  // and "B".
  const int chain_pos = Peek().pos;
  // A field or variable simply grows longer; other terms become a chain. Obvious errors
  // with literals are caught here, the rest at execution.
  switch (node->type) {
    case NodeType::kField: {
      auto field = static_cast<FieldNode*>(node.get());
      field->pos = chain_pos;
      AppendFields(field->ident);
      return node;
    }
    case NodeType::kVariable: {
      auto variable = static_cast<VariableNode*>(node.get());
      variable->pos = chain_pos;
      AppendFields(variable->ident);
      return node;
    }
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot: {
      std::vector<std::string> ignored;
      AppendFields(ignored);  // Errorf reports the line of the last item read: read the fields
      Errorf("unexpected . after term " + gosem::Quote(node->String()));
    }
    default: {
      auto chain = std::make_unique<ChainNode>(chain_pos, tree_.get(), std::move(node));
      AppendFields(chain->field);
      return chain;
    }
  }
}

void Parser::AppendFields(std::vector<std::string>& names) {
  while (Peek().type == ItemType::kField) names.emplace_back(Next().val.substr(1));
}

// Reads one operand without the fields after it. An item that cannot start a term is pushed back
// and reported as null, not as an error, since it may properly end the command.
std::unique_ptr<Node> Parser::Term() {
  const Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kIdentifier:
      // Functions are checked while parsing, so an empty has_function makes every identifier fail,
      // even one that builtin_index would know.
      if (!ctx_.options->has_function || !ctx_.options->has_function(token.val)) {
        Errorf("function " + gosem::Quote(token.val) + " not defined");
      }
      return std::make_unique<IdentifierNode>(
          token.pos, tree_.get(), token.val,
          ctx_.options->builtin_index ? ctx_.options->builtin_index(token.val) : -1);
    case ItemType::kDot:
      return std::make_unique<DotNode>(token.pos, tree_.get());
    case ItemType::kNil:
      return std::make_unique<NilNode>(token.pos, tree_.get());
    case ItemType::kVariable:
      return UseVar(token.pos, token.val);
    case ItemType::kField:
      return std::make_unique<FieldNode>(token.pos, tree_.get(), token.val);
    case ItemType::kBool:
      return std::make_unique<BoolNode>(token.pos, tree_.get(), token.val == "true");
    case ItemType::kCharConstant:
    case ItemType::kComplex:
    case ItemType::kNumber:
      return Number(token);
    case ItemType::kLeftParen: {
      Nest();
      std::unique_ptr<Node> pipe = Pipeline("parenthesized pipeline", ItemType::kRightParen);
      Unnest();
      return pipe;
    }
    case ItemType::kString:
    case ItemType::kRawString:
      return std::make_unique<StringNode>(token.pos, tree_.get(), token.val, UnquoteOrFail(token.val));
    default:
      Backup();
      return nullptr;
  }
}

// Go's ideal constants: the number in every form that holds it exactly. Complex and imaginary
// constants are refused; templates have no use for them.
std::unique_ptr<Node> Parser::Number(const Item& token) {
  const std::string_view text = token.val;
  auto n = std::make_unique<NumberNode>(token.pos, tree_.get(), text);
  if (token.type == ItemType::kCharConstant) {
    // For 'a' the text after the opening quote is a', which gives the value 97 and leaves just the
    // closing quote as tail. For 'ab' the tail is b' and the constant is refused below.
    const Expected<gosem::UnquotedChar> c = gosem::UnquoteChar(text.substr(1), text[0]);
    if (!c) Errorf("invalid syntax");
    if (c->tail != "'") Errorf("malformed character constant: " + std::string(text));
    n->int64 = static_cast<std::int64_t>(c->value);
    n->is_int = true;
    n->uint64 = c->value;
    n->is_uint = true;
    n->float64 = static_cast<double>(c->value);
    n->is_float = true;
    return n;
  }
  if (token.type == ItemType::kComplex ||
      (!text.empty() && text.back() == 'i' &&
       gosem::ParseFloat(text.substr(0, text.size() - 1), 64))) {
    Errorf("complex number " + gosem::Quote(text) + " not supported");
  }
  // Unsigned and signed parsing are tried separately because each covers values the other cannot:
  // 18446744073709551615 fits only the first, -5 only the second, and 7 sets both forms.
  const Expected<std::uint64_t> u = gosem::ParseUint(text, 0, 64);
  if (u) {
    n->is_uint = true;
    n->uint64 = *u;
  }
  if (const Expected<std::int64_t> i = gosem::ParseInt(text, 0, 64)) {
    n->is_int = true;
    n->int64 = *i;
    // ParseUint takes no sign, so u is empty for "-0", yet the value fits the unsigned form;
    // value_or supplies the 0.
    if (*i == 0) {
      n->is_uint = true;  // -0
      n->uint64 = u.value_or(0);
    }
  }
  if (n->is_int) {
    n->is_float = true;
    n->float64 = static_cast<double>(n->int64);
  } else if (n->is_uint) {
    n->is_float = true;
    n->float64 = static_cast<double>(n->uint64);
  } else if (const Expected<double> f = gosem::ParseFloat(text, 64)) {
    // Parsed as a float but written like an integer: an integer too large for 64 bits.
    if (text.find_first_of(".eEpP") == std::string_view::npos) {
      Errorf("integer overflow: " + gosem::Quote(text));
    }
    n->is_float = true;
    n->float64 = *f;
    // A float with an integral value also gets the integer forms: "1e3" becomes 1000 in all three,
    // "-2.0" is int and float, "1.5" is float alone. The range tests must come before the casts,
    // since converting an out-of-range double to an integer is undefined behaviour.
    if (std::fabs(*f) < 9223372036854775808.0 && static_cast<double>(static_cast<std::int64_t>(*f)) == *f) {
      n->is_int = true;
      n->int64 = static_cast<std::int64_t>(*f);
    }
    if (*f >= 0 && *f < 18446744073709551616.0 &&
        static_cast<double>(static_cast<std::uint64_t>(*f)) == *f) {
      n->is_uint = true;
      n->uint64 = static_cast<std::uint64_t>(*f);
    }
  }
  if (!n->is_int && !n->is_uint && !n->is_float) {
    Errorf("illegal number syntax: " + gosem::Quote(text));
  }
  return n;
}

// The name holds just the variable here; Operand appends the fields later. The lookup compares
// ident[0], which keeps its "$", with the names now in scope.
std::unique_ptr<Node> Parser::UseVar(int pos, std::string_view name) {
  auto v = std::make_unique<VariableNode>(pos, tree_.get(), name);
  for (const std::string& declared : vars_) {
    if (declared == v->ident[0]) return v;
  }
  Errorf("undefined variable " + gosem::Quote(v->ident[0]));
}

Expected<std::map<std::string, std::shared_ptr<const Tree>>> ParseTrees(
    std::string_view name, std::string_view text, const ParseOptions& options) {
  // Text nodes keep views into this copy rather than into the caller's text. Each tree holds a
  // share of it, so the views stay valid after the parse and for as long as any of the trees
  // lives.
  auto shared_text = std::make_shared<const std::string>(text);
  internal::LexOptions lex_options;
  lex_options.left_delim = options.left_delim;
  lex_options.right_delim = options.right_delim;
  // False when the caller has a function called break, and likewise for continue below. An empty
  // has_function counts as having neither.
  lex_options.break_ok = !(options.has_function && options.has_function("break"));
  lex_options.continue_ok = !(options.has_function && options.has_function("continue"));
  Lexer lexer(*shared_text, lex_options);
  TreeSet tree_set;
  ParseContext ctx{shared_text, &lexer, &tree_set, &options};
  try {
    Parser top(ctx, std::make_shared<Tree>(std::string(name), std::string(name), shared_text));
    top.ParseTop();
    // The top-level tree is filed after the definitions inside it. If its text defines a template
    // of the same name and is otherwise blank, the definition is kept; if both have content, the
    // parse fails.
    top.Add();
  } catch (const ParseFailure& failure) {
    // Nothing parsed so far is handed out: the trees already in the set are dropped with it, so a
    // caller gets every tree or none.
    return Fail(failure.message, ErrorCode::kInvalidArgument);
  }
  std::map<std::string, std::shared_ptr<const Tree>> out;
  // Moving into pointers to const ends the phase in which the parser may change the trees.
  for (auto& [tree_name, tree] : tree_set) out.emplace(tree_name, std::move(tree));
  return out;
}

}  // namespace vorn::gotemplate
