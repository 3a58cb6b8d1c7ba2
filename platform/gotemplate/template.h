#pragma once
// Template sets with the API and semantics of Go's text/template: a Template names one template
// of a set of associated templates that share functions and options; Parse adds the templates
// of a text ({{define}} and {{block}} included), later definitions replacing earlier ones;
// Execute renders a template of the set over a Value.
//
//   Template t = Template::New("base");
//   t.Funcs(funcs);
//   VORN_TRY(t.Parse(text), "parsing base");
//   std::string out;
//   VORN_TRY(t.Execute(out, Value::Borrow(data)), "");
//
// Errors carry Go's messages: "template: NAME:LINE: ..." for parse errors and
// "template: NAME:LINE:COL: executing \"NAME\" at <NODE>: ..." for execution errors.
//
// A Template is a handle: copies refer to the same set. Parsing, Funcs and Option change the
// set and must not run while another thread executes it; executing is read-only, so a built
// set may be executed by many threads at once. Clone gives an independent set to change.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
// Callers view their data and functions through binding.h (Value::Borrow, Function::Of).
#include "platform/gotemplate/binding.h"
#include "platform/gotemplate/parse.h"
#include "platform/gotemplate/value.h"

namespace vorn::gotemplate {

/// What a map lookup with a missing key yields (Go's "missingkey" option).
enum class MissingKey {
  kInvalid,  // "<no value>" when printed (the default)
  kZero,     // the zero value of the map's element type
  kError,    // execution stops with an error
};

/// Bounds on the work of one execution, for templates whose author is not trusted; a zero
/// leaves that bound off (the default: Go's engine has neither).
struct ExecLimits {
  /// Steps walked: every text, action, if, with, range body and template call, counted over
  /// the whole execution ("exceeded maximum template steps (N)").
  std::uint64_t max_steps = 0;
  /// Bytes of output, and of any one text a function returns: a longer text could not be
  /// printed within the bound ("exceeded maximum template output (N bytes)").
  std::size_t max_output_bytes = 0;
};

/// Where Execute writes; Write errors stop the execution and are returned unchanged.
class Writer {
 public:
  virtual ~Writer();
  [[nodiscard]] virtual Status Write(std::string_view data) = 0;
};

namespace internal {
struct TemplateSet;
}

class Template {
 public:
  /// A new set whose first template is `name` (not yet defined until parsed).
  static Template New(std::string name);

  /// A template `name` in the same set, with this template's delimiters (Go's t.New).
  Template NewAssociated(std::string name) const;

  const std::string& Name() const { return name_; }

  /// Sets the action delimiters for later Parse calls; empty texts mean "{{" and "}}".
  Template& Delims(std::string left, std::string right);

  /// Adds the functions to the set, replacing functions of the same names. Functions must be
  /// added before the texts that call them are parsed. Throws vorn::Panic for a name that is not
  /// an identifier or a nil function, as Go panics.
  Template& Funcs(const FuncMap& funcs);

  /// Sets an option: "missingkey=default", "missingkey=invalid", "missingkey=zero" or
  /// "missingkey=error". Fails with "unrecognized option: OPT" for anything else.
  [[nodiscard]] Status Option(std::string_view option);

  /// Sets the bounds of later executions of the set's templates.
  Template& Limits(ExecLimits limits);

  /// Parses `text` as the body of this template; its {{define}} and {{block}} templates join the
  /// set. A template defined again replaces the earlier definition unless the new body is empty
  /// (white space and comments only). On error the set is unchanged.
  [[nodiscard]] Status Parse(std::string_view text);

  /// Adds a parsed tree to the set under `name` (the empty-body rule of Parse applies).
  [[nodiscard]] Status AddParseTree(std::string name, std::shared_ptr<const Tree> tree);

  /// An independent copy of the set (templates, functions, options) whose later changes do
  /// not affect this one; the parse trees themselves are shared.
  Template Clone() const;

  /// The template `name` of the set, or nullopt when none is defined.
  std::optional<Template> Lookup(std::string_view name) const;

  /// This template's parse tree; null when it has not been defined.
  std::shared_ptr<const Tree> tree() const;

  /// The defined templates of the set, ordered by name.
  std::vector<Template> Templates() const;

  /// "; defined templates are: \"a\", \"b\"" (names in order), or "" when none is defined.
  std::string DefinedTemplates() const;

  /// Renders this template over `data`, appending to `out`. On failure `out` is left as it
  /// was; a Writer has received what was rendered before the error. Template calls, if/with/
  /// range bodies and parenthesized pipelines nested more than 1000 deep on one thread fail
  /// with "exceeded maximum template depth (1000)". With a context, the execution looks at it
  /// between steps and ends with its error, unwrapped, once it is cancelled or past its
  /// deadline.
  [[nodiscard]] Status Execute(std::string& out, const Value& data) const;
  [[nodiscard]] Status Execute(Writer& out, const Value& data) const;
  [[nodiscard]] Status Execute(const Context& ctx, std::string& out, const Value& data) const;
  [[nodiscard]] Status Execute(const Context& ctx, Writer& out, const Value& data) const;

  /// Renders the template `name` of the set; fails with "template: no template \"NAME\"
  /// associated with template \"THIS\"" when there is none.
  [[nodiscard]] Status ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const;
  [[nodiscard]] Status ExecuteTemplate(Writer& out, std::string_view name, const Value& data) const;
  [[nodiscard]] Status ExecuteTemplate(const Context& ctx, std::string& out, std::string_view name,
                                       const Value& data) const;
  [[nodiscard]] Status ExecuteTemplate(const Context& ctx, Writer& out, std::string_view name,
                                       const Value& data) const;

 private:
  Template(std::shared_ptr<internal::TemplateSet> set, std::string name, std::string left,
           std::string right);
  [[nodiscard]] Status NoTemplate(std::string_view name) const;

  std::shared_ptr<internal::TemplateSet> set_;
  std::string name_;
  std::string left_delim_;
  std::string right_delim_;
};

}  // namespace vorn::gotemplate
