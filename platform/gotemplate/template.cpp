/*
 * Keeps a shared, mutable set of parse trees, functions and options behind light handles, each
 * with a name and delimiters of its own. Parse asks the set which functions exist, turns the text
 * into trees and files them by name; the Execute family finds a tree by name and hands it with the
 * set to internal::ExecuteTree. Functions therefore have to be in the set before a text that calls
 * them is parsed. The string overloads undo their output on failure, while the Writer overloads
 * pass it on as it comes.
 */
#include "platform/gotemplate/template.h"

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"
#include "platform/gotemplate/builtins.h"
#include "platform/gotemplate/exec.h"

namespace vorn::gotemplate {
namespace {

// Go's rule for function names: a letter or '_' first, then letters, digits and '_'.
bool GoodFunctionName(std::string_view name) {
  if (name.empty()) return false;
  bool first = true;
  while (!name.empty()) {
    const gosem::DecodedRune r = gosem::DecodeRune(name);
    name.remove_prefix(static_cast<std::size_t>(r.size));
    // A digit passes only after the first character: "a1" is accepted, while "1a" fails at once
    // because `first` is still true.
    const bool ok = r.rune == '_' || gosem::IsLetter(r.rune) || (!first && gosem::IsDigit(r.rune));
    if (!ok) return false;
    first = false;
  }
  return true;
}

}  // namespace

// Defined out of line as the class's only virtual function that is not pure, which on common ABIs
// gives the vtable one home, this translation unit.
Writer::~Writer() = default;

Template::Template(std::shared_ptr<internal::TemplateSet> set, std::string name, std::string left,
                   std::string right)
    : set_(std::move(set)),
      name_(std::move(name)),
      left_delim_(std::move(left)),
      right_delim_(std::move(right)) {}

// The name is not entered in the set, so Lookup finds nothing under it until Parse or AddParseTree
// has run.
Template Template::New(std::string name) {
  return Template(std::make_shared<internal::TemplateSet>(), std::move(name), "", "");
}

// The set is shared but the delimiters are copied: a later Delims call on one handle leaves the
// other as it was.
Template Template::NewAssociated(std::string name) const {
  return Template(set_, std::move(name), left_delim_, right_delim_);
}

Template& Template::Delims(std::string left, std::string right) {
  left_delim_ = std::move(left);
  right_delim_ = std::move(right);
  return *this;
}

Template& Template::Funcs(const FuncMap& funcs) {
  // Names and functions are checked in a pass of their own before the first insertion, so a throw
  // leaves the set without half of the new functions.
  for (const auto& [name, fn] : funcs) {
    if (!GoodFunctionName(name)) {
      throw Panic("function name " + gosem::Quote(name) + " is not a valid identifier");
    }
    if (!fn) throw Panic("value for " + name + " not a function");
  }
  for (const auto& [name, fn] : funcs) set_->funcs.insert_or_assign(name, fn);
  return *this;
}

Status Template::Option(std::string_view option) {
  if (option == "missingkey=default" || option == "missingkey=invalid") {
    set_->missing_key = MissingKey::kInvalid;
  } else if (option == "missingkey=zero") {
    set_->missing_key = MissingKey::kZero;
  } else if (option == "missingkey=error") {
    set_->missing_key = MissingKey::kError;
  } else {
    // The set keeps its previous missing-key setting here.
    return Fail("unrecognized option: " + std::string(option), ErrorCode::kInvalidArgument);
  }
  return Ok();
}

Template& Template::Limits(ExecLimits limits) {
  set_->limits = limits;
  return *this;
}

Status Template::Parse(std::string_view text) {
  ParseOptions options;
  options.left_delim = left_delim_;
  options.right_delim = right_delim_;
  const internal::TemplateSet& set = *set_;
  // Resolved while parsing: the set's own functions and the builtins both count as known. The set
  // is captured by reference, and set_ keeps it alive during the call.
  options.has_function = [&set](std::string_view name) {
    return set.funcs.find(name) != set.funcs.end() || internal::BuiltinIndex(name) >= 0;
  };
  options.builtin_index = &internal::BuiltinIndex;
  Expected<std::map<std::string, std::shared_ptr<const Tree>>> trees =
      ParseTrees(name_, text, options);
  // The whole text has been parsed by now and nothing added yet, so a syntax error near the end
  // does not leave earlier definitions behind.
  if (!trees) return std::unexpected(trees.error());
  for (auto& [name, tree] : *trees) {
    Status added = AddParseTree(name, std::move(tree));
    if (!added) return added;
  }
  return Ok();
}

// An empty body is stored when the name is new. When it is not, the old body stays: parsing "root"
// and then a text holding only a {{define}} adds the definition and keeps "root", though the
// second text's own body is empty.
Status Template::AddParseTree(std::string name, std::shared_ptr<const Tree> tree) {
  auto it = set_->templates.find(name);
  // An empty body does not replace a template that is already defined.
  if (it != set_->templates.end() && it->second != nullptr && tree != nullptr &&
      IsEmptyTree(tree->root())) {
    return Ok();
  }
  set_->templates.insert_or_assign(std::move(name), std::move(tree));
  return Ok();
}

Template Template::Clone() const {
  // Copies the containers of the set but only the pointers to the trees, which are const and so
  // can be shared by both sets.
  auto copy = std::make_shared<internal::TemplateSet>(*set_);
  return Template(std::move(copy), name_, left_delim_, right_delim_);
}

std::optional<Template> Template::Lookup(std::string_view name) const {
  if (set_->templates.find(name) == set_->templates.end()) return std::nullopt;
  return Template(set_, std::string(name), left_delim_, right_delim_);
}

std::shared_ptr<const Tree> Template::tree() const {
  // Looked up on each call rather than kept in the handle, so a redefinition through another
  // handle of the set is seen here.
  const auto it = set_->templates.find(name_);
  return it == set_->templates.end() ? nullptr : it->second;
}

std::vector<Template> Template::Templates() const {
  std::vector<Template> out;
  out.reserve(set_->templates.size());
  for (const auto& [name, tree] : set_->templates) {
    out.push_back(Template(set_, name, left_delim_, right_delim_));
  }
  return out;
}

std::string Template::DefinedTemplates() const {
  std::string out;
  for (const auto& [name, tree] : set_->templates) {
    if (tree == nullptr || tree->root() == nullptr) continue;
    // While `out` is empty the lead-in is written instead of a comma, so names "a" and "b" give `;
    // defined templates are: "a", "b"`.
    out += out.empty() ? "; defined templates are: " : ", ";
    gosem::AppendQuote(out, name);
  }
  return out;
}

// A failed render leaves `out` as it was: no half-rendered text is kept.
static Status KeepNothingOnFailure(std::string& out, Status result, std::size_t original_size) {
  // Cutting back to the old length restores the text because rendering appends to `out`.
  if (!result) out.resize(original_size);
  return result;
}

Status Template::Execute(std::string& out, const Value& data) const {
  return Execute(Context::Background(), out, data);
}

Status Template::Execute(Writer& out, const Value& data) const {
  return Execute(Context::Background(), out, data);
}

Status Template::Execute(const Context& ctx, std::string& out, const Value& data) const {
  // Has to be read before ExecuteTree runs, since that call makes `out` grow.
  const std::size_t original_size = out.size();
  return KeepNothingOnFailure(
      out, internal::ExecuteTree(ctx, *set_, name_, tree(), data, out, nullptr), original_size);
}

Status Template::Execute(const Context& ctx, Writer& out, const Value& data) const {
  // Working space for the rendering; the result goes to the writer, and what it has received
  // cannot be taken back on failure.
  std::string buffer;
  return internal::ExecuteTree(ctx, *set_, name_, tree(), data, buffer, &out);
}

Status Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  return ExecuteTemplate(Context::Background(), out, name, data);
}

Status Template::ExecuteTemplate(Writer& out, std::string_view name, const Value& data) const {
  return ExecuteTemplate(Context::Background(), out, name, data);
}

Status Template::ExecuteTemplate(const Context& ctx, std::string& out, std::string_view name,
                                 const Value& data) const {
  const auto it = set_->templates.find(name);
  // An unknown name returns before `out` is touched, so there is nothing to restore.
  if (it == set_->templates.end()) return NoTemplate(name);
  const std::size_t original_size = out.size();
  return KeepNothingOnFailure(
      out, internal::ExecuteTree(ctx, *set_, it->first, it->second, data, out, nullptr),
      original_size);
}

Status Template::ExecuteTemplate(const Context& ctx, Writer& out, std::string_view name,
                                 const Value& data) const {
  const auto it = set_->templates.find(name);
  if (it == set_->templates.end()) return NoTemplate(name);
  std::string buffer;
  return internal::ExecuteTree(ctx, *set_, it->first, it->second, data, buffer, &out);
}

Status Template::NoTemplate(std::string_view name) const {
  return Fail("template: no template " + gosem::Quote(name) + " associated with template " +
                  gosem::Quote(name_),
              ErrorCode::kNotFound);
}

}  // namespace vorn::gotemplate
