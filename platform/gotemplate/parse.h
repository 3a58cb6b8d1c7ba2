#pragma once
// Parse trees of templates: the node types of Go's text/template/parse and the parser that
// builds one tree per template (the top-level text and each {{define}} and {{block}}).
// Trees are immutable once parsed and may be shared by template sets and threads.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gotemplate {

class Tree;

enum class NodeType {
  kText,
  kAction,
  kBool,
  kChain,
  kCommand,
  kDot,
  kElse,  // parsing only
  kEnd,   // parsing only
  kField,
  kIdentifier,
  kIf,
  kList,
  kNil,
  kNumber,
  kPipe,
  kRange,
  kString,
  kTemplate,
  kVariable,
  kWith,
  kComment,
  kBreak,
  kContinue,
};

/// A node of a parse tree. `pos` is the byte offset of the node in the parsed text; `tree` is
/// the tree that owns it (for error positions).
struct Node {
  Node(NodeType t, int p, const Tree* owner) : type(t), pos(p), tree(owner) {}
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  /// Appends the node as template text, the way Go's Node.String writes it.
  virtual void WriteTo(std::string& out) const = 0;
  std::string String() const;

  NodeType type;
  int pos;
  const Tree* tree;
};

struct ListNode final : Node {
  ListNode(int p, const Tree* t) : Node(NodeType::kList, p, t) {}
  void WriteTo(std::string& out) const override;
  std::vector<std::unique_ptr<Node>> nodes;
};

struct TextNode final : Node {
  TextNode(int p, const Tree* t, std::string_view s) : Node(NodeType::kText, p, t), text(s) {}
  void WriteTo(std::string& out) const override;
  std::string_view text;  // a view into the owning tree's text, which the tree keeps alive
};

struct CommentNode final : Node {
  CommentNode(int p, const Tree* t, std::string_view s) : Node(NodeType::kComment, p, t), text(s) {}
  void WriteTo(std::string& out) const override;
  std::string text;
};

/// `$x` or `$x.Field.Key`: the variable name (with its '$') and the fields after it.
struct VariableNode final : Node {
  VariableNode(int p, const Tree* t, std::string_view s);
  void WriteTo(std::string& out) const override;
  std::vector<std::string> ident;
};

/// One command of a pipeline: a function, method, field or constant and its arguments.
struct CommandNode final : Node {
  CommandNode(int p, const Tree* t) : Node(NodeType::kCommand, p, t) {}
  void WriteTo(std::string& out) const override;
  std::vector<std::unique_ptr<Node>> args;
};

/// `$x := cmd | cmd`: optional variable declarations (or assignments) and commands.
// VariableNode and CommandNode come first: the inline destructor needs them complete (clang
// instantiates it here).
struct PipeNode final : Node {
  PipeNode(int p, const Tree* t, int l) : Node(NodeType::kPipe, p, t), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
  bool is_assign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode final : Node {
  ActionNode(int p, const Tree* t, int l, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::kAction, p, t), line(l), pipe(std::move(pp)) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
};

/// A function name.
struct IdentifierNode final : Node {
  IdentifierNode(int p, const Tree* t, std::string_view s, int b)
      : Node(NodeType::kIdentifier, p, t), ident(s), builtin(b) {}
  void WriteTo(std::string& out) const override;
  std::string ident;
  int builtin;  // the predefined function of this name, or -1 (set functions take precedence)
};

struct DotNode final : Node {
  DotNode(int p, const Tree* t) : Node(NodeType::kDot, p, t) {}
  void WriteTo(std::string& out) const override;
};

struct NilNode final : Node {
  NilNode(int p, const Tree* t) : Node(NodeType::kNil, p, t) {}
  void WriteTo(std::string& out) const override;
};

/// `.Field.Key`: the names without their dots.
struct FieldNode final : Node {
  FieldNode(int p, const Tree* t, std::string_view s);
  void WriteTo(std::string& out) const override;
  std::vector<std::string> ident;
};

/// `(pipeline).Field` or `fn.Field`: a term followed by field names.
struct ChainNode final : Node {
  ChainNode(int p, const Tree* t, std::unique_ptr<Node> n)
      : Node(NodeType::kChain, p, t), node(std::move(n)) {}
  void WriteTo(std::string& out) const override;
  std::unique_ptr<Node> node;
  std::vector<std::string> field;
};

struct BoolNode final : Node {
  BoolNode(int p, const Tree* t, bool v) : Node(NodeType::kBool, p, t), value(v) {}
  void WriteTo(std::string& out) const override;
  bool value;
};

/// A number constant, held in every form that represents it exactly (Go's ideal constants).
struct NumberNode final : Node {
  NumberNode(int p, const Tree* t, std::string_view s) : Node(NodeType::kNumber, p, t), text(s) {}
  void WriteTo(std::string& out) const override;
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double float64 = 0;
  std::string text;
};

struct StringNode final : Node {
  StringNode(int p, const Tree* t, std::string_view q, std::string s)
      : Node(NodeType::kString, p, t), quoted(q), text(std::move(s)) {}
  void WriteTo(std::string& out) const override;
  std::string quoted;  // as written, with quotes
  std::string text;    // the value
};

/// {{if}}, {{range}} and {{with}} (told apart by `type`).
struct BranchNode final : Node {
  BranchNode(NodeType ty, int p, const Tree* t, int l) : Node(ty, p, t), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // null without {{else}}
};

/// {{template "name" pipeline}} (and the invocation half of {{block}}).
struct TemplateNode final : Node {
  TemplateNode(int p, const Tree* t, int l, std::string n, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::kTemplate, p, t), line(l), name(std::move(n)), pipe(std::move(pp)) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // null without a pipeline
};

/// {{break}} and {{continue}}.
struct LoopControlNode final : Node {
  LoopControlNode(NodeType ty, int p, const Tree* t, int l) : Node(ty, p, t), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
};

/// The parsed form of one template.
class Tree {
 public:
  Tree(std::string name, std::string parse_name, std::shared_ptr<const std::string> text)
      : name_(std::move(name)), parse_name_(std::move(parse_name)), text_(std::move(text)) {}
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  /// The template's name.
  const std::string& name() const { return name_; }
  /// The name of the template whose text was being parsed (used in error positions).
  const std::string& parse_name() const { return parse_name_; }
  /// The whole text the tree was parsed from.
  std::string_view text() const { return *text_; }
  const ListNode* root() const { return root_.get(); }
  /// Go's "NAME:LINE:COL" of a node of this tree (COL counts bytes from 0).
  std::string ErrorLocation(const Node& node) const;

 private:
  friend class Parser;
  std::string name_;
  std::string parse_name_;
  std::shared_ptr<const std::string> text_;
  std::unique_ptr<ListNode> root_;
};

/// True when the node holds nothing but white space and comments (an empty redefinition does
/// not replace an existing template).
bool IsEmptyTree(const Node* node);

struct ParseOptions {
  std::string_view left_delim;   // empty: "{{"
  std::string_view right_delim;  // empty: "}}"
  /// Whether a function of this name exists; identifiers that are not functions fail to parse.
  std::function<bool(std::string_view)> has_function;
  /// The index of the predefined function of this name, or -1 (recorded in identifier nodes).
  std::function<int(std::string_view)> builtin_index;
};

/// The trees parsed from `text`: the top-level template `name` and every {{define}} and
/// {{block}} in it, by name. Fails with Go's message "template: NAME:LINE: ...".
[[nodiscard]] Expected<std::map<std::string, std::shared_ptr<const Tree>>> ParseTrees(
    std::string_view name, std::string_view text, const ParseOptions& options);

}  // namespace vorn::gotemplate
